// glibc's allocator in one fixed state for every benchmark binary: the first call of every
// benchmark program's main, so that both sides of every ratio run with the same settings
// whatever ran before them in the process.
//
// Left to itself glibc serves a block above a threshold by mmap (128 KiB at start, raised each
// time such a block is freed) and gives free memory at the heap's top back to the system beyond
// another threshold. A work space allocated and freed on every call, as UMFPACK's numeric
// factorisation does, then costs fresh pages on every call or on none, depending on which
// blocks the cases before it freed: a case's time depended on its place in the run. Here
// blocks of up to 32 MiB (the largest mmap threshold glibc takes on 64 bit) come from the heap,
// freed memory stays in the process, and the heap grows in steps of 16 MiB. Programs that the
// benchmarks start (scipy scripts, the per-case children of bridge_bench) get the same settings
// through GLIBC_TUNABLES.
#ifndef BENCH_BENCH_ALLOCATOR_H
#define BENCH_BENCH_ALLOCATOR_H

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline void bench_fix_allocator() {
  const int mmapThreshold = 32 * 1024 * 1024;
  const int trimThreshold = 1 << 30;
  const int topPad = 16 * 1024 * 1024;
  const bool fixed = mallopt(M_MMAP_THRESHOLD, mmapThreshold) == 1 && mallopt(M_TRIM_THRESHOLD, trimThreshold) == 1 &&
                     mallopt(M_TOP_PAD, topPad) == 1;
  if (!fixed) std::fprintf(stderr, "bench: glibc refused the allocator settings\n");
  std::string tunables = "glibc.malloc.mmap_threshold=" + std::to_string(mmapThreshold) +
                         ":glibc.malloc.trim_threshold=" + std::to_string(trimThreshold) +
                         ":glibc.malloc.top_pad=" + std::to_string(topPad);
  if (const char* given = std::getenv("GLIBC_TUNABLES")) {
    if (std::string(given).find("glibc.malloc.mmap_threshold=") == std::string::npos)
      tunables = std::string(given) + ":" + tunables;
    else
      tunables = given;
  }
  setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
}

// The whole main of a benchmark program that reports as Google Benchmark does by default.
inline int bench_main(int argc, char** argv) {
  bench_fix_allocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#endif
