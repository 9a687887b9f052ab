// Drivers of the solver plug-ins: nonlinear algebraic (NLA), differential-algebraic (DAE),
// nonlinear-programming (NLP) and mixed-integer (MINLP) libraries.
#include "solver/solver_drivers.h"

#include "solver/dae_solver.h"
#include "solver/nla_solver.h"

namespace KUTA {

namespace {

// Each table lists its entries in the slot order CREATE, SOLVE, SET_PARAMETER, DESTROY that call<>
// indexes. The DAE library's step entry takes the SOLVE slot.
const char* const nlaEntries[] = {"ks_nla_create_", "ks_nla_solve_", "ks_nla_set_parameter_", "ks_nla_destroy_"};
const char* const daeEntries[] = {"ks_dae_create_", "ks_dae_step_", "ks_dae_set_parameter_", "ks_dae_destroy_"};
const char* const nlpEntries[] = {"ks_nlp_create_", "ks_nlp_solve_", "ks_nlp_set_parameter_", "ks_nlp_destroy_"};
const char* const minlpEntries[] = {"ks_minlp_create_", "ks_minlp_solve_", "ks_minlp_set_parameter_",
                                    "ks_minlp_destroy_"};

}  // namespace

// Only the table pointer is kept, and the static tables above outlive the driver. Every entry
// stays null until load finds it.
SolverDriver::SolverDriver(const char* family, const char* className, const char* const* entryNames)
    : family_(family), className_(className), entryNames_(entryNames), status_(KUTA_STATUS_OK) {
  for (void*& entry : entries_) entry = nullptr;
}

bool SolverDriver::load(const std::string& name, const char* pathList) {
  // A driver already loaded is not loaded again; it returns loadFailed(), as does a library that
  // fails to load. The result reads true for failure, the reverse of Loadable::load's.
  if (isLoaded() || !Loadable::load(name, pathList)) return loadFailed();
  // The name as given is kept for the missing-entries message, which prefers it to the file name.
  loadName_ = name;
  // The library loaded but lacks an entry of the table, so the driver is marked failed with its
  // message and true is returned.
  if (!findEntries(entryNames_, ENTRY_COUNT, entries_)) {
    setLoadFailed(true);
    failMissingEntries();
    return true;
  }
  setLoadFailed(false);
  return false;
}

void SolverDriver::failMissingEntries() {
  // For example, family "NLP" and name "foo" give "file 'foo' is not a valid NLP solver". The file
  // name is used only when no load name was stored.
  formatPluginMessage(getMessage(), "file '%s' is not a valid %s solver",
                      (loadName_.empty() ? getFileName() : loadName_).c_str(), family_);
}

void SolverDriver::failCall(const char* operation) {
  // The status is kept in the driver and the text goes into its message, e.g.
  // "NLPSolverDriver::solve unhandled exception catched" for className_ NLPSolverDriver and
  // operation solve.
  status_ = KUTA_STATUS_ERROR;
  formatPluginMessage(getMessage(), "%s::%s unhandled exception catched", className_, operation);
}

void SolverDriver::set_parameter(int* handle, const char* name, int* type, double* value, const char* text) {
  // Shared by all families: the SET_PARAMETER slot holds whichever set-parameter entry the
  // family's table names.
  call<ks_set_parameter_t>(SET_PARAMETER, "set_parameter", handle, name, type, value, text);
}

void SolverDriver::destroy(int* handle) { call<ks_destroy_t>(DESTROY, "destroy", handle); }

NLASolverDriver::NLASolverDriver() : SolverDriver("NLA", "NLASolverDriver", nlaEntries) {}

void NLASolverDriver::create(int* handle, int* n, ks_nla_evaluate_t evaluate, ks_nla_residuals_t residuals,
                             ks_nla_jacobian_t jacobian, ks_nla_solve_cb_t solve, ks_nla_product_t product,
                             double* x, double* lower, double* upper, void* user) {
  call<ks_nla_create_t>(CREATE, "create", handle, n, evaluate, residuals, jacobian, solve, product, x, lower, upper,
                        user);
}

void NLASolverDriver::solve(int* handle) { call<ks_solve_t>(SOLVE, "solve", handle); }

bool NLASolverDriver::rows(int* handle, ks_nla_evaluate_rows_t evaluate, ks_nla_residuals_rows_t residuals,
                           ks_nla_jacobian_rows_t jacobian) {
  // This entry is optional. It is looked up at call time, not through the table, so a library
  // without it still loads; false means nothing was called.
  void* entry = getSymbol("ks_nla_rows_");
  if (!entry) return false;
  callEntry<ks_nla_rows_t>(entry, "rows", handle, evaluate, residuals, jacobian);
  return true;
}

bool NLASolverDriver::defaults(int* handle, double* values) {
  // Optional like rows: false when the library has no ks_nla_defaults_, and values is then left as
  // it is.
  void* entry = getSymbol("ks_nla_defaults_");
  if (!entry) return false;
  callEntry<ks_nla_defaults_t>(entry, "defaults", handle, values);
  return true;
}

NLASolver* NLASolverDriver::createSolver(NLA* problem, bool sparse, Model* options, Comm& out,
                                         RunnableThread* task) {
  return new NLASolver(this, problem, sparse, options, out, task);
}

DAESolverDriver::DAESolverDriver() : SolverDriver("DAE", "DAESolverDriver", daeEntries) {}

void DAESolverDriver::create(int* handle, int* n, ks_dae_evaluate_t evaluate, ks_dae_residuals_t residuals,
                             ks_dae_jacobian_t jacobianY, ks_dae_jacobian_t jacobianYp,
                             ks_dae_iteration_matrix_t iterationMatrix, ks_dae_solve_cb_t solve, double* t,
                             double* y, double* yp, int* variableIndex, int* nmat, void* user) {
  call<ks_dae_create_t>(CREATE, "create", handle, n, evaluate, residuals, jacobianY, jacobianYp, iterationMatrix,
                        solve, t, y, yp, variableIndex, nmat, user);
}

void DAESolverDriver::step(int* handle, double* tout, double* t, int* mode) {
  // Stepping goes through the SOLVE slot, where the DAE table keeps ks_dae_step_, and failures are
  // named "step".
  call<ks_dae_step_t>(SOLVE, "step", handle, tout, t, mode);
}

DAESolver* DAESolverDriver::createSolver(FlowSheet* sheet, DAE* dae, bool sparse, Model* options, Comm& out,
                                         RunnableThread* task) {
  // DAESolver takes the FlowSheet first, ahead of the driver.
  return new DAESolver(sheet, this, dae, sparse, options, out, task);
}

NLPSolverDriver::NLPSolverDriver() : SolverDriver("NLP", "NLPSolverDriver", nlpEntries) {}

void NLPSolverDriver::create(int* handle, int* n, int* nObj, int* nEq, int* nIneq, ks_nlp_values_t variables,
                             ks_nlp_values_t objectives, ks_nlp_values_t equalities, ks_nlp_values_t inequalities,
                             ks_nlp_jacobian_t objectiveJacobian, ks_nlp_jacobian_t equalityJacobian,
                             ks_nlp_jacobian_t inequalityJacobian, double* x, double* lower, double* upper,
                             void* user) {
  call<ks_nlp_create_t>(CREATE, "create", handle, n, nObj, nEq, nIneq, variables, objectives, equalities,
                        inequalities, objectiveJacobian, equalityJacobian, inequalityJacobian, x, lower, upper,
                        user);
}

void NLPSolverDriver::solve(int* handle) { call<ks_solve_t>(SOLVE, "solve", handle); }

// A library without the mixed-integer entries is "not a valid NLP solver", as for the plain family.
MINLPSolverDriver::MINLPSolverDriver() : SolverDriver("NLP", "MINLPSolverDriver", minlpEntries) {}

void MINLPSolverDriver::create(int* handle, int* n, int* contvector, int* nObj, int* nEq, int* nIneq,
                               ks_nlp_values_t variables, ks_nlp_values_t objectives, ks_nlp_values_t equalities,
                               ks_nlp_values_t inequalities, ks_nlp_jacobian_t objectiveJacobian,
                               ks_nlp_jacobian_t equalityJacobian, ks_nlp_jacobian_t inequalityJacobian, double* x,
                               double* lower, double* upper, void* user) {
  // Same argument order as the plain create, except for contvector, which follows n.
  call<ks_minlp_create_t>(CREATE, "create", handle, n, contvector, nObj, nEq, nIneq, variables, objectives,
                          equalities, inequalities, objectiveJacobian, equalityJacobian, inequalityJacobian, x, lower,
                          upper, user);
}

// Uses the SOLVE slot, which in the mixed-integer table holds ks_minlp_solve_.
void MINLPSolverDriver::solve(int* handle) { call<ks_solve_t>(SOLVE, "solve", handle); }

}  // namespace KUTA
