// The FlowSheet of an Estimation entity.
#include "estimation/estimation_flowsheet.h"

#include <boost/any.hpp>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "estimation/ml.h"
#include "language/file.h"
#include "language/model.h"
#include "language/node_type.h"
#include "language/str_node.h"

namespace KUTA {

namespace {

// The value of a member of an option group, empty when either is missing.
boost::any memberValue(Model* model, const char* group, const char* member) {
  if (!model) return boost::any();
  Model* g = model->getAttribute(group);
  if (!g) return boost::any();
  Model* m = g->getAttribute(member);
  return m ? m->getValue() : boost::any();
}

std::string format(const char* pattern, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

bool sameUnit(const Mensura::Unit& a, const Mensura::Unit& b) {
  return a.sameDimension(b) && std::fabs(a.getFactor() - b.getFactor()) <= 1e-12 * std::fabs(a.getFactor());
}

std::string unitText(const Mensura::Unit& u) { return u.getName().empty() ? std::string("-") : u.getName(); }

const MeasuredVariable* column(const Experiment& set, const std::string& name) {
  for (const SmartPtr<MeasuredVariable>& v : set.variables) {
    if (v->name == name) return v.get();
  }
  return nullptr;
}

}  // namespace

std::string EstimationFlowSheet::checkDataSets(const std::vector<SmartPtr<Experiment>>& sets, size_t& failing) {
  if (sets.empty()) return std::string();
  const Experiment& first = *sets.front();
  for (size_t s = 0; s < sets.size(); ++s) {
    failing = s;
    const Experiment& set = *sets[s];
    const size_t samples = set.sampleCount();
    for (const SmartPtr<MeasuredVariable>& v : set.variables) {
      if (v->data.size() != samples) {
        return format("series '%s' of data set '%s' has %d samples, not %d", v->name.c_str(), set.name.c_str(),
                      static_cast<int>(v->data.size()), static_cast<int>(samples));
      }
    }
    if (s == 0) {
      for (const SmartPtr<MeasuredVariable>& v : set.variables) {
        if (v->kind == MeasuredVariable::KIND_FITTED && v->variance == 0.0)
          return format("fitted series '%s' has variance 0", v->name.c_str());
      }
      continue;
    }
    bool same = set.variables.size() == first.variables.size();
    for (size_t k = 0; same && k < first.variables.size(); ++k) {
      const MeasuredVariable* mine = column(set, first.variables[k]->name);
      same = mine && mine->kind == first.variables[k]->kind;
    }
    if (!same) return format("data set '%s' does not have the columns of the first data set", set.name.c_str());
    for (const SmartPtr<MeasuredVariable>& f : first.variables) {
      const MeasuredVariable* mine = column(set, f->name);
      if (!sameUnit(mine->unit, f->unit)) {
        return format("series '%s' has unit '%s' in '%s' but '%s' in '%s'", f->name.c_str(), unitText(mine->unit).c_str(),
                      set.name.c_str(), unitText(f->unit).c_str(), first.name.c_str());
      }
      if (mine->variance != f->variance) {
        return format("series '%s' has variance %g in '%s' but %g in the first data set", f->name.c_str(),
                      mine->variance, set.name.c_str(), f->variance);
      }
    }
  }
  return std::string();
}

std::string EstimationFlowSheet::applyEstimate(Model* model, const StrNode* entry, VarNode* node,
                                               const std::string& owner) {
  if (!node || node->getType() != NODE_PARENTHESES)
    return format("'%s' is not a parameter of '%s'", entry->getText().c_str(), owner.c_str());
  // The numbers, then the unit they are given in.
  std::vector<double> numbers;
  double factor = 1.0;
  for (const StrNode* n = entry->getRight(); n; n = n->getRight()) {
    if (n->getType() == NODE_UNIT) {
      try {
        const Mensura::Unit u = model->unit(n, model);
        if (!u.isValid()) return "invalid unit of measurement";
        factor = u.getFactor();
      } catch (...) {
        return "invalid unit of measurement";
      }
      break;
    }
    numbers.push_back(std::strtod(n->getText().c_str(), nullptr));
  }
  if (numbers.size() > 0) node->setDefault(factor * numbers[0]);
  if (numbers.size() > 1) node->setLower(factor * numbers[1]);
  if (numbers.size() > 2) node->setUpper(factor * numbers[2]);
  const double lower = node->getLower(), upper = node->getUpper();
  if (!(std::fabs(lower) < 1e30 && std::fabs(upper) < 1e30 && lower < upper))
    return format("estimated parameter '%s' needs finite bounds with lower < upper", entry->getText().c_str());
  return std::string();
}

EstimationFlowSheet::EstimationFlowSheet(Model* model) : FlowSheet(model) {}

EstimationFlowSheet::~EstimationFlowSheet() { delete ml_; }

void EstimationFlowSheet::setProblems(NLA* steady, NLA* reinitialization, DAE* dae) {
  steady_ = steady;
  reinitialization_ = reinitialization;
  dae_ = dae;
}

bool EstimationFlowSheet::booleanOption(const char* name, bool fallback) const {
  const boost::any v = getAttributeValue(name);
  if (v.type() == typeid(bool)) return boost::any_cast<bool>(v);
  return fallback;
}

double EstimationFlowSheet::realOption(const char* name, double fallback) const {
  const boost::any v = getAttributeValue(name);
  if (v.type() == typeid(double)) return boost::any_cast<double>(v);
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

Model* EstimationFlowSheet::optionGroup(const char* group) const {
  return getModel() ? getModel()->getAttribute(group) : nullptr;
}

std::string EstimationFlowSheet::modelDirectory() const {
  Model* model = getModel();
  if (!model || !model->getFile()) return std::string();
  const std::string& path = model->getFile()->getName();
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

ML* EstimationFlowSheet::buildML() {
  delete ml_;
  ml_ = nullptr;
  ml_ = new ML(this);
  return ml_;
}

}  // namespace KUTA
