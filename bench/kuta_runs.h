// Runs of the kuta program for the estimation benchmarks: a command's standard output and exit
// status, and the model evaluations an estimation printed.
#ifndef BENCH_KUTA_RUNS_H
#define BENCH_KUTA_RUNS_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The standard output of a shell command; *status is its exit status, -1 when it did not run
// or ended on a signal. "" when it could not be started.
inline std::string bench_run_command(const std::string& command, int* status) {
  *status = -1;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::string();
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int raw = pclose(pipe);
  *status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// The objective and objective Jacobian evaluations that kuta's --verbosity 2 lists at the end
// of an estimation, -1 when it lists none.
inline int bench_counted_evaluations(const std::string& out) {
  int total = 0;
  for (const std::string head : {"\nObjective function:", "\nObjective function Jacobian:"}) {
    const size_t at = out.find(head);
    if (at == std::string::npos) return -1;
    total += std::atoi(out.c_str() + at + head.size());
  }
  return total;
}

#endif  // BENCH_KUTA_RUNS_H
