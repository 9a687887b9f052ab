// Tests of the readers of the restart file fort.3 on blocks written by the solution writers.
#include "continuation/restart_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "continuation/problems/test_support.h"
#include "continuation/problems/unused_user_functions.h"
#include "continuation/solution_file.h"
#include "continuation/unit_files.h"

using continuation_test::golden;
using continuation_test::text_file;
using continuation_test::with_crlf;

namespace {

// Exponents written with three digits, as other compilers' run-time libraries do.
std::string with_three_digit_exponents(const std::string& text) {
  return std::regex_replace(text, std::regex("E([+-])([0-9][0-9])"), "E$010$2");
}

class Fort3 : public ::testing::Test {
 protected:
  void TearDown() override {
    if (fort3_file) std::fclose(fort3_file);
    fort3_file = nullptr;
  }
  void load(const std::string& text) {
    if (fort3_file) std::fclose(fort3_file);
    fort3_file = text_file(text);
  }
  int_constants ic{};
  real_constants rc{};
};

TEST_F(Fort3, SkipLinesStopsAtTheEndOfTheFile) {
  load("a\nb\r\nc");
  int count = 2, end_of_file = -1;
  skip_lines(&count, &end_of_file);
  EXPECT_EQ(end_of_file, 0);
  EXPECT_EQ(std::getc(fort3_file), 'c');
  std::rewind(fort3_file);
  count = 5;
  skip_lines(&count, &end_of_file);
  EXPECT_EQ(end_of_file, 1);
}

// The golden algebraic blocks: labels 1, 2, 3 on branches 1, 2, 4 with types 9, -4, 2.
class LabelSearch : public Fort3, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    const std::string text = golden("ae_blocks.txt");
    load(GetParam() == 0   ? text
         : GetParam() == 1 ? with_crlf(text)
                           : with_three_digit_exponents(text));
  }
};

TEST_P(LabelSearch, StopsAtTheHeaderOfTheLabel) {
  const std::string text = golden("ae_blocks.txt");
  int nfree = 0, found = 0;
  find_restart_label(&ic, &rc, 3, &nfree, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ic.BR, 4);
  EXPECT_EQ(ic.TY, 2);
  EXPECT_EQ(nfree, 2);
  EXPECT_EQ(ic.START_TY, 0);  // ISW of the run is not 2
  char line[80];
  ASSERT_NE(std::fgets(line, sizeof line, fort3_file), nullptr);
  EXPECT_EQ(std::string(line).substr(0, 20), "    4    3    2    3");

  find_restart_label(&ic, &rc, 1, &nfree, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(std::ftell(fort3_file), 0);

  find_restart_label(&ic, &rc, 7, &nfree, &found);
  EXPECT_EQ(found, 0);
}

TEST_P(LabelSearch, ScanTakesTheLargestLabelAndBranch) {
  ic.IRS = 0;
  ic.ISW = 1;
  ic.BR = 9;
  scan_restart_labels(&ic);
  EXPECT_EQ(ic.LAB, 3);
  EXPECT_EQ(ic.BR, 5);
}

TEST_P(LabelSearch, RestartReadsTheSolutionAndTheParameters) {
  ic.IRS = 2;
  ic.NDIM = 7;
  std::vector<double> u(7, 0.0);
  double PAR[PAR_SIZE] = {};
  ae_restart_start(&ic, &rc, PAR, nullptr, u.data());
  for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(u[k], (k + 1) * 1.25e-3 * (k % 2 ? -1 : 1));
  for (int i = 0; i < NPARX; ++i) EXPECT_DOUBLE_EQ(PAR[i], 0.5 * i - 3.0);
  EXPECT_EQ(PAR[NPARX], 0.0);

  // A smaller run takes the first components and reads past the others.
  ic.NDIM = 2;
  u.assign(7, 5.0);
  ae_restart_start(&ic, &rc, PAR, nullptr, u.data());
  EXPECT_DOUBLE_EQ(u[1], -2.5e-3);
  EXPECT_EQ(u[2], 5.0);
  EXPECT_DOUBLE_EQ(PAR[35], 14.5);
}

INSTANTIATE_TEST_SUITE_P(Forms, LabelSearch, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0   ? "AsWritten"
                                              : info.param == 1 ? "Crlf"
                                                                : "ThreeDigitExponents");
                         });

// START_TY and BR of a special-point continuation (ISW 2) from the block's type.
TEST_F(Fort3, SpecialPointRestartSetsStartTypeAndBranch) {
  struct type_case {
    int ty, start_ty, ips, br;
  };
  for (const type_case& c : {type_case{2, 2, 1, 3}, type_case{21, 2, 1, 7}, type_case{-4, 4, 1, 3},
                             type_case{3, 3, 2, 3}, type_case{-35, 3, 1, 7}}) {
    std::string text = golden("ae_blocks.txt");
    char ty[6];
    std::snprintf(ty, sizeof ty, "%5d", c.ty);
    text.replace(text.rfind("    4    3    2    3") + 10, 5, ty);
    load(text);
    ic.ISW = 2;
    ic.IRS = 3;
    ic.IPS = c.ips;
    int nfree, found;
    find_restart_label(&ic, &rc, 3, &nfree, &found);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(ic.START_TY, c.start_ty) << c.ty;
    ic.BR = 7;  // not the block's, to see the scan's choice
    scan_restart_labels(&ic);
    EXPECT_EQ(ic.BR, c.br) << c.ty;
  }
}

// Header integers at the extremes of int: the type and ISW at the int minimum are taken
// without overflow; a branch number or label at the int maximum leaves none for a new run.
TEST_F(Fort3, HeaderIntegersAtTheExtremesOfInt) {
  load("-2147483648 1 -2147483648 1 1 1 1 3 2 0 0 1\n 0.0 1.0 2.0\n 0.5\n");
  ic.ISW = INT_MIN;
  int nfree = 0, found = 0;
  find_restart_label(&ic, &rc, 1, &nfree, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ic.TY, INT_MIN);
  EXPECT_EQ(ic.START_TY, 0);
  ic.ISW = -2;
  find_restart_label(&ic, &rc, 1, &nfree, &found);
  EXPECT_EQ(ic.START_TY, 214748364);
  ic.IRS = 0;
  scan_restart_labels(&ic);
  EXPECT_EQ(ic.BR, 1);
  const std::string block = "1 1 9 1 1 1 1 3 2 0 0 1\n 0.0 1.0 2.0\n 0.5\n";
  for (const char* header :
       {"1 1 9 2147483647 1 1 1 3 2 0 0 1", "2147483647 1 9 1 1 1 1 3 2 0 0 1"}) {
    load(block + header + "\n 0.0 1.0 2.0\n 0.5\n");
    EXPECT_EXIT(scan_restart_labels(&ic), ::testing::ExitedWithCode(1),
                "^Error:  fort.3 line 4: the block with label [0-9]+ has (label|branch number) "
                "2147483647, which leaves no number for a new one\n$");
  }
  ic.LAB = INT_MAX - 1;
  EXPECT_EQ(next_label(&ic), INT_MAX);
  EXPECT_EXIT(next_label(&ic), ::testing::ExitedWithCode(1),
              "^Error:  no label is left after 2147483647\n$");
  EXPECT_EQ(next_branch_number(INT_MAX - 1), INT_MAX);
  EXPECT_EXIT(next_branch_number(INT_MAX), ::testing::ExitedWithCode(1),
              "^Error:  no branch number is left after 2147483647\n$");
}

// Headers whose items fill their columns over a run of six to eight items, ten digits each:
// the run splits one way only, however many ways its first part might split before the rest
// of it is seen, and the header is read by its columns as one with a short run is.
TEST_F(Fort3, HeadersWhoseDigitsRunTogetherOverManyItemsAreReadByTheirColumns) {
  for (int run = 6; run <= 8; ++run) {
    SCOPED_TRACE(run);
    long items[12] = {3, 42, 7, 5, 2, 1, 1, 1, 1, 1, 7, 36};
    for (int k = 10 - run; k < 10; ++k) items[k] = 1234567890;
    std::string header;
    for (long item : items) {
      char field[16];
      std::snprintf(field, sizeof field, "%5ld", item);
      header += field;
    }
    ASSERT_EQ(header.find(' ', 20), header.size() - 10) << header;  // one run up to NCOL
    load(header + "\n");
    ic = int_constants{};
    scan_restart_labels(&ic);
    EXPECT_EQ(ic.LAB, items[3]);
    EXPECT_EQ(ic.BR, 4);
  }
}

TEST_F(Fort3, ScanOfAnEmptyFileStartsBranchOneAtLabelZero) {
  load("");
  ic.IRS = 0;
  scan_restart_labels(&ic);
  EXPECT_EQ(ic.LAB, 0);
  EXPECT_EQ(ic.BR, 1);
}

TEST_F(Fort3, MoreThan36ParametersWarnAndAreNotRead) {
  std::string text = golden("ae_blocks.txt");
  text = text.substr(0, text.find("\n    2 ") + 1);  // the first block
  text.replace(text.find('\n') - 5, 5, "   40");
  text.replace(40, 5, "    8");  // a line more for the four parameters after 36
  text += "       1.0E+00 2.0E+00 3.0E+00 4.0E+00\n";
  load(text);
  ic.IRS = 1;
  ic.NDIM = 2;
  double u[2], PAR[PAR_SIZE] = {};
  testing::internal::CaptureStdout();
  ae_restart_start(&ic, &rc, PAR, nullptr, u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning : NPARX too small for restart data :\n restart PAR(i) skipped for i >  36\n");
  EXPECT_DOUBLE_EQ(PAR[35], 14.5);
  EXPECT_EQ(PAR[36], 0.0);
}

// Boundary-value restart into collocation arrays of the run.
class BvpRestart : public Fort3 {
 protected:
  void read(int ndim, int nfree, const std::vector<int>& active) {
    ic.IRS = label, ic.NDIM = ndim, ic.NFREE = nfree, ic.IPS = 2, ic.ISW = 1;
    for (int k = 0; k < PAR_SIZE; ++k)
      par_index[k] = k < static_cast<int>(active.size()) ? active[k] : 0;
    const int columns = ndim * 7;
    u_sol.assign(rows * columns, -9.0);
    u_dir.assign(rows * columns, -9.0);
    mesh.assign(rows, -1.0);
    steps.assign(rows, 0.0);
    rhs_old.assign(rows * columns, 0.0);
    no_direction = 0;
    bvp_restart_start(&ic, &rc, PAR, par_index, &ntst, &ncol, par_sol, par_sol_dir, &rows,
                      u_sol.data(), u_dir.data(), rhs_old.data(), mesh.data(), steps.data(),
                      &no_direction, nullptr, nullptr);
  }
  double u_at(int row, int column) const { return u_sol[row + rows * column]; }
  double dir_at(int row, int column) const { return u_dir[row + rows * column]; }

  int label = 5;
  int rows = 12;
  int ntst = 0, ncol = 0, no_direction = 0;
  int par_index[PAR_SIZE];
  double PAR[PAR_SIZE] = {}, par_sol[NPARX] = {}, par_sol_dir[NPARX] = {};
  std::vector<double> u_sol, u_dir, mesh, steps, rhs_old;
};

TEST_F(BvpRestart, ReadsTheBlockAsWritten) {
  load(with_crlf(golden("bvp_block.txt")));
  read(2, 2, {0, 3});
  EXPECT_EQ(ntst, 2);
  EXPECT_EQ(ncol, 3);
  EXPECT_EQ(ic.BR, 3);
  EXPECT_EQ(ic.LAB, 5);
  EXPECT_EQ(mesh[0], 0.0);
  EXPECT_EQ(mesh[1], 0.5);
  EXPECT_EQ(mesh[2], 1.0);
  for (int row = 0; row < 2; ++row) {
    for (int c = 0; c < 6; ++c) {
      EXPECT_DOUBLE_EQ(u_at(row, c), 1.0 + row + 0.01 * c);
      EXPECT_DOUBLE_EQ(dir_at(row, c), -0.5 * row + 0.001 * c);
    }
  }
  EXPECT_DOUBLE_EQ(u_at(2, 1), 3.01);
  EXPECT_DOUBLE_EQ(dir_at(2, 1), -0.999);
  EXPECT_EQ(u_at(2, 2), -9.0);  // the end row holds NDIM values
  EXPECT_DOUBLE_EQ(par_sol_dir[1], 0.2);
  EXPECT_DOUBLE_EQ(PAR[3], -1.5);
  EXPECT_DOUBLE_EQ(par_sol[1], PAR[3]);
  EXPECT_EQ(no_direction, 0);  // same free parameters as stored

  load(golden("bvp_block.txt"));
  read(2, 2, {0, 4});
  EXPECT_EQ(no_direction, 1);
}

TEST_F(BvpRestart, AWiderBlockGivesTheFirstComponentsOfEveryRow) {
  load(with_three_digit_exponents(golden("bvp_block_wide.txt")));
  label = 6;
  read(4, 1, {0});
  EXPECT_EQ(ntst, 3);
  EXPECT_EQ(ncol, 2);
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(u_at(row, i * 4 + k), 1.0 + row + 0.01 * (i * 8 + k));
        EXPECT_DOUBLE_EQ(dir_at(row, i * 4 + k), -0.5 * row + 0.001 * (i * 8 + k));
      }
    }
  }
  EXPECT_DOUBLE_EQ(u_at(3, 3), 4.03);
  EXPECT_DOUBLE_EQ(dir_at(3, 3), -1.497);
  EXPECT_DOUBLE_EQ(par_sol_dir[20], 2.1);
  for (int i = 0; i < NPARX; ++i) EXPECT_DOUBLE_EQ(PAR[i], 0.5 * i - 3.0);
  EXPECT_EQ(no_direction, 1);  // 21 stored, 1 in the run
}

// The start point of a run, read before its start entry: the first row of a boundary-value
// block (its first ndim components) or the point of an algebraic block, and the parameters, as
// the start entries read them.
TEST_F(BvpRestart, StartPointIsTheFirstPointAndTheParameters) {
  struct Case {
    const char* file;
    int label, ndim, nfree;
  };
  const Case cases[] = {{"bvp_block.txt", 5, 2, 2}, {"bvp_block_wide.txt", 6, 4, 1},
                        {"bvp_block_wide.txt", 6, 9, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " NDIM " + std::to_string(c.ndim));
    load(golden(c.file));
    label = c.label;
    read(std::min(c.ndim, 8), c.nfree, {0});
    std::vector<double> u(static_cast<size_t>(c.ndim), -7.0);
    double start_par[PAR_SIZE] = {};
    ASSERT_TRUE(read_restart_start_point(c.label, c.ndim, u.data(), start_par));
    for (int k = 0; k < c.ndim; ++k) EXPECT_EQ(u[k], k < 8 ? u_at(0, k) : 0.0) << k;
    for (int i = 0; i < NPARX; ++i) EXPECT_EQ(start_par[i], PAR[i]) << i;
    EXPECT_FALSE(read_restart_start_point(c.label + 10, c.ndim, u.data(), start_par));
  }
  load(golden("ae_blocks.txt"));
  ic.IRS = 2;
  ic.NDIM = 7;
  std::vector<double> point(7, 0.0), u(7, 0.0);
  ae_restart_start(&ic, &rc, PAR, nullptr, point.data());
  double start_par[PAR_SIZE] = {};
  ASSERT_TRUE(read_restart_start_point(2, 7, u.data(), start_par));
  EXPECT_EQ(u, point);
  for (int i = 0; i < NPARX; ++i) EXPECT_EQ(start_par[i], PAR[i]) << i;
}

// A block is read only by a reader of its kind: the algebraic reader refuses a boundary-value
// block, whose mesh it would take for parameters, and the boundary-value reader an algebraic
// block, each with the label and the header line.
TEST_F(BvpRestart, BlocksOfTheOtherKindAreRefusedWithTheirLine) {
  load(golden("ae_blocks.txt") + golden("bvp_block.txt"));
  ic.IRS = 5;
  ic.NDIM = 2;
  double u[2] = {-7.0, -7.0};
  EXPECT_EXIT(ae_restart_start(&ic, &rc, PAR, nullptr, u), ::testing::ExitedWithCode(1),
              "^Error:  fort.3 line 2[0-9]: the block with label 5 is a solution of a "
              "boundary-value run \\(NTST=2\\); this problem type restarts from a point of an "
              "algebraic run \\(NTST=0\\)\n$");
  label = 2;
  EXPECT_EXIT(read(2, 2, {0, 3}), ::testing::ExitedWithCode(1),
              "^Error:  fort.3 line [0-9]+: the block with label 2 is a point of an algebraic "
              "run \\(NTST=0\\); this problem type restarts from a solution of a boundary-value "
              "run \\(NTST>0\\)\n$");
  // Each reader takes its own kind from the same file.
  label = 5;
  read(2, 2, {0, 3});
  EXPECT_EQ(ntst, 2);
  ic.IRS = 2;
  ic.NDIM = 2;
  ae_restart_start(&ic, &rc, PAR, nullptr, u);
  EXPECT_NE(u[0], -7.0);
}

// Blocks that cannot be read end the process with fort.3 and the line.
TEST_F(BvpRestart, ShortOrGarbledBlocksAreRefused) {
  const std::string text = golden("bvp_block.txt");
  load(text.substr(0, text.size() / 2));
  EXPECT_EXIT(read(2, 2, {0, 3}), ::testing::ExitedWithCode(1),
              "^Error:  fort.3 line 1[0-9]: the block with label 5 is cut short");

  std::string garbled = text;
  garbled.replace(garbled.find("1.0000000000E+00"), 3, "1.x");
  load(garbled);
  EXPECT_EXIT(read(2, 2, {0, 3}), ::testing::ExitedWithCode(1),
              "fort.3 line 2: the block with label 5 is cut short or holds text");

  std::string huge = text;
  huge.replace(0, huge.find('\n'), " 3 42 7 5 2 -1 1200000001 3 22 200000000 6 36");
  load(huge);
  EXPECT_EXIT(read(2, 2, {0, 3}), ::testing::ExitedWithCode(1),
              "fort.3 line 1: the block with label 5 holds 1200000001 points of 3 values, more "
              "than the rest of the file can hold");

  std::string stored = text;
  stored.replace(30, 5, "    8");
  load(stored);
  EXPECT_EXIT(read(2, 2, {0, 3}), ::testing::ExitedWithCode(1),
              "fort.3 line 1: the block with label 5 stores 8 points; NTST=2 and NCOL=3 give 7");

  std::string nfree = text;
  nfree.replace(20, 5, "   37");
  load(nfree);
  EXPECT_EXIT(read(2, 2, {0, 3}), ::testing::ExitedWithCode(1),
              "fort.3 line 1: the block with label 5 has NFREE=37, out of range 1..36");

  load(text);
  rows = 2;
  EXPECT_EXIT(read(2, 2, {0, 3}), ::testing::ExitedWithCode(1),
              "fort.3 line 1: the block with label 5 has NTST=2; a boundary-value restart here "
              "takes 1..1");
}

// A block rewritten in free format: the header line, the first keep lines as they stand, then
// the other numbers per_line to a line; BLOCK_LINES counts the new lines unless the header is
// to be left as it was.
std::string reflow(const std::string& block, int keep, int per_line, bool count_lines = true) {
  std::istringstream in(block);
  std::string header, line, out;
  std::getline(in, header);
  int lines = 0;
  for (; lines < keep && std::getline(in, line); ++lines) out += line + "\n";
  std::string number;
  int on_line = 0;
  while (in >> number) {
    out += (on_line == 0 ? "  " : " ") + number;
    if (++on_line == per_line) out += "\n", on_line = 0, ++lines;
  }
  if (on_line > 0) out += "\n", ++lines;
  char block_lines[16];
  std::snprintf(block_lines, sizeof block_lines, "%5d", lines);
  if (count_lines) header.replace(40, 5, block_lines);
  return header + "\n" + out;
}

// The numbers of a block are read in free format: where its lines break does not matter, as
// long as its BLOCK_LINES lines hold as many numbers as its header gives (NAR values per point,
// NAR - 1 per direction row, NFREE indices and directions, NPARX parameters). A block that
// holds more or fewer would be read shifted: it is refused with its header line.
TEST_F(BvpRestart, BlocksAreReadInFreeFormatAndTheirCountChecked) {
  const std::string bvp = golden("bvp_block.txt");
  const std::string ae_all = golden("ae_blocks.txt");
  const std::string ae = ae_all.substr(0, ae_all.find("\n    2 ") + 1);  // label 1, NDIM 2
  const std::string ae_rest = ae_all.substr(ae.size());
  std::string wider = bvp;
  wider.replace(35, 5, "    4");
  std::string longer_direction = bvp;
  longer_direction.insert(longer_direction.find("1.0000000000E-03") + 16, "   9.0E+00");
  std::string ae_short = ae;
  ae_short.erase(ae_short.rfind("   1.4500000000E+01"));
  ae_short += "\n";
  std::string header_goes_on = bvp;
  header_goes_on.insert(header_goes_on.find('\n'), "    1");
  // A label of five digits fills its columns and runs into the type before it ("    712345"),
  // as a count of stored points of five digits runs into ISW: the header is read by columns.
  std::string label_fills_columns = bvp;
  label_fills_columns.replace(15, 5, "12345");
  const std::string bvp_given =
      "7 points of 3 values \\(NAR\\), 2 free-parameter indices and 2 directions \\(NFREE\\), 7 "
      "direction rows of 2 and 36 parameters \\(NPARX\\)\n$";
  struct Case {
    std::string name, text;
    bool algebraic;
    std::string message;  // empty: read as the block as written
    int bvp_label = 5;    // the label a boundary-value block is read by
  };
  const Case cases[] = {
      {"parameters 9 to a line", reflow(bvp, 16, 9), false, ""},
      {"every number on a line of its own", reflow(bvp, 0, 1), false, ""},
      {"5 to a line, indices among reals", reflow(bvp, 0, 5), false, ""},
      {"algebraic, parameters 9 to a line", reflow(ae, 1, 9) + ae_rest, true, ""},
      {"algebraic, all on one line", reflow(ae, 0, 40) + ae_rest, true, ""},
      {"wider NAR", wider, false,
       "^Error:  fort.3 line 1: the block with label 5 holds 75 numbers in its 22 lines "
       "\\(BLOCK_LINES\\), but its header gives 89: 7 points of 4 values \\(NAR\\), 2 "
       "free-parameter indices and 2 directions \\(NFREE\\), 7 direction rows of 3 and 36 "
       "parameters \\(NPARX\\)\n$"},
      {"a direction row goes on", longer_direction, false,
       "^Error:  fort.3 line 1: the block with label 5 holds 76 numbers in its 22 lines "
       "\\(BLOCK_LINES\\), but its header gives 75: " + bvp_given},
      {"a parameter short", ae_short + ae_rest, true,
       "^Error:  fort.3 line 1: the block with label 1 holds 38 numbers in its 7 lines "
       "\\(BLOCK_LINES\\), but its header gives 39: 3 values of its point \\(NAR\\) and 36 "
       "parameters \\(NPARX\\)\n$"},
      // Its 5 lines are followed by the next block, whose header and first line are counted.
      {"reflowed, BLOCK_LINES left", reflow(ae, 1, 9, false) + ae_rest, true,
       "^Error:  fort.3 line 1: the block with label 1 holds 58 numbers in its 7 lines "
       "\\(BLOCK_LINES\\), but its header gives 39: "},
      {"text after the header", header_goes_on, false,
       "^Error:  fort.3 line 1: the block with label 5 holds more numbers on this line than "
       "its header gives\n$"},
      {"a header whose label fills its columns", label_fills_columns, false, "", 12345},
  };
  load(bvp);
  read(2, 2, {0, 3});
  const std::vector<double> u_written = u_sol, dir_written = u_dir, mesh_written = mesh;
  const std::vector<double> par_written(PAR, PAR + PAR_SIZE);
  const std::vector<double> dir_par_written(par_sol_dir, par_sol_dir + NPARX);
  load(ae_all);
  ic.IRS = 1;
  double u_ae_written[2] = {}, par_ae_written[PAR_SIZE] = {};
  ae_restart_start(&ic, &rc, par_ae_written, nullptr, u_ae_written);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.text);
    double u_ae[2] = {}, par_ae[PAR_SIZE] = {};
    const auto run = [&] {
      if (c.algebraic) {
        ic.IRS = 1, ic.NDIM = 2;
        ae_restart_start(&ic, &rc, par_ae, nullptr, u_ae);
      } else {
        label = c.bvp_label;
        read(2, 2, {0, 3});
        label = 5;
      }
    };
    if (!c.message.empty()) {
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), c.message);
      continue;
    }
    std::fill(PAR, PAR + PAR_SIZE, 0.0);
    run();
    if (c.algebraic) {
      EXPECT_EQ(u_ae[0], u_ae_written[0]);
      EXPECT_EQ(u_ae[1], u_ae_written[1]);
      EXPECT_EQ(std::vector<double>(par_ae, par_ae + PAR_SIZE),
                std::vector<double>(par_ae_written, par_ae_written + PAR_SIZE));
    } else {
      EXPECT_EQ(u_sol, u_written);
      EXPECT_EQ(u_dir, dir_written);
      EXPECT_EQ(mesh, mesh_written);
      EXPECT_EQ(std::vector<double>(PAR, PAR + PAR_SIZE), par_written);
      EXPECT_EQ(std::vector<double>(par_sol_dir, par_sol_dir + NPARX), dir_par_written);
      // The label search and the scan skip the block by its BLOCK_LINES.
      int nfree = 0, found = 0;
      find_restart_label(&ic, &rc, 9, &nfree, &found);
      EXPECT_EQ(found, 0);
    }
  }
}

// Blocks as the solution writer writes them whose header items have more digits than their
// five columns, so that they run into the item before them: the block lines of a large mesh
// (100012 after NAR 3: "    3100012"), the values per point of a wide system (10000 after
// 3 stored points), and a branch number, a label and a point number that fill or pass their
// columns. Each is found by its label, counted by the scan and read back as written.
TEST_F(BvpRestart, HeadersWithItemsBeyondTheirColumnsAreReadAsWritten) {
  struct Case {
    const char* what;
    int ndim, ntst, ncol, nfree, br, label, pt, isw;
    const char* header_start;  // the header line as written begins so
  };
  const Case cases[] = {
      {"a large mesh", 2, 7143, 7, 2, 3, 5, 42, -1,
       "    3   42    7    5    2   -150002    3100012 7143    7   36\n"},
      {"a wide system", 9999, 1, 2, 1, 3, 5, 42, 1,
       "    3   42    7    5    1    1    310000"},
      {"large numbers", 2, 2, 3, 2, 123456, 1234567, -9999, 2,
       "123456-9999    71234567    2    2    7    3   22    2    3   36\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The block: values that the written digits hold exactly.
    int_constants w{};
    w.NDIM = c.ndim, w.NTST = c.ntst, w.NCOL = c.ncol, w.NFREE = c.nfree, w.LAB = c.label;
    w.BR = c.br, w.PT = c.pt, w.TY = 7, w.ISW = c.isw;
    int written_rows = c.ntst + 1;
    const size_t cells = static_cast<size_t>(written_rows) * c.ndim * c.ncol;
    std::vector<double> u(cells), d(cells), mesh_w(written_rows), steps_w(written_rows);
    for (size_t k = 0; k < cells; ++k) {
      u[k] = 0.25 * static_cast<double>(k % 4099);
      d[k] = -0.5 * static_cast<double>(k % 577);
    }
    for (int j = 0; j <= c.ntst; ++j) mesh_w[j] = 0.125 * j;
    for (int j = 0; j < c.ntst; ++j) steps_w[j] = mesh_w[j + 1] - mesh_w[j];
    double par_w[PAR_SIZE] = {}, par_dir_w[NPARX] = {};
    int index_w[PAR_SIZE] = {};
    for (int i = 0; i < NPARX; ++i) par_w[i] = 0.5 * i - 3.0;
    for (int k = 0; k < c.nfree; ++k) index_w[k] = 3 * k, par_dir_w[k] = 0.125 * (k + 1);
    fort8_file = std::tmpfile();
    ASSERT_NE(fort8_file, nullptr);
    write_bvp_solution(&w, &rc, par_w, index_w, par_dir_w, &written_rows, u.data(), d.data(),
                       mesh_w.data(), steps_w.data());
    if (fort3_file) std::fclose(fort3_file);
    fort3_file = fort8_file;
    fort8_file = nullptr;
    std::rewind(fort3_file);
    char start[80] = {};
    ASSERT_NE(std::fgets(start, sizeof start, fort3_file), nullptr);
    ASSERT_EQ(std::string(start).rfind(c.header_start, 0), 0u) << start;

    ic = int_constants{};
    ic.IRS = 0;
    scan_restart_labels(&ic);
    EXPECT_EQ(ic.LAB, c.label);
    EXPECT_EQ(ic.BR, c.br + 1);
    label = c.label;
    rows = c.ntst + 1;
    read(c.ndim, c.nfree, std::vector<int>(index_w, index_w + c.nfree));
    EXPECT_EQ(ntst, c.ntst);
    EXPECT_EQ(ncol, c.ncol);
    EXPECT_EQ(ic.BR, c.br);
    EXPECT_EQ(ic.LAB, c.label);
    EXPECT_EQ(no_direction, 0);
    // The arrays of the run are 7 NDIM columns wide; the block fills the first NCOL NDIM, but
    // in its end row, which holds NDIM values.
    for (size_t k = static_cast<size_t>(c.ntst) + static_cast<size_t>(written_rows) * c.ndim;
         k < cells; k += static_cast<size_t>(written_rows))
      u[k] = d[k] = -9.0;
    EXPECT_TRUE(std::vector<double>(u_sol.begin(), u_sol.begin() + static_cast<long>(cells)) == u);
    EXPECT_TRUE(std::vector<double>(u_dir.begin(), u_dir.begin() + static_cast<long>(cells)) == d);
    EXPECT_TRUE(mesh == mesh_w);
    EXPECT_TRUE(std::vector<double>(PAR, PAR + NPARX) == std::vector<double>(par_w, par_w + NPARX));
    EXPECT_TRUE(std::vector<double>(par_sol_dir, par_sol_dir + c.nfree) ==
                std::vector<double>(par_dir_w, par_dir_w + c.nfree));
  }
}

TEST_F(Fort3, AlgebraicBlockCutShortIsRefused) {
  const std::string text = golden("ae_blocks.txt");
  load(text.substr(0, text.find("\n    2 ") - 30));
  ic.IRS = 1;
  ic.NDIM = 2;
  double u[2], PAR[PAR_SIZE];
  EXPECT_EXIT(ae_restart_start(&ic, &rc, PAR, nullptr, u), ::testing::ExitedWithCode(1),
              "fort.3 line 7: the block with label 1 is cut short");
  load(text);
  ic.IRS = 4;
  EXPECT_EXIT(ae_restart_start(&ic, &rc, PAR, nullptr, u), ::testing::ExitedWithCode(1),
              "^\nRestart label    4 not found\n$");
}

// What keeps a block from being read is named: a header cut short or holding text, text where
// a header belongs and a value that is not finite end the process with fort.3 and the line,
// rather than reading as a label that is not there.
TEST_F(Fort3, BadHeadersAndValuesAreRefusedWithTheirCause) {
  const std::string text = golden("ae_blocks.txt");
  const size_t second = text.find("\n    2 ") + 1;
  const size_t second_end = text.find('\n', second);
  const std::string second_line =
      std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(second), '\n'));
  int nfree = 0, found = 0;
  struct Case {
    std::string header;
    std::string message;
  };
  const Case cases[] = {
      {"    2   25   -4    2    1",
       "the block header is cut short: it holds 5 of its 9 numbers"},
      {"    2   25   -4    2    1   -1    1  8.5    8    0    0   36",
       "the block header holds text after 8 of its 9 numbers"},
      {"    2   25   -4 two",
       "the block header holds text after 3 of its 9 numbers"},
  };
  for (const Case& c : cases) {
    std::string bad = text;
    bad.replace(second, second_end - second, c.header);
    load(bad);
    EXPECT_EXIT(find_restart_label(&ic, &rc, 3, &nfree, &found), ::testing::ExitedWithCode(1),
                "^Error:  fort.3 line " + second_line + ": " + c.message + "\n$")
        << c.header;
    EXPECT_EXIT(scan_restart_labels(&ic), ::testing::ExitedWithCode(1),
                "^Error:  fort.3 line " + second_line + ": " + c.message + "\n$")
        << c.header;
  }
  // A header that ends the file without its line end is cut short as well.
  load(text.substr(0, second) + "    2   25   -4");
  EXPECT_EXIT(find_restart_label(&ic, &rc, 3, &nfree, &found), ::testing::ExitedWithCode(1),
              "fort.3 line " + second_line + ": the block header is cut short: it holds 3 of");

  load(text + "\n  end of the file\n");
  const std::string last_line =
      std::to_string(2 + std::count(text.begin(), text.end(), '\n'));
  EXPECT_EXIT(find_restart_label(&ic, &rc, 7, &nfree, &found), ::testing::ExitedWithCode(1),
              "^Error:  fort.3 line " + last_line + ": text where a block header belongs\n$");
  // Blanks after the last block are the end of the file.
  load(text + "\n \n\t\n");
  find_restart_label(&ic, &rc, 7, &nfree, &found);
  EXPECT_EQ(found, 0);

  ic.IRS = 1;
  ic.NDIM = 2;
  double u[2], PAR[PAR_SIZE];
  for (const char* value : {"nan", "-inf", "infinity", "NAN(123)"}) {
    std::string bad = text;
    bad.replace(bad.find("1.2500000000E-03"), 16, value);
    load(bad);
    EXPECT_EXIT(ae_restart_start(&ic, &rc, PAR, nullptr, u), ::testing::ExitedWithCode(1),
                "^Error:  fort.3 line 2: the block with label 1 holds a value that is not a "
                "finite number\n$")
        << value;
  }
}

// Labels count from 1: a start from fort.3 without a label names IRS as the cause.
TEST_F(Fort3, AStartFromFort3WithoutALabelIsRefused) {
  load(golden("ae_blocks.txt"));
  ic.IRS = 0, ic.IPS = 15, ic.ISW = 1;
  int nfree = 0, found = 0;
  EXPECT_EXIT(find_restart_label(&ic, &rc, 0, &nfree, &found), ::testing::ExitedWithCode(1),
              "Error:  fort.2 line [0-9]+: IRS=0 names no solution of fort.3, and this problem "
              "\\(IPS=15, ISW=1\\) starts from one\n$");
}

}  // namespace
