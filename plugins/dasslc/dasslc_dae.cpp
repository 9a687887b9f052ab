// The DAE solver plug-in on SUNDIALS IDA: variable-order BDF on F(t, y, y') = 0 whose linear
// algebra stays the engine's. IDA's Jacobian function has the engine evaluate dF/dy and dF/dy'
// at IDA's point and form and factorise the iteration matrix dF/dy + cj dF/dy'; the matrix IDA
// holds is an empty shell, and the linear solver IDA calls hands every solve to the engine.
//
// Steps: mode 0 (re)initialises IDA at the given t and the engine's y and y' (taken as
// consistent) and takes one step; mode 1 takes one step on. Both stop exactly at tout when
// they reach it. Mode 2 interpolates y and y' at tout inside the last step without stepping.
//
// Options: "RelativeAccuracy" and "AbsoluteAccuracy" are IDA's scalar tolerances;
// "MaxIterations" bounds the steps taken towards one tout (counted from a mode 0 step or a new
// tout); "EventAccuracy" belongs to the engine and is accepted without a word.
//
// Order array: IDA's error test suits index-1 systems. When the engine passes per-variable
// orders, the variables whose order is above the smallest one are left out of the local error
// test; the Newton iteration still solves for them.
//
// Engine failures: a failed evaluation, Jacobian or iteration matrix is recoverable, so that
// IDA retries with a smaller step (a singular iteration matrix is one of them); a failed read
// of the residuals (a stop request) and a failed linear solve end the step call.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ida/ida.h>
#include <ida/ida_ls.h>
#include <nvector/nvector_serial.h>

#include "platform/plugin_api.h"
#include "plugins/common/sundials_common.h"

namespace {

using sundials_plugin::report;

// IDA's own bound on the steps towards one output time, until "MaxIterations" says otherwise.
const long defaultMaxSteps = 500;

struct Solver {
  int n = 0;
  ks_dae_evaluate_t evaluate = nullptr;
  ks_dae_residuals_t residuals = nullptr;
  ks_dae_jacobian_t jacobianY = nullptr;
  ks_dae_jacobian_t jacobianYp = nullptr;
  ks_dae_iteration_matrix_t iterationMatrix = nullptr;
  ks_dae_solve_cb_t solve = nullptr;
  int nmat = 1;
  void* user = nullptr;

  SUNContext context = nullptr;
  N_Vector y = nullptr;   // wraps the engine's y
  N_Vector yp = nullptr;  // wraps the engine's y'
  N_Vector id = nullptr;  // 1: in the error test, 0: left out
  SUNMatrix shell = nullptr;
  SUNLinearSolver linearSolver = nullptr;
  void* ida = nullptr;

  double relativeAccuracy = 1e-4;
  double absoluteAccuracy = 1e-6;
  long maxSteps = defaultMaxSteps;
  long stepsToTout = 0;  // steps taken towards lastTout
  double lastTout = 0.0;
  // The stop time IDA holds, when one is set and IDA has not stopped at it yet: set again
  // only when another is wanted, after a restart or once IDA has returned at it.
  bool stopSet = false;
  double stopTime = 0.0;

  // Where the engine last evaluated: t, y, y'.
  std::vector<double> lastPoint;
  bool evaluated = false;
  std::vector<double> ones;  // av and bv of the iteration matrix
  std::string lastError;     // IDA's text of its last error

  ~Solver() {
    if (ida) IDAFree(&ida);
    if (linearSolver) SUNLinSolFree(linearSolver);
    if (shell) SUNMatDestroy(shell);
    if (y) N_VDestroy(y);
    if (yp) N_VDestroy(yp);
    if (id) N_VDestroy(id);
    if (context) SUNContext_Free(&context);
  }

  // Has the engine evaluate at (t, y, y'); false when it failed.
  bool evaluateAt(double t, const double* ys, const double* yps) {
    lastPoint.resize(2 * static_cast<size_t>(n) + 1);  // sized at create: no work here
    lastPoint[0] = t;
    std::copy(ys, ys + n, lastPoint.begin() + 1);
    std::copy(yps, yps + n, lastPoint.begin() + 1 + n);
    int status = KUTA_STATUS_OK;
    // The engine gets copies: its evaluation must not write IDA's vectors.
    evaluate(&lastPoint[0], &lastPoint[1], &lastPoint[1 + n], user, &status);
    evaluated = status != KUTA_STATUS_ERROR;
    return evaluated;
  }

  bool isLastPoint(double t, const double* ys, const double* yps) const {
    size_t bytes = sizeof(double) * static_cast<size_t>(n);
    return evaluated && lastPoint.size() == 2 * static_cast<size_t>(n) + 1 && lastPoint[0] == t &&
           std::memcmp(ys, &lastPoint[1], bytes) == 0 && std::memcmp(yps, &lastPoint[1 + n], bytes) == 0;
  }
};

// IDA's residual function: a failed evaluation is retried with another step, a failed read of
// the residuals (a stop request) ends the step call.
int idaResiduals(realtype t, N_Vector y, N_Vector yp, N_Vector r, void* data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (!s.evaluateAt(t, N_VGetArrayPointer(y), N_VGetArrayPointer(yp))) return 1;
    int status = KUTA_STATUS_OK;
    s.residuals(N_VGetArrayPointer(r), s.user, &status);
    return status == KUTA_STATUS_ERROR ? -1 : 0;
  } catch (...) {
    return -1;
  }
}

// IDA's Jacobian function: the engine evaluates both Jacobians at IDA's point and forms and
// factorises dF/dy + cj dF/dy' for each of its iteration matrices; the shell stays empty.
int idaJacobian(realtype t, realtype cj, N_Vector y, N_Vector yp, N_Vector, SUNMatrix, void* data, N_Vector,
                N_Vector, N_Vector) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    const double* ys = N_VGetArrayPointer(y);
    const double* yps = N_VGetArrayPointer(yp);
    if (!s.isLastPoint(t, ys, yps) && !s.evaluateAt(t, ys, yps)) return 1;
    int status = KUTA_STATUS_OK;
    s.jacobianY(nullptr, nullptr, nullptr, nullptr, s.user, &status);
    if (status == KUTA_STATUS_ERROR) return 1;
    s.jacobianYp(nullptr, nullptr, nullptr, nullptr, s.user, &status);
    if (status == KUTA_STATUS_ERROR) return 1;
    double a = cj, b = 1.0;
    std::fill(s.ones.begin(), s.ones.end(), 1.0);
    s.iterationMatrix(&a, s.ones.data(), &b, s.ones.data(), s.user, &status);
    return status == KUTA_STATUS_ERROR ? 1 : 0;
  } catch (...) {
    return -1;
  }
}

// Each linear solve IDA asks for is the engine's, with its first iteration matrix.
bool engineSolve(void* owner, double* x, double* b) {
  Solver& s = *static_cast<Solver*>(owner);
  int status = KUTA_STATUS_OK;
  int k = 0;
  s.solve(x, b, &k, s.user, &status);
  return status != KUTA_STATUS_ERROR;
}

// The flags that version 6.4's IDAGetReturnFlagName calls "NONE".
const char* newerFlagName(long flag) {
  switch (flag) {
    case IDA_VECTOROP_ERR: return "IDA_VECTOROP_ERR";
    case IDA_CONTEXT_ERR: return "IDA_CONTEXT_ERR";
    case IDA_NLS_INIT_FAIL: return "IDA_NLS_INIT_FAIL";
    case IDA_NLS_SETUP_FAIL: return "IDA_NLS_SETUP_FAIL";
    case IDA_NLS_FAIL: return "IDA_NLS_FAIL";
    default: return nullptr;
  }
}

std::string flagName(int flag) {
  return sundials_plugin::flagName(IDAGetReturnFlagName(flag), flag, newerFlagName, "IDA");
}

std::string idaFailure(const Solver& s, const char* what, int flag) {
  std::string text = std::string(what) + " " + flagName(flag);
  if (!s.lastError.empty()) text += ": " + s.lastError;
  return text;
}

// The order array: variables above the smallest order leave the error test. False when IDA
// refused.
bool setOrders(Solver& s, const int* orders) {
  if (!orders || s.n == 0) return true;
  int lowest = *std::min_element(orders, orders + s.n);
  double* id = N_VGetArrayPointer(s.id);
  bool any = false;
  for (int i = 0; i < s.n; ++i) {
    id[i] = orders[i] > lowest ? 0.0 : 1.0;
    any = any || orders[i] > lowest;
  }
  if (!any) return true;
  return IDASetId(s.ida, s.id) == IDA_SUCCESS && IDASetSuppressAlg(s.ida, SUNTRUE) == IDA_SUCCESS;
}

// Builds IDA over the engine's arrays at time t; false with the message when a step fails.
bool setUp(Solver& s, double t, double* y, double* yp, const int* orders, char* message) {
  const char* failed = nullptr;
  if (SUNContext_Create(nullptr, &s.context) != 0) failed = "SUNContext_Create";
  if (!failed && !(s.y = N_VMake_Serial(s.n, y, s.context))) failed = "N_VMake_Serial";
  if (!failed && !(s.yp = N_VMake_Serial(s.n, yp, s.context))) failed = "N_VMake_Serial";
  if (!failed && !(s.id = N_VNew_Serial(s.n, s.context))) failed = "N_VNew_Serial";
  // The matrix IDA holds has no storage, since the engine keeps its matrices.
  if (!failed && !(s.shell = sundials_plugin::newShellMatrix(s.context))) failed = "SUNMatNewEmpty";
  if (!failed && !(s.linearSolver = sundials_plugin::newEngineSolver(s.context, engineSolve, &s)))
    failed = "SUNLinSolNewEmpty";
  if (!failed && !(s.ida = IDACreate(s.context))) failed = "IDACreate";
  if (!failed && IDASetErrHandlerFn(s.ida, sundials_plugin::keepLastError, &s.lastError) != IDA_SUCCESS)
    failed = "IDASetErrHandlerFn";
  // The vectors IDAInit clones from its template (sixteen), IDASetId (one) and
  // IDASetLinearSolver (three), as counted in SUNDIALS 6.4.
  constexpr int idaVectors = 20;
  if (!failed && !sundials_plugin::vectorsFit(s.n, idaVectors)) failed = "the memory check of IDA's vectors";
  if (!failed && IDAInit(s.ida, idaResiduals, t, s.y, s.yp) != IDA_SUCCESS) failed = "IDAInit";
  if (!failed && IDASetUserData(s.ida, &s) != IDA_SUCCESS) failed = "IDASetUserData";
  if (!failed && IDASStolerances(s.ida, s.relativeAccuracy, s.absoluteAccuracy) != IDA_SUCCESS)
    failed = "IDASStolerances";
  if (!failed && IDASetLinearSolver(s.ida, s.linearSolver, s.shell) != IDALS_SUCCESS) failed = "IDASetLinearSolver";
  if (!failed && IDASetJacFn(s.ida, idaJacobian) != IDALS_SUCCESS) failed = "IDASetJacFn";
  if (!failed && !setOrders(s, orders)) failed = "IDASetId";
  if (!failed) return true;
  std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "cannot set up IDA: %s failed%s%s", failed,
                s.lastError.empty() ? "" : ": ", s.lastError.c_str());
  return false;
}

void interpolate(Solver& s, double* tout, double* t, int* status, char* message) {
  s.lastError.clear();
  int flag = IDAGetDky(s.ida, *tout, 0, s.y);
  if (flag == IDA_SUCCESS) flag = IDAGetDky(s.ida, *tout, 1, s.yp);
  if (flag != IDA_SUCCESS) {
    char what[96];
    std::snprintf(what, sizeof what, "IDA cannot interpolate at t = %.17g:", *tout);
    return report(status, message, KUTA_STATUS_ERROR, idaFailure(s, what, flag).c_str());
  }
  *t = *tout;
  report(status, message, KUTA_STATUS_OK, "");
}

void step(Solver& s, double* tout, double* t, int mode, int* status, char* message) {
  if (!std::isfinite(*tout) || !std::isfinite(*t))
    return report(status, message, KUTA_STATUS_ERROR, "IDA solver: the times must be finite");
  if (s.n == 0) {
    *t = *tout;
    return report(status, message, KUTA_STATUS_OK, "");
  }
  if (mode == 2) return interpolate(s, tout, t, status, message);
  s.lastError.clear();
  if (mode == 0) {
    s.evaluated = false;
    s.stepsToTout = 0;
    s.stopSet = false;
    int flag = IDAReInit(s.ida, *t, s.y, s.yp);
    if (flag != IDA_SUCCESS)
      return report(status, message, KUTA_STATUS_ERROR, idaFailure(s, "IDA cannot restart:", flag).c_str());
  } else if (*tout != s.lastTout) {
    s.stepsToTout = 0;
  }
  s.lastTout = *tout;
  if (*tout == *t) return report(status, message, KUTA_STATUS_OK, "");
  if (s.stepsToTout >= s.maxSteps) {
    char text[KUTA_PLUGIN_MESSAGE_SIZE];
    std::snprintf(text, sizeof text, "IDA took %ld steps (MaxIterations) without reaching t = %.17g; it stopped at %.17g",
                  s.maxSteps, *tout, *t);
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (!s.stopSet || s.stopTime != *tout) {
    s.stopSet = false;
    int flag = IDASetStopTime(s.ida, *tout);
    if (flag != IDA_SUCCESS)
      return report(status, message, KUTA_STATUS_ERROR, idaFailure(s, "IDA refused the stop time:", flag).c_str());
    s.stopSet = true;
    s.stopTime = *tout;
  }
  double reached = *t;
  int flag = IDASolve(s.ida, *tout, &reached, s.y, s.yp, IDA_ONE_STEP);
  // Returned at the stop time (or failed): set it again for the next step.
  if (flag != IDA_SUCCESS) s.stopSet = false;
  if (flag != IDA_SUCCESS && flag != IDA_TSTOP_RETURN)
    return report(status, message, KUTA_STATUS_ERROR, idaFailure(s, "IDA failed with", flag).c_str());
  ++s.stepsToTout;
  *t = reached;
  report(status, message, KUTA_STATUS_OK, "");
}

// The instances of this library, by handle.
sundials_plugin::Instances<Solver> instances;

using sundials_plugin::unknownHandle;

void setParameter(Solver& s, const char* name, int* type, double* value, const char* text, int* status,
                  char* message) {
  std::string key = name ? name : "";
  if (key == "EventAccuracy") return report(status, message, KUTA_STATUS_OK, "");
  bool known = key == "RelativeAccuracy" || key == "AbsoluteAccuracy" || key == "MaxIterations";
  if (!known) return sundials_plugin::unusedParameter(key.c_str(), "IDA", status, message);
  if (!sundials_plugin::numberParameter(key.c_str(), type, text, status, message)) return;
  double v = *value;
  bool accepted = false;
  if (key == "MaxIterations") {
    accepted = std::isfinite(v) && v >= 1.0 && v <= 1e9 && v == std::floor(v);
    if (accepted) s.maxSteps = static_cast<long>(v);
  } else if (std::isfinite(v) && v > 0.0) {
    double relative = key == "RelativeAccuracy" ? v : s.relativeAccuracy;
    double absolute = key == "AbsoluteAccuracy" ? v : s.absoluteAccuracy;
    accepted = !s.ida || IDASStolerances(s.ida, relative, absolute) == IDA_SUCCESS;
    if (accepted) s.relativeAccuracy = relative, s.absoluteAccuracy = absolute;
  }
  if (accepted) return report(status, message, KUTA_STATUS_OK, "");
  char out[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(out, sizeof out, "parameter '%s' cannot be %g", key.c_str(), v);
  report(status, message, KUTA_STATUS_ERROR, out);
}

}  // namespace

KUTA_PLUGIN_ENTRY void ks_dae_create_(int* handle, int* n, ks_dae_evaluate_t evaluate, ks_dae_residuals_t residuals,
                                      ks_dae_jacobian_t jacobianY, ks_dae_jacobian_t jacobianYp,
                                      ks_dae_iteration_matrix_t iterationMatrix, ks_dae_solve_cb_t solve, double* t,
                                      double* y, double* yp, int* variableIndex, int* nmat, void* user, int* status,
                                      char* message) {
  try {
    if (!handle || !n || *n < 0 || !t || (*n > 0 && (!y || !yp)) || !evaluate || !residuals || !jacobianY ||
        !jacobianYp || !iterationMatrix || !solve || !nmat || *nmat < 1)
      return report(status, message, KUTA_STATUS_ERROR, "IDA solver: invalid arguments to create");
    auto s = std::make_unique<Solver>();
    s->n = *n;
    s->evaluate = evaluate;
    s->residuals = residuals;
    s->jacobianY = jacobianY;
    s->jacobianYp = jacobianYp;
    s->iterationMatrix = iterationMatrix;
    s->solve = solve;
    s->nmat = *nmat;
    s->user = user;
    s->lastPoint.assign(2 * static_cast<size_t>(s->n) + 1, 0.0);
    s->ones.assign(static_cast<size_t>(s->nmat), 1.0);
    if (s->n > 0 && !setUp(*s, *t, y, yp, variableIndex, message)) {
      *status = KUTA_STATUS_ERROR;
      return;
    }
    *handle = instances.add(std::move(s));
    report(status, message, KUTA_STATUS_OK, "");
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "IDA solver: create failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_dae_step_(int* handle, double* tout, double* t, int* mode, int* status, char* message) {
  try {
    Solver* s = instances.find(handle);
    if (!s) return unknownHandle(handle, status, message);
    if (!tout || !t || !mode || *mode < 0 || *mode > 2)
      return report(status, message, KUTA_STATUS_ERROR, "IDA solver: invalid arguments to step");
    step(*s, tout, t, *mode, status, message);
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "IDA solver: step failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_dae_set_parameter_(int* handle, const char* name, int* type, double* value,
                                             const char* text, int* status, char* message) {
  try {
    Solver* s = instances.find(handle);
    if (!s) return unknownHandle(handle, status, message);
    if (!type || !value) return report(status, message, KUTA_STATUS_ERROR, "IDA solver: invalid parameter");
    setParameter(*s, name, type, value, text, status, message);
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "IDA solver: set parameter failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_dae_destroy_(int* handle, int* status, char* message) {
  try {
    instances.remove(handle);
    report(status, message, KUTA_STATUS_OK, "");
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "IDA solver: destroy failed");
  }
}
