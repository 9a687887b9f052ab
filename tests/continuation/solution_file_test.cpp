// Tests of the fort.8 writers against golden files and the block line counts.
#include "continuation/solution_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "continuation/problems/test_support.h"
#include "continuation/unit_files.h"

using continuation_test::contents;
using continuation_test::golden;

namespace {

// The values of make_golden.py.
struct run {
  int_constants ic{};
  real_constants rc{};
  double PAR[PAR_SIZE] = {};
  int par_index[PAR_SIZE] = {};
  // Fills the first NPARX parameters with -3.0, -2.5, -2.0, ... and an identity index map; any
  // entries past NPARX stay zero.
  run() {
    for (int i = 0; i < NPARX; ++i) {
      PAR[i] = 0.5 * i - 3.0;
      par_index[i] = i;
    }
  }
};

class SolutionFile : public ::testing::Test {
protected:
  // Each test writes into a fresh anonymous temporary file, so blocks from one test never reach
  // another test's golden comparison.
  void SetUp() override { fort8_file = std::tmpfile(); }
  void TearDown() override {
    std::fclose(fort8_file);
    fort8_file = nullptr;
  }
};

void write_ae(int ndim, int br, int pt, int ty, int label, int nfree, int isw) {
  run r;
  r.ic.NDIM = ndim, r.ic.BR = br, r.ic.PT = pt, r.ic.TY = ty, r.ic.NFREE = nfree, r.ic.ISW = isw;
  std::vector<double> u(ndim);
  // Components grow and alternate in sign: 1.25e-3, -2.5e-3, 3.75e-3, ...
  for (int k = 0; k < ndim; ++k) u[k] = (k + 1) * 1.25e-3 * (k % 2 ? -1 : 1);
  double par_cur = -3.0;  // PAR[par_index[0]] takes it
  // Set to a value that differs from par_cur, so the golden file shows which of the two is written
  // for parameter 0.
  r.PAR[0] = 99.0;
  write_ae_solution(&r.ic, &r.rc, r.PAR, r.par_index, &label, &par_cur, u.data());
}

void write_bvp(int ndim, int ntst, int ncol, int nfree, int label) {
  run r;
  r.ic.NDIM = ndim, r.ic.NTST = ntst, r.ic.NCOL = ncol, r.ic.NFREE = nfree, r.ic.LAB = label;
  r.ic.BR = 3, r.ic.PT = 42, r.ic.TY = 7, r.ic.ISW = -1;
  int rows = ntst + 1;
  // Arrays are column-major with the row index fastest, holding rows * ndim * ncol values.
  std::vector<double> u(rows * ndim * ncol), d(rows * ndim * ncol), mesh(ntst + 1), steps(ntst);
  for (int row = 0; row < rows; ++row) {
    for (int c = 0; c < ndim * ncol; ++c) {
      // Element (row, c) sits at row + rows * c; for example, with rows 3, row 1 and c 2 it lands
      // at index 7 and holds 2.02.
      u[row + rows * c] = 1.0 + row + 0.01 * c;
      d[row + rows * c] = -0.5 * row + 0.001 * c;
    }
  }
  // Uniform mesh on [0, 1]; with ntst 2 it is 0, 0.5, 1, with steps 0.5 and 0.5.
  for (int j = 0; j <= ntst; ++j) mesh[j] = static_cast<double>(j) / ntst;
  for (int j = 0; j < ntst; ++j) steps[j] = mesh[j + 1] - mesh[j];
  std::vector<double> par_sol_dir(NPARX);
  for (int k = 0; k < nfree; ++k) {
    // Indices run 0, 3, 6, ... modulo 36, so k 12 repeats index 0 and k 20 gives 60 % 36 = 24.
    r.par_index[k] = (k * 3) % 36;
    par_sol_dir[k] = 0.1 * (k + 1);
  }
  write_bvp_solution(&r.ic, &r.rc, r.PAR, r.par_index, par_sol_dir.data(), &rows, u.data(),
                     d.data(), mesh.data(), steps.data());
}

// Lines after the first header line, and the BLOCK_LINES item of that header.
void expect_block_lines(const std::string& text) {
  std::istringstream in(text);
  // Reads the first twelve whitespace-separated integers of the header; item[8], the ninth, is the
  // BLOCK_LINES count.
  long item[12];
  for (long& i : item) in >> i;
  long lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines - 1, item[8]) << text.substr(0, 60);
}

TEST_F(SolutionFile, AlgebraicBlocksMatchGoldenFile) {
  write_ae(2, 1, 12, 9, 1, 1, 1);
  // Covers a negative TY and ISW and a five-digit PT in one golden file.
  write_ae(7, 2, 10025, -4, 2, 1, -1);
  write_ae(2, 4, 3, 2, 3, 2, 2);
  EXPECT_EQ(contents(fort8_file), golden("ae_blocks.txt"));
}

TEST_F(SolutionFile, BoundaryValueBlocksMatchGoldenFiles) {
  write_bvp(2, 2, 3, 2, 5);
  EXPECT_EQ(contents(fort8_file), golden("bvp_block.txt"));
  // Reopening gives the second block a file of its own, since each golden file holds a single
  // block.
  std::fclose(fort8_file);
  fort8_file = std::tmpfile();
  write_bvp(8, 3, 2, 21, 6);  // two lines of indices, rows of two lines
  EXPECT_EQ(contents(fort8_file), golden("bvp_block_wide.txt"));
}

TEST_F(SolutionFile, BlockLinesCountTheLinesAfterTheHeader) {
  // Each count is checked on a file holding only the one block just written.
  for (int ndim = 1; ndim <= 15; ++ndim) {
    std::fclose(fort8_file);
    fort8_file = std::tmpfile();
    write_ae(ndim, 1, 1, 4, 1, 1, 1);
    expect_block_lines(contents(fort8_file));
    for (int nfree : {1, 7, 8, 20, 21, 36}) {
      std::fclose(fort8_file);
      fort8_file = std::tmpfile();
      write_bvp(ndim, 2, 3, nfree, 1);
      expect_block_lines(contents(fort8_file));
    }
  }
}

TEST(SolutionFileOpen, TheFirstBlockCreatesFort8) {
  // Removes any leftover fort.8 and nulls the handle, so write_ae has to open the file itself.
  std::remove("fort.8");
  fort8_file = nullptr;
  write_ae(1, 1, 1, 9, 1, 1, 1);
  ASSERT_NE(fort8_file, nullptr);
  close_unit_file(&fort8_file, "fort.8");
  // The first ten characters are the header's first two items, both 1 here, each right-aligned in
  // five columns.
  EXPECT_EQ(continuation_test::read_file("fort.8").substr(0, 10), "    1    1");
  std::remove("fort.8");
}

}  // namespace
