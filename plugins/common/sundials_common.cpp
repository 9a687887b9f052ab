/*
 * Holds the helpers that the SUNDIALS plug-ins share. report is where every status and message
 * ends, and the helpers that build messages all pass through it. newEngineSolver keeps the
 * engine's solve callback and its owner in the solver's content; engineSolverSolve calls that
 * callback, and engineSolverFree deletes the content before freeing the empty solver. vectorsFit
 * is a trial allocation: it asks for the memory and gives it back at once.
 */
#include "plugins/common/sundials_common.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include <nvector/nvector_serial.h>

namespace sundials_plugin {

// message must hold KUTA_PLUGIN_MESSAGE_SIZE characters and text must not be null; snprintf cuts a
// longer text and always ends it with a terminator.
void report(int* status, char* message, int value, const char* text) {
  *status = value;
  // Every step reports success: without formatting.
  if (!*text) {
    message[0] = '\0';
    return;
  }
  std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "%s", text);
}

void unknownHandle(const int* handle, int* status, char* message) {
  char text[64];
  // A null handle is shown as 0.
  std::snprintf(text, sizeof text, "unknown solver handle %d", handle ? *handle : 0);
  report(status, message, KUTA_STATUS_ERROR, text);
}

// name is always freed, so the caller must not free it again. Example: name null, no fallback,
// package "KINSOL" and flag -5 give "KINSOL flag -5".
std::string flagName(char* name, long flag, const char* (*fallback)(long), const char* package) {
  std::string text = name ? name : "NONE";
  std::free(name);
  if (text != "NONE") return text;
  const char* known = fallback ? fallback(flag) : nullptr;
  if (known) return known;
  return std::string(package) + " flag " + std::to_string(flag);
}

void keepLastError(int code, const char*, const char*, char* text, void* data) {
  if (code == 99) return;  // KIN_WARNING, IDA_WARNING
  // Assigning to the string can throw; catching the exception keeps it from leaving through the C
  // code that calls this handler, and the string then keeps its old text.
  try {
    *static_cast<std::string*>(data) = text ? text : "";
  } catch (...) {
  }
}

bool numberParameter(const char* name, const int* type, const char* text, int* status, char* message) {
  if (*type == KUTA_PARAMETER_REAL || *type == KUTA_PARAMETER_INTEGER) return true;
  char out[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(out, sizeof out, "parameter '%s' takes a number, not the text '%s'", name ? name : "",
                text ? text : "");
  report(status, message, KUTA_STATUS_ERROR, out);
  return false;
}

void unusedParameter(const char* name, const char* solver, int* status, char* message) {
  char out[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(out, sizeof out, "parameter '%s' is not used by the %s solver", name ? name : "", solver);
  report(status, message, KUTA_STATUS_WARNING, out);
}

namespace {

// The shell has no storage, so zero has nothing to clear and destroy frees only the empty shell.
SUNMatrix_ID shellId(SUNMatrix) { return SUNMATRIX_CUSTOM; }
int shellZero(SUNMatrix) { return 0; }
void shellDestroy(SUNMatrix A) { SUNMatFreeEmpty(A); }

struct EngineSolver {
  EngineSolve solve;
  void* owner;
  std::vector<double> copy;  // b, when the solver hands the same storage as x and b
};

SUNLinearSolver_Type engineSolverType(SUNLinearSolver) { return SUNLINEARSOLVER_DIRECT; }
SUNLinearSolver_ID engineSolverId(SUNLinearSolver) { return SUNLINEARSOLVER_CUSTOM; }
int engineSolverNothing(SUNLinearSolver) { return SUNLS_SUCCESS; }
int engineSolverSetup(SUNLinearSolver, SUNMatrix) { return SUNLS_SUCCESS; }
int engineSolverFree(SUNLinearSolver S) {
  delete static_cast<EngineSolver*>(S->content);
  S->content = nullptr;
  SUNLinSolFreeEmpty(S);
  return SUNLS_SUCCESS;
}
int engineSolverSolve(SUNLinearSolver S, SUNMatrix, N_Vector x, N_Vector b, realtype) {
  try {
    EngineSolver& e = *static_cast<EngineSolver*>(S->content);
    double* xs = N_VGetArrayPointer(x);
    double* bs = N_VGetArrayPointer(b);
    // x and b are the same storage, so b is copied first; this keeps the promise of EngineSolve
    // that the two never overlap. The copy's buffer is reused across solves.
    if (xs == bs) {
      e.copy.assign(bs, bs + N_VGetLength(b));
      bs = e.copy.data();
    }
    return e.solve(e.owner, xs, bs) ? SUNLS_SUCCESS : SUNLS_PACKAGE_FAIL_UNREC;
  } catch (...) {
    return SUNLS_PACKAGE_FAIL_UNREC;
  }
}

}  // namespace

SUNMatrix newShellMatrix(SUNContext context) {
  SUNMatrix m = SUNMatNewEmpty(context);
  if (!m) return nullptr;
  m->ops->getid = shellId;
  m->ops->zero = shellZero;
  m->ops->destroy = shellDestroy;
  return m;
}

SUNLinearSolver newEngineSolver(SUNContext context, EngineSolve solve, void* owner) {
  SUNLinearSolver s = SUNLinSolNewEmpty(context);
  if (!s) return nullptr;
  s->content = new (std::nothrow) EngineSolver{solve, owner, {}};
  if (!s->content) {
    SUNLinSolFreeEmpty(s);
    return nullptr;
  }
  s->ops->gettype = engineSolverType;
  s->ops->getid = engineSolverId;
  s->ops->initialize = engineSolverNothing;
  s->ops->setup = engineSolverSetup;
  s->ops->solve = engineSolverSolve;
  s->ops->free = engineSolverFree;
  return s;
}

bool vectorsFit(long n, int count) {
  if (n < 0 || count < 0) return false;
  // A serial vector is four allocations: its header, its table of operations, its content and
  // its numbers. Each is asked for alone, as the clone asks for it: where the heap cannot grow
  // (a thread under an address-space limit) every one of them takes a page of its own.
  const size_t parts[] = {sizeof(struct _generic_N_Vector), sizeof(struct _generic_N_Vector_Ops),
                          sizeof(struct _N_VectorContent_Serial), sizeof(double) * static_cast<size_t>(n)};
  constexpr size_t perVector = sizeof parts / sizeof parts[0];
  const size_t total = perVector * static_cast<size_t>(count);
  // A count of 0 still makes one slot so that delete[] stays valid, and the result is then true.
  // The () sets every slot to null, so slots never reached are deleted as no-ops.
  void** blocks = new (std::nothrow) void*[total == 0 ? 1 : total]();
  if (!blocks) return false;
  bool fit = true;
  for (size_t k = 0; k < total && fit; ++k) {
    // k % perVector cycles through the four parts. Example: n = 10 and count = 2 give 8 blocks,
    // and k = 3 and k = 7 each ask for 80 bytes.
    blocks[k] = ::operator new(parts[k % perVector], std::nothrow);
    fit = blocks[k] != nullptr;
  }
  for (size_t k = 0; k < total; ++k) ::operator delete(blocks[k]);
  delete[] blocks;
  return fit;
}

}  // namespace sundials_plugin
