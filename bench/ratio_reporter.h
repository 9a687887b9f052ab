// Benchmark reporter that keeps every run's time by name and prints tables of time ratios
// of one routine against a reference routine.
#ifndef BENCH_RATIO_REPORTER_H
#define BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The benchmark name of one case: routine/column/n.
inline std::string ratio_case_name(const char* routine, const std::string& column, int n) {
  return std::string(routine) + "/" + column + "/" + std::to_string(n);
}

// Console output as usual, and the adjusted real time of every run kept by name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The adjusted real time of every run by name, and a time taken from elsewhere (a case run in
  // a process of its own).
  const std::map<std::string, double>& times() const { return times_; }
  void setTime(const std::string& name, double time) { times_[name] = time; }

  // One row per order n and one column per case kind: time(mine) / time(theirs), or "-"
  // where either run is missing.
  void PrintRatios(const char* mine, const char* theirs, const std::vector<std::string>& columns,
                   const std::vector<int>& orders) const {
    std::printf("\n%s / %s time ratio\n%6s", mine, theirs, "n");
    for (const std::string& column : columns) std::printf(" %10s", column.c_str());
    std::printf("\n");
    for (int n : orders) {
      std::printf("%6d", n);
      for (const std::string& column : columns) {
        const auto a = times_.find(ratio_case_name(mine, column, n));
        const auto b = times_.find(ratio_case_name(theirs, column, n));
        if (a == times_.end() || b == times_.end() || b->second <= 0.0) {
          std::printf(" %10s", "-");
        } else {
          std::printf(" %10.2f", a->second / b->second);
        }
      }
      std::printf("\n");
    }
  }

 protected:
  // Adjusted real time of every run, by benchmark name.
  std::map<std::string, double> times_;
};

#endif
