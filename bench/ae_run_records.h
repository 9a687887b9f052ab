// The run records of the algebraic driver and a guard that silences standard output, shared by
// the continuation benchmarks.
#ifndef BENCH_AE_RUN_RECORDS_H
#define BENCH_AE_RUN_RECORDS_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "continuation/constants.h"

// The records of one run of points points, as the constants file and the problem-type
// adjustment leave them, with the given step sizes.
struct AeRunRecords {
  int_constants ic{};
  real_constants rc{};
  double PAR[2 * NPARX] = {};
  int par_index[2 * NPARX];
  std::vector<double> par_weight = std::vector<double>(NPARX, 1.0);
  std::vector<double> u_weight;

  AeRunRecords(int n, int points, double ds, double dsmin, double dsmax)
      : u_weight(8 * static_cast<size_t>(n), 1.0) {
    ic.NDIM = ic.NDIM_BASE = n;
    ic.ISW = 1;
    ic.NMX = points;
    ic.ITMX = 8;
    ic.ITNW = 8;
    ic.NWTN = 3;
    ic.JAC = 1;
    ic.DS_ADAPT = 1;
    ic.NBC_DIM = ic.NINT_DIM = 1;
    ic.UZR_INDEX = 1;
    ic.NFREE = 1;
    ic.BR = 1;
    ic.SWITCH_SIDE = 1;
    ic.N_USER_PAR = 1;
    ic.N_NODES = 1;
    rc.DS = rc.DS_LAST = ds;
    rc.DSMIN = dsmin;
    rc.DSMAX = dsmax;
    rc.PAR_MIN = rc.NORM_MIN = -1e9;
    rc.PAR_MAX = rc.NORM_MAX = 1e9;
    rc.EPSL = rc.EPSU = 1e-7;
    rc.EPSS = 1e-5;
    for (int i = 0; i < NPARX; ++i) par_index[i] = i, par_index[NPARX + i] = 0;
  }
};

// Standard output goes to /dev/null while a run writes its labelled points there.
class QuietStdout {
public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

private:
  int saved_;
};

#endif
