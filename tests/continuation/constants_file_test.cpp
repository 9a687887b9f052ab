// Tests of the reader of the constants file fort.2 and of the free-parameter check.
#include "continuation/constants_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "continuation/problems/test_support.h"
#include "continuation/unit_files.h"

using continuation_test::data_path;
using continuation_test::read_file;
using continuation_test::text_file;
using continuation_test::with_crlf;

namespace {

// Lines 3 to 7 of a set.
const char* const kTail =
    "20 4 3 1 1 0 0 0\n100 -1 2 0 5\n5 1 2 8 5 3 0\n1e-6 1e-6 1e-4\n"
    "0.01 1e-4 0.5 1\n";

class ReadConstants : public ::testing::Test {
 protected:
  void TearDown() override {
    if (fort2_file) std::fclose(fort2_file);
    fort2_file = nullptr;
    release_constant_arrays(&u_weight, &uzr_par, &uzr_value);
  }
  void load(const std::string& text) {
    if (fort2_file) std::fclose(fort2_file);
    fort2_file = text_file(text);
    fort2_line = 1;
  }
  // Reads one set; returns the end-of-input flag and keeps standard output in printed.
  int read() {
    int end_of_input = -1;
    testing::internal::CaptureStdout();
    read_constants(&ic, &rc, PAR, par_index, par_weight, &u_weight, &uzr_par, &uzr_value,
                   &end_of_input);
    printed = testing::internal::GetCapturedStdout();
    return end_of_input;
  }
  std::vector<int> indices(int first, int count) const {
    return std::vector<int>(par_index + first, par_index + first + count);
  }

  int_constants ic{};
  real_constants rc{};
  double PAR[PAR_SIZE];
  int par_index[PAR_SIZE];
  double par_weight[NPARX];
  double* u_weight = nullptr;
  int* uzr_par = nullptr;
  double* uzr_value = nullptr;
  std::string printed;
};

void expect_full_set(const int_constants& ic, const real_constants& rc) {
  EXPECT_EQ(ic.NDIM, 2);
  EXPECT_EQ(ic.IPS, 1);
  EXPECT_EQ(ic.IRS, 0);
  EXPECT_EQ(ic.ILP, 1);
  EXPECT_EQ(ic.NTST, 20);
  EXPECT_EQ(ic.NCOL, 4);
  EXPECT_EQ(ic.IAD, 3);
  EXPECT_EQ(ic.ISP, 1);
  EXPECT_EQ(ic.ISW, 1);
  EXPECT_EQ(ic.IPLT, 0);
  EXPECT_EQ(ic.NBC, 0);
  EXPECT_EQ(ic.NINT, 0);
  EXPECT_EQ(ic.NMX, 100);
  EXPECT_EQ(ic.NPR, 5);
  EXPECT_EQ(ic.MXBF, -1);
  EXPECT_EQ(ic.IID, 2);
  EXPECT_EQ(ic.ITMX, 8);
  EXPECT_EQ(ic.ITNW, 5);
  EXPECT_EQ(ic.NWTN, 3);
  EXPECT_EQ(ic.JAC, 0);
  EXPECT_EQ(ic.DS_ADAPT, 1);
  EXPECT_EQ(ic.NUZR, 2);
  EXPECT_EQ(ic.N_USER_PAR, 3);
  // Run state of a fresh set.
  EXPECT_EQ(ic.NDIM_BASE, 2);
  EXPECT_EQ(ic.NBC_DIM, 1);
  EXPECT_EQ(ic.NINT_DIM, 1);
  EXPECT_EQ(ic.UZR_INDEX, 1);
  EXPECT_EQ(ic.TY, 0);
  EXPECT_EQ(ic.START_TY, 0);
  EXPECT_EQ(ic.NFREE, 1);
  EXPECT_EQ(ic.BR, 1);
  EXPECT_EQ(ic.IT, 0);
  EXPECT_EQ(ic.PT, 0);
  EXPECT_EQ(ic.N_STABLE, 0);
  EXPECT_EQ(ic.STOP, 0);
  EXPECT_EQ(ic.N_BRANCH_PTS, 0);
  EXPECT_EQ(ic.SWITCH_SIDE, 1);
  EXPECT_EQ(ic.LAB, 0);
  EXPECT_EQ(rc.DS, -0.01);
  EXPECT_EQ(rc.DSMIN, 1e-4);
  EXPECT_EQ(rc.DSMAX, 0.5);
  EXPECT_EQ(rc.DS_LAST, -0.01);
  EXPECT_EQ(rc.PAR_MIN, -1.0);
  EXPECT_EQ(rc.PAR_MAX, 2.0);
  EXPECT_EQ(rc.NORM_MIN, 0.0);
  EXPECT_EQ(rc.NORM_MAX, 50.0);
  EXPECT_EQ(rc.EPSL, 1e-6);
  EXPECT_EQ(rc.EPSU, 1e-5);
  EXPECT_EQ(rc.EPSS, 1e-4);
  EXPECT_EQ(rc.PLOT_VALUE, 0.0);
  EXPECT_EQ(rc.DET, 0.0);
  EXPECT_EQ(rc.PREV_PAR, 0.0);
  EXPECT_EQ(rc.FOLD_FN, 0.0);
  EXPECT_EQ(rc.HOPF_FN, 0.0);
  EXPECT_EQ(rc.BP_FN, 0.0);
  EXPECT_EQ(rc.SPB_FN, 0.0);
}

// The full set is read alike with LF and with CRLF line ends.
class FullSet : public ReadConstants, public ::testing::WithParamInterface<bool> {};

TEST_P(FullSet, FillsEveryRecordAndSkipsTheRestOfEachLine) {
  const std::string text = read_file(data_path("fort2/full_set.2"));
  load(GetParam() ? with_crlf(text) : text);
  // Run state from an earlier set, and the node fields that only main writes.
  ic.NFREE = 7, ic.BR = 3, ic.LAB = 9, ic.TY = 4, ic.NODE = 0, ic.N_NODES = 5, ic.PARALLEL = 1;
  rc.FOLD_FN = 1.0;
  ASSERT_EQ(read(), 0);
  expect_full_set(ic, rc);
  EXPECT_EQ(ic.N_NODES, 5);
  EXPECT_EQ(ic.PARALLEL, 1);
  EXPECT_EQ(printed,
            "Warning : EPSL less then 0.0, will use absolute value instead.\n"
            "Warning : EPSU less then 0.0, will use absolute value instead.\n"
            "Warning : DSMIN less then 0.0, will use absolute value instead.\n");
  EXPECT_EQ(indices(0, 5), (std::vector<int>{4, 7, 2, 3, 4}));
  EXPECT_EQ(par_index[35], 35);
  EXPECT_EQ(indices(NPARX, 4), (std::vector<int>{4, 7, 2, 0}));
  for (int i = 0; i < PAR_SIZE; ++i) EXPECT_EQ(PAR[i], 0.0);
  for (int i = 0; i < NPARX; ++i) EXPECT_EQ(par_weight[i], i == 3 ? 2.5 : 1.0) << i;
  ASSERT_NE(u_weight, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(u_weight[i], i == 0 ? 0.5 : i == 15 ? 4.0 : 1.0) << i;
  ASSERT_NE(uzr_par, nullptr);
  EXPECT_EQ(uzr_par[0], 3);
  EXPECT_EQ(uzr_par[1], -3);
  EXPECT_EQ(uzr_value[0], 1.5);
  EXPECT_EQ(uzr_value[1], 2.0);
  EXPECT_EQ(read(), 1);  // the file ends
}

INSTANTIATE_TEST_SUITE_P(LineEnds, FullSet, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Crlf" : "Lf";
                         });

TEST_F(ReadConstants, SetsFollowEachOtherAndASetCutShortIsRefused) {
  load(read_file(data_path("fort2/three_sets.2")));
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(ic.NDIM, 1);
  EXPECT_EQ(ic.N_USER_PAR, 1);  // 0 in the file: the list holds parameter 0
  EXPECT_EQ(par_index[NPARX], 0);
  EXPECT_EQ(indices(0, 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(ic.NBC_DIM, 2);
  EXPECT_EQ(uzr_par, nullptr);
  EXPECT_EQ(uzr_value, nullptr);
  ic.NFREE = 4, ic.BR = 2, ic.LAB = 6;
  PAR[3] = 1.0;

  ASSERT_EQ(read(), 0);
  EXPECT_EQ(ic.NDIM, 3);
  EXPECT_EQ(ic.IPS, 2);
  EXPECT_EQ(ic.IRS, 5);
  EXPECT_EQ(ic.N_USER_PAR, 2);
  EXPECT_EQ(indices(0, 3), (std::vector<int>{0, 5, 2}));  // the list continues on a line
  EXPECT_EQ(ic.NCOL, 3);
  EXPECT_EQ(ic.ISW, -1);
  EXPECT_EQ(ic.IPLT, -2);
  EXPECT_EQ(ic.NINT_DIM, 1);
  EXPECT_EQ(rc.PAR_MIN, -5.0);
  EXPECT_EQ(rc.DS, -0.05);
  EXPECT_EQ(ic.DS_ADAPT, 2);
  EXPECT_EQ(ic.NFREE, 1);
  EXPECT_EQ(ic.BR, 1);
  EXPECT_EQ(ic.LAB, 0);
  EXPECT_EQ(PAR[3], 0.0);
  EXPECT_EQ(printed, "");

  // The third set stops after line 5: it is not run, and the reading says so.
  EXPECT_EXIT(read(), ::testing::ExitedWithCode(1),
              "^Error:  fort.2 line 26: the set is cut short and was not run\n$");
}

TEST_F(ReadConstants, EmptyFileEndsAtOnce) {
  load("");
  EXPECT_EQ(read(), 1);
  load("\n\n  \n");
  EXPECT_EQ(read(), 1);
}

TEST_F(ReadConstants, LastLineWithoutLineEndIsRead) {
  load(read_file(data_path("fort2/no_final_line_end.2")));
  EXPECT_EQ(read(), 0);
  EXPECT_EQ(ic.NUZR, 0);
  EXPECT_EQ(read(), 1);
}

// Text where a number belongs, a set cut short, and a fort.2 that is no regular file are
// refused with a message and exit code 1; only the end of the file before a set is the
// normal end of the input.
TEST_F(ReadConstants, TextOrTheEndOfTheFileInsideASetIsRefused) {
  struct {
    const char* text;
    const char* message;
  } const cases[] = {
      {"2 1 0 1\n1 0\n20 4 3 1 x 0 0 0\n", "^Error:  fort.2 line 3: ISW is not a number\n$"},
      {"x\n", "^Error:  fort.2 line 1: NDIM is not a number\n$"},
      {"2 1 0 1\n1 0\n20 4 3 1 1 0 0 0\n100 -1 two 0 5\n",
       "^Error:  fort.2 line 4: PAR_MAX is not a number\n$"},
      {"2 1 0 1\n1 0\n20 4 3 1 1 0 0 0\n100 -1 2 0 5\n5 1 2 8 5 3 0\n1e-6 1e-6 1e-4\n"
       "0.01 1e-4 0.5 1\n1\n0 w\n",
       "^Error:  fort.2 line 9: parameter weight is not a number\n$"},
      {"2 1 0 1\n1 0\n20 4", "^Error:  fort.2 line 3: IAD is missing\n$"},
      {"\n2 1 0 1\n3 0 1\n\n", "^Error:  fort.2 line 3: the set is cut short and was not run\n$"},
  };
  for (const auto& c : cases) {
    load(c.text);
    EXPECT_EXIT(read(), ::testing::ExitedWithCode(1), c.message) << c.text;
  }
}

// A folder, a FIFO (opened without waiting for a writer) or a link to a device as fort.2 is
// refused before anything is read from it.
TEST_F(ReadConstants, AFort2ThatIsNoRegularFileCannotBeRead) {
  const std::string folder = testing::TempDir() + "fort2_folder";
  for (const char* make : {"mkdir fort.2", "mkfifo fort.2", "ln -s /dev/zero fort.2"}) {
    ASSERT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "' && cd '" + folder +
                      "' && " + make)
                         .c_str()),
              0);
    EXPECT_EXIT(
        {
          if (chdir(folder.c_str()) != 0) std::exit(2);
          read();
        },
        ::testing::ExitedWithCode(1), "^Error:  fort.2 is not a regular file\n$")
        << make;
  }
}

// Every line but the user list holds its numbers on itself: a number missing at the end of a
// line is named, instead of being taken from the next line and failing further on.
TEST_F(ReadConstants, ANumberMissingAtTheEndOfALineIsNamed) {
  // Groups are free format over line ends; when a set then fails, the short line that made
  // it take its numbers from the lines after it is named as the cause.
  const std::string line2 = "1 0\n";
  const std::string full = std::string("2 1 0 1\n") + line2 + kTail + "1\n0 2.0\n0\n1\n0 1.5\n";
  const std::string ran_on = " is not on this line, so the set went on with the numbers of the "
                             "lines after it until line ";
  struct Case {
    std::string text;
    std::string message;
  } const cases[] = {
      {"2 1 0\n" + line2 + kTail + "0\n0\n0\n", "^Error:  fort.2 line 1: ILP" + ran_on},
      {"2 1 0\r\n" + line2 + kTail, "^Error:  fort.2 line 1: ILP" + ran_on},
      {"2 1 0 1\n" + line2 + "20 4 3 1 1 0 0 0\n100 -1 2 0\n5 1 2 8 5 3 0\n",
       "^Error:  fort.2 line 4: NORM_MAX" + ran_on},
      // At the end of the file the missing number is named where it is.
      {"2 1 0 1\n" + line2 + kTail + "0\n0\n1\n3\n",
       "^Error:  fort.2 line 11: user-zero value is missing\n$"},
  };
  for (const Case& c : cases) {
    load(c.text);
    EXPECT_EXIT(read(), ::testing::ExitedWithCode(1), c.message) << c.text;
  }
  // A group that goes on over a line end and is complete reads as written.
  load("2 1\n0 1\n" + line2 + kTail + "0\n0\n0\n");
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(ic.NDIM, 2);
  EXPECT_EQ(ic.ILP, 1);
  // The user list goes on over further lines; the full set reads.
  load("2 1 0 1\n3 0\n1\n   2 text\n" + std::string(kTail) + "0\n0\n0\n");
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(indices(0, 3), (std::vector<int>{0, 1, 2}));
  load(full);
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(ic.NUZR, 1);
}

// No constant means anything as nan, and no step, tolerance, weight or user zero as inf: each
// is refused with its line.
TEST_F(ReadConstants, RealsThatAreNotFiniteAreRefused) {
  const std::string head = "2 1 0 1\n1 0\n20 4 3 1 1 0 0 0\n";
  struct Case {
    std::string text;
    const char* message;
  } const cases[] = {
      {head + "100 -1 nan 0 5\n", "^Error:  fort.2 line 4: PAR_MAX is not a finite number\n$"},
      {head + "100 -nan 2 0 5\n", "^Error:  fort.2 line 4: PAR_MIN is not a finite number\n$"},
      {head + "100 -1 2 0 NAN\n", "^Error:  fort.2 line 4: NORM_MAX is not a finite number\n$"},
      {head + "100 -1 2 0 5\n5 1 2 8 5 3 0\nNaN 1e-6 1e-4\n",
       "^Error:  fort.2 line 6: EPSL is not a finite number\n$"},
      {head + "100 -1 2 0 5\n5 1 2 8 5 3 0\n1e-6 1e-6 infinity\n",
       "^Error:  fort.2 line 6: EPSS is not a finite number\n$"},
      {head + "100 -1 2 0 5\n5 1 2 8 5 3 0\n1e-6 1e-6 1e-4\nnan 1e-4 0.5 1\n",
       "^Error:  fort.2 line 7: DS is not a finite number\n$"},
      {head + "100 -1 2 0 5\n5 1 2 8 5 3 0\n1e-6 1e-6 1e-4\n0.01 -nan 0.5 1\n",
       "^Error:  fort.2 line 7: DSMIN is not a finite number\n$"},
      {head + "100 -1 2 0 5\n5 1 2 8 5 3 0\n1e-6 1e-6 1e-4\n0.01 1e-4 inf 1\n",
       "^Error:  fort.2 line 7: DSMAX is not a finite number\n$"},
      {head + "100 -1 2 0 5\n5 1 2 8 5 3 0\n1e-6 1e-6 1e-4\n0.01 1e-4 0.5 1\n0\n0\n1\n0 nan\n",
       "^Error:  fort.2 line 11: user-zero value is not a finite number\n$"},
      {head + "100 -1 2 0 5\n5 1 2 8 5 3 0\n1e-6 1e-6 1e-4\n0.01 1e-4 0.5 1\n1\n0 inf\n",
       "^Error:  fort.2 line 9: parameter weight is not a finite number\n$"},
  };
  for (const Case& c : cases) {
    load(c.text);
    EXPECT_EXIT(read(), ::testing::ExitedWithCode(1), c.message) << c.text;
  }
}

// A bound may be -inf or inf, as reals are read: that side of the branch has no bound.
TEST_F(ReadConstants, BoundsMayBeInfinite) {
  const std::string head = "2 1 0 1\n1 0\n20 4 3 1 1 0 0 0\n";
  const std::string tail = "5 1 2 8 5 3 0\n1e-6 1e-6 1e-4\n0.01 1e-4 0.5 1\n0\n0\n0\n";
  load(head + "100 -inf Infinity -INF 1e999\n" + tail);
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(rc.PAR_MIN, -HUGE_VAL);
  EXPECT_EQ(rc.PAR_MAX, HUGE_VAL);
  EXPECT_EQ(rc.NORM_MIN, -HUGE_VAL);
  EXPECT_EQ(rc.NORM_MAX, HUGE_VAL);
}

// Every int field takes the extremes of int; one past them is refused.
TEST_F(ReadConstants, IntFieldsTakeTheExtremesOfInt) {
  load("1 -2147483648 2147483647 -2147483648\n0\n"
       "2147483647 -2147483648 2147483647 -2147483648 -2147483648 2147483647 0 0\n"
       "2147483647 -1 2 0 5\n"
       "-2147483648 -2147483648 2147483647 -2147483648 2147483647 -2147483648 -2147483648\n"
       "1e-6 1e-6 1e-4\n0.01 1e-4 0.5 -2147483648\n0\n0\n0\n");
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(ic.IPS, INT_MIN);
  EXPECT_EQ(ic.IRS, INT_MAX);
  EXPECT_EQ(ic.ISW, INT_MIN);
  EXPECT_EQ(ic.IPLT, INT_MAX);
  EXPECT_EQ(ic.MXBF, INT_MIN);
  EXPECT_EQ(ic.ITMX, INT_MIN);
  EXPECT_EQ(ic.NWTN, INT_MIN);
  EXPECT_EQ(ic.DS_ADAPT, INT_MIN);
  load("1 -2147483649 0 0\n");
  EXPECT_EXIT(read(), ::testing::ExitedWithCode(1),
              "fort.2 line 1: IPS=-2147483649 is out of range");
}

// A value out of range refuses the set: a message naming fort.2 and the line, exit code 1.
struct bad_set {
  const char* name;
  const char* text;
  const char* message;
};


class BadSet : public ReadConstants, public ::testing::WithParamInterface<bad_set> {};

TEST_P(BadSet, IsRefusedWithFileAndLine) {
  load(GetParam().text);
  EXPECT_EXIT(read(), ::testing::ExitedWithCode(1), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadSet,
    ::testing::Values(
        bad_set{"NdimZero", "\n0 1 0 1\n",
                "^Error:  fort.2 line 2: NDIM=0 is out of range 1..10000\n$"},
        bad_set{"NdimHuge", "2000000000 1 0 1\n", "fort.2 line 1: NDIM=2000000000 is out of range"},
        bad_set{"NotAnInt", "5000000000 1 0 1\n", "fort.2 line 1: NDIM=5000000000 is out of range"},
        bad_set{"UserListTooLong", "1 1 0 1\n37\n",
                "fort.2 line 2: the user parameter list holds 37 entries; at most 36"},
        bad_set{"UserIndexTooLarge", "1 1 0 1\n2 0\n 36\n",
                "fort.2 line 3: parameter index 36 is out of range 0..35"},
        bad_set{"UserIndexNegative", "1 1 0 1\n1 -2\n",
                "fort.2 line 2: parameter index -2 is out of range 0..35"},
        bad_set{"NbcHuge", "1 1 0 1\n0\n20 4 3 1 1 0 10037 0\n",
                "fort.2 line 3: NBC=10037 is larger than 10036"},
        bad_set{"NintHuge", "1 1 0 1\n0\n20 4 3 1 1 0 0 2147483647\n",
                "fort.2 line 3: NINT=2147483647 is larger than 10036"},
        bad_set{"NmxZero", "1 1 0 1\n0\n20 4 3 1 1 0 0 0\n0 -1 2 0 5\n",
                "^Error:  fort.2 line 4: NMX=0 must be at least 1 \\(the start point is point "
                "1\\)\n$"},
        bad_set{"NmxNegative", "1 1 0 1\n0\n20 4 3 1 1 0 0 0\n\n  -5 -1 2 0 5\n",
                "^Error:  fort.2 line 5: NMX=-5 must be at least 1"},
        bad_set{"ItnwZero", "1 1 0 1\n0\n20 4 3 1 1 0 0 0\n100 -1 2 0 5\n5 1 2 8 0 3 0\n",
                "^Error:  fort.2 line 5: ITNW=0 must be at least 1: without a Newton iteration "
                "no step converges\n$"},
        bad_set{"ItnwNegative", "1 1 0 1\n0\n20 4 3 1 1 0 0 0\n100 -1 2 0 5\n5 1 2 8 -1\n",
                "^Error:  fort.2 line 5: ITNW=-1 must be at least 1"},
        bad_set{"ParameterWeightNegative",
                "1 1 0 1\n0\n20 4 3 1 1 0 0 0\n100 -1 2 0 5\n5 1 2 8 5 3 0\n1e-6 1e-6 1e-4\n"
                "0.01 1e-4 0.5 1\n2\n3 0.5\n4 -1e-3\n",
                "^Error:  fort.2 line 10: parameter weight -0.001 at index 4 is negative; "
                "weights are 0 or more\n$"},
        bad_set{"SolutionWeightNegative",
                "1 1 0 1\n0\n20 4 3 1 1 0 0 0\n100 -1 2 0 5\n5 1 2 8 5 3 0\n1e-6 1e-6 1e-4\n"
                "0.01 1e-4 0.5 1\n0\n1\n7 -2\n",
                "^Error:  fort.2 line 10: solution weight -2 at index 7 is negative; weights are "
                "0 or more\n$"}),
    [](const ::testing::TestParamInfo<bad_set>& info) { return info.param.name; });

TEST_F(ReadConstants, IndicesOfWeightsAndUserZerosMustLieInTheirArrays) {
  const std::string head = std::string("1 1 0 1\n1 0\n") + kTail;
  load(head + "1\n36 2.0\n");
  EXPECT_EXIT(read(), ::testing::ExitedWithCode(1),
              "fort.2 line 9: parameter weight index 36 is out of range 0..35");
  load(head + "0\n1\n8 2.0\n");
  EXPECT_EXIT(read(), ::testing::ExitedWithCode(1),
              "fort.2 line 10: solution weight index 8 is out of range 0..7");
  load(head + "0\n0\n-1\n");
  EXPECT_EXIT(read(), ::testing::ExitedWithCode(1), "fort.2 line 10: NUZR=-1 must be at least 0");
  load(head + "0\n0\n2\n71 1.0\n-72 1.0\n");
  EXPECT_EXIT(read(), ::testing::ExitedWithCode(1),
              "fort.2 line 12: user-zero parameter index -72 is out of range -71..71");
}

TEST_F(ReadConstants, PeriodicOptimisationTakesNegativeMarksInTheUserList) {
  load(std::string("1 15 0 1\n3 1 -23 4\n") + kTail + "0\n0\n0\n");
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(indices(NPARX, 3), (std::vector<int>{1, -23, 4}));
}

TEST(CheckNpar, ReturnsUpTo36AndEndsTheProcessAbove) {
  int_constants ic{};
  ic.NFREE = 36;
  check_npar(&ic);
  ic.NFREE = 37;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        check_npar(&ic);
      },
      ::testing::ExitedWithCode(1),
      "^Dimension exceeded : NPAR=   37  maximum=   36 \\(Increase NPARX in pexa.h and "
      "recompile PEXA$");
}

}  // namespace
