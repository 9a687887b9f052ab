// Tests of the pieces of the algebraic driver: the step-size table with its two fort.9 lines,
// the shrinking of a failed step, the secant predictor, and the typing, measure and end
// conditions of a written point.
#include "continuation/ae_continuation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "continuation/problems/test_support.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"

int user_rhs(int, double*, double*, int*, double*, int, double*, double*, double*) { return 0; }
int user_start_point(int, double, double*, double*) { return 0; }
// The user functions that these tests do not use, left empty.
#include "continuation/ae_problems/unused_user_functions.cpp"

namespace {

using continuation_test::contents;

// Records of a run with the unit files on scratch files.
class DriverPieces : public ::testing::Test {
protected:
  void SetUp() override {
    fort7_file = std::tmpfile();
    fort9_file = std::tmpfile();
    ic = int_constants{};
    rc = real_constants{};
    ic.NDIM = ic.NDIM_BASE = 2;
    ic.BR = 1;
    ic.NFREE = 1;
    ic.N_USER_PAR = 1;
    ic.ITNW = 8;
    ic.NMX = 100;
    rc.DSMAX = 10.0;
    rc.PAR_MIN = rc.NORM_MIN = -100;
    rc.PAR_MAX = rc.NORM_MAX = 100;
    for (int i = 0; i < PAR_SIZE; ++i) par_index[i] = i < NPARX ? i : 0;
  }
  void TearDown() override {
    std::fclose(fort7_file);
    std::fclose(fort9_file);
    fort7_file = fort9_file = nullptr;
  }

  int_constants ic;
  real_constants rc;
  int par_index[PAR_SIZE];
  double PAR[PAR_SIZE] = {};
};

struct StepCase {
  int itnw, it;
  double factor;
};

class StepSizeTable : public DriverPieces, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepSizeTable, FactorOfTheIterationCount) {
  const StepCase c = GetParam();
  ic.ITNW = c.itnw;
  ic.IT = c.it;
  for (double sign : {1.0, -1.0}) {
    double step = sign * 0.1;
    adapt_step_size(&ic, &rc, &step);
    EXPECT_DOUBLE_EQ(step, sign * 0.1 * c.factor) << "ITNW " << c.itnw << " IT " << c.it;
  }
}

INSTANTIATE_TEST_SUITE_P(
    IterationCounts, StepSizeTable,
    ::testing::Values(StepCase{8, 0, 2.0}, StepCase{8, 1, 2.0}, StepCase{8, 2, 1.5},
                      StepCase{8, 3, 1.1}, StepCase{8, 4, 1.1}, StepCase{8, 5, 1.0},
                      StepCase{8, 7, 1.0}, StepCase{8, 8, 0.5}, StepCase{3, 2, 1.5},
                      StepCase{3, 3, 0.5}, StepCase{5, 2, 1.5}, StepCase{5, 3, 1.0},
                      StepCase{5, 4, 1.0}, StepCase{5, 5, 0.5}, StepCase{2, 2, 1.5}));

TEST_F(DriverPieces, StepSizeLinesOnFort9AndTheCapAtDsmax) {
  ic.BR = -3;
  ic.PT = 41;
  ic.IT = 1;
  rc.DSMAX = 0.15;
  double step = -0.1;
  adapt_step_size(&ic, &rc, &step);
  EXPECT_DOUBLE_EQ(step, -0.15);  // doubled, then cut to DSMAX with its sign
  EXPECT_EQ(contents(fort9_file),
            "   3    41        Iterations       1\n"
            "   3    42        Stepsize       -1.500000E-01\n");
}

TEST_F(DriverPieces, FailedStepAlwaysShrinks) {
  // IT := ITNW; the table halves for ITNW of 3 and more and would grow below 3.
  for (int itnw : {1, 2, 3, 8}) {
    ic.ITNW = itnw;
    ic.IT = 0;
    double step = 0.4;
    shrink_step_size(&ic, &rc, &step);
    EXPECT_EQ(ic.IT, itnw);
    EXPECT_DOUBLE_EQ(step, 0.2) << "ITNW " << itnw;
  }
}

TEST_F(DriverPieces, SecantPredictor) {
  ic.IPS = -2;
  rc.DS_LAST = 0.5;
  double step = 0.25, par_cur = 2.0, par_old = 1.5, par_dir = 0;
  double u[2] = {1.0, 3.0}, u_old[2] = {0.5, 4.0}, u_dir[2];
  ae_predictor(&ic, &rc, &step, &par_cur, &par_old, &par_dir, u, u_old, u_dir);
  EXPECT_DOUBLE_EQ(par_dir, 1.0);
  EXPECT_DOUBLE_EQ(u_dir[0], 1.0);
  EXPECT_DOUBLE_EQ(u_dir[1], -2.0);
  EXPECT_DOUBLE_EQ(par_old, 2.0);
  EXPECT_DOUBLE_EQ(par_cur, 2.25);
  EXPECT_DOUBLE_EQ(u[0], 1.25);
  EXPECT_DOUBLE_EQ(u[1], 2.5);
  EXPECT_DOUBLE_EQ(u_old[0], 1.0);
  EXPECT_DOUBLE_EQ(rc.PREV_PAR, 2.0);  // the time of the previous point for IPS -2
}

TEST_F(DriverPieces, NormalizeVector) {
  int n = 2;
  double v[2] = {3, -4};
  normalize_vector(&n, v);
  EXPECT_DOUBLE_EQ(v[0], 0.6);
  EXPECT_DOUBLE_EQ(v[1], -0.8);
}

struct MeasureCase {
  int iplt;
  double measure;
};

class DiagramMeasure : public DriverPieces, public ::testing::WithParamInterface<MeasureCase> {};

TEST_P(DiagramMeasure, OfTheWrittenPoint) {
  ic.IPLT = GetParam().iplt;
  double u[2] = {3, -4}, par = 0.5;
  ae_output_point(&ic, &rc, PAR, par_index, &par, u);
  EXPECT_DOUBLE_EQ(rc.PLOT_VALUE, GetParam().measure);
}

INSTANTIATE_TEST_SUITE_P(Iplt, DiagramMeasure,
                         ::testing::Values(MeasureCase{0, 5}, MeasureCase{1, 3},
                                           MeasureCase{-2, -4}, MeasureCase{3, 3},
                                           MeasureCase{6, -4}, MeasureCase{7, 5},
                                           MeasureCase{-3, 5}));

TEST_F(DriverPieces, TypesLabelsAndEndConditionsOfWrittenPoints) {
  double u[2] = {0.1, 0.2}, par = 0.5;
  ic.NPR = 3;
  ic.NMX = 5;
  std::vector<int> types;
  for (int k = 0; k < 5; ++k) {
    ae_output_point(&ic, &rc, PAR, par_index, &par, u);
    types.push_back(ic.TY);
    if (ic.TY != 9) ic.TY = 0;
  }
  EXPECT_EQ(types, (std::vector<int>{0, 0, 4, 0, 9}));  // NPR, then NMX ends as EP
  EXPECT_EQ(ic.STOP, 1);
  EXPECT_EQ(ic.LAB, 2);

  // A failed step (STOP 1) is typed MX; a stop asked for at a user zero (STOP -1) EP; both
  // carry the tens digit of the restart special point.
  ic.PT = 0;
  ic.START_TY = 2;
  ic.STOP = 1;
  ae_output_point(&ic, &rc, PAR, par_index, &par, u);
  EXPECT_EQ(ic.TY, -29);
  ic.STOP = -1;
  ae_output_point(&ic, &rc, PAR, par_index, &par, u);
  EXPECT_EQ(ic.TY, 29);

  // A parameter or a measure beyond its bound ends the branch (the measure is |u| = 0.2236).
  ic.START_TY = 0;
  for (int bound = 0; bound < 4; ++bound) {
    ic.STOP = 0;
    ic.TY = 0;
    ic.PT = 0;
    rc.PAR_MIN = rc.NORM_MIN = -100;
    rc.PAR_MAX = rc.NORM_MAX = 100;
    if (bound == 0) rc.PAR_MAX = 0.4;
    if (bound == 1) rc.PAR_MIN = 0.6;
    if (bound == 2) rc.NORM_MAX = 0.2;
    if (bound == 3) rc.NORM_MIN = 0.3;
    ae_output_point(&ic, &rc, PAR, par_index, &par, u);
    EXPECT_EQ(ic.STOP, 1) << "bound " << bound;
    EXPECT_EQ(ic.TY, 9) << "bound " << bound;
  }
}

TEST_F(DriverPieces, StablePointsOfOdesAreWrittenWithANegativeNumber) {
  double u[2] = {0.1, 0.2}, par = 0.5;
  ic.IPS = 1;
  ic.ISW = 1;
  ic.N_STABLE = 2;
  ic.PT = 24;
  ae_output_point(&ic, &rc, PAR, par_index, &par, u);
  const std::string fort7 = contents(fort7_file);
  EXPECT_NE(fort7.find("   1   -25   0   0"), std::string::npos) << fort7;
}

}  // namespace
