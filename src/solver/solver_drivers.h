// Drivers of the solver plug-ins: nonlinear algebraic (NLA), differential-algebraic (DAE),
// nonlinear-programming (NLP) and mixed-integer (MINLP) libraries.
#ifndef SOLVER_SOLVER_DRIVERS_H
#define SOLVER_SOLVER_DRIVERS_H

#include <string>

#include "platform/fox_core.h"
#include "platform/plugin_api.h"
#include "solver/loadable.h"
#include "solver/plugin_message.h"

namespace KUTA {

class Comm;
class DAE;
class DAESolver;
class FlowSheet;
class Model;
class NLA;
class NLASolver;
class RunnableThread;

// What the four solver families share: the lookup of the family's four entries (create,
// solve or step, set-parameter, destroy), the status of the last call and a lock held for the
// whole of every call into the library, callbacks included (a callback must not call into
// the same driver).
class SolverDriver : public Loadable {
public:
  // True meaning failure, the opposite sense of Loadable::load. With a library already held,
  // or when the library cannot be found or loaded, returns the load failed flag at once (the
  // message of an earlier load stays). Otherwise looks up the family's four entries: all
  // present clears the flag and returns false; any missing sets it, the message becomes
  // "file '%s' is not a valid <family> solver" with the name passed, and returns true.
  bool load(const std::string& name, const char* pathList) override;

  // True once a load found the library and all four entries.
  bool isValid() const { return isLoaded() && !loadFailed(); }
  bool isError() const { return status_ == KUTA_STATUS_ERROR; }
  bool isWarning() const { return status_ == KUTA_STATUS_WARNING; }
  int getStatus() const { return status_; }

  // The set-parameter and destroy entries, alike in every family.
  void set_parameter(int* handle, const char* name, int* type, double* value, const char* text);
  void destroy(int* handle);

protected:
  enum Entry { CREATE, SOLVE, SET_PARAMETER, DESTROY, ENTRY_COUNT };

  // family: "NLA", "DAE" or "NLP" (the MINLP driver shares the NLP text), as named in the
  // invalid-library message; className names the driver in the texts of
  // exceptions caught at a call; entryNames: the four entry names in lookup order.
  SolverDriver(const char* family, const char* className, const char* const* entryNames);

  // Calls entry e with args followed by the status and the message: under the lock, the
  // message emptied and the status 0 first, then the call. An exception out of the library is
  // caught: status 2, "<className>::<operation> unhandled exception catched". Calling an
  // entry the library lacks is status 2 with the invalid-library message.
  template <class Function, class... Args>
  void call(Entry e, const char* operation, Args... args) {
    callEntry<Function>(entries_[e], operation, args...);
  }
  // The same for an entry looked up by the caller.
  template <class Function, class... Args>
  void callEntry(void* entry, const char* operation, Args... args) {
    Function function = reinterpret_cast<Function>(entry);
    if (!function) {
      status_ = KUTA_STATUS_ERROR;
      failMissingEntries();
      return;
    }
    FX::FXMutexLock lock(mutex_);
    char* message = getMessage();
    message[0] = '\0';
    status_ = KUTA_STATUS_OK;
    try {
      function(args..., &status_, message);
    } catch (...) {
      failCall(operation);
    }
    terminatePluginMessage(message);
  }

private:
  void failMissingEntries();
  void failCall(const char* operation);

  const char* family_;
  const char* className_;
  const char* const* entryNames_;
  std::string loadName_;
  void* entries_[ENTRY_COUNT];
  int status_;
  FX::FXMutex mutex_;
};

// Driver of an NLA solver library: ks_nla_create_, ks_nla_solve_, ks_nla_set_parameter_,
// ks_nla_destroy_. The status and message of each call are the driver's.
class NLASolverDriver : public SolverDriver {
public:
  NLASolverDriver();
  void create(int* handle, int* n, ks_nla_evaluate_t evaluate, ks_nla_residuals_t residuals,
              ks_nla_jacobian_t jacobian, ks_nla_solve_cb_t solve, ks_nla_product_t product, double* x,
              double* lower, double* upper, void* user);
  void solve(int* handle);
  // Hands the callbacks over parts of the system to the instance through the optional entry
  // ks_nla_rows_; false, with nothing called, when the library does not export it.
  bool rows(int* handle, ks_nla_evaluate_rows_t evaluate, ks_nla_residuals_rows_t residuals,
            ks_nla_jacobian_rows_t jacobian);
  // Hands the Defaults of the unknowns to the instance through the optional entry
  // ks_nla_defaults_; false, with nothing called, when the library does not export it.
  bool defaults(int* handle, double* values);
  // A new front over problem with a plug-in instance of this library (see NLASolver); options
  // is the solver's option group, task the running task or null. The caller owns the front.
  // An exception of the front's constructor passes to the caller.
  NLASolver* createSolver(NLA* problem, bool sparse, Model* options, Comm& out, RunnableThread* task);
};

// Driver of a DAE solver library: ks_dae_create_, ks_dae_step_, ks_dae_set_parameter_,
// ks_dae_destroy_.
class DAESolverDriver : public SolverDriver {
public:
  DAESolverDriver();
  void create(int* handle, int* n, ks_dae_evaluate_t evaluate, ks_dae_residuals_t residuals,
              ks_dae_jacobian_t jacobianY, ks_dae_jacobian_t jacobianYp, ks_dae_iteration_matrix_t iterationMatrix,
              ks_dae_solve_cb_t solve, double* t, double* y, double* yp, int* variableIndex, int* nmat, void* user);
  void step(int* handle, double* tout, double* t, int* mode);
  // A new front over dae with a plug-in instance of this library (see DAESolver); options is
  // the solver's option group, task the running task or null. The caller owns the front. An
  // exception of the front's constructor passes to the caller.
  DAESolver* createSolver(FlowSheet* sheet, DAE* dae, bool sparse, Model* options, Comm& out, RunnableThread* task);
};

class Comm;
class Model;
class NLP;
class NLPSolver;
class RunnableThread;

// Driver of an NLP solver library: ks_nlp_create_, ks_nlp_solve_, ks_nlp_set_parameter_,
// ks_nlp_destroy_.
class NLPSolverDriver : public SolverDriver {
public:
  NLPSolverDriver();
  void create(int* handle, int* n, int* nObj, int* nEq, int* nIneq, ks_nlp_values_t variables,
              ks_nlp_values_t objectives, ks_nlp_values_t equalities, ks_nlp_values_t inequalities,
              ks_nlp_jacobian_t objectiveJacobian, ks_nlp_jacobian_t equalityJacobian,
              ks_nlp_jacobian_t inequalityJacobian, double* x, double* lower, double* upper, void* user);
  void solve(int* handle);
  // A new front over problem with a plug-in instance of this library (see NLPSolver); options
  // is the solver's option group, task the running task or null. The caller owns the front.
  // An exception of the front's constructor passes to the caller.
  NLPSolver* createSolver(NLP* problem, bool sparse, Model* options, Comm& out, RunnableThread* task);
};

// Driver of a mixed-integer solver library: ks_minlp_create_, ks_minlp_solve_,
// ks_minlp_set_parameter_, ks_minlp_destroy_.
class MINLPSolverDriver : public SolverDriver {
public:
  MINLPSolverDriver();
  void create(int* handle, int* n, int* contvector, int* nObj, int* nEq, int* nIneq, ks_nlp_values_t variables,
              ks_nlp_values_t objectives, ks_nlp_values_t equalities, ks_nlp_values_t inequalities,
              ks_nlp_jacobian_t objectiveJacobian, ks_nlp_jacobian_t equalityJacobian,
              ks_nlp_jacobian_t inequalityJacobian, double* x, double* lower, double* upper, void* user);
  void solve(int* handle);
  // A new front over problem with a plug-in instance of this library in mixed-integer mode (see NLPSolver); options
  // is the solver's option group, task the running task or null. The caller owns the front.
  // An exception of the front's constructor passes to the caller.
  NLPSolver* createSolver(NLP* problem, bool sparse, Model* options, Comm& out, RunnableThread* task);
};

}  // namespace KUTA

#endif
