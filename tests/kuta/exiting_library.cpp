// A library, preloaded into a program, that ends the program from threads of its own while the
// program runs, as a library may (a Fortran STOP in a model): EXITING_LIBRARY_CALL names the
// call ("exit", "quick_exit", "_exit" or "_Exit"), EXITING_LIBRARY_STATUS its status (default
// 0), EXITING_LIBRARY_AFTER the milliseconds after the library is loaded when the threads make
// it (default 500), and EXITING_LIBRARY_THREADS how many threads make it at once (default 1),
// each with the status plus its number (0, 1, ...) after they have met at a barrier.
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

pthread_barrier_t together;
const char* call = "exit";
int status = 0;
long afterMilliseconds = 500;

void* endTheProgram(void* number) {
  const timespec wait{afterMilliseconds / 1000, (afterMilliseconds % 1000) * 1000000};
  nanosleep(&wait, nullptr);
  pthread_barrier_wait(&together);
  const int given = status + static_cast<int>(reinterpret_cast<long>(number));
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
