// The engine side of one instance of an NLP or MINLP solver plug-in.
#ifndef SOLVER_NLP_SOLVER_H
#define SOLVER_NLP_SOLVER_H

#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "core/ref_count.h"
#include "core/smart_ptr.h"
#include "solver/matrix.h"

namespace KUTA {

class MINLPSolverDriver;
class Model;
class NLP;
class NLPSolverDriver;
class RunnableThread;

// Holds the unknowns and their bounds in arrays the plug-in sees, the three constraint and
// objective Jacobians over the problem's patterns, and the callbacks (C functions) through
// which the plug-in sets the unknowns and reads objectives, constraints and Jacobians. One
// class serves both families: the plain constructor works with ks_nlp_ entries, the
// mixed-integer one with ks_minlp_ entries and a vector that marks the integer unknowns.
//
// Everything is read through the NLP's virtual operations, so a problem derived from NLP
// without equation sets works too: it has one objective, no constraints and a dense
// objective Jacobian.
//
// No exception leaves a callback. In the value callbacks an evaluation error
// (EqNodeException) is printed with the text of its node, a text or a std::exception with its
// text, anything else as "NLPSolver::<callback> unhandled exception catched"; the status
// becomes 2. The Jacobian callbacks have no status: the first failure of a solve is kept, the
// values asked for are set to NaN, and solve ends with "Error: " and that text.
class NLPSolver : public RefCount {
public:
  // The plain form (ks_nlp_ entries) and the mixed-integer form (ks_minlp_ entries). The
  // mixed-integer form writes "contvector[<i>]:<0 or 1>" for every unknown to standard
  // output, 0 for an integer variable. Then the plug-in instance is created with this object
  // as user and gets every option of the group options (null: none) except "File". A create
  // or set-parameter call that ends with status 2 ends the sequence: the driver keeps that
  // status and message for the caller. An option of a kind other than int, double and text
  // throws the text "cannot set plug-in parameters with the given value" (the instance is
  // destroyed first).
  NLPSolver(NLPSolverDriver* driver, NLP* problem, bool sparse, Model* options, Comm& out, RunnableThread* task);
  NLPSolver(MINLPSolverDriver* driver, NLP* problem, bool sparse, Model* options, Comm& out, RunnableThread* task);
  // Destroys the plug-in instance, when one was created.
  ~NLPSolver() override;
  NLPSolver(const NLPSolver&) = delete;
  NLPSolver& operator=(const NLPSolver&) = delete;

  // Integers go as type 2, reals as type 1, texts as type 4; anything else throws the text
  // "cannot set plug-in parameters with the given value".
  void set_parameter(const std::string& name, const boost::any& value);
  // 0 on success ("NLP solver converged." or "MINLP solver converged." at verbosity above
  // 0), 1 on an error of the plug-in or of a Jacobian callback ("Error: " and the text). A
  // warning of the plug-in is printed with "Warning: " and the solve goes on. A solve in which
  // the task's stop request was seen returns 1 and prints nothing, nor do the callbacks that
  // fail while it stops. x is not read
  // again from the problem: it holds the start values and whatever the plug-in wrote there.
  int solve();
  // The next solve starts from the problem's current unknowns (NLP::getVariables).
  void startFromProblem();
  // With true, solve writes no "Error: " line: the failure's text is kept (failureText) for the
  // caller, which may measure the point itself before it says whether the solve failed.
  void holdFailure(bool hold) { holdFailure_ = hold; }
  // The text of the last solve's failure (the plug-in's message, or the failed Jacobian's), ""
  // after a success.
  const std::string& failureText() const { return failure_; }
  // Six lines, each label with its count for the last solve.
  void printStatistics();

  const std::string& getName() const { return name_; }
  int getHandle() const { return handle_; }
  bool isMixedInteger() const { return mixedInteger_; }
  int getObjectiveEvaluations() const { return objectiveEvaluations_; }
  int getEqualityEvaluations() const { return equalityEvaluations_; }
  int getInequalityEvaluations() const { return inequalityEvaluations_; }
  int getObjectiveJacobianEvaluations() const { return objectiveJacobianEvaluations_; }
  int getEqualityJacobianEvaluations() const { return equalityJacobianEvaluations_; }
  int getInequalityJacobianEvaluations() const { return inequalityJacobianEvaluations_; }
  int numberOfObjectives() const { return nObj_; }
  int numberOfEqualities() const { return nEq_; }
  int numberOfInequalities() const { return nIneq_; }
  const std::vector<double>& getX() const { return x_; }
  const std::vector<int>& getContVector() const { return contvector_; }
  Matrix* getObjectiveJacobian() const { return objectiveJacobian_.get(); }
  Matrix* getEqualityJacobian() const { return equalityJacobian_.get(); }
  Matrix* getInequalityJacobian() const { return inequalityJacobian_.get(); }
  NLP* getProblem() const { return problem_; }

  // The work of the callbacks, called by the C functions given to the plug-in (user is the
  // front). They catch every exception.
  static void variablesCallback(double* x, void* user, int* status);
  static void objectivesCallback(double* f, void* user, int* status);
  static void equalitiesCallback(double* g, void* user, int* status);
  static void inequalitiesCallback(double* h, void* user, int* status);
  static void objectiveJacobianCallback(int* nnz, int* rows, int* cols, double* values, void* user);
  static void equalityJacobianCallback(int* nnz, int* rows, int* cols, double* values, void* user);
  static void inequalityJacobianCallback(int* nnz, int* rows, int* cols, double* values, void* user);

private:
  enum Kind { OBJECTIVES, EQUALITIES, INEQUALITIES };

  void setUp(bool sparse, Model* options);
  void variables(double* x, int* status);
  void values(Kind kind, double* out, int* status);
  void jacobian(Kind kind, int* nnz, int* rows, int* cols, double* values);
  // Prints the failure being handled and sets the status to 2.
  void reportFailure(const char* callback, int* status);
  // The text of the exception being handled.
  std::string failureText(const char* callback);
  // Whether the task's stop request was seen in the running solve (checked now when not yet).
  bool stopSeen();

  std::string name_;
  int handle_;
  int objectiveEvaluations_;
  int equalityEvaluations_;
  int inequalityEvaluations_;
  int objectiveJacobianEvaluations_;
  int equalityJacobianEvaluations_;
  int inequalityJacobianEvaluations_;
  NLP* problem_;
  SmartPtr<Matrix> objectiveJacobian_;
  SmartPtr<Matrix> equalityJacobian_;
  SmartPtr<Matrix> inequalityJacobian_;
  int n_;
  int nObj_;
  int nEq_;
  int nIneq_;
  std::vector<double> x_;
  std::vector<double> lower_;
  std::vector<double> upper_;
  Comm* out_;
  RunnableThread* task_;
  NLPSolverDriver* nlpDriver_;
  MINLPSolverDriver* minlpDriver_;
  std::vector<int> contvector_;
  bool mixedInteger_;
  bool created_;
  // The first failure of a Jacobian callback in the running solve.
  bool jacobianFailed_;
  std::string jacobianFailure_;
  bool holdFailure_ = false;
  std::string failure_;
  // The task's stop request was seen in the running solve.
  bool stopped_;
};

}  // namespace KUTA

#endif
