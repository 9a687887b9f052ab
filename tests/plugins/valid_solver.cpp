// A solver library with every entry of the NLA, DAE, NLP and MINLP families. Each solve calls
// the engine's first callback with the user pointer it was given and reports what it returned.
// set_parameter reacts to the parameter's name: "warn" warns, "fail" fails, "throw" throws,
// "long" leaves an unterminated message, anything else succeeds.
#include <stdexcept>
#include <string>

#include "plugins/plugin_support.h"

namespace {

// One shared record for all four families: each create overwrites the fields it uses, and the
// solve and step entries read them, so only the most recently created instance is ever exercised.
struct Instance {
  int n = 0;
  double* x = nullptr;
  void* user = nullptr;
  ks_nla_evaluate_t nlaEvaluate = nullptr;
  ks_dae_evaluate_t daeEvaluate = nullptr;
  double* t = nullptr;
  double* y = nullptr;
  double* yp = nullptr;
  ks_nlp_values_t nlpVariables = nullptr;
};

Instance instance;

// Any other name is echoed back with OK in the same "name type value text" form that the NLP tests
// expect.
void setParameter(const char* name, int* type, double* value, const char* text, int* status, char* message) {
  std::string n = name;
  if (n == "warn") return report(status, message, KUTA_STATUS_WARNING, "parameter warn noted");
  if (n == "fail") return report(status, message, KUTA_STATUS_ERROR, "parameter fail rejected");
  if (n == "throw") throw std::runtime_error("thrown by the plug-in");
  // Status is OK but the message buffer is left without a terminator.
  if (n == "long") {
    *status = KUTA_STATUS_OK;
    return fillUnterminated(message);
  }
  // Sized like the message buffer, so snprintf truncates a long echo to fit.
  char text2[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(text2, sizeof text2, "%s type %d value %g text '%s'", name, *type, *value, text);
  report(status, message, KUTA_STATUS_OK, text2);
}

// Only an error from the callback becomes an error; a warning or any other value reports OK with
// an empty message.
void reportCallback(int callbackStatus, int* status, char* message) {
  if (callbackStatus == KUTA_STATUS_ERROR)
    report(status, message, KUTA_STATUS_ERROR, "callback failed");
  else
    report(status, message, KUTA_STATUS_OK, "");
}

}  // namespace

// Not an entry: hidden by the library's visibility.
int kuta_test_hidden_helper() { return 1; }

// Keeps only the evaluate callback and the x and user pointers; the other callbacks are ignored.
// NLA handles are 7, DAE 8 and NLP 9.
KUTA_PLUGIN_ENTRY void ks_nla_create_(int* handle, int* n, ks_nla_evaluate_t evaluate, ks_nla_residuals_t,
                                      ks_nla_jacobian_t, ks_nla_solve_cb_t, ks_nla_product_t, double* x, double*,
                                      double*, void* user, int* status, char* message) {
  instance.n = *n;
  instance.x = x;
  instance.user = user;
  instance.nlaEvaluate = evaluate;
  *handle = 7;
  report(status, message, KUTA_STATUS_OK, "");
}

KUTA_PLUGIN_ENTRY void ks_nla_solve_(int* handle, int* status, char* message) {
  // Of the solve and step entries, only the NLA one checks its handle.
  if (*handle != 7) return report(status, message, KUTA_STATUS_ERROR, "unknown handle");
  int callbackStatus = KUTA_STATUS_OK;
  // Calls back with the very x and user pointers given at create.
  instance.nlaEvaluate(instance.x, instance.user, &callbackStatus);
  reportCallback(callbackStatus, status, message);
}

KUTA_PLUGIN_ENTRY void ks_nla_set_parameter_(int*, const char* name, int* type, double* value, const char* text,
                                             int* status, char* message) {
  setParameter(name, type, value, text, status, message);
}

// Clears the caller's handle only; the shared record keeps its pointers.
KUTA_PLUGIN_ENTRY void ks_nla_destroy_(int* handle, int* status, char* message) {
  *handle = 0;
  report(status, message, KUTA_STATUS_OK, "");
}

KUTA_PLUGIN_ENTRY void ks_dae_create_(int* handle, int* n, ks_dae_evaluate_t evaluate, ks_dae_residuals_t,
                                      ks_dae_jacobian_t, ks_dae_jacobian_t, ks_dae_iteration_matrix_t,
                                      ks_dae_solve_cb_t, double* t, double* y, double* yp, int*, int* nmat,
                                      void* user, int* status, char* message) {
  instance.n = *n;
  instance.daeEvaluate = evaluate;
  instance.t = t;
  instance.y = y;
  instance.yp = yp;
  instance.user = user;
  *nmat = 1;
  *handle = 8;
  report(status, message, KUTA_STATUS_OK, "");
}

// Reaches tout in one step, evaluating the system there.
KUTA_PLUGIN_ENTRY void ks_dae_step_(int*, double* tout, double* t, int*, int* status, char* message) {
  *t = *tout;
  int callbackStatus = KUTA_STATUS_OK;
  instance.daeEvaluate(t, instance.y, instance.yp, instance.user, &callbackStatus);
  reportCallback(callbackStatus, status, message);
}

KUTA_PLUGIN_ENTRY void ks_dae_set_parameter_(int*, const char* name, int* type, double* value, const char* text,
                                             int* status, char* message) {
  setParameter(name, type, value, text, status, message);
}

KUTA_PLUGIN_ENTRY void ks_dae_destroy_(int* handle, int* status, char* message) {
  *handle = 0;
  report(status, message, KUTA_STATUS_OK, "");
}

// Only the variables callback is kept; the counts and the other callbacks are ignored.
KUTA_PLUGIN_ENTRY void ks_nlp_create_(int* handle, int* n, int*, int*, int*, ks_nlp_values_t variables,
                                      ks_nlp_values_t, ks_nlp_values_t, ks_nlp_values_t, ks_nlp_jacobian_t,
                                      ks_nlp_jacobian_t, ks_nlp_jacobian_t, double* x, double*, double*, void* user,
                                      int* status, char* message) {
  instance.n = *n;
  instance.x = x;
  instance.user = user;
  instance.nlpVariables = variables;
  *handle = 9;
  report(status, message, KUTA_STATUS_OK, "");
}

// Does not check its handle and relies on a previous NLP or MINLP create having filled the record.
KUTA_PLUGIN_ENTRY void ks_nlp_solve_(int*, int* status, char* message) {
  int callbackStatus = KUTA_STATUS_OK;
  instance.nlpVariables(instance.x, instance.user, &callbackStatus);
  reportCallback(callbackStatus, status, message);
}

KUTA_PLUGIN_ENTRY void ks_nlp_set_parameter_(int*, const char* name, int* type, double* value, const char* text,
                                             int* status, char* message) {
  setParameter(name, type, value, text, status, message);
}

KUTA_PLUGIN_ENTRY void ks_nlp_destroy_(int* handle, int* status, char* message) {
  *handle = 0;
  report(status, message, KUTA_STATUS_OK, "");
}

KUTA_PLUGIN_ENTRY void ks_minlp_create_(int* handle, int* n, int* contvector, int* nObj, int* nEq, int* nIneq,
                                        ks_nlp_values_t variables, ks_nlp_values_t objectives,
                                        ks_nlp_values_t equalities, ks_nlp_values_t inequalities,
                                        ks_nlp_jacobian_t objectiveJacobian, ks_nlp_jacobian_t equalityJacobian,
                                        ks_nlp_jacobian_t inequalityJacobian, double* x, double* lower,
                                        double* upper, void* user, int* status, char* message) {
  // Reuses the NLP create, dropping contvector, so an MINLP instance also gets handle 9 and the
  // same record.
  ks_nlp_create_(handle, n, nObj, nEq, nIneq, variables, objectives, equalities, inequalities, objectiveJacobian,
                 equalityJacobian, inequalityJacobian, x, lower, upper, user, status, message);
  // The integer unknowns are those with a 0 in contvector.
  int integers = 0;
  // Reads *n flags; for contvector {1, 0} the count is 1 and the status becomes a warning with "1
  // integer unknowns", replacing the OK from the NLP create.
  for (int i = 0; i < *n; ++i)
    if (contvector[i] == 0) ++integers;
  char text[64];
  std::snprintf(text, sizeof text, "%d integer unknowns", integers);
  report(status, message, KUTA_STATUS_WARNING, text);
}

// Forwards to the NLP solve, so it calls the variables callback in the same way.
KUTA_PLUGIN_ENTRY void ks_minlp_solve_(int* handle, int* status, char* message) { ks_nlp_solve_(handle, status, message); }

KUTA_PLUGIN_ENTRY void ks_minlp_set_parameter_(int*, const char* name, int* type, double* value, const char* text,
                                               int* status, char* message) {
  setParameter(name, type, value, text, status, message);
}

KUTA_PLUGIN_ENTRY void ks_minlp_destroy_(int* handle, int* status, char* message) {
  *handle = 0;
  report(status, message, KUTA_STATUS_OK, "");
}
