// Runs of the kuta program for the estimation benchmarks and the sweep's test: a command's
// standard output and exit status, the model evaluations an estimation printed, and the
// distance of its estimates from a reference.
#ifndef BENCH_KUTA_RUNS_H
#define BENCH_KUTA_RUNS_H

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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

// The largest relative distance of the estimates an estimation printed ("Parameters
// Estimatives: [ ... ]") from the reference; infinity when it printed none, another count, or
// an estimate that is no number.
inline double bench_estimate_distance(const std::string& out, const std::vector<double>& reference) {
  const std::string head = "Parameters Estimatives: [";
  const size_t at = out.find(head);
  if (at == std::string::npos) return INFINITY;
  std::istringstream s(out.substr(at + head.size(), out.find(']', at) - at - head.size()));
  std::vector<double> p;
  for (double v; s >> v;) p.push_back(v);
  if (p.size() != reference.size()) return INFINITY;
  double far = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const double d = std::fabs(p[i] - reference[i]) / std::fabs(reference[i]);
    far = std::isfinite(d) ? std::max(far, d) : INFINITY;
    if (!std::isfinite(far)) break;
  }
  return far;
}

#endif  // BENCH_KUTA_RUNS_H
