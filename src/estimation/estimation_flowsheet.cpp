// The FlowSheet of an Estimation entity.
#include "estimation/estimation_flowsheet.h"

#include <boost/any.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/exception.h"
#include "estimation/experiments_section.h"
#include "estimation/ml.h"
#include "flowsheet/var_node.h"
#include "language/file.h"
#include "language/model.h"
#include "language/node_type.h"
#include "language/str_node.h"
#include "language/work_space.h"

namespace KUTA {

namespace {

// The value of a member of an option group, empty when either is missing.
boost::any memberValue(Model* model, const char* group, const char* member) {
  // Each missing link gives an empty value: no model, no group attribute on it, or no member
  // attribute in the group. Callers then see a type matching nothing and return their fallback.
  if (!model) return boost::any();
  Model* g = model->getAttribute(group);
  if (!g) return boost::any();
  Model* m = g->getAttribute(member);
  return m ? m->getValue() : boost::any();
}

// Units match when they share a dimension and their factors agree to a relative 1e-12. Metres and
// kilometres share a dimension but their factors differ by 1000, so they do not match. Names are
// never compared.
bool sameUnit(const Mensura::Unit& a, const Mensura::Unit& b) {
  return a.sameDimension(b) && std::fabs(a.getFactor() - b.getFactor()) <= 1e-12 * std::fabs(a.getFactor());
}

// A unit with an empty name is shown as "-" in messages, so the quotes are never empty.
std::string unitText(const Mensura::Unit& u) { return u.getName().empty() ? std::string("-") : u.getName(); }

// Linear search by name that returns the first series of that name, or nullptr. Columns may
// therefore sit in any order within a data set.
const MeasuredVariable* column(const Experiment& set, const std::string& name) {
  for (const SmartPtr<MeasuredVariable>& v : set.variables) {
    if (v->name == name) return v.get();
  }
  return nullptr;
}

}  // namespace

// The checks run in order: equal series lengths within each set, a nonzero variance for the first
// set's fitted series, then for every later set the same columns by name and kind, the same units
// and exactly the same variances. An empty string means all passed. Otherwise failing holds the
// index of the set the message is about.
std::string EstimationFlowSheet::checkDataSets(const std::vector<SmartPtr<Experiment>>& sets, size_t& failing) {
  if (sets.empty()) return std::string();
  const Experiment& first = *sets.front();
  for (size_t s = 0; s < sets.size(); ++s) {
    // Set before any check, so every early return leaves failing on the set being examined. On
    // success it holds the last index; with no sets it is left untouched.
    failing = s;
    const Experiment& set = *sets[s];
    const size_t samples = set.sampleCount();
    for (const SmartPtr<MeasuredVariable>& v : set.variables) {
      if (v->data.size() != samples) {
        return formatText("series '%s' of data set '%s' has %d samples, not %d", v->name.c_str(), set.name.c_str(),
                          static_cast<int>(v->data.size()), static_cast<int>(samples));
      }
    }
    if (s == 0) {
      for (const SmartPtr<MeasuredVariable>& v : set.variables) {
        // Checked on the first set only: every later set must match the first set's variances
        // exactly below, so a zero variance there would be reported as a mismatch instead.
        if (v->kind == MeasuredVariable::KIND_FITTED && v->variance == 0.0)
          return formatText("fitted series '%s' has variance 0", v->name.c_str());
      }
      continue;
    }
    bool same = set.variables.size() == first.variables.size();
    // Equal counts plus each first-set name found with the same kind means the columns correspond,
    // whatever their order.
    for (size_t k = 0; same && k < first.variables.size(); ++k) {
      const MeasuredVariable* mine = column(set, first.variables[k]->name);
      same = mine && mine->kind == first.variables[k]->kind;
    }
    if (!same) return formatText("data set '%s' does not have the columns of the first data set", set.name.c_str());
    for (const SmartPtr<MeasuredVariable>& f : first.variables) {
      const MeasuredVariable* mine = column(set, f->name);
      // mine cannot be null here: the loop above found every first-set column or already returned.
      if (!sameUnit(mine->unit, f->unit)) {
        return formatText("series '%s' has unit '%s' in '%s' but '%s' in '%s'", f->name.c_str(),
                          unitText(mine->unit).c_str(), set.name.c_str(), unitText(f->unit).c_str(),
                          first.name.c_str());
      }
      // Exact floating comparison, so variances must be written identically in every data set.
      if (mine->variance != f->variance) {
        return formatText("series '%s' has variance %g in '%s' but %g in the first data set", f->name.c_str(),
                          mine->variance, set.name.c_str(), f->variance);
      }
    }
  }
  return std::string();
}

// The entry's right-hand chain reads as start, lower bound, upper bound, optionally ending in a
// unit. For example "2 1 5" in a unit of factor 1000 sets the default to 2000, lower to 1000 and
// upper to 5000. Numbers after the unit are never read, and values not given keep the node's
// existing ones.
std::string EstimationFlowSheet::applyEstimate(Model* model, const StrNode* entry, VarNode* node,
                                               const std::string& owner) {
  if (!node || node->getType() != NODE_PARENTHESES)
    return formatText("'%s' is not a parameter of '%s'", entry->getText().c_str(), owner.c_str());
  // The numbers, then the unit they are given in.
  std::vector<double> numbers;
  double factor = 1.0;
  std::string unit;
  for (const StrNode* n = entry->getRight(); n; n = n->getRight()) {
    if (n->getType() == NODE_UNIT) {
      try {
        const Mensura::Unit u = model->unit(n, model);
        if (!u.isValid()) return "invalid unit of measurement";
        factor = u.getFactor();
        unit = " '" + n->getText() + "'";
      } catch (...) {
        return "invalid unit of measurement";
      }
      break;
    }
    // strtod yields 0 for text it cannot parse, so such an entry becomes a value of 0.
    numbers.push_back(std::strtod(n->getText().c_str(), nullptr));
  }
  if (numbers.size() > 0) node->setDefault(factor * numbers[0]);
  if (numbers.size() > 1) node->setLower(factor * numbers[1]);
  if (numbers.size() > 2) node->setUpper(factor * numbers[2]);
  const double lower = node->getLower(), upper = node->getUpper();
  // Written as a negation so that NaN bounds fail too. Magnitudes of 1e30 or more count as
  // unbounded and are refused.
  if (!(std::fabs(lower) < 1e30 && std::fabs(upper) < 1e30 && lower < upper))
    return formatText("estimated parameter '%s' needs finite bounds with lower < upper", entry->getText().c_str());
  // The optimiser keeps the estimate within its bounds: a start outside them is a slip of the
  // entry, which the model would be evaluated at (and might fail at) before the first step.
  const double start = node->getDefault();
  if (!(start >= lower && start <= upper)) {
    // Values are divided back by the factor, so the message shows them in the unit they were
    // entered in.
    return formatText("estimated parameter '%s' starts at %g%s, outside its bounds %g%s to %g%s",
                      entry->getText().c_str(), start / factor, unit.c_str(), lower / factor, unit.c_str(),
                      upper / factor, unit.c_str());
  }
  return std::string();
}

EstimationFlowSheet::EstimationFlowSheet(Model* model) : FlowSheet(model) {}

// The flowsheet owns ml_; bindEstimation and buildML delete the old one before replacing it.
EstimationFlowSheet::~EstimationFlowSheet() { delete ml_; }

void EstimationFlowSheet::checkConsistency(std::ostream& out) {
  Model* model = getModel();
  // Expansion must come first: the base check and the binding look up the expanded variables.
  if (!isExpanded()) expand();
  FlowSheet::checkConsistency(out);
  // Binds only once, while no ML exists, and only when the base check left no errors.
  if (model && model->getKind() == Model::TYPE_ESTIMATION && !ml_ && isOk()) bindEstimation();
}

// Records the error at the entry's file and line, or at the model's when no entry is given. It
// always returns false, so callers can return or assign its result directly.
bool EstimationFlowSheet::refuse(const StrNode* at, const std::string& message) {
  const Model* model = getModel();
  addException(makeError(at ? at->getFile() : model->getFile(), at ? at->getLine() : model->getLine(), "%s",
                         message.c_str()));
  return false;
}

// All bound state is cleared first, so a failed rebind leaves no ML and no stale parameters or
// columns. Each step stops binding on failure, and only the last step builds the ML.
bool EstimationFlowSheet::bindEstimation() {
  delete ml_;
  ml_ = nullptr;
  parameters_.clear();
  measured_.clear();
  experiments_.clear();
  Model* model = getModel();
  if (!isOk() || !model || model->getKind() != Model::TYPE_ESTIMATION || !getNLA()) return false;
  // Estimations are dynamic unless the Dynamic option is given as false.
  dynamic_ = booleanOption("Dynamic", true);
  // The integration DAE is preferred when one exists. A steady estimation gets neither a
  // reinitialisation problem nor a DAE.
  DAE* dae = getIntegrationDAE() ? getIntegrationDAE() : getDAE();
  setProblems(getNLA(), dynamic_ ? getReinitNLA() : nullptr, dynamic_ ? dae : nullptr);
  if (!bindParameters()) return false;

  WorkSpace* workspace = WorkSpace::getCurrent();
  if (!workspace) return refuse(nullptr, "no workspace to read the units of the data files");
  // Only errors that readExperiments itself adds stop the binding here.
  const bool hadErrors = hasErrors();
  experiments_ = readExperiments(*model, workspace->getUnits(), *this, dynamic_);
  if (hasErrors() && !hadErrors) return false;
  std::vector<const StrNode*> entries;
  for (const SmartPtr<StrNode>* e = model->experimentsBegin(); e != model->experimentsEnd(); ++e)
    entries.push_back(e->get());
  // In a dynamic estimation the first column of every set is time, whatever kind the file gave it.
  // This is done before checkDataSets, so the kind comparison sees the override.
  if (dynamic_) {
    for (SmartPtr<Experiment>& set : experiments_) {
      if (!set->variables.empty()) set->variables.front()->kind = MeasuredVariable::KIND_TIME;
    }
  }
  size_t failing = 0;
  const std::string error = checkDataSets(experiments_, failing);
  // The failing set's index picks the experiments entry at the same position, when there is one,
  // to report against.
  if (!error.empty()) return refuse(failing < entries.size() ? entries[failing] : nullptr, error);
  // A dynamic data set compares the samples after its first, the initial state.
  if (dynamic_) {
    size_t firstFit = experiments_.size();
    bool compared = false;
    for (size_t s = 0; s < experiments_.size(); ++s) {
      // Sets with a nonzero test field are not fit sets and take no part in this check.
      if (experiments_[s]->test != 0) continue;
      if (firstFit == experiments_.size()) firstFit = s;
      compared = compared || experiments_[s]->sampleCount() > 1;
    }
    // With no fit sets at all there is nothing to refuse. At least one fit set must have two or
    // more rows.
    if (firstFit < experiments_.size() && !compared) {
      return refuse(firstFit < entries.size() ? entries[firstFit] : nullptr,
                    "the fit data sets hold no sample to compare: a dynamic estimation takes the first row of a "
                    "data set as the initial state and compares the rows after it, and no fit data set has more "
                    "than one row");
    }
  }
  if (!bindColumns(entries)) return false;
  bool fitted = false;
  for (const SmartPtr<MeasuredVariable>& v : measured_) fitted = fitted || v->kind == MeasuredVariable::KIND_FITTED;
  // A fitted column is required only when data sets exist.
  if (!experiments_.empty() && !fitted) {
    return refuse(entries.empty() ? nullptr : entries.front(),
                  formatText("data set '%s' has no column of kind fitted: the estimation has no measurement to compare "
                             "with the model", experiments_.front()->name.c_str()));
  }
  buildML();
  return true;
}

bool EstimationFlowSheet::bindParameters() {
  Model* model = getModel();
  bool ok = true;
  // Every entry is checked, even after a failure, so that all bad entries are reported at once.
  for (const SmartPtr<StrNode>* e = model->estimateBegin(); e != model->estimateEnd(); ++e) {
    const StrNode* entry = e->get();
    VarNode* node = dynamic_cast<VarNode*>(getVariable(entry->getText().c_str()));
    const std::string error = applyEstimate(model, entry, node, getName());
    if (!error.empty()) {
      ok = refuse(entry, error);
      continue;
    }
    parameters_.push_back({node, entry->getText()});
  }
  return ok;
}

// Columns are declared from the first set alone, since checkDataSets made every set match it. An
// input column points at a parameter's value or a specification's value. A fitted column points at
// the variable's active value. A time column takes neither and is declared with its value and
// variable unset.
bool EstimationFlowSheet::bindColumns(const std::vector<const StrNode*>& entries) {
  if (experiments_.empty()) return true;
  const StrNode* at = entries.empty() ? nullptr : entries.front();
  bool ok = true;
  for (const SmartPtr<MeasuredVariable>& series : experiments_.front()->variables) {
    SmartPtr<MeasuredVariable> declared = new MeasuredVariable();
    declared->name = series->name;
    declared->kind = series->kind;
    declared->variance = series->variance;
    declared->unit = series->unit;
    const char* name = series->name.c_str();
    if (series->kind == MeasuredVariable::KIND_INPUT) {
      EqNode* node = getVariable(name);
      if (node && node->getType() == NODE_PARENTHESES) {
        declared->value = node->getValuePtr();
      } else if (node && findSpecification(name)) {
        declared->value = getSpecificationValue(name);
      } else {
        ok = refuse(at, formatText("input '%s' is neither a parameter nor a specified variable", name));
        continue;
      }
      // Null when a specified variable's node is not a VarNode; the value pointer is set
      // regardless.
      declared->variable = dynamic_cast<VarNode*>(node);
    } else if (series->kind == MeasuredVariable::KIND_FITTED) {
      EqNode* node = getVariable(name);
      if (!node) {
        ok = refuse(at, formatText("'%s' is not a variable of '%s'", name, getName().c_str()));
        continue;
      }
      declared->variable = dynamic_cast<VarNode*>(node);
      declared->value = node->getActiveValue();
    }
    measured_.push_back(declared);
  }
  if (!ok) return false;
  // Every data set's series write and read the storage of the column of the same name.
  for (SmartPtr<Experiment>& set : experiments_) {
    for (SmartPtr<MeasuredVariable>& series : set->variables) {
      for (const SmartPtr<MeasuredVariable>& declared : measured_) {
        if (declared->name != series->name) continue;
        series->variable = declared->variable;
        series->value = declared->value;
      }
    }
  }
  return true;
}

void EstimationFlowSheet::setProblems(NLA* steady, NLA* reinitialization, DAE* dae) {
  steady_ = steady;
  reinitialization_ = reinitialization;
  dae_ = dae;
}

bool EstimationFlowSheet::booleanOption(const char* name, bool fallback) const {
  const boost::any v = getAttributeValue(name);
  // Only a stored bool counts; any other type gives the fallback.
  if (v.type() == typeid(bool)) return boost::any_cast<bool>(v);
  return fallback;
}

double EstimationFlowSheet::realOption(const char* name, double fallback) const {
  const boost::any v = getAttributeValue(name);
  if (v.type() == typeid(double)) return boost::any_cast<double>(v);
  // An integer option is accepted and converted, so writing 1 instead of 1.0 still works.
  if (v.type() == typeid(int)) return boost::any_cast<int>(v);
  return fallback;
}

std::string EstimationFlowSheet::textOption(const char* name) const {
  const boost::any v = getAttributeValue(name);
  if (v.type() == typeid(std::string)) return boost::any_cast<std::string>(v);
  return std::string();
}

std::string EstimationFlowSheet::groupText(const char* group, const char* member) const {
  const boost::any v = memberValue(getModel(), group, member);
  if (v.type() == typeid(std::string)) return boost::any_cast<std::string>(v);
  return std::string();
}

bool EstimationFlowSheet::groupBoolean(const char* group, const char* member, bool fallback) const {
  const boost::any v = memberValue(getModel(), group, member);
  if (v.type() == typeid(bool)) return boost::any_cast<bool>(v);
  return fallback;
}

double EstimationFlowSheet::groupReal(const char* group, const char* member, double fallback) const {
  const boost::any v = memberValue(getModel(), group, member);
  if (v.type() == typeid(double)) return boost::any_cast<double>(v);
  // As in realOption, integer members are converted to double.
  if (v.type() == typeid(int)) return boost::any_cast<int>(v);
  return fallback;
}

Model* EstimationFlowSheet::optionGroup(const char* group) const {
  return getModel() ? getModel()->getAttribute(group) : nullptr;
}

std::string EstimationFlowSheet::modelDirectory() const {
  Model* model = getModel();
  if (!model || !model->getFile()) return std::string();
  const std::string& path = model->getFile()->getName();
  // Everything before the last slash, so "dir/model" gives "dir". A path with no slash gives an
  // empty string.
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

ML* EstimationFlowSheet::buildML() {
  // Any previous ML is deleted before a new one is built for this flowsheet.
  delete ml_;
  ml_ = nullptr;
  ml_ = new ML(this);
  return ml_;
}

}  // namespace KUTA
