// A library, preloaded into a program, that ends the program from threads of its own while the
// program runs, as a library may (a Fortran STOP in a model): EXITING_LIBRARY_CALL names the
// call ("exit", "quick_exit", "_exit" or "_Exit"), EXITING_LIBRARY_STATUS its status (default
// 0), EXITING_LIBRARY_AFTER the milliseconds after the library is loaded when the threads make
// it (default 500), and EXITING_LIBRARY_THREADS how many threads make it at once (default 1),
// each with the status plus its number (0, 1, ...) after they have met at a barrier. With
// EXITING_LIBRARY_HOLDS_RENAME set, the program's rename (a results file put in place) waits
// until the threads have made their call (a minute at most), so that the program cannot end
// before it. With EXITING_LIBRARY_WHEN naming a file, the threads make their call once that file
// exists (looked for every 10 ms, for a minute at most) in place of a time. EXITING_LIBRARY_CALL
// "raise" raises the signal numbered EXITING_LIBRARY_STATUS on each thread (raise(3)), which then
// ends without ending the program; "abort" calls abort().
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

pthread_barrier_t together;
std::atomic<bool> called{false};
const char* call = "exit";
int status = 0;
long afterMilliseconds = 500;

void* endTheProgram(void* number) {
  if (const char* when = std::getenv("EXITING_LIBRARY_WHEN")) {
    for (int k = 0; k < 6000 && access(when, F_OK) != 0; ++k) {
      const timespec wait{0, 10 * 1000 * 1000};
      nanosleep(&wait, nullptr);
    }
  } else {
    const timespec wait{afterMilliseconds / 1000, (afterMilliseconds % 1000) * 1000000};
    nanosleep(&wait, nullptr);
  }
  pthread_barrier_wait(&together);
  const int given = status + static_cast<int>(reinterpret_cast<long>(number));
  called = true;
  if (std::strcmp(call, "raise") == 0) {
    std::raise(status);
    return nullptr;
  }
  if (std::strcmp(call, "abort") == 0) std::abort();
  if (std::strcmp(call, "quick_exit") == 0) std::quick_exit(given);
  if (std::strcmp(call, "_exit") == 0) _exit(given);
  if (std::strcmp(call, "_Exit") == 0) std::_Exit(given);
  std::exit(given);
}

__attribute__((constructor)) void startTheThreads() {
  if (const char* text = std::getenv("EXITING_LIBRARY_CALL")) call = text;
  if (const char* text = std::getenv("EXITING_LIBRARY_STATUS")) status = std::atoi(text);
  if (const char* text = std::getenv("EXITING_LIBRARY_AFTER")) afterMilliseconds = std::atol(text);
  long threads = 1;
  if (const char* text = std::getenv("EXITING_LIBRARY_THREADS")) threads = std::atol(text);
  if (threads < 1) return;
  pthread_barrier_init(&together, nullptr, static_cast<unsigned>(threads));
  for (long k = 0; k < threads; ++k) {
    pthread_t thread;
    pthread_create(&thread, nullptr, endTheProgram, reinterpret_cast<void*>(k));
    pthread_detach(thread);
  }
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  if (std::getenv("EXITING_LIBRARY_HOLDS_RENAME") != nullptr) {
    for (int k = 0; k < 60000 && !called; ++k) {
      const timespec wait{0, 1000 * 1000};
      nanosleep(&wait, nullptr);
    }
  }
  return reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"))(from, to);
}
