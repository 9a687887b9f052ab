// The engine side of one instance of an NLA solver plug-in.
#ifndef SOLVER_NLA_SOLVER_H
#define SOLVER_NLA_SOLVER_H

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "core/ref_count.h"
#include "core/smart_ptr.h"
#include "solver/matrix.h"

namespace KUTA {

class EqNode;
class Model;
class NLA;
class NLASolverDriver;
class NodePaths;
class RunnableThread;

// Holds the unknowns and their bounds in arrays the plug-in sees, the Jacobian over the
// problem's pattern, and the callbacks (C functions) through which the plug-in evaluates the
// problem, reads residuals and Jacobians, and has linear systems solved by the engine. The
// iteration itself is the plug-in's.
//
// No exception leaves a callback: an evaluation error (EqNodeException) is printed with the
// text of its node, a text or a std::exception with its text, anything else as
// "NLASolver::<callback> unhandled exception catched"; the callback's status becomes 2. The
// product callback has no status: its first failure text is kept, and solve ends with it as
// an error.
class NLASolver : public RefCount {
public:
  // Throws the text "NLA Solver error: the system has <n> unknowns and <m> equations" when
  // the numbers differ. Creates the plug-in instance with this object as user, hands it the
  // callbacks over parts of the system and the unknowns' Defaults where the library exports the
  // optional entries for them (ks_nla_rows_, ks_nla_defaults_), then every option of the group
  // options (null: none) except "File". A create, optional-entry or set-parameter
  // call that ends with status 2 ends the sequence: the driver keeps that status and message
  // for the caller. An option of a kind other than int, double and text throws the text
  // "cannot set plug-in parameters with the given value" (the instance is destroyed first).
  NLASolver(NLASolverDriver* driver, NLA* problem, bool sparse, Model* options, Comm& out, RunnableThread* task);
  // Destroys the plug-in instance, when one was created.
  ~NLASolver() override;
  NLASolver(const NLASolver&) = delete;
  NLASolver& operator=(const NLASolver&) = delete;

  // Integers go as type 2, reals as type 1, texts as type 4; anything else throws the text
  // "cannot set plug-in parameters with the given value".
  void set_parameter(const std::string& name, const boost::any& value);
  // Starts from the problem's current values. 0 on success ("NLA solver converged." at
  // verbosity above 0), 1 on an error of the plug-in or of a product callback ("Error: " and
  // the text). A warning of the plug-in is printed with "Warning: " and the solve goes on. A
  // solve in which the task's stop request was seen returns 1 and prints nothing.
  int solve();
  // Newton steps of the engine's own from the problem's current values, a solution the plug-in
  // accepted: each taken where it lowers the largest residual relative to the size of its
  // equation's terms, until the full step is within rounding of every unknown (or does not
  // lower it), at most maxSteps. A plug-in's accuracy is meant for a simulation; a caller whose
  // results are differentiated or compared to tighter accuracies (an estimation's predictions)
  // takes its solution to what rounding allows. An evaluation or factorisation that fails
  // leaves the point the last step reached; nothing is printed and nothing thrown. Returns the
  // number of steps taken.
  int refine(int maxSteps = 8);
  // "Residuals evaluation: ", "Linear system updates: ", "Linear system solutions: " and
  // "Linear system products: ", each with its count for the last solve.
  void printStatistics();

  int getEvaluations() const { return evaluations_; }
  int getUpdates() const { return updates_; }
  int getSolutions() const { return solutions_; }
  int getProducts() const { return products_; }
  int getHandle() const { return handle_; }
  Matrix* getJacobian() const { return jacobian_.get(); }
  NLA* getProblem() const { return problem_; }

  // The work of the callbacks, called by the C functions given to the plug-in (user is the
  // front). They catch every exception.
  static void evaluateCallback(double* x, void* user, int* status);
  static void residualsCallback(double* res, void* user, int* status);
  static void jacobianCallback(int* nnz, int* rows, int* cols, double* values, void* user, int* status);
  static void solveCallback(double* x, double* b, void* user, int* status);
  static void productCallback(double* alpha, double* x, double* beta, double* y, void* user);
  // Over a part of the system (ks_nla_rows_): counted as evaluations and Jacobian updates;
  // an evaluation error and a stop request as in the callbacks above; an index of an unknown
  // or equation outside the system fails the callback with the text
  // "NLASolver::<callback>: an unknown or equation outside the system" (or "an equation").
  static void evaluateRowsCallback(int* m, int* cols, double* u, int* count, int* rows, void* user, int* status);
  static void residualsRowsCallback(int* count, int* rows, double* res, void* user, int* status);
  static void jacobianRowsCallback(int* count, int* rows, double* values, void* user, int* status);

protected:
  // The problem and matrix work behind the callbacks; each may throw.
  virtual void setVariables(const double* x);
  virtual void getResiduals(double* res);
  virtual void evaluateJacobian();
  // The factorisation (when not yet done since the last Jacobian) and J x = b; nonzero when
  // the matrix is singular.
  virtual int factorAndSolve(const double* b, double* x);
  virtual void transposeProduct(const double* alpha, const double* x, const double* beta, double* y);

private:
  void evaluate(double* x, int* status);
  void residuals(double* res, int* status);
  void jacobian(int* nnz, int* rows, int* cols, double* values, int* status);
  void linearSolve(double* x, double* b, int* status);
  void product(double* alpha, double* x, double* beta, double* y);
  void evaluateRows(int m, const int* cols, const double* u, int count, const int* rows, int* status);
  void residualsRows(int count, const int* rows, double* res, int* status);
  void jacobianRows(int count, const int* rows, double* values, int* status);
  // Prints the failure of the callback named callback that is being handled and sets the
  // status to 2.
  void reportFailure(const char* callback, int* status);
  // The text of the exception being handled.
  std::string failureText(const char* callback);
  // A message of the plug-in with the name of each unknown it names by number, "variable 3",
  // and the text of each equation it names by number, "equation 7" (a block by its first
  // equation, a conditional as any other), added in parentheses.
  std::string withVariableNames(const std::string& message);
  // The message with the start it names outside the bounds quoted as the model gives it: a
  // plug-in judges the start it was handed, whose defaults pattern() raised, so that a start
  // on a bound may be handed just past it. The plug-in's closing "; the start lies outside the
  // bounds the model declares: ..." is written again from the model's starts (and left out
  // where every one of them is within its bounds); any other message is returned as it is.
  std::string withModelStarts(const std::string& message) const;
  // The message with the text of node(N) added in parentheses after each word followed by a
  // number N from 1 to count; where node gives none, or its text is empty, nothing is added.
  std::string withNodeNames(const std::string& message, const std::string& word, int count,
                            const std::function<EqNode*(int)>& node);
  // The failure of an evaluate callback, inside its catch block: keeps the evaluation error
  // being handled (nothing for another failure) for the text of the solve's failure, with the
  // equations to search for its node: rows[0] to rows[count - 1], or all without rows. A node
  // of a condition of the problem's conditionals sets *status alone, its text left to the
  // solve's failure; any other failure is reported as reportFailure does.
  void evaluationFailed(const char* callback, int* status, int count = 0, const int* rows = nullptr);
  // For the evaluation error kept, the equation whose tree holds the node it names:
  // "equation N (its text) cannot be evaluated: " and the error; for a node of the condition
  // of an if or case, "the condition of equation N (its text) cannot be evaluated: " and the
  // error, N the equation that selects by it; empty when none does.
  std::string failedEquationText();
  // The node texts of the owner FlowSheet, made at the first one a solve asks for; null
  // without an owner.
  const NodePaths* paths();
  // Whether node is one of the condition of a conditional of the problem, and which.
  int conditionOf(const EqNode* node);

  int handle_;
  int evaluations_;
  int updates_;
  int solutions_;
  int products_;
  NLA* problem_;
  SmartPtr<Matrix> jacobian_;
  int n_;
  std::vector<double> x_;
  // The start of the running solve, as handed to the plug-in.
  std::vector<double> start_;
  std::vector<double> lower_;
  std::vector<double> upper_;
  Comm* out_;
  RunnableThread* task_;
  NLASolverDriver* driver_;
  bool created_;
  // The first failure of a product callback in the running solve.
  bool productFailed_;
  std::string productFailure_;
  // The evaluation error of the last evaluate callback that failed (evaluationFailed);
  // no node after one that succeeded: the node, its text, and the equations to search (all
  // unless failedRowsOnly_).
  EqNode* failedNode_;
  std::string failedError_;
  bool failedRowsOnly_;
  std::vector<int> failedRows_;
  // The paths of the owner's nodes, for the running solve.
  std::unique_ptr<NodePaths> paths_;
  // The nodes of the conditions of the problem's conditionals, each with the position of its
  // conditional in their list; made at the first failed evaluation of a solve.
  bool conditionNodesMade_;
  std::unordered_map<const EqNode*, int> conditionNodes_;
  // A residuals callback of the running solve saw the task's stop request.
  bool stopped_;
  // While a solve runs, the failure lines of its callbacks, each once in the order first seen,
  // with how often it was seen; written when the solve ends (writeFailureLines).
  bool collecting_ = false;
  std::vector<std::pair<std::string, int>> failureLines_;
  std::unordered_map<std::string, size_t> failureLineAt_;
  void writeFailureLines();
};

}  // namespace KUTA

#endif
