// The engine side of one instance of an NLA solver plug-in.
#include "solver/nla_solver.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iomanip>
#include <ios>
#include <limits>
#include <vector>
#include <unordered_set>

#include "flowsheet/device.h"
#include "flowsheet/flowsheet.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/var_node.h"
#include "language/model.h"
#include "solver/dense_matrix.h"
#include "solver/nla.h"
#include "solver/problem_text.h"
#include "solver/solver_drivers.h"
#include "solver/solver_front.h"
#include "solver/sparse_matrix_direct.h"
#include "tasks/runnable_thread.h"

namespace KUTA {

namespace {

// The functions the plug-in calls; user is the front.
extern "C" {
// Each trampoline passes its arguments unchanged to the static member of the same role; user is
// the pointer the constructor handed to create as its last argument, this NLASolver.
static void nlaEvaluate(double* x, void* user, int* status) { NLASolver::evaluateCallback(x, user, status); }
static void nlaResiduals(double* res, void* user, int* status) { NLASolver::residualsCallback(res, user, status); }
static void nlaJacobian(int* nnz, int* rows, int* cols, double* values, void* user, int* status) {
  NLASolver::jacobianCallback(nnz, rows, cols, values, user, status);
}
static void nlaSolve(double* x, double* b, void* user, int* status) { NLASolver::solveCallback(x, b, user, status); }
// The product callback has no status argument, so a failure in it is recorded in productFailed_
// and turned into an error by solve once the plug-in returns.
static void nlaProduct(double* alpha, double* x, double* beta, double* y, void* user) {
  NLASolver::productCallback(alpha, x, beta, y, user);
}
static void nlaEvaluateRows(int* m, int* cols, double* u, int* count, int* rows, void* user, int* status) {
  NLASolver::evaluateRowsCallback(m, cols, u, count, rows, user, status);
}
static void nlaResidualsRows(int* count, int* rows, double* res, void* user, int* status) {
  NLASolver::residualsRowsCallback(count, rows, res, user, status);
}
static void nlaJacobianRows(int* count, int* rows, double* values, void* user, int* status) {
  NLASolver::jacobianRowsCallback(count, rows, values, user, status);
}
}

// Scientific notation with three digits; the setting stays on the stream.
void scientific(Comm& out) { out << std::scientific << std::setprecision(3); }

}  // namespace

// Construction runs in a fixed order: the square check, the start values and bounds, the Jacobian
// storage, the plug-in instance, then the optional row callbacks, the defaults and the options;
// created_ turns true only once create has succeeded, so the destructor destroys only an instance
// that exists.
NLASolver::NLASolver(NLASolverDriver* driver, NLA* problem, bool sparse, Model* options, Comm& out,
                     RunnableThread* task)
    : handle_(0),
      evaluations_(0),
      updates_(0),
      solutions_(0),
      products_(0),
      problem_(problem),
      n_(problem->numberOfUnknowns()),
      out_(&out),
      task_(task),
      driver_(driver),
      created_(false),
      productFailed_(false),
      failedNode_(nullptr),
      failedRowsOnly_(false),
      conditionNodesMade_(false),
      stopped_(false) {
  // The check comes before any plug-in call, so nothing has to be destroyed when it throws; the
  // thrown value is a std::string, not a std::exception.
  if (n_ != problem->numberOfEquations())
    throw "NLA Solver error: the system has " + std::to_string(n_) + " unknowns and " +
        std::to_string(problem->numberOfEquations()) + " equations";
  const size_t n = static_cast<size_t>(n_);
  x_.assign(n, 0.0);
  lower_.assign(n, 0.0);
  upper_.assign(n, 0.0);
  // The start values and bounds fill the buffers whose data pointers go to create below, so the
  // buffers are sized first.
  problem_->getVariables(x_.data());
  problem_->getBounds(lower_.data(), upper_.data());
  SparsityPattern* pattern = problem_->pattern();
  // Both storages are built on the same pattern; sparse only chooses which one factors and solves.
  if (sparse)
    jacobian_ = new SparseMatrixDirect(pattern);
  else
    jacobian_ = new DenseMatrix(pattern);

  driver_->create(&handle_, &n_, nlaEvaluate, nlaResiduals, nlaJacobian, nlaSolve, nlaProduct, x_.data(),
                  lower_.data(), upper_.data(), this);
  // An error from create leaves created_ false, so the destructor does not call destroy.
  if (driver_->isError()) return;
  created_ = true;
  // The driver's error state is consulted only when rows returns true; on a false return
  // construction goes on without the row callbacks.
  if (driver_->rows(&handle_, nlaEvaluateRows, nlaResidualsRows, nlaJacobianRows) && driver_->isError()) return;
  std::vector<double> defaults(x_.size(), 0.0);
  problem_->getDefaults(defaults.data());
  if (driver_->defaults(&handle_, defaults.data()) && driver_->isError()) return;
  if (options) {
    try {
      for (Model* const* o = options->attributesBegin(); o != options->attributesEnd(); ++o) {
        // The attribute named "File" is not passed to the plug-in; each other attribute becomes a
        // parameter of the same name.
        if ((*o)->getName() == "File") continue;
        set_parameter((*o)->getName(), (*o)->getValue());
        // Returning here leaves created_ true, so the destructor still destroys the instance.
        if (driver_->isError()) return;
      }
    } catch (...) {
      // The caller gets the exception, not this object: the instance goes now.
      driver_->destroy(&handle_);
      // A constructor that throws gets no destructor call, so destroy has to run here before the
      // exception travels on.
      throw;
    }
  }
  // Level 3 and above is the verbose trace used throughout this class.
  if (out_->level > 2) *out_ << "New NLASolver created." << "\n";
}

NLASolver::~NLASolver() {
  if (created_) driver_->destroy(&handle_);
}

// pluginParameter splits the value into a type, a number and a text; the text's c_str pointer
// stays valid only for the duration of this call.
void NLASolver::set_parameter(const std::string& name, const boost::any& value) {
  SolverParameter parameter = pluginParameter(value);
  driver_->set_parameter(&handle_, name.c_str(), &parameter.type, &parameter.number,
                         parameter.text.c_str());
}

// Every counter and record of a failure is reset, so the report and statistics of a solve cover
// that solve only; start_ keeps the start for withModelStarts.
int NLASolver::solve() {
  evaluations_ = updates_ = solutions_ = products_ = 0;
  productFailed_ = false;
  productFailure_.clear();
  failedNode_ = nullptr;
  paths_.reset();
  conditionNodesMade_ = false;
  conditionNodes_.clear();
  stopped_ = false;
  problem_->getVariables(x_.data());
  start_ = x_;
  failureLines_.clear();
  failureLineAt_.clear();
  // While collecting_ is set, reportFailure buffers repeated failure lines instead of writing
  // them.
  collecting_ = true;
  try {
    driver_->solve(&handle_);
  } catch (...) {
    collecting_ = false;
    writeFailureLines();
    throw;
  }
  collecting_ = false;
  writeFailureLines();
  // A solve that ended on a stop request is no failure of the plug-in's: the caller says that
  // it stopped.
  if (stopped_) return 1;
  if (driver_->isWarning()) *out_ << "Warning: " << withVariableNames(driver_->getMessage()) << "\n";
  // A failed product leaves the plug-in with a wrong vector: an error whatever it says. An
  // error that ends at a point the equations could not be evaluated at names the equation.
  if (driver_->isError()) {
    std::string failedEquation;
    try {
      // Naming the equation may itself throw; the error line is then written without it.
      failedEquation = failedEquationText();
    } catch (...) {
      failedEquation.clear();
    }
    *out_ << "Error: " << withVariableNames(withModelStarts(driver_->getMessage()))
          << (failedEquation.empty() ? "" : "; " + failedEquation) << "\n";
  }
  // A failed product gives its own error line even when the plug-in reported success.
  if (productFailed_) *out_ << "Error: " << productFailure_ << "\n";
  if (driver_->isError() || productFailed_) return 1;
  if (out_->level > 0) *out_ << "NLA solver converged." << "\n";
  return 0;
}

// Newton steps taken with the problem's own Jacobian, starting from the values the problem holds.
// A step is kept only while the largest scaled residual keeps falling, and the steps stop once
// each of them is within rounding of its unknown. Returns how many steps were kept.
int NLASolver::refine(int maxSteps) {
  // What rounding leaves of a Newton step at a root, relative to its unknown: each unknown is
  // itself rounded to half a unit and a residual rounds its terms and constants a few times
  // over (the multiple of the unit roundoff the KINSOL plug-in takes for its rounding limits).
  const double rounding = 64.0 * std::numeric_limits<double>::epsilon();
  const size_t n = static_cast<size_t>(n_);
  std::vector<double> x(n), f(n), step(n), sizes(n, 0.0);
  int taken = 0;
  try {
    problem_->getVariables(x.data());
    // Setting the values that were just read makes the residuals and the Jacobian below belong to
    // that point.
    problem_->setVariables(x.data());
    problem_->getResiduals(f.data());
    double worst = -1.0;
    for (; taken < maxSteps; ++taken) {
      jacobian_->reset(true);
      problem_->jacobian(jacobian_.get());
      // A singular or failed factorization ends refinement; the values kept so far stand.
      if (jacobian_->factor() != 0 || jacobian_->solve(f.data(), step.data(), 1) != 0) break;
      // The size of each equation's terms at the point the solver left: the sum of |J_ij x_j|
      // and the part of the residual no unknown carries, its constants.
      if (worst < 0.0) {
        std::vector<double> linear(n, 0.0);
        const std::vector<int>& starts = jacobian_->getPattern()->getRowStarts();
        const std::vector<int>& columns = jacobian_->getPattern()->getColumns();
        const std::vector<double*>& elements = jacobian_->getElements();
        // The bound on both the pattern's row count and n keeps the indexing within both arrays.
        for (size_t i = 0; i + 1 < starts.size() && i < n; ++i) {
          for (int k = starts[i]; k < starts[i + 1]; ++k) {
            const double term = *elements[static_cast<size_t>(k)] * x[static_cast<size_t>(columns[static_cast<size_t>(k)])];
            sizes[i] += std::fabs(term);
            linear[i] += term;
          }
          sizes[i] += std::fabs(f[i] - linear[i]);
        }
        worst = 0.0;
        // Rows whose size is zero take no part in the measure.
        for (size_t i = 0; i < n; ++i)
          if (sizes[i] > 0.0) worst = std::max(worst, std::fabs(f[i]) / sizes[i]);
      }
      bool within = true;
      for (size_t j = 0; j < n; ++j) {
        // A non-finite step returns at once; the problem still holds x, the last point kept.
        if (!std::isfinite(step[j])) return taken;
        within = within && std::fabs(step[j]) <= rounding * std::fabs(x[j]);
      }
      if (within) break;
      std::vector<double> next(n);
      for (size_t j = 0; j < n; ++j) next[j] = x[j] - step[j];
      std::vector<double> g(n);
      bool lower = true;
      try {
        problem_->setVariables(next.data());
        problem_->getResiduals(g.data());
        double excess = 0.0;
        for (size_t i = 0; i < n; ++i) {
          if (!std::isfinite(g[i])) lower = false;
          if (sizes[i] > 0.0) excess = std::max(excess, std::fabs(g[i]) / sizes[i]);
        }
        // The trial is kept only when its largest scaled residual falls strictly below the best so
        // far, which then becomes the new bar.
        lower = lower && excess < worst;
        if (lower) worst = excess;
      } catch (...) {
        lower = false;
      }
      if (!lower) {
        // The trial point was set on the problem, so x is set back before stopping.
        problem_->setVariables(x.data());
        break;
      }
      // Swapping keeps f the residual of x for the next solve.
      x.swap(next);
      f.swap(g);
    }
  } catch (...) {
    // Evaluated at x again where that can be done; the caller's solution stands otherwise.
    try {
      // Restoring can itself throw; the values are then left as they are.
      problem_->setVariables(x.data());
    } catch (...) {
    }
  }
  // Only the steps that were kept are counted: each break leaves taken unchanged.
  return taken;
}

// Message numbers are 1-based. With 3 variables, "variable 2" names the second variable, "variable
// 5" the derivative of the second, and any number above 6 stays unnamed.
std::string NLASolver::withVariableNames(const std::string& message) {
  const int variables = problem_->numberOfVariables();
  // The unknowns are the variables, then with derivatives their derivative nodes.
  std::string text = withNodeNames(message, "variable ", n_, [this, variables](int number) -> EqNode* {
    if (number <= variables) return problem_->variablesBegin()[number - 1];
    if (number <= 2 * variables)
      return static_cast<VarNode*>(problem_->variablesBegin()[number - 1 - variables])->getDerivative();
    return nullptr;
  });
  // Each equation named by number: a block by its first, a residual furthest above its limit,
  // an equation whose derivatives cannot be had; an if or switch as any other.
  return withNodeNames(text, "equation ", problem_->numberOfEquations(),
                       [this](int number) { return problem_->getEquations()[number - 1]; });
}

// When the message holds head, everything from head onwards is replaced by the first unknown whose
// model start lies outside its bounds (NaN counts as below) and the number of others. If no
// unknown is outside, the text ends before head; before any solve start_ is empty and the message
// goes back unchanged.
std::string NLASolver::withModelStarts(const std::string& message) const {
  static const std::string head = "; the start lies outside the bounds the model declares: ";
  const size_t at = message.find(head);
  if (at == std::string::npos || start_.size() != static_cast<size_t>(n_)) return message;
  int first = -1, more = 0;
  double start = 0.0, bound = 0.0;
  const char* side = nullptr;
  for (int i = 0; i < n_; ++i) {
    const size_t k = static_cast<size_t>(i);
    const double v = problem_->modelStart(i, start_[k]);
    const bool below = std::isnan(v) || v < lower_[k];
    const bool above = v > upper_[k];
    if (!below && !above) continue;
    if (first >= 0) {
      ++more;
      continue;
    }
    first = i;
    start = v;
    side = below ? "below its lower bound" : "above its upper bound";
    bound = below ? lower_[k] : upper_[k];
  }
  std::string text = message.substr(0, at);
  if (first < 0) return text;
  char line[512];
  std::snprintf(line, sizeof line, "%svariable %d starts at %.12g, %s %.12g", head.c_str(), first + 1, start, side,
                bound);
  text += line;
  if (more > 0) {
    // With one more this reads "and 1 more variable starts outside theirs", with two "and 2 more
    // variables start outside theirs".
    std::snprintf(line, sizeof line, ", and %d more variable%s start%s outside theirs", more, more == 1 ? "" : "s",
                  more == 1 ? "s" : "");
    text += line;
  }
  return text;
}

// Appends " (name)" after each word that is followed by a number, so "equation 12 failed" reads
// "equation 12 (name) failed". A number is named only when it has one to nine digits, so stoi
// cannot overflow, when no letter or digit touches the match on either side, and when it lies in 1
// to count.
std::string NLASolver::withNodeNames(const std::string& message, const std::string& word, int count,
                                     const std::function<EqNode*(int)>& node) {
  std::string text;
  size_t from = 0;
  for (size_t at = message.find(word); at != std::string::npos; at = message.find(word, at + 1)) {
    size_t end = at + word.size();
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    const size_t digits = end - at - word.size();
    if (digits == 0 || digits > 9 || (at > 0 && std::isalnum(static_cast<unsigned char>(message[at - 1]))) ||
        (end < message.size() && std::isalnum(static_cast<unsigned char>(message[end]))))
      continue;
    const int number = std::stoi(message.substr(at + word.size(), digits));
    if (number < 1 || number > count) continue;
    std::string name;
    // A name that cannot be made, an empty one or a null node leaves the number as it was.
    try {
      if (EqNode* named = node(number)) name = problemNodeText(problem_->getOwner(), named, paths());
    } catch (...) {
      name.clear();
    }
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) continue;
    text += message.substr(from, end - from) + " (" + name + ")";
    from = end;
  }
  return text + message.substr(from);
}

// The counters cover the last solve only, since solve resets them.
void NLASolver::printStatistics() {
  *out_ << "Residuals evaluation: " << evaluations_ << "\n";
  *out_ << "Linear system updates: " << updates_ << "\n";
  *out_ << "Linear system solutions: " << solutions_ << "\n";
  *out_ << "Linear system products: " << products_ << "\n";
}

void NLASolver::setVariables(const double* x) { problem_->setVariables(x); }

void NLASolver::getResiduals(double* res) { problem_->getResiduals(res); }

void NLASolver::evaluateJacobian() { problem_->jacobian(jacobian_.get()); }

// Factors on every call, then solves for one right-hand side; either failure gives 1.
int NLASolver::factorAndSolve(const double* b, double* x) {
  if (jacobian_->factor() != 0) return 1;
  return jacobian_->solve(b, x, 1) != 0 ? 1 : 0;
}

void NLASolver::transposeProduct(const double* alpha, const double* x, const double* beta, double* y) {
  jacobian_->product(alpha, x, beta, y);
}

void NLASolver::evaluateCallback(double* x, void* user, int* status) {
  static_cast<NLASolver*>(user)->evaluate(x, status);
}

void NLASolver::residualsCallback(double* res, void* user, int* status) {
  static_cast<NLASolver*>(user)->residuals(res, status);
}

void NLASolver::jacobianCallback(int* nnz, int* rows, int* cols, double* values, void* user, int* status) {
  static_cast<NLASolver*>(user)->jacobian(nnz, rows, cols, values, status);
}

void NLASolver::solveCallback(double* x, double* b, void* user, int* status) {
  static_cast<NLASolver*>(user)->linearSolve(x, b, status);
}

void NLASolver::productCallback(double* alpha, double* x, double* beta, double* y, void* user) {
  static_cast<NLASolver*>(user)->product(alpha, x, beta, y);
}

// The row callbacks read the counts through their pointers here; the members check the indexes
// themselves.
void NLASolver::evaluateRowsCallback(int* m, int* cols, double* u, int* count, int* rows, void* user, int* status) {
  static_cast<NLASolver*>(user)->evaluateRows(*m, cols, u, *count, rows, status);
}

void NLASolver::residualsRowsCallback(int* count, int* rows, double* res, void* user, int* status) {
  static_cast<NLASolver*>(user)->residualsRows(*count, rows, res, status);
}

void NLASolver::jacobianRowsCallback(int* count, int* rows, double* values, void* user, int* status) {
  static_cast<NLASolver*>(user)->jacobianRows(*count, rows, values, status);
}

std::string NLASolver::failureText(const char* callback) {
  return callbackFailureText(problem_->getOwner(), "NLASolver", callback, paths());
}

// The lines come out in the order first seen, a repeated one as "text (3 times)"; both containers
// are emptied even when writing fails.
void NLASolver::writeFailureLines() {
  try {
    for (const auto& line : failureLines_) {
      *out_ << line.first;
      if (line.second > 1) *out_ << " (" << line.second << " times)";
      *out_ << "\n";
    }
  } catch (...) {
    // Writing failed; the solve's outcome stands.
  }
  failureLines_.clear();
  failureLineAt_.clear();
}

// failureLineAt_ maps a text to its place in failureLines_, so a repeat only raises the count.
// Outside a solve the line is written at once. The status is set to error in every case.
void NLASolver::reportFailure(const char* callback, int* status) {
  std::string text;
  try {
    text = failureText(callback);
    // Within a solve a failure seen again (an equation that cannot be evaluated at each point
    // the iteration tries near its bound) is said once, with how often, when the solve ends.
    if (collecting_) {
      const auto seen = failureLineAt_.emplace(text, failureLines_.size());
      if (seen.second)
        failureLines_.emplace_back(text, 1);
      else
        ++failureLines_[seen.first->second].second;
    } else {
      *out_ << text << "\n";
    }
  } catch (...) {
    // Writing the text failed as well; the status still tells the plug-in.
  }
  *status = KUTA_STATUS_ERROR;
}

// Built the first time it is needed and kept until the next solve; without an owner there is none.
const NodePaths* NLASolver::paths() {
  FlowSheet* owner = problem_->getOwner();
  if (!owner) return nullptr;
  if (!paths_) paths_.reset(new NodePaths(owner));
  return paths_.get();
}

// Maps each node under the condition of a conditional to that conditional's index, built on first
// use within a solve; -1 for a node in no condition.
int NLASolver::conditionOf(const EqNode* node) {
  if (!conditionNodesMade_) {
    conditionNodesMade_ = true;
    conditionNodes_.clear();
    std::vector<SmartPtr<EqNode>>* conditionals = problem_->getConditionals();
    const size_t count = conditionals ? conditionals->size() : 0;
    for (size_t c = 0; c < count; ++c) {
      EqNode* conditional = (*conditionals)[c].get();
      if (!conditional) continue;
      // An if selector's condition is its left child; a case chain's are those of the when
      // transitions under each of its selectors.
      std::vector<EqNode*> open;
      if (conditional->getType() == NODE_IF) {
        open.push_back(conditional->leftNode());
      } else {
        for (EqNode* selector = conditional; selector; selector = selector->rightNode())
          for (EqNode* when = selector->leftNode(); when; when = when->rightNode()) open.push_back(when->leftNode());
      }
      // Leaves are shared with the equations: only the first conditional is kept for a node.
      while (!open.empty()) {
        EqNode* at = open.back();
        open.pop_back();
        // A node already mapped is neither remapped nor walked again, so the earliest conditional
        // in the list wins for shared nodes.
        if (!at || !conditionNodes_.emplace(at, static_cast<int>(c)).second) continue;
        open.push_back(at->leftNode());
        open.push_back(at->rightNode());
      }
    }
  }
  const auto found = conditionNodes_.find(node);
  return found == conditionNodes_.end() ? -1 : found->second;
}

// Has to be called from within a catch block: the bare throw rethrows the exception being handled
// in order to classify it. Only an EqNodeException carrying a node is recorded, with its rows when
// a row evaluation failed.
void NLASolver::evaluationFailed(const char* callback, int* status, int count, const int* rows) {
  failedNode_ = nullptr;
  bool condition = false;
  try {
    throw;
  } catch (const EqNodeException& e) {
    if (e.getNode()) {
      try {
        failedError_ = e.what();
        failedRowsOnly_ = rows != nullptr;
        // Without rows the range is empty, so the search later covers every equation.
        failedRows_.assign(rows, rows ? rows + count : rows);
        failedNode_ = e.getNode();
        condition = conditionOf(failedNode_) >= 0;
      } catch (...) {
        failedNode_ = nullptr;
      }
    }
  } catch (...) {
  }
  // A condition that cannot be evaluated is named once, in the failure of the solve.
  if (condition)
    *status = KUTA_STATUS_ERROR;
  else
    reportFailure(callback, status);
}

// Walks the equations, only the failed rows when a row evaluation failed, depth first, and names
// the first equation holding the failed node or, for a condition, its selector.
std::string NLASolver::failedEquationText() {
  EqNode* node = failedNode_;
  if (!node) return "";
  EqNode** begin = problem_->getEquations();
  const int all = static_cast<int>(problem_->equationsEnd() - begin);
  const int searched = failedRowsOnly_ ? static_cast<int>(failedRows_.size()) : all;
  FlowSheet* owner = problem_->getOwner();
  auto equationText = [&](EqNode** q) {
    const std::string text = problemNodeText(owner, *q, paths());
    return "equation " + std::to_string(q - begin + 1) + (text.empty() ? "" : " (" + text + ")");
  };
  const std::string error = failedError_ + " in " + problemNodeText(owner, node, paths());
  // The conditions are evaluated before the equations, so a node of one failed there. The
  // equation named is the first that selects by it: an if node sharing the selector's value, or
  // the case chain itself.
  const int condition = conditionOf(node);
  const EqNode* selector = nullptr;
  if (condition >= 0) selector = (*problem_->getConditionals())[static_cast<size_t>(condition)].get();
  // Each equation's tree, without recursion (sums and argument chains run deep), each node
  // once: trees share their leaves, and a leaf may lead on to the node it takes its value from.
  std::unordered_set<EqNode*> seen;
  for (int t = 0; t < searched; ++t) {
    EqNode** q = begin + (failedRowsOnly_ ? failedRows_[static_cast<size_t>(t)] : t);
    std::vector<EqNode*> open(1, *q);
    while (!open.empty()) {
      EqNode* at = open.back();
      open.pop_back();
      if (!at || !seen.insert(at).second) continue;
      // For a condition the match is the selector itself or a node of the same type sharing its
      // value pointer.
      if (selector ? at == selector || (at->getType() == selector->getType() &&
                                        at->getValuePtr() == selector->getValuePtr())
                   : at == node) {
        if (selector) return "the condition of " + equationText(q) + " cannot be evaluated: " + error;
        return equationText(q) + " cannot be evaluated: " + error;
      }
      open.push_back(at->leftNode());
      open.push_back(at->rightNode());
    }
  }
  // A condition not found in any searched equation is still reported; a plain node that is not
  // found gives an empty text, and solve then writes the error without it.
  if (selector) return "a condition cannot be evaluated: " + error;
  return "";
}

void NLASolver::evaluate(double* x, int* status) {
  try {
    ++evaluations_;
    setVariables(x);
    // Clearing after a successful set means failedEquationText only ever names a failure at the
    // last point evaluated.
    failedNode_ = nullptr;
  } catch (...) {
    evaluationFailed("evaluateCallback", status);
  }
  // The trace has a try block of its own, so a failure in writing goes to reportFailure rather
  // than being taken for a failed evaluation.
  try {
    if (out_->level > 2) {
      scientific(*out_);
      *out_ << "Variables updated:" << "\n";
      for (int i = 0; i < n_; ++i) *out_ << "  " << x[i];
      *out_ << "\n";
    }
  } catch (...) {
    reportFailure("evaluateCallback", status);
  }
}

void NLASolver::residuals(double* res, int* status) {
  try {
    // A stop request is checked at every residual evaluation; the error status ends the plug-in's
    // iteration, and stopped_ makes solve return 1 without an error line.
    if (task_ && task_->checkPoint()) {
      stopped_ = true;
      *status = KUTA_STATUS_ERROR;
      return;
    }
    getResiduals(res);
  } catch (...) {
    reportFailure("residualsCallback", status);
  }
}

// The mode follows from the pointers given: nnz alone asks for the count, rows and cols for the
// coordinates, anything else for an evaluation.
void NLASolver::jacobian(int* nnz, int* rows, int* cols, double* values, int* status) {
  try {
    SparsityPattern* pattern = jacobian_->getPattern();
    if (nnz) {
      *nnz = pattern->nonZeros();
      return;
    }
    if (rows && cols) {
      pattern->getCoordinates(rows, cols);
      return;
    }
    ++updates_;
    evaluateJacobian();
    const std::vector<double*>& elements = jacobian_->getElements();
    if (values) {
      // The values are copied in the order of getElements, which the trace below also walks row by
      // row.
      for (size_t k = 0; k < elements.size(); ++k) values[k] = *elements[k];
    }
    if (out_->level > 2) {
      scientific(*out_);
      *out_ << "Linear system update " << updates_ << "\nEq.  :  Value(Variable Number)\n";
      const std::vector<int>& starts = pattern->getRowStarts();
      const std::vector<int>& columns = pattern->getColumns();
      for (size_t i = 0; i + 1 < starts.size(); ++i) {
        *out_ << i + 1 << " : ";
        for (int k = starts[i]; k < starts[i + 1]; ++k)
          *out_ << *elements[static_cast<size_t>(k)] << "(" << columns[static_cast<size_t>(k)] + 1 << ")  ";
        *out_ << "\n";
      }
    }
  } catch (...) {
    reportFailure("jacobianCallback", status);
  }
}

void NLASolver::linearSolve(double* x, double* b, int* status) {
  try {
    ++solutions_;
    const bool dump = out_->level > 2;
    if (dump) {
      scientific(*out_);
      *out_ << "Linear system solution number " << solutions_ << "\n" << "b : ";
      for (int i = 0; i < n_; ++i) *out_ << "  " << b[i];
      *out_ << "\n";
    }
    // A singular system is written at once, not collected, and fails this call.
    if (factorAndSolve(b, x) != 0) {
      *out_ << "Linear system is singular!\n";
      *status = KUTA_STATUS_ERROR;
      return;
    }
    if (dump) {
      *out_ << "x : ";
      for (int i = 0; i < n_; ++i) *out_ << "  " << x[i];
      *out_ << "\n";
    }
  } catch (...) {
    reportFailure("solveCallback", status);
  }
}

namespace {

// Whether count indexes from at are all within 0 to n - 1.
bool within(const int* at, int count, int n) {
  // A negative count, or a null array with a positive count, fails.
  if (count < 0 || (count > 0 && !at)) return false;
  for (int k = 0; k < count; ++k)
    if (at[k] < 0 || at[k] >= n) return false;
  return true;
}

}  // namespace

void NLASolver::evaluateRows(int m, const int* cols, const double* u, int count, const int* rows, int* status) {
  try {
    ++evaluations_;
    // The thrown string is not an EqNodeException, so evaluationFailed reports it through
    // reportFailure.
    if (!within(cols, m, n_) || !within(rows, count, n_) || (m > 0 && !u))
      throw std::string("NLASolver::evaluateRowsCallback: an unknown or equation outside the system");
    problem_->setVariablesOfRows(m, cols, u, count, rows);
    failedNode_ = nullptr;
  } catch (...) {
    evaluationFailed("evaluateRowsCallback", status, count, rows);
  }
}

void NLASolver::residualsRows(int count, const int* rows, double* res, int* status) {
  try {
    if (task_ && task_->checkPoint()) {
      stopped_ = true;
      *status = KUTA_STATUS_ERROR;
      return;
    }
    if (!within(rows, count, n_) || (count > 0 && !res))
      throw std::string("NLASolver::residualsRowsCallback: an equation outside the system");
    problem_->getResidualsOfRows(count, rows, res);
  } catch (...) {
    reportFailure("residualsRowsCallback", status);
  }
}

void NLASolver::jacobianRows(int count, const int* rows, double* values, int* status) {
  try {
    ++updates_;
    if (!within(rows, count, n_) || (count > 0 && !values))
      throw std::string("NLASolver::jacobianRowsCallback: an equation outside the system");
    problem_->jacobianOfRows(count, rows, values);
  } catch (...) {
    reportFailure("jacobianRowsCallback", status);
  }
}

void NLASolver::product(double* alpha, double* x, double* beta, double* y) {
  try {
    ++products_;
    transposeProduct(alpha, x, beta, y);
  } catch (...) {
    // Only the first failure of a solve is kept; later ones leave its text in place.
    if (productFailed_) return;
    productFailed_ = true;
    try {
      productFailure_ = failureText("productCallback");
    } catch (...) {
      productFailure_ = "NLASolver::productCallback unhandled exception catched";
    }
  }
}

}  // namespace KUTA
