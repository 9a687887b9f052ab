// A library, preloaded into a program, that takes the place of a function the program calls
// (TAIL_EXIT_FUNCTION: "rename", "exp" or "umfpack_di_numeric") and hands every call to the next
// one in the lookup order, but for the call numbered TAIL_EXIT_AT (counted from 1, default 1),
// which ends the process with TAIL_EXIT_CALL ("exit", "quick_exit" or "_exit", default "exit")
// and status 0 by a jump: `return end(0);` through a pointer, compiled as a sibling call, so that
// the end sees the return address of the program's own call of the function. Built with
// optimisation and without instrumentation (CMakeLists.txt), so that the call is a jump in every
// build.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

const char* function() {
  const char* name = std::getenv("TAIL_EXIT_FUNCTION");
  return name != nullptr ? name : "";
}

long endingCall() {
  const char* text = std::getenv("TAIL_EXIT_AT");
  return text != nullptr ? std::atol(text) : 1;
}

// The end the call jumps to, as a pointer the compiler cannot see through.
void* volatile endTarget = nullptr;

void* theEnd() {
  if (endTarget == nullptr) {
    const char* call = std::getenv("TAIL_EXIT_CALL");
    if (call == nullptr) call = "exit";
    // The program's definition, where it has one: the name as the program's libraries reach it.
    endTarget = dlsym(RTLD_DEFAULT, call);
  }
  return endTarget;
}

std::atomic<long> calls{0};

// Whether this call of name is the one that ends the process.
bool ends(const char* name) { return std::strcmp(function(), name) == 0 && ++calls == endingCall(); }

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  if (ends("rename")) return reinterpret_cast<int (*)(int)>(theEnd())(0);
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

double exp(double x) {
  if (ends("exp")) return reinterpret_cast<double (*)(int)>(theEnd())(0);
  return next<double (*)(double)>("exp")(x);
}

int umfpack_di_numeric(const int* ap, const int* ai, const double* ax, void* symbolic, void** numeric,
                       const double* control, double* info) {
  if (ends("umfpack_di_numeric")) return reinterpret_cast<int (*)(int)>(theEnd())(0);
  using Numeric = int (*)(const int*, const int*, const double*, void*, void**, const double*, double*);
  return next<Numeric>("umfpack_di_numeric")(ap, ai, ax, symbolic, numeric, control, info);
}

}  // extern "C"
