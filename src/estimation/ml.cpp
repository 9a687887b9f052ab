// The parameter-estimation problem object.
#include "estimation/ml.h"

#include <newmat/newmatio.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "core/comm.h"
#include "estimation/estimation_flowsheet.h"
#include "estimation/estimation_statistics.h"
#include "estimation/matrix_statistics.h"
#include "flowsheet/var_node.h"
#include "language/work_space.h"
#include "platform/file_search.h"
#include "solver/dae.h"
#include "solver/dae_solver.h"
#include "solver/nla.h"
#include "solver/nla_solver.h"
#include "solver/problem_text.h"
#include "solver/solver_drivers.h"
#include "tasks/run_data.h"
#include "tasks/runnable_thread.h"

namespace KUTA {

namespace {

NEWMAT::Matrix zeroMatrix(int rows, int columns) {
  NEWMAT::Matrix m(rows, columns);
  if (rows > 0 && columns > 0) m = 0.0;
  return m;
}

// a stacked above b (either may have no rows).
NEWMAT::Matrix stack(const NEWMAT::Matrix& a, const NEWMAT::Matrix& b) {
  if (a.Nrows() == 0) return b;
  if (b.Nrows() == 0) return a;
  NEWMAT::Matrix m = a & b;
  return m;
}

// a and b side by side (either may have no columns).
NEWMAT::Matrix besides(const NEWMAT::Matrix& a, const NEWMAT::Matrix& b) {
  if (a.Ncols() == 0) return b;
  if (b.Ncols() == 0) return a;
  NEWMAT::Matrix m = a | b;
  return m;
}

int sampleCount(const Experiment* set) { return static_cast<int>(set->sampleCount()); }

// The objective's gradient over n parameters, from each term (ML's ObjectiveTerm) and the first
// derivatives of its prediction (first[t]).
template <class Term>
NEWMAT::ColumnVector objectiveGradient(const std::vector<Term>& terms, const std::vector<std::vector<double>>& first,
                                       int n) {
  NEWMAT::ColumnVector g(n);
  g = 0.0;
  for (size_t t = 0; t < terms.size(); ++t) {
    const Term& term = terms[t];
    const double w = 2.0 * term.weight / (term.spread * term.spread) * (term.predicted - term.measured);
    for (int r = 0; r < n; ++r) g(r + 1) += w * first[t][static_cast<size_t>(r)];
  }
  return g;
}

// The objective of the terms: their weighted squares.
template <class Term>
double weightedSquares(const std::vector<Term>& terms) {
  double sum = 0.0;
  for (const Term& term : terms)
    sum += term.weight / (term.spread * term.spread) * (term.measured - term.predicted) * (term.measured - term.predicted);
  return sum;
}

}  // namespace

ML::ML(EstimationFlowSheet* owner) : NLP(owner), owner_(owner) {
  NLA* nla = owner_->getSteadyNLA();
  nEquations_ = nla ? nla->numberOfEquations() : 0;
  nParameters_ = static_cast<int>(owner_->getParameters().size());
  pattern_ = new SparsityPattern(1, nParameters_, false);
  pattern_->getRowStarts() = {0, nParameters_};
  std::vector<int>& columns = pattern_->getColumns();
  columns.clear();
  for (int j = 0; j < nParameters_; ++j) columns.push_back(j);

  numJac_ = owner_->booleanOption("NumJac", false);
  if (!owner_->isDynamic()) gradient_.assign(static_cast<size_t>(nParameters_), 0.0);

  std::vector<SmartPtr<Experiment>>& sets = owner_->getExperiments();
  nFitSamples_ = 0;
  for (const SmartPtr<Experiment>& s : sets) {
    if (s->test == 0) nFitSamples_ += sampleCount(s.get());
  }
  if (!sets.empty()) {
    for (const SmartPtr<MeasuredVariable>& v : sets.front()->variables) {
      if (v->kind == MeasuredVariable::KIND_INPUT) ++nInputs_;
      if (v->kind == MeasuredVariable::KIND_FITTED) ++nFitted_;
    }
  }

  fitSet_ = new Experiment();
  fitSet_->name = "fit";
  fitSet_->weight = 1.0;
  fitSet_->test = 0;
  testSet_ = new Experiment();
  testSet_->name = "test";
  testSet_->weight = 1.0;
  testSet_->test = 1;
  for (const SmartPtr<MeasuredVariable>& v : owner_->getMeasuredVariables())
    fitSet_->variables.push_back(v->copyForCombination());
  for (const SmartPtr<MeasuredVariable>& v : owner_->getMeasuredVariables())
    testSet_->variables.push_back(v->copyForCombination());

  for (const SmartPtr<Experiment>& s : sets) {
    Experiment* combined = s->test == 0 ? fitSet_.get() : testSet_.get();
    bool& flag = s->test == 0 ? hasFitData_ : hasTestData_;
    std::vector<std::pair<int, int>>& blocks = s->test == 0 ? fitBlocks_ : testBlocks_;
    const int start = sampleCount(combined);
    for (SmartPtr<MeasuredVariable>& series : combined->variables) {
      for (const SmartPtr<MeasuredVariable>& from : s->variables) {
        if (from->name != series->name) continue;
        if (!from->data.empty()) {
          series->data.insert(series->data.end(), from->data.begin(), from->data.end());
          series->unit = from->unit;
          flag = true;
        }
        break;
      }
    }
    const int added = sampleCount(combined) - start;
    if (added > 0) blocks.push_back({start, added});
  }
  runTests_ = owner_->booleanOption("RunTests", false);

  if (nla) {
    for (int k = 0; k < nla->numberOfVariables(); ++k) {
      nlaPositions_[nla->variablesBegin()[k]->getValuePtr()] = k;
    }
  }
}

ML::~ML() = default;

std::vector<Experiment*> ML::declaredFitSets() const {
  std::vector<Experiment*> out;
  for (const SmartPtr<Experiment>& s : owner_->getExperiments()) {
    if (s->test == 0) out.push_back(s.get());
  }
  return out;
}

int ML::numberOfComparedSamples() const {
  if (!owner_->isDynamic()) return nFitSamples_;
  int n = 0;
  for (Experiment* s : declaredFitSets()) {
    if (sampleCount(s) > 0) n += sampleCount(s) - 1;
  }
  return n;
}

double ML::parameterValue(int i) const {
  return *owner_->getParameters()[static_cast<size_t>(i)].node->getActiveValue();
}

// A dynamic estimation's differences of simulations have to rise above the integrator's noise
// wherever the parameter stands: a value on a bound of 0, or 1e-19 above it, takes the same step
// of a billionth of the room between the bounds (1e-3 of the value leaves 1e-22, which moves
// nothing a simulation resolves, and the verdict at 0 and at 1e-19 differed).
double ML::stepOf(int i, double v) const {
  const double h = differenceStep(v);
  if (!owner_->isDynamic()) return h;
  const VarNode* node = owner_->getParameters()[static_cast<size_t>(i)].node;
  const double room = node->getUpper() - node->getLower();
  return std::isfinite(room) && room > 0.0 ? std::max(h, 1e-9 * room) : h;
}

void ML::setParameter(int i, double value) {
  owner_->getParameters()[static_cast<size_t>(i)].node->setValue(value);
}

void ML::setParameterWithin(int i, double value) {
  const VarNode* node = owner_->getParameters()[static_cast<size_t>(i)].node;
  setParameter(i, std::min(node->getUpper(), std::max(node->getLower(), value)));
}

std::string ML::failureText() {
  try {
    throw;
  } catch (const EqNodeException& e) {
    std::string text = e.what();
    if (e.getNode()) {
      try {
        text += " in " + owner_->str(e.getNode());
      } catch (...) {
      }
    }
    return text;
  } catch (const std::string& text) {
    return text;
  } catch (NEWMAT::BaseException&) {
    return newmatMessage();
  } catch (const std::exception& e) {
    return e.what();
  }
}

void ML::resetAccumulators() {
  objective_ = 0.0;
  derivativesFailed_ = false;
  if (owner_->isDynamic()) return;
  const size_t p = static_cast<size_t>(nParameters_), n = static_cast<size_t>(nEquations_);
  gradient_.assign(p, 0.0);
  seed_.assign(n, 0.0);
  solved_.assign(n * p, 0.0);
  dFdp_.assign(n * p, 0.0);
}

void ML::evaluateFitSets(bool withMatrices) {
  for (Experiment* s : declaredFitSets()) evalObjective(s, withMatrices);
}

void ML::setVariables(const double* x) {
  haveDerivatives_ = false;
  // A trial point that is no number is no point: the model keeps the last values it was given,
  // and the evaluation fails (NaN, which the solver refuses as a failed callback).
  for (int i = 0; i < nParameters_; ++i) {
    if (std::isfinite(x[i])) continue;
    objective_ = std::numeric_limits<double>::quiet_NaN();
    notANumber_ = true;
    return;
  }
  notANumber_ = false;
  for (int i = 0; i < nParameters_; ++i) {
    VarNode* node = owner_->getParameters()[static_cast<size_t>(i)].node;
    setParameter(i, node->getLower() + x[i] * (node->getUpper() - node->getLower()));
  }
  resetAccumulators();
  if (results_) results_->clear();
  simulationFailure_.clear();
  try {
    evaluateFitSets(false);
  } catch (const std::string& text) {
    // A trial point whose simulation (or, in steady state, a sample's solve) fails is a failed
    // evaluation for the solver, which then tries elsewhere, told once with the point and the
    // cause; other failures (files, matrices) end the solve as before.
    if (simulationFailure_.empty()) throw;
    noteFailedSimulation(text);
    objective_ = std::numeric_limits<double>::quiet_NaN();
    std::fill(gradient_.begin(), gradient_.end(), std::numeric_limits<double>::quiet_NaN());
  }
}

void ML::noteFailedSimulation(const std::string& text) {
  // A simulation that a stop request ended is no failure to tell.
  if (task_ && task_->checkPoint()) return;
  ++failedSimulations_;
  if (failedSimulations_ > 1 || !note_ || noteLevel_ < 1) return;
  std::ostringstream values;
  values.precision(12);
  for (int i = 0; i < nParameters_; ++i)
    values << (i ? ", " : "") << owner_->getParameters()[static_cast<size_t>(i)].name << " = " << parameterValue(i);
  std::string said = text;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  *note_ << said << " at " << values.str();
  if (simulationFailure_ != said) *note_ << ": " << simulationFailure_;
  *note_ << "\nThe estimation takes a trial point whose simulation fails for a failed evaluation and tries "
            "another; later failures are not listed."
         << std::endl;
}

void ML::resetVariables() {
  haveDerivatives_ = false;
  for (int i = 0; i < nParameters_; ++i) {
    setParameter(i, owner_->getParameters()[static_cast<size_t>(i)].node->getDefault());
  }
}

void ML::getVariables(double* x) {
  for (int i = 0; i < nParameters_; ++i) {
    VarNode* node = owner_->getParameters()[static_cast<size_t>(i)].node;
    x[i] = (parameterValue(i) - node->getLower()) / (node->getUpper() - node->getLower());
  }
}

void ML::getBounds(double* lower, double* upper) {
  for (int i = 0; i < nParameters_; ++i) {
    lower[i] = 0.0;
    upper[i] = 1.0;
  }
}

int ML::setup(std::ostream& out, RunnableThread* task, RunData* results) {
  results_ = results;
  note_ = &out;
  const Comm* comm = dynamic_cast<const Comm*>(&out);
  noteLevel_ = comm ? comm->level : 1;
  failedSimulations_ = 0;
  tightening_ = tightestTried_ = 1.0;
  task_ = task;
  if (results_) {
    int fitCount = 0, testCount = 0;
    for (const SmartPtr<Experiment>& s : owner_->getExperiments()) {
      (s->test == 0 ? fitCount : testCount) += sampleCount(s.get());
    }
    const unsigned capacity = static_cast<unsigned>(std::max(fitCount, testCount));
    results_->setHistorySize(capacity);
    const Mensura::Unit none;
    DeviceData* data = new DeviceData(results_, results_, runTests_ ? "Test data" : "Fit data", none, nullptr, capacity);
    DeviceData* absolute = new DeviceData(results_, results_, "Absolute deviation", none, nullptr, capacity);
    DeviceData* relative = new DeviceData(results_, results_, "Relative deviation (%)", none, nullptr, capacity);
    DeviceData* standardized = new DeviceData(results_, results_, "Standardized deviation", none, nullptr, capacity);
    data->setActive(false);
    Experiment* reported = runTests_ ? testSet_.get() : fitSet_.get();
    reported->resultsNode = data;
    for (SmartPtr<MeasuredVariable>& v : reported->variables) {
      if (v->kind == MeasuredVariable::KIND_TIME) continue;
      new DeviceData(data, results_, v->name, v->unit, &v->current, capacity);
      if (v->kind != MeasuredVariable::KIND_FITTED) continue;
      new DeviceData(absolute, results_, v->name, v->unit, &v->absoluteDeviation, capacity);
      new DeviceData(relative, results_, v->name, none, &v->relativeDeviation, capacity);
      new DeviceData(standardized, results_, v->name, none, &v->standardizedDeviation, capacity);
    }
  }

  Device* base = owner_->getBase() ? owner_->getBase() : owner_;
  bool sparse = true;
  const boost::any sparseValue = base->getAttributeValue("SparseAlgebra");
  if (sparseValue.type() == typeid(bool)) sparse = boost::any_cast<bool>(sparseValue);
  sparse_ = sparse;

  WorkSpace* workspace = WorkSpace::getCurrent();
  if (!workspace) {
    out << "NLASolver error: " << "no workspace to find the solver in" << "\n";
    return 1;
  }
  NLASolverDriver* nlaDriver = workspace->getNLASolver(owner_->groupText("NLASolver", "File"));
  if (!nlaDriver->isValid()) {
    out << "NLASolver error: " << nlaDriver->getMessage() << "\n";
    return 1;
  }
  Model* nlaOptions = owner_->optionGroup("NLASolver");
  try {
    nlaSolver_ = nlaDriver->createSolver(owner_->getSteadyNLA(), sparse, nlaOptions, nlaOut_, task);
    if (nlaDriver->isError()) {
      out << "NLASolver error: " << nlaDriver->getMessage() << "\n";
      return 1;
    }
    if (!owner_->isDynamic()) return 0;
    reinitSolver_ =
        nlaDriver->createSolver(owner_->getReinitializationNLA(), sparse, nlaOptions, nlaOut_, task);
    if (nlaDriver->isError()) {
      out << "NLASolver error: " << nlaDriver->getMessage() << "\n";
      return 1;
    }
  } catch (const std::string& text) {
    out << "NLASolver error: " << text << "\n";
    return 1;
  }
  DAESolverDriver* daeDriver = workspace->getDAESolver(owner_->groupText("DAESolver", "File"));
  if (!daeDriver->isValid()) {
    out << "DAESolver error: " << daeDriver->getMessage() << "\n";
    return 1;
  }
  daeDriver_ = daeDriver;
  // The integrator's tolerances, and where the Estimation sets none those of dasslc.so, the
  // integrator plug-in it falls back to.
  integratorRelative_ = std::fabs(owner_->groupReal("DAESolver", "RelativeAccuracy", 1e-4));
  integratorAbsolute_ = std::fabs(owner_->groupReal("DAESolver", "AbsoluteAccuracy", 1e-6));
  try {
    daeSolver_ = daeDriver->createSolver(owner_, owner_->getEstimationDAE(), sparse,
                                         owner_->optionGroup("DAESolver"), integratorOut_, task);
  } catch (const std::string& text) {
    out << "DAESolver error: " << text << "\n";
    return 1;
  }
  if (daeDriver->isError()) {
    out << "DAESolver error: " << daeDriver->getMessage() << "\n";
    return 1;
  }
  return 0;
}

void ML::freshIntegrator() {
  integratorText_.str(std::string());
  daeSolver_ = nullptr;
  if (!daeDriver_) throw std::string("DAESolver error: the estimation has no integrator");
  daeSolver_ = daeDriver_->createSolver(owner_, owner_->getEstimationDAE(), sparse_, owner_->optionGroup("DAESolver"),
                                        integratorOut_, task_);
  if (daeDriver_->isError()) throw "DAESolver error: " + std::string(daeDriver_->getMessage());
  if (tightening_ == 1.0 && absoluteScale_ == 1.0) return;
  // Tighter tolerances take more steps towards each sample (see stepLimit).
  daeSolver_->set_parameter("RelativeAccuracy", tightening_ * integratorRelative_);
  daeSolver_->set_parameter("AbsoluteAccuracy", tightening_ * absoluteScale_ * integratorAbsolute_);
  daeSolver_->set_parameter("MaxIterations", static_cast<int>(stepLimit(tightening_)));
  if (daeDriver_->isError()) throw "DAESolver error: " + std::string(daeDriver_->getMessage());
}

std::string ML::integratorFailure() const {
  // The last line the integrator wrote, then the plug-in's message when it holds one.
  std::string written = integratorText_.str();
  while (!written.empty() && (written.back() == '\n' || written.back() == ' ')) written.pop_back();
  written = written.substr(written.find_last_of('\n') == std::string::npos ? 0 : written.find_last_of('\n') + 1);
  const std::string plugin = daeDriver_ && daeDriver_->isError() ? std::string(daeDriver_->getMessage()) : std::string();
  std::string reason = written;
  if (!plugin.empty() && plugin != written) reason += (reason.empty() ? "" : "; ") + plugin;
  std::ostringstream at;
  at.precision(12);
  at << "the integration stopped at time " << *owner_->getEstimationDAE()->getTime();
  return reason.empty() ? at.str() : at.str() + ": " + reason;
}

void ML::loadExperimentFiles() {
  owner_->getSteadyNLA()->resetVariables();
  const std::string directory = owner_->modelDirectory();
  const std::string guess = owner_->textOption("GuessFile");
  if (!guess.empty()) {
    std::string path = guess;
    if (!findFile(path, directory.c_str(), "", "rlt")) throw std::string("Could not find " + guess + "\n");
    RunData data;
    if (!data.load(path) || !data.restore(owner_, &nullComm))
      throw std::string("Could not load initial guess from " + path + "\n");
  }
  const std::string initial = owner_->textOption("InitialFile");
  if (!initial.empty() && owner_->isDynamic()) {
    std::string path = initial;
    if (!findFile(path, directory.c_str(), "", "rlt")) throw std::string("Could not find " + initial + "\n");
    if (NLA* reinit = owner_->getReinitializationNLA()) reinit->resetVariables();
    RunData data;
    if (!data.load(path) || !data.restore(owner_, &nullComm))
      throw std::string("Could not load initial condition from " + path + "\n");
    owner_->copyStateValues();
    nlaSolver_ = reinitSolver_;
  }
}

void ML::simulateExperiment(int sample, Experiment* set) {
  const MeasuredVariable* times = set->variables.front().get();
  const double tout = times->unit.getFactor() * times->data[static_cast<size_t>(sample)];
  DAE* dae = owner_->getEstimationDAE();
  while (tout - *dae->getTime() >= 1e-5) {
    const int r = daeSolver_->advance(tout);
    if (r < 0) {
      simulationFailure_ = integratorFailure();
      throw std::string("Simulation of '" + owner_->getName() + "' finished with an *error*\n");
    }
    if (r == 0) break;
    owner_->copyStateValues();
    if (reinitSolver_->solve() != 0) {
      std::ostringstream at;
      at.precision(12);
      at << "the state after the event at time " << *dae->getTime() << " could not be solved";
      simulationFailure_ = at.str();
      throw std::string("System could not be reinitialized!\n");
    }
    daeSolver_->restart();
  }
}

void ML::requireEvaluation() {
  if (!nlaSolver_ || (owner_->isDynamic() && !reinitSolver_))
    throw std::string("NLASolver error: the estimation has no solver: its setup has not run or did not succeed");
  if (owner_->isDynamic()) return;
  // Sized here as well as by every evaluation of the NLP solver, for a caller that evaluates
  // before the first of those; sizes that are right are kept with their contents.
  const size_t p = static_cast<size_t>(nParameters_), n = static_cast<size_t>(nEquations_);
  if (gradient_.size() != p) gradient_.assign(p, 0.0);
  if (seed_.size() != n) seed_.assign(n, 0.0);
  if (solved_.size() != n * p) solved_.assign(n * p, 0.0);
  if (dFdp_.size() != n * p) dFdp_.assign(n * p, 0.0);
}

int ML::evalObjective(Experiment* set, bool withMatrices) {
  requireEvaluation();
  const int l = sampleCount(set);
  const double c = set->weight / nFitSamples_;
  if (finalReport_ && results_) {
    if (set->resultsNode) set->resultsNode->setActive(true);
    results_->clear();
  }
  if (withMatrices) {
    inputsSet_ = zeroMatrix(l, nInputs_);
    measuredSet_ = zeroMatrix(l, nFitted_);
    predictedSet_ = zeroMatrix(l, nFitted_);
  }
  // A combined set of a dynamic estimation starts every contributing data set afresh.
  std::vector<std::pair<int, int>> blocks = {{0, l}};
  if (owner_->isDynamic() && set == fitSet_.get()) blocks = fitBlocks_;
  if (owner_->isDynamic() && set == testSet_.get()) blocks = testBlocks_;
  for (const std::pair<int, int>& b : blocks) {
    if (b.second > 0) evaluateBlock(set, b.first, b.first + b.second, withMatrices, c);
  }
  if (finalReport_ && results_ && set->resultsNode) set->resultsNode->setActive(false);
  return 0;
}

void ML::evaluateBlock(Experiment* set, int first, int end, bool withMatrices, double c) {
  const bool dynamic = owner_->isDynamic();
  EqNode* time = owner_->getTimeVariable();
  if (dynamic) {
    const MeasuredVariable* times = set->variables.front().get();
    time->setValue(times->unit.getFactor() * times->data[static_cast<size_t>(first)]);
  }
  loadExperimentFiles();
  int i = first;
  for (;;) {
    const size_t sampleTerms = terms_ ? terms_->size() : 0;
    if (!dynamic) {
      std::fill(seed_.begin(), seed_.end(), 0.0);
      std::fill(solved_.begin(), solved_.end(), 0.0);
      std::fill(dFdp_.begin(), dFdp_.end(), 0.0);
    }
    // A series without the sample (a declared variable that no data set holds) or without a
    // model variable is left out.
    for (SmartPtr<MeasuredVariable>& v : set->variables) {
      if (v->kind != MeasuredVariable::KIND_INPUT || static_cast<size_t>(i) >= v->data.size()) continue;
      v->current = v->unit.getFactor() * v->data[static_cast<size_t>(i)];
      if (v->value) *v->value = v->current;
    }
    // The solve of the sample (a steady state, an initial condition or the state carried over
    // in time) starts every specified variable at its SPECIFY value, which holds the row's
    // value where the data set gives it; the other variables start where the files or the
    // last sample left them.
    owner_->startAtSpecifiedValues();
    if (finalReport_ && !dynamic) time->setValue(i);
    if (!dynamic || i == first) {
      nlaText_.str(std::string());
      if (nlaSolver_->solve() != 0) {
        const std::string reason = nlaFailure();
        loadExperimentFiles();
        simulationFailure_ = dynamic ? "the initial state of data set '" + set->name + "' could not be solved"
                                     : "sample " + std::to_string(i + 1) + " of data set '" + set->name +
                                           "' could not be solved";
        if (!reason.empty()) simulationFailure_ += ": " + reason;
        throw std::string("Internal NLA not converged!!");
      }
      // The predictions of a steady fit, and their derivatives, are those of the model's root to
      // rounding, not to the solver's accuracy for a simulation, whatever accuracy is claimed.
      if (!dynamic) nlaSolver_->refine();
    }
    int a = i;
    if (dynamic) {
      a = i + 1;
      if (a == end) return;
      if (i > first) {
        owner_->copyStateValues();
        nlaText_.str(std::string());
        if (reinitSolver_->solve() != 0) {
          simulationFailure_ = "the state at the sample of data set '" + set->name + "' could not be solved";
          if (!nlaFailure().empty()) simulationFailure_ += ": " + nlaFailure();
          throw std::string("Reinitialization failed!!");
        }
      } else {
        // Every simulation starts with an integrator of its own, whatever the last one left.
        freshIntegrator();
      }
      // The integrator takes the state just solved, whatever it did before.
      daeSolver_->restart();
      simulateExperiment(a, set);
      daeSolver_->restart();
    }
    if (withMatrices) {
      int j = 0, k = 0;
      for (SmartPtr<MeasuredVariable>& v : set->variables) {
        const bool held = static_cast<size_t>(a) < v->data.size();
        const double m = held ? v->unit.getFactor() * v->data[static_cast<size_t>(a)] : 0.0;
        if (v->kind == MeasuredVariable::KIND_FITTED) {
          ++j;
          if (!held || !v->value || j > nFitted_) continue;
          measuredSet_(a + 1, j) = m;
          predictedSet_(a + 1, j) = *v->value;
        } else if (v->kind == MeasuredVariable::KIND_INPUT) {
          ++k;
          if (held && k <= nInputs_) inputsSet_(a + 1, k) = m;
        }
      }
    }
    for (SmartPtr<MeasuredVariable>& v : set->variables) {
      if (v->kind != MeasuredVariable::KIND_FITTED || static_cast<size_t>(a) >= v->data.size() || !v->value) continue;
      const double m = v->unit.getFactor() * v->data[static_cast<size_t>(a)];
      const double s = v->spread();
      const SampleDeviation d = compareSample(m, *v->value, s);
      v->current = m;
      v->absoluteDeviation = d.absolute;
      v->relativeDeviation = d.relative;
      v->standardizedDeviation = d.standardized;
      objective_ += c * d.standardized * d.standardized;
      int position = -1;
      if (!dynamic) {
        auto found = nlaPositions_.find(v->value);
        if (found != nlaPositions_.end() && found->second < nEquations_) {
          position = found->second;
          seed_[static_cast<size_t>(position)] += 2.0 * d.standardized * c / s;
        }
      }
      if (terms_) terms_->push_back({v.get(), a, *v->value, m, c, s, position, {}});
    }
    if (finalReport_ && results_) results_->record();
    if (dynamic) {
      i = a;
      continue;
    }
    // A sample whose terms overflow, so that its derivatives are no numbers, is a failed
    // evaluation, as one that cannot be solved: the solver cuts its trial point back (told once,
    // see noteFailedSimulation).
    try {
      addSampleGradient();
    } catch (const std::string& reason) {
      if (!derivativesFailed_) throw;
      simulationFailure_ = "sample " + std::to_string(i + 1) + " of data set '" + set->name + "': " + reason;
      throw std::string("The sample's derivatives are no numbers");
    }
    if (terms_) {
      for (size_t t = sampleTerms; t < terms_->size(); ++t) {
        ObjectiveTerm& term = (*terms_)[t];
        if (term.position < 0) continue;
        for (int j = 0; j < nParameters_; ++j)
          term.solved.push_back(solved_[static_cast<size_t>(j * nEquations_ + term.position)]);
      }
    }
    if (++i >= end) return;
  }
}

std::string ML::overflowText(EqNode** equations, int count) {
  for (int k = 0; k < count; ++k) {
    // The tree holds each interior node's value of the last evaluation; the innermost node whose
    // value is not finite, while its operands' are, is where the overflow happened.
    std::vector<EqNode*> open(1, equations[k]);
    std::unordered_set<EqNode*> seen;
    while (!open.empty()) {
      EqNode* at = open.back();
      open.pop_back();
      if (!at || !seen.insert(at).second) continue;
      auto finite = [](const EqNode* n) { return !n || !n->getValuePtr() || std::isfinite(*n->getValuePtr()); };
      if (!finite(at) && finite(at->leftNode()) && finite(at->rightNode())) {
        std::string equation, term;
        try {
          equation = problemNodeText(owner_, equations[k]);
          term = problemNodeText(owner_, at);
        } catch (...) {
        }
        return "equation " + std::to_string(k + 1) + (equation.empty() ? "" : " (" + equation + ")") +
               " overflows: " + (term.empty() ? "a term" : term) + " is " +
               (std::isnan(*at->getValuePtr()) ? "no number" : "infinite") + " there";
      }
      open.push_back(at->leftNode());
      open.push_back(at->rightNode());
    }
  }
  return std::string();
}

void ML::addSampleGradient() {
  if (nParameters_ == 0 || nEquations_ == 0) return;
  NLA* nla = owner_->getSteadyNLA();
  EqNode** equations = nla->getEquations();
  try {
    for (int j = 0; j < nParameters_; ++j) {
      EqNode* parameter = owner_->getParameters()[static_cast<size_t>(j)].node;
      for (int k = 0; k < nEquations_; ++k)
        dFdp_[static_cast<size_t>(j * nEquations_ + k)] = equations[k]->derivative(parameter);
    }
    // The last solve may have factored the Jacobian at another point: evaluate and factor it
    // at the solution.
    Matrix* J = nlaSolver_->getJacobian();
    J->reset(true);
    nla->setVariables(nullptr);
    nla->jacobian(J);
    if (J->factor() != 0 || J->solve(dFdp_.data(), solved_.data(), nParameters_) != 0) {
      // A term that overflowed on the way (an exponential beyond the largest double, whose
      // quotient leaves the prediction finite) leaves the Jacobian without numbers: the equation
      // and its innermost term that is not finite are named, not a singular Jacobian.
      const std::string overflow = overflowText(equations, nEquations_);
      if (overflow.empty()) throw std::string("Jacobian of the estimation's equations is singular at the solution");
      derivativesFailed_ = true;
      throw overflow;
    }
  } catch (const std::string&) {
    throw;
  } catch (...) {
    throw failureText();
  }
  for (int j = 0; j < nParameters_; ++j) {
    double sum = 0.0;
    for (int k = 0; k < nEquations_; ++k)
      sum += seed_[static_cast<size_t>(k)] * solved_[static_cast<size_t>(j * nEquations_ + k)];
    gradient_[static_cast<size_t>(j)] += sum;
  }
}

void ML::objectiveJacobian(Matrix* J) {
  jacobianError_.assign(static_cast<size_t>(nParameters_), 0.0);
  simulationFailure_.clear();
  try {
    if (notANumber_) throw std::string("the trial point is no number");
    if (owner_->isDynamic() || numJac_) {
      numericalGradient(J);
      for (int i = 0; i < nParameters_; ++i) {
        VarNode* node = owner_->getParameters()[static_cast<size_t>(i)].node;
        J->element(0, i) *= node->getUpper() - node->getLower();
        const size_t k = static_cast<size_t>(i);
        jacobianError_[k] = gradientError_[k] * (node->getUpper() - node->getLower());
      }
      return;
    }
    J->reset(false);
    for (int i = 0; i < nParameters_; ++i) {
      VarNode* node = owner_->getParameters()[static_cast<size_t>(i)].node;
      J->element(0, i) = gradient_[static_cast<size_t>(i)] * (node->getUpper() - node->getLower());
    }
  } catch (...) {
    for (int i = 0; i < nParameters_; ++i) J->element(0, i) = std::numeric_limits<double>::quiet_NaN();
    // A gradient whose difference steps meet a simulation that fails is a failed evaluation as
    // well, told once with the point and the cause (the solver's own word for it is only an
    // invalid number).
    if (!simulationFailure_.empty()) noteFailedSimulation(failureText());
    throw;
  }
}

void ML::numericalGradient(Matrix* J) {
  J->reset(false);
  const NEWMAT::RowVector row = gradientRow();
  for (int i = 0; i < nParameters_; ++i) J->element(0, i) = row(i + 1);
}

NEWMAT::RowVector ML::gradientRow() { return gradientRow(nullptr); }

NEWMAT::RowVector ML::gradientRow(std::vector<double>* truncation) {
  NEWMAT::RowVector row(nParameters_);
  const double saved = objective_;
  gradientError_.assign(static_cast<size_t>(nParameters_), 0.0);
  if (truncation) truncation->assign(static_cast<size_t>(nParameters_), 0.0);
  try {
    for (int i = 0; i < nParameters_; ++i) {
      const double v = parameterValue(i);
      double h = stepOf(i, v), far = 0.0;
      // A parameter on its bound (within the step from it that every simulation resolves) whose
      // slope is below the slope's error cannot tell whether the bound holds it: its step is
      // widened tenfold while that is so, up to a thousandth of its room between the bounds. A
      // rate constant on a lower bound of 1e-8 in [1e-8, 1e-3] is stepped by 1e-11, which moves
      // the predictions of a month's samples by less than the integrator's tolerance: the corner
      // read as an optimum while the objective fell as the constant moved inside.
      const VarNode* node = owner_->getParameters()[static_cast<size_t>(i)].node;
      const double room = node->getUpper() - node->getLower();
      const bool onBound = v - node->getLower() <= stepOf(i, 0.0) || node->getUpper() - v <= stepOf(i, 0.0);
      for (bool widened = false;; widened = true) {
        double objective[4];
        std::vector<ObjectiveTerm> terms[4];
        const double steps[4] = {h, -h, 2.0 * h, -2.0 * h};
        bool failed = false;
        for (int k = 0; k < 4 && !failed; ++k) {
          setParameter(i, v + steps[k]);
          try {
            terms[k] = objectiveTerms();
          } catch (...) {
            setParameter(i, v);
            // A wider step that meets a simulation that fails leaves the narrower one's slope.
            if (!widened) throw;
            failed = true;
          }
          objective[k] = objective_;
        }
        setParameter(i, v);
        if (failed) {
          h /= 10.0;
          break;
        }
        const double near = (objective[0] - objective[1]) / (2.0 * h);
        far = (objective[2] - objective[3]) / (4.0 * h);
        row(i + 1) = (4.0 * near - far) / 3.0;
        const double error = terms[0].size() == terms[1].size() ? objectiveNoise(terms[0], &terms[1]) : 0.0;
        gradientError_[static_cast<size_t>(i)] = 1.5 * error / h;
        if (!onBound || std::fabs(row(i + 1)) > gradientError_[static_cast<size_t>(i)] || !(10.0 * h <= 1e-3 * room))
          break;
        h *= 10.0;
      }
      if (!truncation) continue;
      // The differences with the steps 4h and 8h too: E(h) = (4·D(h) - D(2h))/3 errs by c·h⁴,
      // E(2h) by 16·c·h⁴, so R(h) = (16·E(h) - E(2h))/15 leaves c'·h⁶ and R(2h) 64·c'·h⁶, and
      // |R(h) - R(2h)|/63 is what R(h) is off by. A parameter in an exponent (an activation energy
      // E/RT ≈ 22, whose step of 1e-3 moves the exponent by 0.022) leaves E(h) off by far more
      // than simulations at tight tolerances: a batch's A and E, correlated to 0.99993, stood
      // 2.6e-5 of their sizes from the optimum the differences placed them at, whatever the
      // tolerances. Simulations that fail at the longer steps leave E(h) as it is.
      double wide[4];
      const double longer[4] = {4.0 * h, -4.0 * h, 8.0 * h, -8.0 * h};
      try {
        for (int k = 0; k < 4; ++k) {
          setParameter(i, v + longer[k]);
          objectiveTerms();
          wide[k] = objective_;
        }
      } catch (...) {
        setParameter(i, v);
        continue;
      }
      setParameter(i, v);
      const double d4 = (wide[0] - wide[1]) / (8.0 * h), d8 = (wide[2] - wide[3]) / (16.0 * h);
      const double e1 = row(i + 1), e2 = (4.0 * far - d4) / 3.0, e4 = (4.0 * d4 - d8) / 3.0;
      const double r1 = (16.0 * e1 - e2) / 15.0, r2 = (16.0 * e2 - e4) / 15.0;
      if (!std::isfinite(r1) || !std::isfinite(r2)) continue;
      row(i + 1) = r1;
      (*truncation)[static_cast<size_t>(i)] = std::fabs(r1 - r2) / 63.0;
    }
  } catch (...) {
    objective_ = saved;
    throw;
  }
  objective_ = saved;
  return row;
}

// A prediction off by its noise e moves its term c·((m - y)/s)² by 2c/s²·|m - y|·e.
double ML::objectiveNoise(const std::vector<ObjectiveTerm>& terms, const std::vector<ObjectiveTerm>* other) const {
  double error = 0.0;
  for (size_t t = 0; t < terms.size(); ++t) {
    const ObjectiveTerm& a = terms[t];
    const double y = other ? 0.5 * (a.predicted + (*other)[t].predicted) : a.predicted;
    error += 2.0 * a.weight / (a.spread * a.spread) * std::fabs(a.measured - y) * simulationNoise(y);
  }
  return error;
}

// The bound of gradientRow's error that holds wherever the solve goes: by Cauchy and Schwarz,
// Σ 2c/s²·|m - y|·e(y) <= sqrt(Σ 2c/s²·(m - y)²)·sqrt(Σ 2c/s²·e(y)²) = sqrt(2F)·N with F the
// objective, so the error of parameter j is at most 1.5·sqrt(2)·N/h_j·sqrt(F). N is taken at the
// start of the solve (the noise of the predictions, not their residuals), and each number given
// is 1.5·sqrt(2)·N/h_j in the optimiser's units, which the solver multiplies by sqrt(F) where it
// stands.
std::vector<std::pair<std::string, std::string>> ML::solverParameters() {
  std::vector<std::pair<std::string, std::string>> parameters;
  // The parameters' names, which the solver's messages name the unknowns by.
  if (nParameters_ > 0) {
    std::string names;
    for (const EstimatedParameter& p : owner_->getParameters()) names += (names.empty() ? "" : " ") + p.name;
    parameters.emplace_back("UnknownNames", names);
  }
  if (!owner_->isDynamic() || nParameters_ == 0 || nFitted_ == 0) return parameters;
  const double saved = objective_;
  double squares = 0.0;
  try {
    std::vector<ObjectiveTerm> start = objectiveTerms();
    if (scaleAbsoluteTolerance(start)) start = objectiveTerms();
    for (const ObjectiveTerm& t : start) {
      const double e = simulationNoise(t.predicted);
      squares += 2.0 * t.weight / (t.spread * t.spread) * e * e;
    }
  } catch (...) {
    objective_ = saved;
    return parameters;
  }
  objective_ = saved;
  const double noise = std::sqrt(squares);
  std::ostringstream text;
  text.precision(17);
  for (int i = 0; i < nParameters_; ++i) {
    VarNode* node = owner_->getParameters()[static_cast<size_t>(i)].node;
    const double range = node->getUpper() - node->getLower();
    text << (i > 0 ? " " : "") << 1.5 * std::sqrt(2.0) * noise / stepOf(i, parameterValue(i)) * range;
  }
  parameters.emplace_back("GradientAccuracy", text.str());
  // The report measures the estimates' distance from the optimum of the model at the point, by
  // simulations at tighter tolerances, and says it (see integratorReach).
  parameters.emplace_back("EngineMeasuresDistance", "1");
  return parameters;
}

double ML::simulationNoise(double y) const {
  return owner_->isDynamic()
             ? tightening_ * (integratorRelative_ * std::fabs(y) + absoluteScale_ * integratorAbsolute_)
             : 0.0;
}

bool ML::scaleAbsoluteTolerance(const std::vector<ObjectiveTerm>& terms) {
  if (!owner_->isDynamic() || !(integratorAbsolute_ > 0.0)) return false;
  double largest = 0.0;
  for (const ObjectiveTerm& t : terms) largest = std::max(largest, std::fabs(t.predicted));
  // The absolute tolerance may not exceed the relative one's share of the largest prediction,
  // else the integrator's error passes for an effect and a slope drowns in it. Predictions that
  // all vanish set nothing; the tolerance stays no less than the least normal number over the
  // rounding unit, where the integrator's error weights (their reciprocals) are still finite for
  // a state of 0.
  const double least = std::numeric_limits<double>::min() / std::numeric_limits<double>::epsilon();
  const double wanted = std::max(least, integratorRelative_ * largest) / integratorAbsolute_;
  if (!(largest > 0.0) || !(wanted < absoluteScale_)) return false;
  absoluteScale_ = wanted;
  haveDerivatives_ = false;
  return true;
}

std::string ML::nlaFailure() const {
  // The lines "Error: ..." of the solve, without the prefix, joined by "; ".
  std::istringstream lines(nlaText_.str());
  std::string line, reason;
  while (std::getline(lines, line)) {
    if (line.compare(0, 7, "Error: ") != 0) continue;
    reason += (reason.empty() ? "" : "; ") + line.substr(7);
  }
  return reason;
}

std::string ML::startFailure(const char* where) {
  simulationFailure_.clear();
  const double saved = objective_;
  std::string text;
  try {
    resetAccumulators();
    evaluateFitSets(false);
  } catch (...) {
    text = failureText();
  }
  objective_ = saved;
  if (text.empty()) return text;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::ostringstream out;
  out.precision(12);
  // A failure that is no solve's (a file, an equation that cannot be evaluated) is said as it is.
  out << "the model could not be " << (simulationFailure_.empty() || derivativesFailed_ ? "evaluated" : "solved") << " "
      << where << ", ";
  for (int i = 0; i < nParameters_; ++i)
    out << (i ? ", " : "") << owner_->getParameters()[static_cast<size_t>(i)].name << " = " << parameterValue(i);
  out << ": " << (simulationFailure_.empty() ? text : simulationFailure_);
  return out.str();
}

void ML::evaluateFinal() {
  finalReport_ = true;
  try {
    evalObjective(runTests_ ? testSet_.get() : fitSet_.get(), false);
  } catch (...) {
    finalReport_ = false;
    throw;
  }
  finalReport_ = false;
}

// ---- results and statistics ----

std::vector<std::string> ML::estimatedParameters() {
  std::vector<std::string> names;
  for (const EstimatedParameter& p : owner_->getParameters()) names.push_back(p.name);
  return names;
}

std::vector<double> ML::parameterEstimates() {
  std::vector<double> values;
  for (int i = 0; i < nParameters_; ++i) values.push_back(parameterValue(i));
  return values;
}

std::vector<std::string> ML::parametersOnBounds(double tolerance) {
  std::vector<std::string> named;
  const std::vector<int> side = boundSides(tolerance);
  for (int i = 0; i < nParameters_; ++i) {
    const EstimatedParameter& p = owner_->getParameters()[static_cast<size_t>(i)];
    std::ostringstream text;
    if (side[static_cast<size_t>(i)] < 0)
      text << p.name << " (lower bound " << p.node->getLower() << ")";
    else if (side[static_cast<size_t>(i)] > 0)
      text << p.name << " (upper bound " << p.node->getUpper() << ")";
    else
      continue;
    named.push_back(text.str());
  }
  return named;
}

std::vector<int> ML::boundSides(double tolerance) {
  std::vector<int> sides(static_cast<size_t>(nParameters_), 0);
  // For a dynamic estimation, whose differences step no less than a billionth of the room
  // between the bounds (see stepOf), anything within that step of a bound is on it: 1e-33 above a
  // bound of 0 is the bound to every simulation.
  auto distanceTo = [&](int i, int side) {
    const VarNode* node = owner_->getParameters()[static_cast<size_t>(i)].node;
    return std::fabs(parameterValue(i) - (side < 0 ? node->getLower() : node->getUpper()));
  };
  // Within the tolerance of the bound's size or of the estimate's own: on the bound.
  for (int i = 0; i < nParameters_; ++i) {
    const EstimatedParameter& p = owner_->getParameters()[static_cast<size_t>(i)];
    const double value = parameterValue(i);
    const double resolved = owner_->isDynamic() ? stepOf(i, 0.0) : 0.0;
    for (const int side : {-1, 1}) {
      const double bound = side < 0 ? p.node->getLower() : p.node->getUpper();
      if (distanceTo(i, side) <= std::max(tolerance * std::max(std::fabs(bound), std::fabs(value)), resolved)) {
        sides[static_cast<size_t>(i)] = side;
        break;
      }
    }
  }
  // Held by the bound: the Newton step of the objective over the estimates not on a bound, those
  // on one held there (the active set of the bounds: Nocedal & Wright, Numerical Optimization,
  // section 16.5), reaches the bound or goes past it. The bound the step crosses first joins the
  // held ones and the step is taken again without it, until no step crosses one: an estimate the
  // whole-Hessian step carries to its bound only because it moves with others that their bounds
  // hold is interior.
  for (int round = 0; round < nParameters_; ++round) {
    std::vector<bool> held(static_cast<size_t>(nParameters_));
    for (int i = 0; i < nParameters_; ++i) held[static_cast<size_t>(i)] = sides[static_cast<size_t>(i)] != 0;
    const std::vector<double> step = newtonStep(held);
    if (step.empty()) break;
    int first = -1, side = 0;
    double farthest = 1.0;  // the step's length over the distance to the bound it crosses
    for (int i = 0; i < nParameters_; ++i) {
      const double move = step[static_cast<size_t>(i)];
      if (held[static_cast<size_t>(i)] || !(move != 0.0)) continue;
      const int toward = move < 0.0 ? -1 : 1;
      const double distance = distanceTo(i, toward);
      if (!(std::fabs(move) >= farthest * distance)) continue;
      farthest = distance > 0.0 ? std::fabs(move) / distance : HUGE_VAL;
      first = i;
      side = toward;
    }
    if (first < 0) break;
    sides[static_cast<size_t>(first)] = side;
  }
  return sides;
}

std::vector<double> ML::newtonStep(const std::vector<bool>& held) {
  std::vector<double> step;
  if (nParameters_ == 0 || nFitted_ == 0) return step;
  NEWMAT::Matrix I, H;
  NEWMAT::ColumnVector g(nParameters_);
  try {
    const TermDerivatives& d = derivativesAtCurrentValues();
    I = informationMatrix();
    H = objectiveHessian();
    g = objectiveGradient(d.terms, d.first, nParameters_);
  } catch (...) {
    // Where the derivatives cannot be taken at the estimate, no step is known.
    return step;
  }
  std::vector<int> free;
  for (int i = 0; i < nParameters_; ++i)
    if (static_cast<size_t>(i) >= held.size() || !held[static_cast<size_t>(i)]) free.push_back(i);
  step.assign(static_cast<size_t>(nParameters_), 0.0);
  const int k = static_cast<int>(free.size());
  if (k == 0) return step;
  auto at = [&free](int a) { return free[static_cast<size_t>(a)] + 1; };
  NEWMAT::Matrix freeInformation(k, k);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) freeInformation(a + 1, b + 1) = I(at(a), at(b));
  // Where the data determine the free parameters and the objective bends up along every direction
  // of theirs (their Hessian positive definite, which Cholesky's factorisation tests), the step
  // of their whole Hessian, which lets the other free parameters move with each; else each
  // parameter's own along which the objective bends up.
  if (undeterminedOfInformation(freeInformation).empty()) {
    try {
      NEWMAT::SymmetricMatrix S(k);
      for (int a = 1; a <= k; ++a)
        for (int b = 1; b <= a; ++b) S(a, b) = 0.5 * (H(at(a - 1), at(b - 1)) + H(at(b - 1), at(a - 1)));
      NEWMAT::ColumnVector gFree(k);
      for (int a = 1; a <= k; ++a) gFree(a) = g(at(a - 1));
      const NEWMAT::LowerTriangularMatrix L = NEWMAT::Cholesky(S);
      const NEWMAT::ColumnVector s = -(L.t().i() * (L.i() * gFree));
      for (int a = 1; a <= k; ++a) step[static_cast<size_t>(at(a - 1) - 1)] = s(a);
      return step;
    } catch (NEWMAT::BaseException&) {
    }
  }
  for (int a = 0; a < k; ++a) {
    const int r = at(a);
    step[static_cast<size_t>(r - 1)] = H(r, r) > 0.0 ? -g(r) / H(r, r) : 0.0;
  }
  return step;
}

std::vector<std::string> ML::fittedVariables() {
  std::vector<std::string> names;
  if (owner_->getExperiments().empty()) return names;
  for (const SmartPtr<MeasuredVariable>& v : owner_->getExperiments().front()->variables) {
    if (v->kind == MeasuredVariable::KIND_FITTED) names.push_back(v->name);
  }
  return names;
}

NEWMAT::Matrix ML::comparedRows(const NEWMAT::Matrix& set) const {
  if (!owner_->isDynamic() || set.Nrows() == 0) return set;
  if (set.Nrows() == 1) return zeroMatrix(0, set.Ncols());
  NEWMAT::Matrix rows = set.Rows(2, set.Nrows());
  return rows;
}

std::string ML::statisticsRefusal() const {
  if (nFitted_ == 0) return "Statistics not computed: the data sets have no fitted column to compare with the model";
  const int N = numberOfComparedSamples();
  const int df = N - nParameters_;
  if (df > 0) return std::string();
  std::ostringstream text;
  text << "Statistics not computed: " << N << (N == 1 ? " compared sample" : " compared samples") << " and "
       << nParameters_ << (nParameters_ == 1 ? " estimated parameter" : " estimated parameters") << " leave " << df
       << " degrees of freedom; the statistics need more compared samples than estimated parameters";
  return text.str();
}

void ML::evaluateComparedSets() {
  inputsAll_ = zeroMatrix(0, nInputs_);
  measuredAll_ = zeroMatrix(0, nFitted_);
  predictedAll_ = zeroMatrix(0, nFitted_);
  for (Experiment* s : declaredFitSets()) {
    evalObjective(s, true);
    inputsAll_ = stack(inputsAll_, comparedRows(inputsSet_));
    measuredAll_ = stack(measuredAll_, comparedRows(measuredSet_));
    predictedAll_ = stack(predictedAll_, comparedRows(predictedSet_));
  }
  residuals_ = measuredAll_ - predictedAll_;
}

void ML::computeStatistics(const bool&, const bool& parameter, const bool& prediction) {
  try {
    const int N = numberOfComparedSamples();
    inputsAll_ = zeroMatrix(0, nInputs_);
    measuredAll_ = zeroMatrix(0, nFitted_);
    predictedAll_ = zeroMatrix(0, nFitted_);
    residuals_ = zeroMatrix(N, nFitted_);
    covariance_ = zeroMatrix(nParameters_, nParameters_);
    correlation_ = zeroMatrix(nParameters_, nParameters_);
    predictionCovariance_ = zeroMatrix(nFitted_, nFitted_);
    undetermined_.clear();
    auto evaluateSets = [&]() { evaluateComparedSets(); };
    evaluateSets();
    if (!parameter && !prediction) return;
    const std::string refusal = statisticsRefusal();
    if (!refusal.empty()) throw refusal;
    // The derivatives of the predictions are taken once at the estimate, for H and G (and for
    // the bound test of parametersOnBounds before).
    NEWMAT::Matrix information = informationMatrix();
    std::vector<int> undetermined = undeterminedOfInformation(information);
    // A dynamic estimation's derivatives are differences of simulations, 0 where they are below
    // the simulations' noise: where they leave the parameters undetermined, they are taken again
    // from simulations at a hundredth of the integrator's tolerances, and where those determine
    // the parameters, every statistic is of those simulations. An effect below the run's noise
    // is the model's all the same (a catalyst's slow deactivation); one that a tighter integrator
    // does not show either is named.
    // Where they determine them, the statistics are of simulations at a hundredth of the
    // tolerances all the same, as far as the integrator goes (tighterWithin): the derivatives'
    // differences with steps of 1e-3 are exact only to about 1.5·1e3 times the simulations'
    // tolerances, which correlated estimates magnify (a saturating rate's k1 and k2, correlated to
    // 0.99, had half-widths 1.33 times those of exact simulations from simulations at 1e-6). Where
    // that changes a standard error by more than a tenth, a hundred times tighter again, as far as
    // the integrator goes; the last change bounds what the tolerances leave of the statistics
    // (statisticsLimit), as measureReach takes the distance's error to be no more than its change.
    statisticsLimit_ = 1.0;
    statisticsCompared_ = tightening_;
    std::optional<Tightened> tighter;
    // The statistics' matrices take the differences as taken: one set to 0 below the noise is
    // off by as much at every tolerance, which no comparison of two tolerances would show.
    struct Taken {
      explicit Taken(ML& m) : ml(m) { ml.takenDifferences_ = true; }
      ~Taken() { ml.takenDifferences_ = false; }
      ML& ml;
    } taken(*this);
    if (owner_->isDynamic() && (!undetermined.empty() || tighterWithin(1.0))) {
      auto quietCovariance = [&](NEWMAT::Matrix* hessianOf) {
        *hessianOf = objectiveHessian();
        return parameterCovariance(*hessianOf, differenceDataDerivatives(false),
                                   residualVariances(variance(residuals_, N - nParameters_), N));
      };
      const double settled = tightening_;
      // The covariance and Hessian of the last tolerances that determined the parameters, and
      // that factor of the run's tolerances.
      NEWMAT::Matrix last, lastHessian;
      double good = 1.0, factor = 1.0;
      try {
        for (;;) {
          const NEWMAT::Matrix at = informationMatrix();
          const std::vector<int> left = undeterminedOfInformation(at);
          if (!left.empty()) {
            // Undetermined at the run's tolerances: taken again a hundred times tighter, and
            // named where those do not determine them either. Tighter ones that lose what
            // coarser ones determined tell nothing more.
            if (factor < 1.0 && last.Nrows() == 0) {
              information = at;
              undetermined = left;
              break;
            }
            if (factor < 1.0) break;
          } else {
            evaluateSets();
            NEWMAT::Matrix hessianAt;
            const NEWMAT::Matrix C = quietCovariance(&hessianAt);
            information = at;
            undetermined.clear();
            if (last.Nrows() == nParameters_) {
              statisticsLimit_ = statisticsErrorFactor(last, C, lastHessian, hessianAt, tighterIntegrator);
              statisticsCompared_ = settled * good;
            }
            const bool compared = last.Nrows() == nParameters_;
            last = C;
            lastHessian = hessianAt;
            good = factor;
            if (compared && statisticsLimit_ <= 1.1) break;
          }
          if (!tighterWithin(1.0)) break;
          factor *= tighterIntegrator;
          tighter.reset();
          tighter.emplace(*this, factor);
        }
      } catch (...) {
        // Simulations that fail at tighter tolerances tell nothing more: the statistics are of
        // the last ones that held.
      }
      if (!tighter || tightening_ != settled * good) {
        tighter.reset();
        if (good < 1.0) tighter.emplace(*this, good);
        evaluateSets();
      }
    }
    const NEWMAT::Matrix H = hessian();
    const std::vector<std::string> names = estimatedParameters();
    withoutEffect_ = !undetermined.empty();
    for (int i : undetermined) {
      undetermined_.push_back(names[static_cast<size_t>(i)]);
      if (information(i + 1, i + 1) > 0.0) withoutEffect_ = false;
    }
    if (!undetermined_.empty()) throw undeterminedText();
    const NEWMAT::Matrix G = dataDerivatives();
    const NEWMAT::RowVector s2 = variance(residuals_, N - nParameters_);
    // The residual covariance is diagonal: the parameter covariance takes its diagonal, and
    // only the prediction errors, a square of N·nFitted rows, need it whole.
    covariance_ = parameterCovariance(H, G, residualVariances(s2, N));
    if (owner_->isDynamic()) polishStatistics(H);
    const NEWMAT::Matrix B = sensitivityMatrix();
    correlation_ = correlationOfCovariance(covariance_);
    if (prediction) predictionCovariance_ = predictionErrorCovariance(B, covariance_, residualCovariance(s2, N));
  } catch (NEWMAT::BaseException&) {
    throw newmatMessage();
  }
}

// Where the Hessian is ill-conditioned, its entries at the estimates differ from those at the
// optimum of the simulations by their third derivatives times the estimates' distance, which the
// condition number magnifies: a depletion fit whose scaled Hessian's least eigenvalue is 6e-6,
// its estimates 7e-5 of themselves from that optimum (within what the solve claims), had
// standard errors 0.18 to 0.17 times those at the optimum. The statistics are those of the
// optimum the Newton steps of the simulations lead to from the estimates (each parameter that a
// step would take past a bound held where it is, as the bounds' first-order conditions hold it),
// as long as a step changes them by more than a tenth (statisticsErrorFactor), at most five
// steps; the estimates stay those reached, and statisticsLimit takes the last step's factor.
void ML::polishStatistics(NEWMAT::Matrix hessianAt) {
  const int N = numberOfComparedSamples();
  const std::vector<double> start = parameterEstimates();
  NEWMAT::Matrix covarianceAt = covariance_;
  double last = 1.0;
  auto restore = [&]() {
    for (int i = 0; i < nParameters_; ++i) setParameter(i, start[static_cast<size_t>(i)]);
  };
  try {
    for (int round = 0; round < 5; ++round) {
      const TermDerivatives& d = derivativesAtCurrentValues();
      const bool taken = d.takenFirst.size() == d.terms.size();
      const NEWMAT::ColumnVector g = objectiveGradient(d.terms, taken ? d.takenFirst : d.first, nParameters_);
      std::vector<bool> held(static_cast<size_t>(nParameters_), false);
      std::vector<double> step;
      for (int pass = 0; pass <= nParameters_; ++pass) {
        std::vector<int> free;
        for (int i = 0; i < nParameters_; ++i)
          if (!held[static_cast<size_t>(i)]) free.push_back(i);
        step.assign(static_cast<size_t>(nParameters_), 0.0);
        if (free.empty()) break;
        const int m = static_cast<int>(free.size());
        NEWMAT::Matrix A(m, m);
        NEWMAT::ColumnVector b(m);
        for (int a = 1; a <= m; ++a) {
          b(a) = -g(free[static_cast<size_t>(a - 1)] + 1);
          for (int c = 1; c <= m; ++c)
            A(a, c) = hessianAt(free[static_cast<size_t>(a - 1)] + 1, free[static_cast<size_t>(c - 1)] + 1);
        }
        const NEWMAT::ColumnVector x = A.i() * b;
        bool outside = false;
        for (int a = 1; a <= m; ++a) {
          const int i = free[static_cast<size_t>(a - 1)];
          const VarNode* node = owner_->getParameters()[static_cast<size_t>(i)].node;
          const double to = parameterValue(i) + x(a);
          step[static_cast<size_t>(i)] = x(a);
          if (!(to >= node->getLower() && to <= node->getUpper())) held[static_cast<size_t>(i)] = outside = true;
        }
        if (!outside) break;
      }
      const double before = weightedSquares(d.terms);
      const std::vector<double> from = parameterEstimates();
      // Only estimates that stand for an optimum, within ten times the accuracy asked of the
      // solve by their Newton decrement relative to the objective, sqrt(g'·s/F) for the step s
      // (the end test of the dynamic sweep), are taken to it: the statistics of any other point
      // are its own.
      double decrement = 0.0;
      for (int i = 0; i < nParameters_; ++i) decrement -= g(i + 1) * step[static_cast<size_t>(i)];
      const double accuracy = owner_->groupReal("NLPSolver", "RelativeAccuracy", 1e-3);
      if (round == 0 && !(std::sqrt(std::fabs(decrement) / before) <= 10.0 * accuracy)) break;
      bool moves = false;
      for (int i = 0; i < nParameters_; ++i) {
        const double to = parameterValue(i) + step[static_cast<size_t>(i)];
        moves |= to != parameterValue(i) && !held[static_cast<size_t>(i)];
        if (!held[static_cast<size_t>(i)]) setParameterWithin(i, to);
      }
      if (!moves) break;
      // A step that raises the objective leads to no optimum (a Hessian that is not positive
      // definite there, or a model too far from quadratic): the last point's statistics stand.
      const double after = weightedSquares(derivativesAtCurrentValues().terms);
      if (!(after <= before + objectiveNoise(derivativesAtCurrentValues().terms, nullptr))) {
        for (int i = 0; i < nParameters_; ++i) setParameter(i, from[static_cast<size_t>(i)]);
        break;
      }
      evaluateComparedSets();
      const NEWMAT::Matrix H = objectiveHessian();
      const NEWMAT::Matrix C = parameterCovariance(H, differenceDataDerivatives(false),
                                                   residualVariances(variance(residuals_, N - nParameters_), N));
      last = statisticsErrorFactor(covarianceAt, C, hessianAt, H, 0.0);
      covarianceAt = C;
      hessianAt = H;
      if (last <= 1.1) break;
    }
  } catch (...) {
    // A step whose simulations fail, or a Hessian that cannot be inverted on the way, leaves the
    // statistics of the last point that held.
  }
  covariance_ = covarianceAt;
  statisticsLimit_ = std::max(statisticsLimit_, last);
  restore();
  evaluateComparedSets();
}

// The factor between a standard error of `before` and of `after`, either way up (a change by a
// relative amount bounded by 1 downwards would understate one that is elevenfold), which takes
// the earlier one's error to be no more than their change, as measureReach does; and, where the
// Hessians come from simulations at tolerances `ratio` times apart, the bound of the inverse's
// error (inverseErrorBound) from the later Hessian's error, measured as their difference times
// ratio/(1 - ratio): the simulations' errors, and so their differences', in proportion to the
// tolerances (simulationNoise). A ratio of 0 compares the covariances alone.
double ML::statisticsErrorFactor(const NEWMAT::Matrix& before, const NEWMAT::Matrix& after,
                                 const NEWMAT::Matrix& hessianBefore, const NEWMAT::Matrix& hessianAfter,
                                 double ratio) const {
  double most = 1.0;
  for (int i = 1; i <= nParameters_; ++i) {
    const double r = std::sqrt(before(i, i) / after(i, i));
    const double c = std::max(r, 1.0 / r);
    most = std::max(most, std::isfinite(c) ? c : HUGE_VAL);
  }
  if (!(ratio > 0.0)) return most;
  const NEWMAT::Matrix error = (hessianBefore - hessianAfter) * (ratio / (1.0 - ratio));
  const double inverse = inverseErrorBound(hessianAfter, error);
  return std::max(most, inverse < 1.0 ? 1.0 / (1.0 - inverse) : HUGE_VAL);
}

NEWMAT::Matrix ML::hessian() {
  try {
    return differenceHessian();
  } catch (NEWMAT::BaseException&) {
    throw newmatMessage();
  }
}

NEWMAT::Matrix ML::dataDerivatives() {
  try {
    return differenceDataDerivatives();
  } catch (NEWMAT::BaseException&) {
    throw newmatMessage();
  }
}

NEWMAT::Matrix ML::sensitivityMatrix() {
  try {
    return differenceSensitivities();
  } catch (NEWMAT::BaseException&) {
    throw newmatMessage();
  }
}

NEWMAT::Matrix ML::differenceHessian() {
  NEWMAT::Matrix H = objectiveHessian();
  if (dumpsMatrices()) std::cout << "H: " << H << "\n";
  return H;
}

NEWMAT::Matrix ML::objectiveHessian() {
  const TermDerivatives& d = derivativesAtCurrentValues();
  const size_t p = static_cast<size_t>(nParameters_);
  const bool taken = takenDifferences_ && d.takenFirst.size() == d.terms.size();
  NEWMAT::Matrix H = zeroMatrix(nParameters_, nParameters_);
  for (size_t t = 0; t < d.terms.size(); ++t) {
    const ObjectiveTerm& term = d.terms[t];
    const double w = 2.0 * term.weight / (term.spread * term.spread);
    const double e = term.measured - term.predicted;
    const std::vector<double>& first = taken ? d.takenFirst[t] : d.first[t];
    const std::vector<double>& second = taken ? d.takenSecond[t] : d.second[t];
    for (size_t r = 0; r < p; ++r) {
      for (size_t q = 0; q < p; ++q)
        H(static_cast<int>(r) + 1, static_cast<int>(q) + 1) += w * (first[r] * first[q] - e * second[r * p + q]);
    }
  }
  return H;
}

NEWMAT::Matrix ML::informationMatrix() { return informationMatrix(derivativesAtCurrentValues()); }

NEWMAT::Matrix ML::informationMatrix(const TermDerivatives& d) {
  const size_t p = d.values.size();
  NEWMAT::Matrix I = zeroMatrix(static_cast<int>(p), static_cast<int>(p));
  for (size_t t = 0; t < d.terms.size(); ++t) {
    const double w = 2.0 * d.terms[t].weight / (d.terms[t].spread * d.terms[t].spread);
    for (size_t r = 0; r < p; ++r)
      for (size_t q = 0; q < p; ++q)
        I(static_cast<int>(r) + 1, static_cast<int>(q) + 1) += w * d.first[t][r] * d.first[t][q];
  }
  return I;
}

// A steady estimation's first derivatives are the sensitivities of its solves, exact but for
// rounding: the information matrix resolves what the rounding of its sums leaves (a line fitted
// from x = 10000 to 10001, whose two estimates correlate to -1 + 5e-10, is determined; y = (a +
// b)·x leaves an eigenvalue of 2e-16). A dynamic one's are differences of simulations, which
// keep the rule the statistics have had for them: columns of derivatives that agree within 1e-4
// of their size in direction are not told apart (an extrapolated difference with the step 1e-3
// of simulations exact to 7e-8 is exact to 1.5·7e-8/1e-3 ≈ 1e-4, see termDerivatives), a least
// eigenvalue of (1e-4)² = 1e-8.
double ML::informationResolution() { return informationResolution(derivativesAtCurrentValues()); }

double ML::informationResolution(const TermDerivatives& d) {
  const double rounding = roundingResolution(static_cast<int>(d.terms.size()), nParameters_);
  return owner_->isDynamic() ? std::max(rounding, 1e-8) : rounding;
}

std::vector<int> ML::undeterminedOfInformation(const NEWMAT::Matrix& information) {
  return KUTA::undeterminedParameters(information, informationResolution());
}

FlatDirections ML::flatAtCurrentValues(bool* unresolved) {
  FlatDirections flat;
  *unresolved = false;
  if (nParameters_ == 0 || nFitted_ == 0) return flat;
  // First derivatives are all it needs: a steady point whose second derivatives cannot be
  // differenced (a parameter in an exponent, whose step of 1e-3 of its value moves a prediction
  // out of its variable's range) is judged all the same.
  try {
    const TermDerivatives d = firstDerivatives();
    flat = flatDirections(informationMatrix(d), informationResolution(d));
  } catch (...) {
    return FlatDirections();
  }
  // A dynamic estimation's derivatives below the noise of its simulations are 0: they are taken
  // again at a hundredth of the integrator's tolerances (see computeStatistics), and a parameter
  // whose effect those resolve is not named.
  if (owner_->isDynamic() && (!flat.alone.empty() || flat.combinations > 0)) {
    try {
      Tightened scope(*this, tighterIntegrator);
      const TermDerivatives d = firstDerivatives();
      flat = flatDirections(informationMatrix(d), informationResolution(d));
      *unresolved = !flat.alone.empty();
    } catch (...) {
      // Simulations that fail at the tighter tolerances tell nothing more: the run's derivatives
      // name what they name.
    }
  }
  return flat;
}

std::string ML::withoutEffectWarning() {
  bool unresolved = false;
  const FlatDirections flat = flatAtCurrentValues(&unresolved);
  const std::vector<std::string> names = estimatedParameters();
  auto list = [&names](const std::vector<int>& which) {
    std::string text;
    for (size_t i = 0; i < which.size(); ++i)
      text += (i == 0 ? "" : i + 1 == which.size() ? " and " : ", ") + names[static_cast<size_t>(which[i])];
    return text;
  };
  std::string text;
  if (!flat.alone.empty()) text = list(flat.alone);
  if (flat.combinations > 0) {
    text += text.empty() ? "" : ", nor ";
    text += flat.combinations == 1 ? "a combination of " : std::to_string(flat.combinations) + " combinations of ";
    text += list(flat.combined);
  }
  if (text.empty()) return text;
  return "Warning: at the point reached the predictions do not depend on " + text + (unresolved ? unresolvedClause() : "");
}

std::string ML::undeterminedText() const {
  std::ostringstream text;
  const size_t n = undetermined_.size();
  const bool one = n == 1;
  text << "Statistics not computed: the data do not determine the estimate" << (one ? " of " : "s of ");
  for (size_t i = 0; i < n; ++i) text << (i == 0 ? "" : i + 1 == n ? " and " : ", ") << undetermined_[i];
  if (withoutEffect_) {
    text << ": no compared prediction depends on " << (one ? "it" : "them");
    if (owner_->isDynamic()) text << unresolvedClause();
  }
  else if (n == 2)
    text << ", only a combination of the two (their correlation is in truth -1 or 1)";
  else
    text << ", only a combination of them";
  return text.str();
}

std::vector<ML::ObjectiveTerm> ML::shiftedTerms(const std::vector<std::pair<int, double>>& steps,
                                                const std::vector<ObjectiveTerm>& like) {
  std::vector<double> saved;
  for (const std::pair<int, double>& s : steps) saved.push_back(parameterValue(s.first));
  std::vector<ObjectiveTerm> terms;
  try {
    for (size_t k = 0; k < steps.size(); ++k) setParameter(steps[k].first, saved[k] + steps[k].second);
    terms = objectiveTerms();
  } catch (...) {
    for (size_t k = 0; k < steps.size(); ++k) setParameter(steps[k].first, saved[k]);
    throw;
  }
  for (size_t k = 0; k < steps.size(); ++k) setParameter(steps[k].first, saved[k]);
  // The terms of an evaluation are those of the data, whatever the parameters; matched by series
  // and sample all the same, a term that is missing takes the one it stands for.
  std::map<std::pair<const MeasuredVariable*, int>, size_t> index;
  for (size_t t = 0; t < terms.size(); ++t) index[{terms[t].series, terms[t].sample}] = t;
  std::vector<ObjectiveTerm> aligned;
  aligned.reserve(like.size());
  for (const ObjectiveTerm& l : like) {
    const auto found = index.find({l.series, l.sample});
    aligned.push_back(found == index.end() ? l : terms[found->second]);
  }
  return aligned;
}

// The derivatives of the predictions at the current values v, with h = differenceStep(v) of
// each parameter.
// Central differences D(h) and D(2h) are extrapolated to (4·D(h) - D(2h))/3, whose error of the
// steps is of order h⁴ rather than h²: the inverse of an ill-conditioned Hessian (constants that
// correlate near 0.999) magnifies the errors of its entries.
// Steady state: the first derivatives are the sensitivities solved with the factored Jacobian at
// each sample (as exact as the solve), and the second ones their central differences with the
// steps h, 2h and 4h extrapolated twice, to (16·E(h) - E(2h))/15 with E(h) = (4·D(h) - D(2h))/3,
// whose error of the steps is of order h⁶ (Richardson: the error of a central difference has
// only even powers of h). A condition number of 2e9 of the Hessian in the units of its diagonal
// (a DIPPR vapour pressure whose constants correlate to 0.99999) magnified the h⁴ error of one
// extrapolation into 1.4e-5 of the confidences; the second one leaves 1e-7.
// Otherwise (a dynamic model), the first derivatives are the extrapolated differences of the
// predictions. The second derivatives, which enter the Hessian only times the residuals, are
// then the central second differences with steps 2h (for a mixed one, of the steps 2h of both
// parameters together), where the rounding of the simulations weighs less than with h. A
// simulation is exact only to the integrator's tolerances (simulationNoise): a difference no
// larger than what that noise can make of it over its steps tells no dependence and is 0, so
// that a parameter that drives no compared prediction is named as such rather than given the
// statistics of the integrator's noise.
ML::TermDerivatives ML::termDerivatives() {
  const std::vector<double> gradientBefore = gradient_;
  const double objectiveBefore = objective_;
  const size_t p = static_cast<size_t>(nParameters_);
  TermDerivatives d = currentTerms();
  const size_t n = d.terms.size();
  std::vector<double> h;
  for (size_t j = 0; j < p; ++j) h.push_back(stepOf(static_cast<int>(j), d.values[j]));
  const int P = nParameters_;
  if (!owner_->isDynamic()) {
    for (int j = 0; j < P; ++j) {
      const double step = h[static_cast<size_t>(j)];
      const std::vector<ObjectiveTerm> up = shiftedTerms({{j, step}}, d.terms);
      const std::vector<ObjectiveTerm> down = shiftedTerms({{j, -step}}, d.terms);
      const std::vector<ObjectiveTerm> up2 = shiftedTerms({{j, 2.0 * step}}, d.terms);
      const std::vector<ObjectiveTerm> down2 = shiftedTerms({{j, -2.0 * step}}, d.terms);
      const std::vector<ObjectiveTerm> up4 = shiftedTerms({{j, 4.0 * step}}, d.terms);
      const std::vector<ObjectiveTerm> down4 = shiftedTerms({{j, -4.0 * step}}, d.terms);
      for (size_t t = 0; t < n; ++t) {
        if (up[t].solved.size() != p || down[t].solved.size() != p || up2[t].solved.size() != p ||
            down2[t].solved.size() != p || up4[t].solved.size() != p || down4[t].solved.size() != p)
          continue;
        for (size_t r = 0; r < p; ++r) {
          const double d1 = (up[t].solved[r] - down[t].solved[r]) / (2.0 * step);
          const double d2 = (up2[t].solved[r] - down2[t].solved[r]) / (4.0 * step);
          const double d4 = (up4[t].solved[r] - down4[t].solved[r]) / (8.0 * step);
          const double e1 = (4.0 * d1 - d2) / 3.0, e2 = (4.0 * d2 - d4) / 3.0;
          d.second[t][r * p + static_cast<size_t>(j)] = -(16.0 * e1 - e2) / 15.0;
        }
      }
    }
    for (size_t t = 0; t < n; ++t) {
      for (size_t r = 0; r < p; ++r) {
        for (size_t q = 0; q < r; ++q) {
          const double mean = 0.5 * (d.second[t][r * p + q] + d.second[t][q * p + r]);
          d.second[t][r * p + q] = d.second[t][q * p + r] = mean;
        }
      }
    }
  } else {
    // The predictions at v ± 2h of each parameter, kept for the mixed differences.
    std::vector<std::vector<ObjectiveTerm>> up2(p), down2(p);
    d.takenFirst = d.first;
    d.takenSecond = d.second;
    for (int j = 0; j < P; ++j) {
      const size_t J = static_cast<size_t>(j);
      std::vector<ObjectiveTerm> up = shiftedTerms({{j, h[J]}}, d.terms);
      std::vector<ObjectiveTerm> down = shiftedTerms({{j, -h[J]}}, d.terms);
      h[J] = effectStep(j, d, &up, &down, &up2[J], &down2[J], h[J]);
      if (up2[J].empty()) {
        up2[J] = shiftedTerms({{j, 2.0 * h[J]}}, d.terms);
        down2[J] = shiftedTerms({{j, -2.0 * h[J]}}, d.terms);
      }
      for (size_t t = 0; t < n; ++t) {
        const double y0 = d.terms[t].predicted;
        const double noise = simulationNoise(y0);
        const double near = (up[t].predicted - down[t].predicted) / (2.0 * h[J]);
        const double far = (up2[J][t].predicted - down2[J][t].predicted) / (4.0 * h[J]);
        // Simulations each within `noise` of their exact value make at most 1.5·noise/h of the
        // extrapolated difference, and (1 + 2 + 1)·noise/(4h²) of the second one.
        const double first = (4.0 * near - far) / 3.0;
        d.first[t][J] = std::fabs(first) <= 1.5 * noise / h[J] ? 0.0 : first;
        const double second = (up2[J][t].predicted - 2.0 * y0 + down2[J][t].predicted) / (4.0 * h[J] * h[J]);
        d.second[t][J * p + J] = std::fabs(second) <= noise / (h[J] * h[J]) ? 0.0 : second;
        d.takenFirst[t][J] = first;
        d.takenSecond[t][J * p + J] = second;
      }
    }
    for (int i = 0; i < P; ++i) {
      for (int j = i + 1; j < P; ++j) {
        const size_t I = static_cast<size_t>(i), J = static_cast<size_t>(j);
        const std::vector<ObjectiveTerm> up = shiftedTerms({{i, 2.0 * h[I]}, {j, 2.0 * h[J]}}, d.terms);
        const std::vector<ObjectiveTerm> down = shiftedTerms({{i, -2.0 * h[I]}, {j, -2.0 * h[J]}}, d.terms);
        for (size_t t = 0; t < n; ++t) {
          const double sum = up[t].predicted + down[t].predicted - up2[I][t].predicted - down2[I][t].predicted -
                             up2[J][t].predicted - down2[J][t].predicted + 2.0 * d.terms[t].predicted;
          // Eight units of noise in the sum at most: noise/(h_i·h_j) of the difference.
          const double second = sum / (2.0 * (2.0 * h[I]) * (2.0 * h[J]));
          const bool resolved = std::fabs(second) > simulationNoise(d.terms[t].predicted) / (h[I] * h[J]);
          d.second[t][I * p + J] = d.second[t][J * p + I] = resolved ? second : 0.0;
          d.takenSecond[t][I * p + J] = d.takenSecond[t][J * p + I] = second;
        }
      }
    }
  }
  d.steps = h;
  gradient_ = gradientBefore;
  objective_ = objectiveBefore;
  return d;
}

// A difference's error has two parts (Gill, Murray & Wright, Practical Optimization, 1981,
// section 8.6): that of its step, which falls as the step does, and the simulations' noise
// e(y)/h, which grows as it falls. The step 1e-3·|v| balances them where the predictions change on
// the scale of the value v itself. A parameter at or near 0 (a maintenance term its bound of 0
// holds) has no such scale: its step is the floor of stepOf, 1e-9 of its bounds' room, over
// which the predictions may move by little more than the simulations' noise (a chemostat's
// maintenance, at a step of 1e-10, had standard errors from 6e-4 to 1.03 times the exact ones).
// Its scale is then taken from its effect: the change u = |y|/|∂y/∂p| (in the objective's
// weights) that moves the predictions by their own size, as a value v moves them by its own in
// the rule above; the step becomes 1e-3·u (no more than 1e-3 of the room, the optimiser's unit),
// and the differences are taken again (at ±h and ±2h, into up, down, up2 and down2), as long as
// that widens the step more than twofold and the simulations at the wider steps succeed, at most
// three times: a first difference that is all noise e(y)/h underrates u, and widens the step by
// 1e-3 over the relative tolerance, tenfold at least, before the next one measures the effect.
double ML::effectStep(int j, const TermDerivatives& d, std::vector<ObjectiveTerm>* up,
                      std::vector<ObjectiveTerm>* down, std::vector<ObjectiveTerm>* up2,
                      std::vector<ObjectiveTerm>* down2, double h) {
  const size_t J = static_cast<size_t>(j);
  const VarNode* node = owner_->getParameters()[J].node;
  const double room = node->getUpper() - node->getLower();
  const double widest = std::isfinite(room) && room > 0.0 ? 1e-3 * room : HUGE_VAL;
  if (!(1e-3 * std::fabs(d.values[J]) < h)) return h;
  for (int round = 0; round < 3; ++round) {
    double size = 0.0, slope = 0.0;
    for (size_t t = 0; t < d.terms.size(); ++t) {
      const double w = d.terms[t].weight / (d.terms[t].spread * d.terms[t].spread);
      const double first = ((*up)[t].predicted - (*down)[t].predicted) / (2.0 * h);
      size += w * d.terms[t].predicted * d.terms[t].predicted;
      slope += w * first * first;
    }
    if (!(slope > 0.0) || !(size > 0.0)) return h;
    const double wider = std::min(1e-3 * std::sqrt(size / slope), widest);
    if (!(wider > 2.0 * h)) return h;
    try {
      std::vector<ObjectiveTerm> a = shiftedTerms({{j, wider}}, d.terms);
      std::vector<ObjectiveTerm> b = shiftedTerms({{j, -wider}}, d.terms);
      std::vector<ObjectiveTerm> a2 = shiftedTerms({{j, 2.0 * wider}}, d.terms);
      std::vector<ObjectiveTerm> b2 = shiftedTerms({{j, -2.0 * wider}}, d.terms);
      *up = std::move(a), *down = std::move(b), *up2 = std::move(a2), *down2 = std::move(b2), h = wider;
    } catch (...) {
      return h;
    }
  }
  return h;
}

ML::TermDerivatives ML::currentTerms() {
  const std::vector<double> gradientBefore = gradient_;
  const double objectiveBefore = objective_;
  const size_t p = static_cast<size_t>(nParameters_);
  TermDerivatives d;
  d.values = parameterEstimates();
  d.terms = objectiveTerms();
  d.first.assign(d.terms.size(), std::vector<double>(p, 0.0));
  d.second.assign(d.terms.size(), std::vector<double>(p * p, 0.0));
  // solved holds -∂y/∂p (see addSampleGradient); a term without it does not depend on them.
  for (size_t t = 0; t < d.terms.size() && !owner_->isDynamic(); ++t) {
    if (d.terms[t].solved.size() != p) continue;
    for (size_t r = 0; r < p; ++r) d.first[t][r] = -d.terms[t].solved[r];
  }
  gradient_ = gradientBefore;
  objective_ = objectiveBefore;
  return d;
}

ML::TermDerivatives ML::firstDerivatives() {
  return owner_->isDynamic() ? derivativesAtCurrentValues() : currentTerms();
}

const ML::TermDerivatives& ML::derivativesAtCurrentValues() {
  if (!haveDerivatives_ || derivatives_.values != parameterEstimates()) {
    haveDerivatives_ = false;
    derivatives_ = termDerivatives();
    haveDerivatives_ = true;
  }
  return derivatives_;
}

std::vector<ML::ObjectiveTerm> ML::objectiveTerms() {
  std::vector<ObjectiveTerm> terms;
  terms_ = &terms;
  try {
    resetAccumulators();
    evaluateFitSets(false);
  } catch (...) {
    terms_ = nullptr;
    throw;
  }
  terms_ = nullptr;
  return terms;
}

// Each column is the derivative of the objective gradient by one measurement m in base units:
// only m's own term c·((m - y)/s)² of the objective depends on it, and the predictions do not,
// so the column is -2c/s²·∂y/∂p of that term.
NEWMAT::Matrix ML::differenceDataDerivatives(bool dump) {
  const TermDerivatives& d = derivativesAtCurrentValues();
  using Key = std::pair<const MeasuredVariable*, int>;
  std::map<Key, size_t> index;
  for (size_t t = 0; t < d.terms.size(); ++t) index[{d.terms[t].series, d.terms[t].sample}] = t;
  NEWMAT::Matrix G = zeroMatrix(nParameters_, 0);
  const int skip = owner_->isDynamic() ? 1 : 0;
  for (const std::string& name : fittedVariables()) {
    NEWMAT::Matrix block = zeroMatrix(nParameters_, 0);
    for (Experiment* s : declaredFitSets()) {
      const int l = sampleCount(s);
      if (l <= skip) continue;
      MeasuredVariable* series = nullptr;
      for (SmartPtr<MeasuredVariable>& v : s->variables) {
        if (v->name == name) {
          series = v.get();
          break;
        }
      }
      NEWMAT::Matrix columns = zeroMatrix(nParameters_, l - skip);
      for (int i = skip; series && i < l; ++i) {
        const auto found = index.find({series, i});
        if (found == index.end()) continue;
        const ObjectiveTerm& t = d.terms[found->second];
        const double w = -2.0 * t.weight / (t.spread * t.spread);
        const bool taken = takenDifferences_ && d.takenFirst.size() == d.terms.size();
        const std::vector<double>& first = taken ? d.takenFirst[found->second] : d.first[found->second];
        for (int r = 0; r < nParameters_; ++r) columns(r + 1, i - skip + 1) = w * first[static_cast<size_t>(r)];
      }
      block = besides(block, columns);
    }
    G = besides(G, block);
  }
  if (dump && dumpsMatrices()) std::cout << "G:" << G << "\n";
  return G;
}

NEWMAT::Matrix ML::differenceSensitivities() {
  const NEWMAT::ColumnVector y0 = vectorize(predictedAll_);
  NEWMAT::Matrix B = zeroMatrix(y0.Nrows(), 0);
  // The steps of the derivatives at the current values where they are kept (a dynamic
  // parameter at 0 steps by its effect, see effectStep), else stepOf's.
  const bool kept = haveDerivatives_ && derivatives_.values == parameterEstimates() &&
                    derivatives_.steps.size() == static_cast<size_t>(nParameters_);
  for (int j = 0; j < nParameters_; ++j) {
    const double v = parameterValue(j);
    const double h = kept ? derivatives_.steps[static_cast<size_t>(j)] : stepOf(j, v);
    setParameter(j, v + h);
    NEWMAT::Matrix stacked = zeroMatrix(0, nFitted_);
    try {
      for (Experiment* s : declaredFitSets()) {
        evalObjective(s, true);
        stacked = stack(stacked, comparedRows(predictedSet_));
      }
    } catch (...) {
      setParameter(j, v);
      throw;
    }
    setParameter(j, v);
    const NEWMAT::ColumnVector yd = vectorize(stacked);
    if (dumpsMatrices()) std::cout << "yd: " << yd << "\n" << "y0: " << y0 << "\n" << "B: " << B << "\n";
    NEWMAT::Matrix column = (yd - y0) / h;
    B = besides(B, column);
  }
  if (dumpsMatrices()) std::cout << "B: " << B << "\n";
  return B;
}

std::vector<double> ML::parameterConfidences() {
  if (covariance_.Nrows() != nParameters_) throw std::string("the parameter covariance has not been computed");
  try {
    return confidenceHalfWidths(covariance_, owner_->realOption("Significance", 0.95),
                                numberOfComparedSamples() - nParameters_);
  } catch (NEWMAT::BaseException&) {
    throw newmatMessage();
  }
}

std::vector<double> ML::parameterSignificances() {
  try {
    return tSignificances(parameterEstimates(), covariance_, numberOfComparedSamples() - nParameters_,
                          owner_->booleanOption("BiLateral", false));
  } catch (NEWMAT::BaseException&) {
    throw newmatMessage();
  }
}

std::vector<std::vector<double>> ML::parameterCorrelations() const { return matrixRows(correlation_); }

std::vector<std::vector<double>> ML::parameterCovariances() const { return matrixRows(covariance_); }

std::vector<double> ML::explainedVariabilities() {
  try {
    return KUTA::explainedVariabilities(measuredAll_, predictedAll_, nParameters_,
                                        dumpsMatrices() ? &std::cout : nullptr);
  } catch (NEWMAT::BaseException&) {
    throw newmatMessage();
  }
}

std::vector<double> ML::fitSignificances() {
  try {
    return KUTA::fitSignificances(measuredAll_, predictedAll_, nParameters_);
  } catch (NEWMAT::BaseException&) {
    throw newmatMessage();
  }
}

std::vector<std::vector<double>> ML::predictionErrorCovariances() const {
  return matrixRows(predictionCovariance_);
}

}  // namespace KUTA
