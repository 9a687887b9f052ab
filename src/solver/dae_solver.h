// The engine side of one instance of a DAE integrator plug-in.
#ifndef SOLVER_DAE_SOLVER_H
#define SOLVER_DAE_SOLVER_H

#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "core/ref_count.h"
#include "core/smart_ptr.h"
#include "solver/matrix.h"

namespace KUTA {

class DAE;
class DAESolverDriver;
class FlowSheet;
class Model;
class RunnableThread;
class VarNode;

// The plug-in owns the time stepping and calls back here for residuals, the Jacobians dF/dy
// and dF/dy', the factorisation of its iteration matrices b bv[k] dF/dy + a av[k] dF/dy' and
// linear solves with them. On top of the plug-in's steps the front locates discrete events
// (changes of if conditions and case selections) by shrinking a bracket in time, and restarts
// from the last good point when a variable leaves its bounds.
//
// No exception leaves a callback: an evaluation error (EqNodeException) is printed with the
// text of its node, a text or a std::exception with its text, anything else as
// "DAESolver::<callback> unhandled exception catched"; the callback's status becomes 2.
class DAESolver : public RefCount {
public:
  // Throws the text "DAE Solver error: the system has <n> variables and <m> equations" when
  // the numbers differ. Creates the plug-in instance with this object as user; a create that
  // ends with status 2 throws "External DAE Solver '<file>' error: <message>", a warning is
  // printed as "Warning: <message>". Then hands the plug-in every option of the group options
  // (null: none) except "File"; an option of a kind other than int, double and text throws
  // the text "cannot set plug-in parameters with the given value". EventAccuracy comes from
  // the group's "EventAccuracy" (0.01 without one).
  DAESolver(FlowSheet* sheet, DAESolverDriver* driver, DAE* dae, bool sparse, Model* options, Comm& out,
            RunnableThread* task);
  // Destroys the plug-in instance, when one was created and the driver is valid.
  ~DAESolver() override;
  DAESolver(const DAESolver&) = delete;
  DAESolver& operator=(const DAESolver&) = delete;

  // Integers go as type 2, reals as type 1, texts as type 4; anything else throws the text
  // "cannot set plug-in parameters with the given value".
  void set_parameter(const std::string& name, const boost::any& value);

  // Integrates from the DAE's time towards tout. 0: tout reached; 1: an event was located
  // and the DAE holds the state at its first point (the caller handles it and calls restart);
  // -1: the plug-in failed, a condition had changed already at entry, bounds keep the
  // integration from moving, a text error was thrown by an evaluation (printed), or more
  // than 100 events followed each other within EventAccuracy.
  int advance(double tout);
  // After the caller has handled an event or changed values: y and y' from the DAE, the
  // selections the conditions ask for taken, and the plug-in restarted at the next step.
  void restart();
  // The front sets the points of its steps, event trials and step-backs without evaluating
  // the equations there; this evaluates every equation at the state last set, for readers of
  // the residuals and Jacobians after the integration (the linearisation report). Nothing
  // when the last point set was evaluated already.
  void evaluateState();
  // "Time-points: ", "Residuals evaluation: ", "Linear system updates: ",
  // "Linear system factorizations: ", "Linear system solutions: ", each with its count.
  void printStatistics();

  int getHandle() const { return handle_; }
  int getMatrixCount() const { return nmat_; }
  double getEventAccuracy() const { return eventAccuracy_; }
  Matrix* getIterationMatrix(int k) const { return matrices_[static_cast<size_t>(k)].get(); }
  DAE* getDAE() const { return dae_; }

  // The work of the callbacks, called by the C functions given to the plug-in (user is the
  // front). They catch every exception.
  static void evaluateCallback(double* t, double* y, double* yp, void* user, int* ires);
  static void residualsCallback(double* res, void* user, int* ires);
  static void jacobianYCallback(void* a, void* b, void* c, void* d, void* user, int* ires);
  static void jacobianYpCallback(void* a, void* b, void* c, void* d, void* user, int* ires);
  static void iterationMatrixCallback(double* a, double* av, double* b, double* bv, void* user, int* ires);
  static void solveCallback(double* x, double* b, int* k, void* user, int* ires);

protected:
  // The problem and matrix work behind the callbacks; each may throw. setValues sets the
  // state (t, y, y') into the DAE: for the evaluate callback it evaluates every equation there;
  // for a point of the front's own (a step reached, an event trial, a step back) it sets only
  // what the event and bound checks read and runs the calc calls.
  virtual void setValues(const double* t, const double* y, const double* yp);
  virtual void getResiduals(double* res);
  virtual void evaluateJacobianY();
  virtual void evaluateJacobianYp();
  // Builds and factors every iteration matrix; nonzero when a factorisation fails.
  virtual int buildIterationMatrices(double a, const double* av, double b, const double* bv);
  // M_k x = b; nonzero on failure.
  virtual int solveIterationMatrix(int k, const double* b, double* x);

private:
  // The steps of advance from t towards tout; tStart is where the plug-in last started. A
  // text thrown by an evaluation passes to advance.
  int integrate(double tout, double t, double tStart);
  // 0: no event, 1: an event located (the DAE and *t hold its point), 2: a bound was crossed
  // (*t set back to tPrev).
  int locateEvents(double tPrev, double* t);
  // Interpolates the plug-in's solution at time into y and y' and sets that point.
  void interpolate(double time, double* t);
  // setValues for a point of the front's own.
  void setState(const double* t, const double* y, const double* yp);
  void dumpJacobian(const char* title, Matrix* m);
  void reportFailure(const char* callback, int* ires);
  std::string failureText(const char* callback);

  void evaluate(double* t, double* y, double* yp, int* ires);
  void residuals(double* res, int* ires);
  void jacobian(bool derivatives, int* ires);
  void iterationMatrix(double* a, double* av, double* b, double* bv, int* ires);
  void linearSolve(double* x, double* b, int* k, int* ires);

  DAESolverDriver* driver_;
  DAE* dae_;
  FlowSheet* flowsheet_;
  bool sparse_;
  SmartPtr<Matrix> dFdy_;
  SmartPtr<Matrix> dFdyp_;
  std::vector<SmartPtr<Matrix>> matrices_;
  std::vector<double> y_;
  std::vector<double> yp_;
  std::vector<double> lower_;
  std::vector<double> upper_;
  // The derivative node of each variable, which the DAE's patterns made (the front's own
  // points write y' through them).
  std::vector<VarNode*> derivatives_;
  // For each entry of dF/dy and of dF/dy', the entry of the iteration matrices' union pattern
  // that holds its column; -1 for the entries after a column the union row lacks, which are
  // left out.
  std::vector<int> yEntries_;
  std::vector<int> ypEntries_;
  Comm* out_;
  RunnableThread* task_;
  int timePoints_;
  int evaluations_;
  int updates_;
  int factorizations_;
  int solutions_;
  int stepMode_;
  int n_;
  int handle_;
  int nmat_;
  double eventAccuracy_;
  bool created_;
  // The run of events each located less than EventAccuracy after the one before.
  bool hadEvent_;
  double lastEvent_;
  int eventRun_;
  // Inside setState.
  bool settingState_;
  // The last point set was a point of the front's own: the equations hold an older one.
  bool stateUnevaluated_;
};

}  // namespace KUTA

#endif
