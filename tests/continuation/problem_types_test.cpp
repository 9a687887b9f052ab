// Tests of the problem-type selection, the adjustment of the constants and the work arrays.
#include "continuation/problem_types.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "continuation/problem_entries.h"
#include "continuation/problems/unused_user_functions.h"
#include "continuation/restart_file.h"

namespace {

// One row of the selection: the constants it reads and the entries it must install.
struct selection_case {
  const char* name;
  int ips, isw, ty, irs, nfree;
  // 0 for algebraic rows and 1 for boundary-value rows, compared with table.kind.
  int kind;
  // Right-hand side entry, checked against ae_rhs or bvp_rhs depending on kind.
  rhs_entry rhs;
  bc_entry bc;          // boundary-value rows only
  ic_entry ic;          // boundary-value rows only
  // Set only in algebraic rows; the two fields below only in boundary-value rows.
  ae_start_entry ae_start;
  bvp_start_entry bvp_start;
  bvp_output_entry bvp_output;
};

// Builds an algebraic row: kind 0 and null boundary, integral, boundary-value start and output
// entries.
selection_case ae(const char* name, int ips, int isw, int ty, int irs, int nfree, rhs_entry rhs,
                  ae_start_entry start) {
  return {name, ips, isw, ty, irs, nfree, 0, rhs, nullptr, nullptr, start, nullptr, nullptr};
}

// Builds a boundary-value row with kind 1; the output entry defaults to bvp_parameter_output, and
// the homoclinic rows pass homoclinic_output instead.
selection_case bvp(const char* name, int ips, int isw, int ty, int irs, int nfree, rhs_entry rhs,
                   bc_entry bc, ic_entry ic, bvp_start_entry start,
                   bvp_output_entry output = bvp_parameter_output) {
  return {name, ips, isw, ty, irs, nfree, 1, rhs, bc, ic, nullptr, start, output};
}

// Copies the five inputs of the selection into value-initialised constants, so every other field
// is 0.
int_constants constants_of(const selection_case& c) {
  int_constants ic{};
  ic.IPS = c.ips;
  ic.ISW = c.isw;
  ic.TY = c.ty;
  ic.IRS = c.irs;
  ic.NFREE = c.nfree;
  return ic;
}

class Selection : public ::testing::TestWithParam<selection_case> {};

// Selection must return 0, set the kind and install the row's entries; the table starts
// value-initialised, so the other kind's right-hand side must still be null afterwards.
TEST_P(Selection, InstallsTheEntriesOfTheRow) {
  const selection_case& c = GetParam();
  problem_functions table{};
  ASSERT_EQ(select_problem_functions(constants_of(c), &table), 0);
  EXPECT_EQ(table.kind, c.kind);
  if (c.kind == 0) {
    EXPECT_EQ(table.ae_rhs, c.rhs);
    EXPECT_EQ(table.ae_start, c.ae_start);
    // Every algebraic row expects ae_parameter_output as its output entry.
    EXPECT_EQ(table.ae_output, &ae_parameter_output);
    EXPECT_EQ(table.bvp_rhs, nullptr);  // the other kind's fields stay as they were
  } else {
    EXPECT_EQ(table.bvp_rhs, c.rhs);
    EXPECT_EQ(table.bvp_bc, c.bc);
    EXPECT_EQ(table.bvp_ic, c.ic);
    EXPECT_EQ(table.bvp_start, c.bvp_start);
    EXPECT_EQ(table.bvp_output, c.bvp_output);
    EXPECT_EQ(table.ae_rhs, nullptr);
  }
}

// Every row of the selection, with the start variants of each (IRS 0 or not, TY ranges).
INSTANTIATE_TEST_SUITE_P(
    Algebraic, Selection,
    ::testing::Values(
        ae("Plain0User", 0, 1, 0, 0, 1, plain_rhs, ae_user_start),
        ae("Plain1Restart", 1, -1, 0, 3, 1, plain_rhs, ae_restart_start),
        ae("Plain1NegativeIrsRestarts", 1, 0, 0, -1, 1, plain_rhs, ae_restart_start),
        ae("Wave", 11, 1, 0, 0, 1, wave_rhs, ae_user_start),
        ae("Map", -1, 3, 0, 2, 1, map_rhs, ae_restart_start),
        ae("EulerAnyIsw", -2, 2, 0, 0, 1, euler_step_rhs, ae_user_start),
        ae("OptimisationFresh", 5, 1, 0, 0, 1, opt_rhs, opt_start),
        ae("OptimisationFromFoldTwoFree", 5, 1, 2, 4, 1, opt_rhs, ae_restart_start),
        ae("OptimisationFromFoldKkt", 5, 2, 12, 4, 2, opt_kkt_rhs, opt_kkt_start),
        ae("OptimisationNegativeCodeIsNoFold", 5, 2, -12, 4, 2, opt_rhs, ae_restart_start),
        ae("OptimisationRestartTwoFree", 5, 1, 4, 4, 2, opt_rhs, ae_restart_start),
        ae("OptimisationRestartKkt", 5, 1, 4, 4, 3, opt_kkt_rhs, ae_restart_start),
        ae("FoldFromBranchPoint", 0, 2, 1, 1, 1, fold_rhs, fold_start),
        ae("FoldFromFold", -1, -2, 2, 1, 1, fold_rhs, fold_start),
        ae("FoldRestart10", 1, 2, 10, 1, 2, fold_rhs, ae_restart_start),
        ae("FoldRestartMinus29", -1, 2, -29, 1, 2, fold_rhs, ae_restart_start),
        ae("Hopf", 1, 2, 3, 1, 1, hopf_rhs, hopf_start),
        ae("HopfRestart", 0, -2, -34, 1, 2, hopf_rhs, ae_restart_start),
        ae("WaveHopf", 11, 2, 3, 1, 1, wave_hopf_rhs, wave_hopf_start),
        ae("WaveHopfRestart", 11, 2, 39, 1, 2, wave_hopf_rhs, ae_restart_start),
        ae("MapHopf", -1, 2, 3, 1, 1, map_hopf_rhs, map_hopf_start),
        ae("MapHopfRestart", -1, 2, 30, 1, 2, map_hopf_rhs, ae_restart_start)),
    [](const ::testing::TestParamInfo<selection_case>& info) { return info.param.name; });

// Boundary-value rows, e.g. IPS 12 at TY 33 installs the plain restart start, and the parabolic
// types 14, 16 and 17 install no_integral_conditions; each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(
    BoundaryValue, Selection,
    ::testing::Values(
        bvp("PeriodicUser", 2, 1, 0, 0, 1, periodic_rhs, periodic_bc, periodic_ic,
            bvp_user_start),
        bvp("PeriodicRestart", 2, -1, 4, 2, 2, periodic_rhs, periodic_bc, periodic_ic,
            bvp_restart_start),
        bvp("PeriodicAtHopf", 2, 1, 3, 2, 1, periodic_rhs, periodic_bc, periodic_ic,
            periodic_hopf_start),
        bvp("PeriodicAtHopfOfHopfBranch", 2, 1, -31, 2, 2, periodic_rhs, periodic_bc,
            periodic_ic, periodic_hopf_start),
        bvp("PeriodicWave", 12, 1, 0, 0, 1, periodic_wave_rhs, periodic_bc, periodic_ic,
            bvp_user_start),
        bvp("PeriodicWaveAtHopf", 12, 1, 3, 1, 1, periodic_wave_rhs, periodic_bc, periodic_ic,
            periodic_wave_hopf_start),
        bvp("PeriodicWaveHopfBranchIsPlainRestart", 12, 1, 33, 1, 2, periodic_wave_rhs,
            periodic_bc, periodic_ic, bvp_restart_start),
        bvp("GeneralBvp", 4, 1, 0, 0, 1, plain_rhs, plain_bc, plain_ic, bvp_user_start),
        bvp("GeneralBvp7Restart", 7, -1, 9, 5, 1, plain_rhs, plain_bc, plain_ic,
            bvp_restart_start),
        bvp("Homoclinic", 9, 1, 0, 0, 1, homoclinic_rhs, homoclinic_bc, homoclinic_ic,
            homoclinic_start, homoclinic_output),
        bvp("HomoclinicRestart", 9, 0, 9, 1, 1, homoclinic_rhs, homoclinic_bc, homoclinic_ic,
            bvp_restart_start, homoclinic_output),
        bvp("ParabolicStep", 14, 2, 0, 0, 1, pde_step_rhs, periodic_bc, no_integral_conditions,
            bvp_user_start),
        bvp("ParabolicStepFixedEnds", 16, -2, 0, 1, 1, pde_step_rhs, plain_bc,
            no_integral_conditions, bvp_restart_start),
        bvp("ParabolicSteady", 17, 1, 0, 0, 1, pde_steady_rhs, plain_bc, no_integral_conditions,
            bvp_user_start),
        bvp("PeriodicOptimisation", 15, 1, 0, 1, 5, po_opt_rhs, po_opt_bc, po_opt_ic,
            po_opt_start),
        bvp("PeriodicOptimisationRestart", 15, -1, 0, 1, 6, po_opt_rhs, po_opt_bc, po_opt_ic,
            bvp_restart_start),
        bvp("PeriodicFold", 2, 2, 5, 1, 2, po_fold_rhs, po_fold_bc, po_fold_ic, po_fold_start),
        bvp("PeriodicFoldFromBranchPoint", 2, -2, 6, 1, 2, po_fold_rhs, po_fold_bc, po_fold_ic,
            po_fold_start),
        bvp("PeriodicFoldRestart", 2, 2, 69, 1, 4, po_fold_rhs, po_fold_bc, po_fold_ic,
            bvp_restart_start),
        bvp("PeriodDoubling", 2, 2, 7, 1, 2, po_pd_rhs, po_pd_bc, po_pd_ic, po_pd_start),
        bvp("PeriodDoublingRestart", 2, 2, -70, 1, 3, po_pd_rhs, po_pd_bc, po_pd_ic,
            bvp_restart_start),
        bvp("Torus", 2, 2, 8, 1, 2, po_torus_rhs, po_torus_bc, po_torus_ic, po_torus_start),
        bvp("TorusRestart", 2, 2, 89, 1, 4, po_torus_rhs, po_torus_bc, po_torus_ic,
            bvp_restart_start),
        bvp("BvpFold", 4, 2, 5, 1, 1, bvp_fold_rhs, bvp_fold_bc, bvp_fold_ic, bvp_fold_start),
        bvp("BvpFoldRestart", 4, -2, 50, 1, 2, bvp_fold_rhs, bvp_fold_bc, bvp_fold_ic,
            bvp_restart_start)),
    [](const ::testing::TestParamInfo<selection_case>& info) { return info.param.name; });

// Combinations that no row takes: "Initialization Error" on standard output and, with the
// values that no row takes, on standard error; exit code 1.
struct refused_case {
  // A combination of IPS, ISW and the restart point type that select_problem_functions must
  // refuse.
  const char* name;
  int ips, isw, ty;
};

class Refused : public ::testing::TestWithParam<refused_case> {};

TEST_P(Refused, EndsWithInitializationError) {
  const refused_case& c = GetParam();
  int_constants ic{};
  // IRS 1 and NFREE 1 are fixed, so only IPS, ISW and TY vary between rows.
  ic.IPS = c.ips, ic.ISW = c.isw, ic.TY = c.ty, ic.IRS = 1, ic.NFREE = 1;
  problem_functions table{};
  // The child's standard output is redirected onto standard error before the call, so the output
  // matcher sees both streams; the regex is anchored, so the whole output must be a blank line,
  // the Initialization Error line, then one error line naming fort.2 with any line number and the
  // three refused values.
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the message goes to standard output
        select_problem_functions(ic, &table);
      },
      ::testing::ExitedWithCode(1),
      "^\nInitialization Error\nError:  fort.2 line [0-9]+: Initialization Error: no problem "
      "type takes IPS=" + std::to_string(c.ips) + " with ISW=" + std::to_string(c.isw) +
          " at a restart point of type " + std::to_string(c.ty) + "\n$");
}

// Refused rows: IPS values 3, 6, 8, 10, 13, 18 and -3 with ISW 1, and ISW of absolute value 2 or 3
// at point types that no row takes.
INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(refused_case{"GeneralBvp7Isw2", 7, 2, 5},
                      refused_case{"Homoclinic9Isw2", 9, 2, 5},
                      refused_case{"Homoclinic9Isw3", 9, 3, 0},
                      refused_case{"PeriodicWave12Isw2", 12, -2, 3},
                      refused_case{"Optimisation15Isw2", 15, 2, 0},
                      refused_case{"Optimisation15Isw0", 15, 0, 0},
                      refused_case{"PlainIsw2AtEndPoint", 1, 2, 9},
                      refused_case{"PlainIsw2At40", 0, 2, 41},
                      refused_case{"MapIsw2AtTorus", -1, 2, 8},
                      refused_case{"PeriodicIsw2AtHopf", 2, 2, 3},
                      refused_case{"PeriodicIsw2At90", 2, 2, 90},
                      refused_case{"GeneralBvpIsw2AtPeriodDoubling", 4, 2, 7},
                      refused_case{"Ips3", 3, 1, 0}, refused_case{"Ips6", 6, 1, 0},
                      refused_case{"Ips8", 8, 1, 0}, refused_case{"Ips10", 10, 1, 0},
                      refused_case{"Ips13", 13, 1, 0}, refused_case{"Ips18", 18, 1, 0},
                      refused_case{"IpsMinus3", -3, 1, 0}),
    [](const ::testing::TestParamInfo<refused_case>& info) { return info.param.name; });

// Adjustment of the constants for the chosen problem type.
class Adjustment : public ::testing::Test {
protected:
  // Resets a three-component system with one free and one user parameter, 50 steps and step
  // bounds; tests call SetUp again to start a new case inside the same test.
  void SetUp() override {
    for (int i = 0; i < NPARX; ++i) {
      par_index[i] = i;
      // The upper half of par_index receives the user list and starts at zero, as does PAR.
      par_index[NPARX + i] = 0;
      PAR[i] = PAR[NPARX + i] = 0.0;
    }
    ic.NDIM = ic.NDIM_BASE = 3;
    ic.ISW = 1;
    ic.NFREE = 1;
    ic.N_USER_PAR = 1;
    ic.NMX = 50;
    ic.ISP = ic.ILP = 1;
    rc.DS = 0.01;
    rc.DSMIN = 0.001;
    rc.DSMAX = 0.5;
  }
  // Sets the user-parameter count and writes each entry into both the active list and the user
  // list.
  void user_list(const std::vector<int>& list) {
    ic.N_USER_PAR = static_cast<int>(list.size());
    for (size_t k = 0; k < list.size(); ++k) par_index[k] = par_index[NPARX + k] = list[k];
  }
  // Runs adjust_constants and returns what it wrote on standard output.
  std::string adjust() {
    // Gtest's internal capture collects everything printed until GetCapturedStdout.
    testing::internal::CaptureStdout();
    adjust_constants(&ic, &rc, par_index, PAR);
    return testing::internal::GetCapturedStdout();
  }
  // The first n entries of the active list.
  std::vector<int> active(int n) const { return std::vector<int>(par_index, par_index + n); }

  int_constants ic{};
  real_constants rc{};
  int par_index[PAR_SIZE];
  double PAR[PAR_SIZE];
};

// ISW 0 becomes 1, DS 0 becomes 0.1 and DSMIN 0 becomes 1e-5; then DS and DSMAX are multiplied and
// DSMIN divided by 1.0000001, e.g. DSMAX 0.5 becomes 0.50000005.
TEST_F(Adjustment, StepSizeDefaultsAndTheFinalScaling) {
  ic.ISW = 0;
  rc.DS = 0.0;
  rc.DSMIN = 0.0;
  adjust();
  EXPECT_EQ(ic.ISW, 1);
  EXPECT_DOUBLE_EQ(rc.DS, 0.1 * 1.0000001);
  EXPECT_DOUBLE_EQ(rc.DSMIN, 1e-5 / 1.0000001);
  EXPECT_DOUBLE_EQ(rc.DSMAX, 0.5 * 1.0000001);
}

// -0.01 becomes -0.010000001: the scaling keeps the sign.
TEST_F(Adjustment, NegativeStepKeepsItsSign) {
  rc.DS = -0.01;
  adjust();
  EXPECT_DOUBLE_EQ(rc.DS, -0.01 * 1.0000001);
}

// IPS 11 becomes 1 and IPS 12 becomes 2, and both double NDIM and NDIM_BASE from 3 to 6; for IPS
// 12, NBC 6, NINT 1, NFREE 2 and the active list 0, 10 are also expected.
TEST_F(Adjustment, WaveTypesBecomeTheirBaseTypesOnTheDoubledSystem) {
  ic.IPS = 11;
  adjust();
  EXPECT_EQ(ic.IPS, 1);
  EXPECT_EQ(ic.NDIM, 6);
  EXPECT_EQ(ic.NDIM_BASE, 6);
  // Restores the fixture before the second case.
  SetUp();
  ic.IPS = 12;
  adjust();
  EXPECT_EQ(ic.IPS, 2);
  EXPECT_EQ(ic.NDIM, 6);
  EXPECT_EQ(ic.NDIM_BASE, 6);
  EXPECT_EQ(ic.NBC, 6);
  EXPECT_EQ(ic.NINT, 1);
  EXPECT_EQ(ic.NFREE, 2);
  EXPECT_EQ(active(2), (std::vector<int>{0, 10}));
}

using AdjustmentDeathTest = Adjustment;

// Each diffusion type accepts a base dimension of 22 and ends with exit code 1 at 23; the regex
// escapes the parentheses of the message.
TEST_F(AdjustmentDeathTest, DiffusionTypesTakeAtMost22Components) {
  for (int ips : {11, 12, 14, 16, 17}) {
    SetUp();
    ic.IPS = ips;
    ic.NDIM = ic.NDIM_BASE = 22;
    adjust();  // 22 coefficients fit: PAR[14..35]
    SetUp();
    ic.IPS = ips;
    ic.NDIM = ic.NDIM_BASE = 23;
    EXPECT_EXIT(adjust(), ::testing::ExitedWithCode(1),
                "Error:  IPS=" + std::to_string(ips) +
                    " allows at most 22 components \\(diffusion coefficients PAR\\(14\\) to "
                    "PAR\\(35\\)\\); the base dimension is 23");
  }
  // Other types have no diffusion coefficients.
  SetUp();
  ic.IPS = 1;
  ic.NDIM = ic.NDIM_BASE = 40;
  adjust();
  EXPECT_EQ(ic.NDIM, 40);
}

// A periodic run from a Hopf point with one user parameter gets ISW 1, NBC 3, NINT 1, NFREE 2, and
// 10 appended after the user's parameter 4.
TEST_F(Adjustment, PeriodicOrbitAtHopfCompletesASingleUserParameterByThePeriod) {
  ic.IPS = 2, ic.ISW = -1, ic.TY = 3, ic.IRS = 4;
  user_list({4});
  adjust();
  EXPECT_EQ(ic.ISW, 1);
  EXPECT_EQ(ic.NBC, 3);
  EXPECT_EQ(ic.NINT, 1);
  EXPECT_EQ(ic.NFREE, 2);
  EXPECT_EQ(active(2), (std::vector<int>{4, 10}));
}

// Implicit Euler reduces NFREE from 4 to 1, sets ISP and ILP to 0 and makes 13 the only active
// parameter.
TEST_F(Adjustment, ImplicitEulerRunsInTime) {
  ic.IPS = -2;
  ic.NFREE = 4;
  adjust();
  EXPECT_EQ(ic.NFREE, 1);
  EXPECT_EQ(ic.ISP, 0);
  EXPECT_EQ(ic.ILP, 0);
  EXPECT_EQ(par_index[0], 13);
}

// NBC 3, NINT 1 and NDIM 2 give NFREE 3, which fits NBC + NINT - NDIM + 1.
TEST_F(Adjustment, GeneralBoundaryValueProblemCountsItsFreeParameters) {
  ic.IPS = 7, ic.NDIM = 2, ic.NBC = 3, ic.NINT = 1;
  adjust();
  EXPECT_EQ(ic.NFREE, 3);
}

// Both parabolic types double NDIM to 6 with NBC 6 and one free parameter; IPS 16 expects
// parameter 13, NINT 0 and ISP 0, IPS 17 expects parameter 0 and ISP 1.
TEST_F(Adjustment, ParabolicTypesDoubleTheSystem) {
  ic.IPS = 16;
  adjust();
  EXPECT_EQ(ic.NDIM, 6);
  EXPECT_EQ(ic.NBC, 6);
  EXPECT_EQ(ic.NINT, 0);
  EXPECT_EQ(ic.NFREE, 1);
  EXPECT_EQ(par_index[0], 13);
  EXPECT_EQ(ic.ISP, 0);
  SetUp();
  ic.IPS = 17;
  adjust();
  EXPECT_EQ(ic.NDIM, 6);
  EXPECT_EQ(ic.NBC, 6);
  EXPECT_EQ(ic.NFREE, 1);
  EXPECT_EQ(par_index[0], 0);
  EXPECT_EQ(ic.ISP, 1);
}

// The entry -23 is dropped from the user list, which is packed to 1, 4 with a count of 2; the
// active list becomes 1, 4, 9, 12, 13, 3 with NDIM 6, NBC 6, NINT 4 and NFREE 5.
TEST_F(Adjustment, PeriodicOptimisationPacksTheUserList) {
  ic.IPS = 15;
  user_list({1, -23, 4});
  adjust();
  EXPECT_EQ(ic.NDIM, 6);
  EXPECT_EQ(ic.NBC, 6);
  EXPECT_EQ(ic.NINT, 4);
  EXPECT_EQ(ic.NFREE, 5);
  EXPECT_EQ(active(6), (std::vector<int>{1, 4, 9, 12, 13, 3}));
  EXPECT_EQ(ic.N_USER_PAR, 2);
  EXPECT_EQ(par_index[NPARX], 1);
  EXPECT_EQ(par_index[NPARX + 1], 4);
}

using AdjustmentDeathTest = Adjustment;

// Three positive user parameters (1, 4, 7) but only one entry in -31..-21, where two are required,
// so the run exits with code 1.
TEST_F(AdjustmentDeathTest, PeriodicOptimisationNeedsAMultiplierMarkPerLaterParameter) {
  ic.IPS = 15;
  user_list({1, 4, 7, -23});
  EXPECT_EXIT(adjust(), ::testing::ExitedWithCode(1),
              "Error:  IPS=15 with 3 user parameters needs at least 2 entries between -31 and "
              "-21 in the user list, found 1");
}

// A fresh optimisation run (IRS 0) gets NFREE 2, NDIM 4 and parameter 9 first; a restart at TY 4
// with NFREE 3 keeps NFREE and gets NDIM 9.
TEST_F(Adjustment, OptimisationAddsTheObjective) {
  ic.IPS = 5, ic.IRS = 0;
  adjust();
  EXPECT_EQ(ic.NFREE, 2);
  EXPECT_EQ(ic.NDIM, 4);
  EXPECT_EQ(par_index[0], 9);
  SetUp();
  ic.IPS = 5, ic.IRS = 2, ic.TY = 4, ic.NFREE = 3;
  adjust();
  EXPECT_EQ(ic.NFREE, 3);
  EXPECT_EQ(ic.NDIM, 9);
}

// Continuation of special points (IRS > 0, abs(ISW) 2): dimensions, free parameters and the
// generation runs that compute the starting data.
struct special_case {
  const char* name;
  int ips, ty, n_user_par;
  // Expected values after adjustment; generation marks a run that prints the starting-data banner.
  int ndim, nbc, nint, nfree, isw, nmx;
  std::vector<int> active;
  bool generation;
};

// Adds the row parameter to the Adjustment fixture, so every row starts from its SetUp.
class SpecialPoint : public Adjustment, public ::testing::WithParamInterface<special_case> {};

TEST_P(SpecialPoint, ExtendsTheSystem) {
  const special_case& c = GetParam();
  // Each row starts from NDIM 2, NBC 2, NINT 1, IRS 1 and ISW 2, with one user parameter or the
  // user list 0, 10.
  ic.IPS = c.ips, ic.TY = c.ty, ic.IRS = 1, ic.ISW = 2, ic.NDIM = 2, ic.NBC = 2, ic.NINT = 1;
  if (c.n_user_par == 2) user_list({0, 10});
  const std::string out = adjust();
  EXPECT_EQ(ic.NDIM, c.ndim);
  EXPECT_EQ(ic.NBC, c.nbc);
  EXPECT_EQ(ic.NINT, c.nint);
  EXPECT_EQ(ic.NFREE, c.nfree);
  EXPECT_EQ(ic.ISW, c.isw);
  EXPECT_EQ(ic.NMX, c.nmx);
  EXPECT_EQ(active(static_cast<int>(c.active.size())), c.active);
  // A generation row must print exactly the banner, set ISW to -2, NMX to 5 and ISP to 0; every
  // other row prints nothing and keeps ISW 2 and NMX 50.
  EXPECT_EQ(out, c.generation ? "\nGenerating starting data :\n Restart at EP label below :\n"
                              : "");
  EXPECT_EQ(ic.ISP, c.generation ? 0 : 1);
}

// E.g. a fold on IPS 1 takes NDIM 2 to 5 and a Hopf point to 8, a torus generation to 6; TY 9 on
// IPS 2 changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, SpecialPoint,
    ::testing::Values(
        special_case{"Fold", 1, 2, 1, 5, 2, 1, 2, 2, 50, {0, 1}, false},
        special_case{"FoldBranchRestart", -1, -21, 1, 5, 2, 1, 2, 2, 50, {0, 1}, false},
        special_case{"Hopf", 0, 3, 1, 8, 2, 1, 2, 2, 50, {0, 1}, false},
        special_case{"PeriodicFoldGeneration", 2, 5, 1, 4, 4, 3, 4, -2, 5, {0, 1, 12, 11}, true},
        special_case{"PeriodicFoldGenerationPeriodSecond", 2, 6, 2, 4, 4, 3, 4, -2, 5,
                     {0, 12, 10, 11}, true},
        special_case{"PeriodicFoldRestart", 2, 55, 2, 4, 4, 3, 4, 2, 50, {0, 10, 10, 11}, false},
        special_case{"PeriodDoublingGeneration", 2, 7, 1, 4, 4, 2, 3, -2, 5, {0, 1, 12}, true},
        special_case{"PeriodDoublingGenerationPeriodSecond", 2, 7, 2, 4, 4, 2, 3, -2, 5,
                     {0, 10, 12}, true},
        special_case{"PeriodDoublingRestart", 2, 74, 1, 4, 4, 2, 3, 2, 50, {0, 1, 2}, false},
        special_case{"TorusGeneration", 2, 8, 1, 6, 6, 3, 4, -2, 5, {0, 10, 11, 12}, true},
        special_case{"TorusRestart", 2, -84, 1, 6, 6, 3, 4, 2, 50, {0, 1, 10, 11}, false},
        special_case{"BvpFoldGeneration", 4, 5, 1, 4, 4, 3, 4, -2, 5, {0, 1, 12, 10}, true},
        special_case{"BvpFoldRestart", 4, 52, 1, 4, 4, 3, 4, 2, 50, {0, 1, 12, 10}, false},
        special_case{"OtherTypeNoChange", 2, 9, 1, 2, 2, 1, 1, 2, 50, {0, 1}, false}),
    [](const ::testing::TestParamInfo<special_case>& info) { return info.param.name; });

// With 40 boundary conditions NFREE exceeds NPARX, yet no par_index entry from NPARX on may become
// nonzero.
TEST_F(Adjustment, BvpFoldWithManyConditionsWritesNoEntryBeyondTheActiveList) {
  ic.IPS = 4, ic.TY = 5, ic.IRS = 1, ic.ISW = 2, ic.NDIM = 2, ic.NBC = 40, ic.NINT = 1;
  adjust();
  EXPECT_GT(ic.NFREE, NPARX);  // check_npar ends such a run
  for (int i = NPARX; i < PAR_SIZE; ++i) EXPECT_EQ(par_index[i], 0) << i;
}

// Writes the last valid index of each array after each sizing: NDIM^2 = 9 and NDIM * NPARX entries
// for NDIM 3, index 1 of rotation_counts for NBC 2, then index 24 = 5 * 5 - 1 and index 4 after
// resizing to NDIM 5; there are no expectations.
TEST(WorkArrays, AreSizedByTheAdjustedDimension) {
  int_constants ic{};
  ic.NDIM = 3;
  ic.NBC = 2;
  alloc_work_arrays(ic);
  for (int i = 0; i < 9; ++i) work_jac_u[i] = 1.0;
  for (int i = 0; i < 3 * NPARX; ++i) work_jac_par[i] = 1.0;
  work_u_minus[2] = work_u_plus[2] = work_f_minus[2] = work_f_plus[2] = 1.0;
  rotation_counts[1] = 1;
  ic.NDIM = 5;
  ic.NBC = 0;
  alloc_work_arrays(ic);  // frees the first set
  work_jac_u[24] = 0.0;
  work_f_plus[4] = 0.0;
}

}  // namespace
