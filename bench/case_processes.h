// Each case of a benchmark program in a process of its own, for the programs whose cases build
// large models: a case's time then no longer depends on the heap the cases before it left (where
// its model's nodes lie, which blocks the allocator hands to its solvers). The program runs
// itself once to list its cases and once per case; the parent gathers the times for its tables.
#ifndef BENCH_CASE_PROCESSES_H
#define BENCH_CASE_PROCESSES_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ratio_reporter.h"

// The text in single quotes for the shell.
inline std::string bench_quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Call after the cases are registered and benchmark::Initialize has run; self and args are the
// program's path and its arguments as given (before Initialize). In a child (BENCH_CASE_RESULTS
// set) it runs the cases the arguments select into reporter, appends a line "name time" per
// case to that file and returns true: main returns at once. In the parent it runs every case
// the arguments select in a child of its own, puts their times into reporter and returns false.
inline bool bench_run_case_processes(const std::string& self, const std::vector<std::string>& args,
                                     RatioReporter& reporter) {
  if (const char* results = std::getenv("BENCH_CASE_RESULTS")) {
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::ofstream out(results, std::ios::app);
    for (const auto& t : reporter.times()) out << t.first << ' ' << t.second << '\n';
    return true;
  }
  char file[] = "/tmp/bench_case_results_XXXXXX";
  const int fd = mkstemp(file);
  if (fd < 0) {
    std::fprintf(stderr, "bench: no results file\n");
    std::exit(1);
  }
  close(fd);
  std::string command = "BENCH_CASE_RESULTS=" + bench_quoted(file) + " " + bench_quoted(self);
  for (const std::string& a : args) command += " " + bench_quoted(a);
  std::vector<std::string> names;
  if (FILE* list = popen((command + " --benchmark_list_tests=true").c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, list)) {
      std::string name = line;
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      if (!name.empty()) names.push_back(name);
    }
    pclose(list);
  }
  for (const std::string& name : names) {
    std::fflush(stdout);
    // The last filter given wins; the name holds no pattern characters but '/'.
    const int status = std::system((command + " --benchmark_filter=" + bench_quoted("^" + name + "$")).c_str());
    if (status != 0) std::fprintf(stderr, "bench: case %s failed\n", name.c_str());
  }
  std::ifstream in(file);
  std::string name;
  double time = 0.0;
  while (in >> name >> time) reporter.setTime(name, time);
  std::remove(file);
  return false;
}

#endif
