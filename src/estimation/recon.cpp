// The nonlinear program of a data reconciliation: construction, slots, set-up, guess file,
// evaluation and gradient.
#include "estimation/recon.h"

#include <cmath>
#include <exception>
#include <limits>
#include <sstream>

#include <boost/any.hpp>
#include <newmat/newmatap.h>

#include "estimation/estimation_statistics.h"
#include "estimation/measurement_filter.h"
#include "estimation/reconciliation_flowsheet.h"
#include "estimation/robust_objective.h"
#include "estimation/variable_name.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/var_node.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "platform/file_search.h"
#include "solver/matrix.h"
#include "solver/nla.h"
#include "solver/solver_drivers.h"
#include "tasks/run_data.h"

namespace KUTA {

namespace {

// Reads a Boolean attribute of the device; an absent attribute, or one holding any other type,
// reads as false.
bool boolOption(const Device& device, const char* name) {
  const boost::any value = device.getAttributeValue(name);
  if (const bool* b = boost::any_cast<bool>(&value)) return *b;
  return false;
}

// Reads a text attribute in the same way; anything that is not a std::string reads as the empty
// string.
std::string textOption(const Device& device, const char* name) {
  const boost::any value = device.getAttributeValue(name);
  if (const std::string* s = boost::any_cast<std::string>(&value)) return *s;
  return std::string();
}

// The derivative of an evaluated equation; an evaluation error becomes its text with the
// equation's text.
double derivativeOf(ReconciliationFlowSheet* owner, EqNode* equation, EqNode* variable) {
  try {
    return equation->derivative(variable);
  } catch (const EqNodeException& e) {
    throw owner->evaluationErrorText(e, equation);
  }
}

}  // namespace

// nla_ may be null when the owner has no steady-state problem; equations_ then stays 0, and setup
// throws before any solver is made.
RECON::RECON(ReconciliationFlowSheet* owner)
    : NLP(owner),
      filterValid(false),
      objectiveValid(false),
      numJac_(false),
      finalReport_(false),
      owner_(owner),
      nla_(owner->getSteadyState()),
      equations_(0),
      freeCount_(0),
      measurements_(0),
      specifications_(0),
      sampleRows_(0),
      objective_(0.0),
      chiSquare_(0.0),
      degreesOfFreedom_(0),
      projected_(false),
      nonRedundant_(false),
      results_(nullptr) {
  std::vector<SmartPtr<FreeVariable>>& freeList = owner->getFreeList();
  std::vector<SmartPtr<ReconciledVariable>>& reconciled = owner->getReconcileList();
  sampleRows_ = sampleRowCount(owner->getExperiments());

  // The free names follow the FREE section, so that they index the NLP's variables; every
  // other FlowSheet variable is dependent, named by its RECONCILE entry when it has one.
  for (const SmartPtr<FreeVariable>& entry : freeList) {
    freeNames_.push_back(entry->name);
    freeNodes_.push_back(entry->node);
    freeSpecifications_.push_back(entry->specification);
  }
  for (EqNode* node : owner->getVariableList()) {
    bool isFree = false;
    // A linear search over freeNodes_, so a node listed under FREE never enters the dependent
    // list.
    for (EqNode* f : freeNodes_) isFree = isFree || f == node;
    if (isFree) continue;
    std::string name;
    for (const SmartPtr<ReconciledVariable>& r : reconciled) {
      if (r->node == node) {
        name = r->name;
        break;
      }
    }
    // When no RECONCILE entry names the node, its name is the owner's text of the node,
    // normalized.
    if (name.empty()) name = normalizeVariableName(owner->str(node));
    dependentNames_.push_back(name);
    dependentNodes_.push_back(node);
  }
  for (const SmartPtr<ReconciledVariable>& r : reconciled) {
    int position = 0;
    // Positions are 1-based so that 0 can mean "in neither list". Free nodes are searched first,
    // so a node in both lists counts as free. For example, a node at freeNodes_[2] gets +3, and
    // one at dependentNodes_[0] gets -1.
    for (size_t j = 0; j < freeNodes_.size() && position == 0; ++j) {
      if (freeNodes_[j] == r->node) position = static_cast<int>(j + 1);
    }
    for (size_t j = 0; j < dependentNodes_.size() && position == 0; ++j) {
      if (dependentNodes_[j] == r->node) position = -static_cast<int>(j + 1);
    }
    positions_.push_back(position);
  }

  const int n = owner->getNumberOfFreeVariables();
  // The objective's Jacobian is one dense row. With row starts {0, n} and columns 0..n-1, element
  // i of row 0 belongs to FREE entry i.
  pattern_ = new SparsityPattern(1, n, false);
  pattern_->getRowStarts() = {0, n};
  for (int j = 0; j < n; ++j) pattern_->getColumns().push_back(j);

  equations_ = nla_ ? nla_->numberOfEquations() : 0;
  measurements_ = static_cast<int>(reconciled.size());
  freeCount_ = static_cast<int>(freeNames_.size());
  specifications_ = static_cast<int>(owner->getSpecificationList().size());

  // m is the equation count less the FREE specifications, clamped at 0. For example, 10 equations
  // and 3 free variables give a 7×7 dependent Jacobian and a 7×3 free one.
  const int m = equations_ - freeCount_ > 0 ? equations_ - freeCount_ : 0;
  gradient_.ReSize(freeCount_);
  objectiveByFree_.ReSize(freeCount_);
  objectiveByDependent_.ReSize(m);
  sensitivity_.ReSize(m, freeCount_);
  jacobianOfFree_.ReSize(m, freeCount_);
  jacobianOfDependent_.ReSize(m, m);
  // Zeroed so that the accessors read defined values before the first evaluation.
  gradient_ = 0.0;
  objectiveByFree_ = 0.0;
  objectiveByDependent_ = 0.0;
  sensitivity_ = 0.0;
  jacobianOfFree_ = 0.0;
  jacobianOfDependent_ = 0.0;

  filter = textOption(*owner, "Filter");
  // filterMeasurements fills y_ from the experiments; its result only sets filterValid, so
  // construction goes on with an unusable filter.
  filterValid = filterMeasurements(filter, owner->getExperiments(), reconciled, y_);

  numJac_ = boolOption(*owner, "NumJac");
  objectiveFunction = textOption(*owner, "ObjectiveFunction");
  finalReport_ = false;
  objectiveValid = isObjectiveFunction(objectiveFunction);
}

RECON::~RECON() = default;

double RECON::lower(size_t i) const {
  // The bounds come from the VarNode behind the FREE entry. A node of any other type gets [0, 1],
  // so its scaled value equals its value.
  const VarNode* v = dynamic_cast<const VarNode*>(owner_->getFreeList()[i]->node);
  return v ? v->getLower() : 0.0;
}

double RECON::upper(size_t i) const {
  const VarNode* v = dynamic_cast<const VarNode*>(owner_->getFreeList()[i]->node);
  return v ? v->getUpper() : 1.0;
}

int RECON::numberOfVariables() { return owner_->getNumberOfFreeVariables(); }

void RECON::resetVariables() {
  // A FREE variable starts at its SPECIFY value (its default when that is not a constant),
  // or at its GUESS where the model has one.
  for (const SmartPtr<FreeVariable>& entry : owner_->getFreeList()) {
    const VarNode* v = dynamic_cast<const VarNode*>(entry->node);
    // A NaN start marks a FREE entry without a constant SPECIFY value. The default is used then,
    // and a node that is not a VarNode keeps its value.
    if (!std::isnan(entry->start)) {
      entry->node->setValue(entry->start);
    } else if (v) {
      entry->node->setValue(v->getDefault());
    }
  }
  // Run last, so a GUESS overrides the starts set above.
  owner_->evalGuesses(std::vector<MDArray::Range>());
}

void RECON::getVariables(double* x) {
  std::vector<SmartPtr<FreeVariable>>& list = owner_->getFreeList();
  for (size_t i = 0; i < list.size(); ++i) {
    // For example, a value of 30 with bounds 10 and 60 maps to (30 - 10) / 50 = 0.4.
    x[i] = (*list[i]->node->getActiveValue() - lower(i)) / (upper(i) - lower(i));
  }
}

void RECON::getBounds(double* lowerBounds, double* upperBounds) {
  const int n = owner_->getNumberOfFreeVariables();
  for (int i = 0; i < n; ++i) {
    // Because every variable is scaled by its bounds, the NLP sees only the unit box.
    lowerBounds[i] = 0.0;
    upperBounds[i] = 1.0;
  }
}

void RECON::evalObjectives(double* f) { f[0] = objective_; }

void RECON::setVariables(const double* x) {
  std::vector<SmartPtr<FreeVariable>>& list = owner_->getFreeList();
  // Writes through each entry's value pointer rather than the node, so the new point takes effect
  // only through the inner solve of evalObjective. For example, x = 0.4 with bounds 10 and 60
  // gives 30.
  for (size_t i = 0; i < list.size(); ++i) *list[i]->value = lower(i) + x[i] * (upper(i) - lower(i));
  evalObjective();
}

void RECON::objectiveJacobian(Matrix* J) {
  const SparsityPattern* p = J->getPattern();
  // b and end delimit row 0 in J's element list; an empty pattern gives an empty range.
  const int b = p->getRowStarts().empty() ? 0 : p->getRowStarts()[0];
  const int end = p->getRowStarts().size() > 1 ? p->getRowStarts()[1] : b;
  const std::vector<double*>& elements = J->getElements();
  try {
    // The analytic gradient holds only the derivatives of squared standardized deviations, so any
    // other objective function, or the NumJac option, takes central differences.
    if (numJac_ || objectiveFunction != "Normal") {
      numericalGradient(J);
      // Chain rule: since v = lower + x (upper - lower), df/dx = df/dv · (upper - lower). For
      // example, 0.2 per unit with bounds 10 and 60 gives 10.
      for (int i = 0; b + i < end; ++i) *elements[static_cast<size_t>(b + i)] *= upper(i) - lower(i);
    } else {
      for (int i = 0; b + i < end; ++i) {
        // gradient_ is 1-based, so column j reads gradient_(j + 1).
        const int column = p->isTransposed() ? 0 : p->getColumns()[static_cast<size_t>(b + i)];
        *elements[static_cast<size_t>(b + i)] = gradient_(column + 1) * (upper(i) - lower(i));
      }
    }
  } catch (...) {
    // On any failure the whole row becomes NaN before the exception goes on, so no partial
    // gradient remains in J.
    for (int i = b; i < end; ++i) *elements[static_cast<size_t>(i)] = std::numeric_limits<double>::quiet_NaN();
    throw;
  }
}

void RECON::numericalGradient(Matrix* J) {
  J->reset(false);
  // Each evalObjective overwrites objective_, so the centre value is put back at the end and on
  // failure.
  const double saved = objective_;
  const SparsityPattern* p = J->getPattern();
  const int b = p->getRowStarts().empty() ? 0 : p->getRowStarts()[0];
  std::vector<SmartPtr<FreeVariable>>& list = owner_->getFreeList();
  if (list.empty()) return;
  const std::vector<double*>& elements = J->getElements();
  // Each entry is (f(v + h) - f(v - h)) / 2h. For example, 4.2 and 3.8 with h = 0.01 give 20.
  for (size_t i = 0; i < list.size(); ++i) {
    double* fixing = list[i]->value;
    const double v = *fixing;
    const double h = differenceStep(v);
    double up, down;
    try {
      *fixing = v + h;
      evalObjective();
      // With no measurements both sides read 0, giving a zero entry.
      up = measurements_ > 0 ? objective_ : 0.0;
      *fixing = v - h;
      evalObjective();
      down = measurements_ > 0 ? objective_ : 0.0;
    } catch (...) {
      *fixing = v;
      objective_ = saved;
      throw;
    }
    *fixing = v;
    *elements[static_cast<size_t>(b) + i] = (up - down) / (2.0 * h);
  }
  objective_ = saved;
}

int RECON::setup(Comm& out, RunnableThread* task, RunData* results) {
  results_ = results;
  std::vector<SmartPtr<ReconciledVariable>>& reconciled = owner_->getReconcileList();
  // Six report groups, each with one leaf per reconciled variable. Each leaf is bound to the
  // address of the field that evalObjective writes, so record() samples the current values.
  if (results) {
    static const char* const kGroups[] = {"Reconciled Variables",   "Filtered measurements",
                                          "Absolute deviation",     "Relative deviation (%)",
                                          "Standardized deviation", "Gross error test"};
    DeviceData* groups[6];
    for (int g = 0; g < 6; ++g) groups[g] = new DeviceData(results, results, kGroups[g], Mensura::Unit(), nullptr, 1);
    const Mensura::Unit none;
    for (const SmartPtr<ReconciledVariable>& r : reconciled) {
      new DeviceData(groups[0], results, r->name, r->unit, r->value, 1);
      new DeviceData(groups[1], results, r->name, r->unit, &r->measurement, 1);
      new DeviceData(groups[2], results, r->name, r->unit, &r->absoluteDeviation, 1);
      // Relative and standardized deviations and the gross-error flags are dimensionless, hence
      // the empty unit.
      new DeviceData(groups[3], results, r->name, none, &r->relativeDeviation, 1);
      new DeviceData(groups[4], results, r->name, none, &r->standardizedDeviation, 1);
      new DeviceData(groups[5], results, r->name, none, &r->grossErrorFlag, 1);
    }
    results->setHistorySize(1);
  }

  const Device* base = owner_->getBase();
  // SparseAlgebra is read from the base device when there is one, otherwise from the owner.
  const bool sparse = boolOption(base ? *base : *owner_, "SparseAlgebra");
  // The solver file is the string value of member File in the NLASolver group. Without one, the
  // empty name goes to getNLASolver.
  Model* group = owner_->getModel() ? owner_->getModel()->getAttribute("NLASolver") : nullptr;
  std::string file;
  if (group) {
    if (Model* member = group->getAttribute("File")) {
      const boost::any value = member->getValue();
      if (const std::string* s = boost::any_cast<std::string>(&value)) file = *s;
    }
  }
  WorkSpace* workspace = WorkSpace::getCurrent();
  NLASolverDriver* driver = workspace ? workspace->getNLASolver(file) : nullptr;
  if (!driver || !driver->isValid()) {
    out << "NLASolver error: " << (driver ? driver->getMessage() : "no workspace to load the solver from") << "\n";
    return 1;
  }
  // A missing steady-state problem throws, unlike the driver failures above, which return 1.
  if (!nla_) throw std::string("the reconciliation of '" + owner_->getName() + "' has no steady-state problem");
  // The solver writes into nlaOut_, which streams into nlaText_, where evalObjective looks for the
  // solver's error lines.
  solver_ = driver->createSolver(nla_, sparse, group, nlaOut_, task);
  if (driver->isError()) {
    out << "NLASolver error: " << driver->getMessage() << "\n";
    return 1;
  }
  return 0;
}

void RECON::loadGuessFile() {
  // The order matters: the NLA is reset first, the guess file then overrides it, and the specified
  // values are applied last, so they win over both.
  if (nla_) nla_->resetVariables();
  restoreGuessFile();
  // The specified variables, the free ones at the values the program gives them, start where
  // their specifications hold.
  owner_->startAtSpecifiedValues();
}

void RECON::restoreGuessFile() {
  const std::string written = textOption(*owner_, "GuessFile");
  if (written.empty()) return;
  std::string directory;
  const Model* model = owner_->getModel();
  if (const File* file = model ? model->getFile() : nullptr) {
    const std::string& path = file->getName();
    const size_t slash = path.rfind('/');
    // The model file's directory: "." when the path has no slash, "/" for a file at the root,
    // otherwise everything before the last slash. For example, "/a/b/m.k" gives "/a/b".
    directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  }
  std::string name = written;
  // The not-found text names the option as written, while the load failure names the string as it
  // stands after the search.
  if (!findFile(name, directory.c_str(), "", "rlt")) throw std::string("Could not find " + written + "\n");
  RunData guesses;
  // The restore's messages go to nullComm and are discarded.
  if (!guesses.load(name) || !guesses.restore(owner_, &nullComm)) {
    throw std::string("Could not load initial guess from " + name + "\n");
  }
}

std::vector<std::string> RECON::reconciledVariables() {
  std::vector<std::string> names;
  for (const SmartPtr<ReconciledVariable>& r : owner_->getReconcileList()) names.push_back(r->name);
  return names;
}

std::vector<double> RECON::reconciledValues() {
  std::vector<double> values;
  for (const SmartPtr<ReconciledVariable>& r : owner_->getReconcileList()) values.push_back(*r->value);
  return values;
}

void RECON::evaluateFinal() {
  // finalReport_ is cleared on both paths, so only this evaluation copies the flags.
  finalReport_ = true;
  try {
    evalObjective();
  } catch (...) {
    finalReport_ = false;
    throw;
  }
  finalReport_ = false;
}

void RECON::evalObjective() {
  if (results_) results_->clear();
  // Every inner solve starts from the same guesses rather than from the previous evaluation's
  // solution.
  loadGuessFile();
  objective_ = 0.0;
  gradient_ = 0.0;
  objectiveByFree_ = 0.0;
  objectiveByDependent_ = 0.0;
  sensitivity_ = 0.0;
  jacobianOfFree_ = 0.0;
  jacobianOfDependent_ = 0.0;
  // solver_ is set only by setup, so evaluating before setup throws here.
  if (!solver_) throw std::string("the reconciliation of '" + owner_->getName() + "' has no NLA solver");
  // Cleared so that the scan below sees this solve's lines only. For example, "Error: singular"
  // and "Error: max iterations" give "singular; max iterations".
  nlaText_.str(std::string());
  nlaFailure_.clear();
  if (solver_->solve() != 0) {
    std::istringstream lines(nlaText_.str());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.compare(0, 7, "Error: ") == 0) nlaFailure_ += (nlaFailure_.empty() ? "" : "; ") + line.substr(7);
    }
    // The guesses are reloaded so the model is not left at the unconverged point.
    loadGuessFile();
    throw std::string("Internal NLA not converged!!");
  }

  std::vector<SmartPtr<ReconciledVariable>>& reconciled = owner_->getReconcileList();
  for (size_t k = 0; k < reconciled.size(); ++k) {
    ReconciledVariable& r = *reconciled[k];
    const double v = *r.value;
    const double mu = r.measurement;
    // Worked case: v = 102, measurement 100 and variance 4 give sigma 2, an absolute deviation of
    // 2, a relative deviation of 2% and e = 1.
    const double sigma = std::sqrt(std::fabs(r.variance));
    const double d = v - mu;
    r.absoluteDeviation = d;
    // For a zero measurement the relative deviation is taken against sigma, with 1e-16 added to
    // it.
    r.relativeDeviation = mu != 0.0 ? 100.0 * d / std::fabs(mu) : 100.0 * d / (sigma + 1e-16);
    const double e = d / sigma;
    r.standardizedDeviation = e;
    // Flags are copied only in the final evaluation, and only for indices the flag vector covers.
    if (finalReport_ && k < measurementFlags_.size()) r.grossErrorFlag = measurementFlags_[k];
    objective_ += robustTerm(objectiveFunction, e);
    // d(e^2)/dv = 2e/sigma.
    const int position = positions_[k];
    // A positive position feeds objectiveByFree_ and a negative one objectiveByDependent_.
    // Position 0, or a dependent position beyond m, still counts in the objective but adds nothing
    // to the gradient.
    if (position > 0) {
      objectiveByFree_(position) += 2.0 * e / sigma;
    } else if (position < 0 && -position <= objectiveByDependent_.Ncols()) {
      objectiveByDependent_(-position) += 2.0 * e / sigma;
    }
  }
  if (results_) {
    try {
      results_->record();
    } catch (const std::exception& e) {
      // Converted to text, since every failure leaving the class is a std::string.
      throw std::string(e.what());
    }
  }
  computeGradient();
}

std::string RECON::startFailure() {
  // The stored objective is restored before returning, so probing the start leaves what
  // getObjective reads unchanged.
  const double saved = objective_;
  std::string text;
  nlaFailure_.clear();
  // The FREE variables held where the program starts them.
  const std::vector<SmartPtr<FreeVariable>>& list = owner_->getFreeList();
  // The fixing values take the nodes' current values, so the evaluation runs at the start point
  // itself.
  for (const SmartPtr<FreeVariable>& entry : list) *entry->value = *entry->node->getActiveValue();
  try {
    evalObjective();
  } catch (const std::string& failure) {
    // An empty thrown text is replaced by a generic one, because an empty result means success.
    text = failure.empty() ? "the evaluation failed" : failure;
  } catch (const std::exception& e) {
    text = e.what();
  }
  objective_ = saved;
  if (text.empty()) return text;
  const bool unsolved = text == "Internal NLA not converged!!";
  // When the solve did not converge, the solver's own error lines replace the generic message,
  // provided any were captured.
  if (unsolved && !nlaFailure_.empty()) text = nlaFailure_;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::ostringstream out;
  // Twelve significant digits, so the printed start values are close to those actually used.
  out.precision(12);
  out << "the model could not be " << (unsolved ? "solved" : "evaluated") << " at the start";
  for (size_t i = 0; i < list.size(); ++i) out << ", " << list[i]->name << " = " << *list[i]->value;
  out << ": " << text;
  return out.str();
}

void RECON::computeGradient() {
  const int m = objectiveByDependent_.Ncols();
  NLA* nla = solver_->getProblem();
  // The equations at the solution, so that the derivatives read its values.
  try {
    nla->setVariables(nullptr);
  } catch (const EqNodeException& e) {
    std::string where;
    try {
      // Producing the node's text may itself throw a string; the location is then left off.
      if (e.getNode()) where = " in " + owner_->str(e.getNode());
    } catch (const std::string&) {
    }
    throw std::string(e.what()) + where;
  }
  int row = 0;
  for (EqNode** eq = nla->getEquations(); eq != nla->equationsEnd(); ++eq) {
    bool fixing = false;
    // The SPECIFY equations of the FREE variables are skipped. The remaining equations form rows
    // 1..m in the NLA's order.
    for (EqNode* s : freeSpecifications_) fixing = fixing || s == *eq;
    if (fixing) continue;
    if (++row > m) {
      throw std::string("the reconciliation of '" + owner_->getName() + "' has more equations than dependent variables");
    }
    for (size_t j = 0; j < freeNodes_.size(); ++j) {
      jacobianOfFree_(row, static_cast<int>(j + 1)) = derivativeOf(owner_, *eq, freeNodes_[j]);
    }
    // Only the first m dependent nodes get columns, which keeps the dependent Jacobian square.
    for (size_t j = 0; j < dependentNodes_.size() && static_cast<int>(j) < m; ++j) {
      jacobianOfDependent_(row, static_cast<int>(j + 1)) = derivativeOf(owner_, *eq, dependentNodes_[j]);
    }
  }
  // Without dependent unknowns or FREE variables, the gradient is the direct term alone.
  if (m == 0 || freeCount_ == 0) {
    gradient_ = objectiveByFree_;
    return;
  }
  try {
    // Implicit function theorem: Jd dd + Jf df = 0 gives dd/df = -Jd⁻¹ Jf. The Crout LU factors of
    // Jd are inverted and applied to -Jf.
    NEWMAT::CroutMatrix lu = jacobianOfDependent_;
    sensitivity_ = lu.i() * (-jacobianOfFree_);
  } catch (const NEWMAT::BaseException&) {
    // newmat's static what() supplies the text of the exception just caught.
    const char* what = NEWMAT::BaseException::what();
    throw std::string("Singular Jacobian of the dependent variables: ") + (what ? what : "");
  }
  // The total derivative is ∂f/∂dep · S + ∂f/∂free, a 1×m by m×n product plus a 1×n vector. For
  // example, ∂f/∂d = 0.5, S = -2 and ∂f/∂free = 0.3 give -0.7.
  gradient_ = objectiveByDependent_ * sensitivity_ + objectiveByFree_;
}

}  // namespace KUTA
