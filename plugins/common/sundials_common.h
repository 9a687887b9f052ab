// What the SUNDIALS plug-ins share: the status and message convention, the registry of
// instances by handle, the texts of SUNDIALS return flags and errors, and the two shells
// through which a SUNDIALS solver hands its linear algebra to the engine: a matrix without
// storage (the engine keeps its own) and a direct linear solver whose solves are the
// engine's solve callback.
#ifndef PLUGINS_COMMON_SUNDIALS_COMMON_H
#define PLUGINS_COMMON_SUNDIALS_COMMON_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>

#include "platform/plugin_api.h"

namespace sundials_plugin {

// Sets a status and a message of at most KUTA_PLUGIN_MESSAGE_SIZE characters.
void report(int* status, char* message, int value, const char* text);

// "unknown solver handle <n>" with status 2.
void unknownHandle(const int* handle, int* status, char* message);

// The instances of one plug-in library, by handle; handles count up from 1.
template <class Solver>
class Instances {
public:
  int add(std::unique_ptr<Solver> s) {
    std::lock_guard<std::mutex> lock(mutex_);
    int handle = ++last_;
    map_[handle] = std::move(s);
    return handle;
  }
  Solver* find(const int* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle) return nullptr;
    auto it = map_.find(*handle);
    return it == map_.end() ? nullptr : it->second.get();
  }
  // Takes the instance out; the caller's pointer destroys it outside the lock.
  std::unique_ptr<Solver> remove(const int* handle) {
    std::unique_ptr<Solver> s;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handle ? map_.find(*handle) : map_.end();
    if (it != map_.end()) {
      s = std::move(it->second);
      map_.erase(it);
    }
    return s;
  }

private:
  std::mutex mutex_;
  std::map<int, std::unique_ptr<Solver>> map_;
  int last_ = 0;
};

// The text of a return flag from a package's *GetReturnFlagName, which allocates it; name may
// be null. Version 6.4 names some newer flags "NONE": fallback then gives the name (or null,
// which gives "<package> flag <n>").
std::string flagName(char* name, long flag, const char* (*fallback)(long), const char* package);

// An error handler for KINSetErrHandlerFn and IDASetErrHandlerFn: keeps the text of the last
// error in the std::string that data points at; warnings (code 99) are dropped.
void keepLastError(int code, const char* module, const char* function, char* text, void* data);

// True for a real or integer parameter; otherwise reports "parameter '<name>' takes a number,
// not the text '<text>'" with status 2.
bool numberParameter(const char* name, const int* type, const char* text, int* status, char* message);

// Status 1 with "parameter '<name>' is not used by the <solver> solver".
void unusedParameter(const char* name, const char* solver, int* status, char* message);

// A matrix with no storage, for a solver whose Jacobian the engine keeps; null on failure.
SUNMatrix newShellMatrix(SUNContext context);

// The engine's solve of the linear system the last setup formed: x from b, false when it
// failed. x and b never share storage.
using EngineSolve = bool (*)(void* owner, double* x, double* b);

// A direct linear solver whose setup does nothing and whose solve is solve(owner, ...); a
// failed solve is unrecoverable. Null on failure.
SUNLinearSolver newEngineSolver(SUNContext context, EngineSolve solve, void* owner);

// Whether count vectors of n numbers can be had now: each is asked of the C++ allocator and
// given back. A SUNDIALS init call (KINInit, IDAInit) clones its template for its work vectors
// and goes on with a clone that could not be made; a plug-in checks first, so that the call
// runs only where its vectors fit. The check asks through operator new, so that a host that
// ends on a failed allocation (its new handler) ends here as it would anywhere else; false
// otherwise.
bool vectorsFit(long n, int count);

}  // namespace sundials_plugin

#endif
