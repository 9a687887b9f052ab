// Tests of the point output on fort.7, fort.9 and standard output against golden files.
#include "continuation/diagram_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "continuation/problems/test_support.h"
#include "continuation/unit_files.h"

using continuation_test::contents;
using continuation_test::golden;

namespace {

// fort7_file and fort9_file are the output streams the writers use; each test gets fresh temporary
// files, and TearDown closes them and sets them to null so the streams do not outlive the test.
class DiagramOutput : public ::testing::Test {
protected:
  void SetUp() override {
    fort7_file = std::tmpfile();
    fort9_file = std::tmpfile();
    for (int i = 0; i < PAR_SIZE; ++i) {
      PAR[i] = 0.0;
      // par_index + NPARX is the user list passed to the writers; the first NPARX entries are set
      // to the identity and the list part to 0.
      par_index[i] = i < NPARX ? i : 0;
    }
  }
  void TearDown() override {
    std::fclose(fort7_file);
    std::fclose(fort9_file);
    fort7_file = fort9_file = nullptr;
  }

  int_constants ic{};
  real_constants rc{};
  double PAR[PAR_SIZE];
  int par_index[PAR_SIZE];
};

// The run of make_golden.py: NDIM 3, IPS 1, user list (0, 10).
TEST_F(DiagramOutput, HeaderAndPointLinesMatchGoldenFiles) {
  ic = int_constants{};
  ic.NDIM = 3, ic.IPS = 1, ic.IRS = 0, ic.ILP = 1, ic.NTST = 20, ic.NCOL = 4, ic.IAD = 3;
  ic.ISP = 1, ic.ISW = 1, ic.IPLT = 0, ic.NBC = 0, ic.NINT = 0, ic.NMX = 100, ic.NPR = 5;
  ic.MXBF = -1, ic.IID = 2, ic.ITMX = 8, ic.ITNW = 5, ic.NWTN = 3, ic.JAC = 0, ic.NUZR = 1;
  ic.NDIM_BASE = 3, ic.NFREE = 1, ic.N_USER_PAR = 2;
  rc.DS = 0.01, rc.DSMIN = 1e-4, rc.DSMAX = 0.5, rc.PAR_MIN = -1.0, rc.PAR_MAX = 2.0;
  rc.NORM_MIN = 0.0, rc.NORM_MAX = 100.0, rc.EPSL = 1e-6, rc.EPSU = 1e-6, rc.EPSS = 1e-4;
  // User list (0, 10): PAR(0) is the first column and PAR(10) the next.
  par_index[NPARX] = 0;
  par_index[NPARX + 1] = 10;
  PAR[0] = 0.25;
  PAR[10] = 6.2831853;

  struct point {
    int br, pt, ty, label;
    double measure;
    std::vector<double> u;
  };
  // The points cover a label-0 point, a negative PT with type -4, a PT above four digits, a value
  // with a three-digit exponent and a zero.
  const std::vector<point> points = {
      {1, 1, 9, 1, 1.5, {1.0, -2.0, 3.5e-7}},     {1, 2, 0, 0, 1.6, {1.1, -2.1, 3.6e-7}},
      {1, -25, -4, 2, 1.7, {1.2, -2.2, -3.7e123}}, {2, 10012, 12, 3, 1.8, {1.3, -2.3, 0.0}},
      {2, 13, 4, 4, 1.9, {1.4, -2.4, 5.0}},
  };

  testing::internal::CaptureStdout();
  write_fort7_header(&ic, &rc, PAR, par_index);
  for (point p : points) {
    // The type is read from ic.TY, while BR, PT and the label are passed by pointer.
    ic.TY = p.ty;
    write_point_line(&ic, &rc, PAR, par_index, par_index + NPARX, &p.br, &p.pt, &p.label,
                     &p.measure, p.u.data());
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), golden("diagram_stdout.txt"));
  EXPECT_EQ(contents(fort7_file), golden("diagram_fort7.txt"));
  EXPECT_EQ(contents(fort9_file), golden("diagram_fort9.txt"));
}

// The fort.9 column header line for a run: (IPS, IPLT, NDIM_BASE, user list) -> titles.
struct header_case {
  // Used as the name of the parameterised test.
  const char* name;
  int ips, iplt, ndim_base;
  std::vector<int> user_list;
  const char* titles;
};

class ColumnHeaders : public DiagramOutput, public ::testing::WithParamInterface<header_case> {};

TEST_P(ColumnHeaders, TitlesFollowProblemTypeAndMeasure) {
  const header_case& c = GetParam();
  ic.IPS = c.ips;
  ic.IPLT = c.iplt;
  ic.NDIM_BASE = c.ndim_base;
  ic.N_USER_PAR = static_cast<int>(c.user_list.size());
  // The list is written from par_index[NPARX] on, the part write_column_headers receives.
  for (size_t k = 0; k < c.user_list.size(); ++k) par_index[NPARX + k] = c.user_list[k];
  int par_columns, u_columns;
  // point_line_columns decides how many parameter and solution columns a point line gets; the
  // header is written from the same counts.
  point_line_columns(&ic, &par_columns, &u_columns);
  write_column_headers(&ic, &rc, PAR, par_index + NPARX, UNIT_FORT9, &par_columns, &u_columns);
  // The header is a line holding one space, then the fixed BR PT TY LAB titles and the cases'
  // titles.
  EXPECT_EQ(contents(fort9_file), std::string(" \n  BR    PT  TY LAB ") + c.titles + "\n");
}

// Shown rules: IPLT picks the measure title, falling back to L2-NORM when |IPLT| exceeds NDIM_BASE
// (IPLT 9); IPS 2, 4 and 14 title solution columns MAX(i); PAR(10) is PERIOD only for IPS 2,
// PAR(9) is FOPT for IPS 5 and PAR(13) is TIME for IPS 14; after the first parameter and the
// measure at most six columns follow, so PAR(7) and U(6) never appear.
INSTANTIATE_TEST_SUITE_P(
    Table, ColumnHeaders,
    ::testing::Values(
        header_case{"L2Norm", 1, 0, 2, {3},
                    "   PAR(3)        L2-NORM         U(1)          U(2)     "},
        header_case{"Component", 1, 2, 2, {3},
                    "   PAR(3)          U(2)          U(1)          U(2)     "},
        header_case{"Integral", 4, 4, 2, {3},
                    "   PAR(3)      INTEGRAL U(2)   MAX(1)        MAX(2)     "},
        header_case{"L2NormOfComponent", 7, 5, 2, {3},
                    "   PAR(3)      L2-NORM U(1)    MAX(1)        MAX(2)     "},
        header_case{"MinimumOfPeriodic", 2, -1, 2, {3},
                    "   PAR(3)        MIN U(1)      MAX(1)        MAX(2)     "},
        header_case{"MaximumOfPeriodic", 2, 1, 1, {10, 4},
                    "    PERIOD       MAX U(1)      MAX(1)        PAR(4)     "},
        header_case{"ObjectiveAndTime", 5, 0, 1, {9, 13},
                    "     FOPT        L2-NORM         U(1)        PAR(13)    "},
        header_case{"TimeOfParabolicStep", 14, 0, 1, {13},
                    "     TIME        L2-NORM       MAX(1)     "},
        header_case{"PeriodNotInBoundaryValueType4", 4, 0, 1, {10},
                    "   PAR(10)       L2-NORM       MAX(1)     "},
        header_case{"OutOfRangeMeasure", 1, 9, 2, {0},
                    "   PAR(0)        L2-NORM         U(1)          U(2)     "},
        header_case{"EightParametersNoSolution", 1, 0, 3, {0, 1, 2, 3, 4, 5, 6, 7},
                    "   PAR(0)        L2-NORM       PAR(1)        PAR(2)        PAR(3)     "
                    "   PAR(4)        PAR(5)        PAR(6)     "},
        header_case{"SevenColumnsAtMost", 1, 0, 9, {0, 11},
                    "   PAR(0)        L2-NORM         U(1)          U(2)          U(3)     "
                    "     U(4)          U(5)        PAR(11)    "}),
    [](const ::testing::TestParamInfo<header_case>& info) { return info.param.name; });

// Eight user parameters leave no solution column: standard output shows BR and PT with their
// signs; the second point of a branch writes a header only to fort.9.
TEST_F(DiagramOutput, WithoutSolutionColumnsStandardOutputKeepsSigns) {
  ic.IPS = 1;
  ic.NDIM_BASE = 2;
  ic.N_USER_PAR = 8;
  ic.TY = 2;
  for (int k = 0; k < 8; ++k) par_index[NPARX + k] = k;
  // Negative BR and PT check that the signs are printed as given.
  int br = -3, pt = -2, label = 7;
  double measure = 0.5, u[2] = {1.0, 2.0};
  testing::internal::CaptureStdout();
  write_point_line(&ic, &rc, PAR, par_index, par_index + NPARX, &br, &pt, &label, &measure, u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 18), "  -3    -2  LP   7");
  // fort.7 keeps the numeric type 2 and writes eight reals: PAR(0), the measure 0.5, then PAR(1)
  // to PAR(6), with no solution values.
  EXPECT_EQ(contents(fort7_file), "  -3    -2   2   7" + std::string(
      "   0.00000E+00   5.00000E-01   0.00000E+00   0.00000E+00   0.00000E+00   0.00000E+00"
      "   0.00000E+00   0.00000E+00\n"));
  EXPECT_EQ(contents(fort9_file).find(" \n  BR    PT  TY LAB "), 0u);
}

TEST_F(DiagramOutput, TypeCharactersComeFromTheLastDigitWithItsSign) {
  // The type characters come from the last digit of |TY| and its sign: -24 ends in 4 and is
  // negative, so UZ; 4 itself and 0 print blanks; -9 gives MX but 9 gives EP.
  const std::vector<std::pair<int, const char*>> types = {
      {1, "BP"}, {2, "LP"}, {3, "HB"}, {4, "  "},  {-4, "UZ"}, {5, "LP"}, {6, "BP"}, {7, "PD"},
      {8, "TR"}, {9, "EP"}, {-9, "MX"}, {0, "  "}, {-1, "  "}, {12, "LP"}, {-24, "UZ"},
      {39, "EP"}, {77, "PD"}};
  ic.N_USER_PAR = 1;
  ic.NDIM_BASE = 1;
  int br = 1, pt = 5, label = 0;
  double measure = 0.0, u = 0.0;
  for (const auto& t : types) {
    // A fresh fort.9 per type keeps the last line of the file that of this point.
    std::fclose(fort9_file);
    fort9_file = std::tmpfile();
    ic.TY = t.first;
    testing::internal::CaptureStdout();
    write_point_line(&ic, &rc, PAR, par_index, par_index + NPARX, &br, &pt, &label, &measure, &u);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string text = contents(fort9_file);
    // Searching back from before the final newline finds the start of the last line; characters 10
    // to 13 hold two spaces and the type.
    const std::string line = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(line.substr(10, 4), std::string("  ") + t.second) << "TY " << t.first;
    // Labelled (shown on standard output) when the last digit is not 0.
    EXPECT_EQ(!out.empty(), t.first % 10 != 0) << "TY " << t.first;
  }
}

TEST_F(DiagramOutput, BoundaryValueTraceLinesAndSolutionDump) {
  // PT 9999 is printed as 0 in the trace, and PT 4 later as 5: the shown value is PT + 1 taken
  // modulo 10000.
  ic.BR = 2, ic.PT = 9999, ic.IT = 0, ic.NDIM = 8, ic.NTST = 1, ic.NCOL = 2, ic.IID = 5;
  int rows = 2;
  // Two mesh rows of 16 columns, NDIM 8 times NCOL 2 per interval; each entry holds its own index,
  // so every printed value shows where it came from.
  std::vector<double> u_sol(rows * 16);
  for (size_t i = 0; i < u_sol.size(); ++i) u_sol[i] = static_cast<double>(i);
  double mesh[2] = {0.0, 1.0}, steps[1] = {1.0}, par_sol[1] = {0.75};
  write_bvp_trace(&ic, par_sol, &rows, u_sol.data(), mesh, steps, 2.5);
  std::string expected = std::string(80, '=') + "\n  BR    PT  IT\n" +
                         "   2     0   0      7.500000E-01  2.500000E+00\n UPS :\n";
  // One printed point: the time, then the eight components, with a line break before the seventh
  // component, so the first line holds seven numbers.
  auto point = [&](double t, int row, int column0) {
    char text[64];
    std::snprintf(text, sizeof text, " %14.6E", t);
    std::string line = text;
    for (int k = 0; k < 8; ++k) {
      if ((k + 1) % 7 == 0) line += "\n ";
      std::snprintf(text, sizeof text, " %14.6E", u_sol[row + rows * (column0 + k)]);
      line += text;
    }
    return line + "\n";
  };
  // t = 0 reads columns 0 to 7 of row 0, t = 0.5 = mesh[0] + steps[0] / 2 reads columns 8 to 15 of
  // row 0, and t = 1 reads row NTST = 1.
  expected += point(0.0, 0, 0) + point(0.5, 0, 8) + point(1.0, 1, 0);
  EXPECT_EQ(contents(fort9_file), expected);

  // IID 2 with IT > 0: only the trace line; IID 1: nothing.
  std::fclose(fort9_file);
  fort9_file = std::tmpfile();
  ic.IID = 2, ic.IT = 3, ic.PT = 4;
  write_bvp_trace(&ic, par_sol, &rows, u_sol.data(), mesh, steps, -1.0);
  ic.IID = 1;
  write_bvp_trace(&ic, par_sol, &rows, u_sol.data(), mesh, steps, -1.0);
  // IID 2 with IT 3 writes only the trace line, with PT 4 shown as 5, and IID 1 writes nothing.
  EXPECT_EQ(contents(fort9_file), "   2     5   3      7.500000E-01 -1.000000E+00\n");
}

TEST_F(DiagramOutput, BoundaryValueTraceSetsThePlotValueFromTheMeasures) {
  // NDIM 2, NDIM_BASE 1, NTST 2, NCOL 2 on the mesh 0, 0.5, 1: component 1 is t, component 2
  // holds 4, -3, 7, 1 at the stored points and 2 at t = 1.
  ic.NDIM = 2, ic.NDIM_BASE = 1, ic.NTST = 2, ic.NCOL = 2, ic.IID = 0;
  // Three mesh rows: NTST + 1, the last holding the end point t = 1.
  int rows = 3;
  std::vector<double> u_sol(rows * 4, 0.0);
  const double t[2][2] = {{0.0, 0.25}, {0.5, 0.75}};
  const double second[2][2] = {{4.0, -3.0}, {7.0, 1.0}};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      // Column 2i holds component 1 (t) and column 2i + 1 component 2 at the i-th stored point of
      // interval j.
      u_sol[j + rows * (2 * i)] = t[j][i];
      u_sol[j + rows * (2 * i + 1)] = second[j][i];
    }
  u_sol[2] = 1.0;
  u_sol[2 + rows] = 2.0;
  double mesh[3] = {0.0, 0.5, 1.0}, steps[3] = {0.5, 0.5, 0.0}, par_sol[1] = {0.0};
  double u_weight[2] = {3.0, 100.0};
  const struct {
    int iplt;
    double measure;
  } cases[] = {{0, 1.0}, {2, 7.0}, {-2, -3.0}, {1, 1.0}, {-1, 0.0}, {3, 1.0}, {-3, 1.0}};
  for (const auto& c : cases) {
    ic.IPLT = c.iplt;
    rc.PLOT_VALUE = -99.0;
    bvp_iteration_trace(&ic, &rc, PAR, par_index, par_sol, &rows, u_sol.data(), mesh, steps,
                        nullptr, u_weight);
    // IPLT 0 and |IPLT| > NDIM: the weighted L2 norm of the first NDIM_BASE components,
    // sqrt(3 * 1/3).
    EXPECT_NEAR(rc.PLOT_VALUE, c.measure, 1e-15) << "IPLT " << c.iplt;
  }
  // With IID 0 the plot value is set but nothing is written to fort.9.
  EXPECT_EQ(contents(fort9_file), "");
}

TEST_F(DiagramOutput, JacobianTraceWritesRowsOfTheLeadingDimension) {
  int n = 2, m = 3;
  // A 2-by-2 matrix stored column-major with leading dimension 3; the 99s lie in the third row,
  // which must never be printed, and row i is printed as a[i], a[i + 3].
  double a[6] = {1, 2, 99, 3, 4, 99};
  double rhs[2] = {-0.5, 0.25};
  write_jacobian_trace(&ic, &n, &m, a, rhs);
  EXPECT_EQ(contents(fort9_file),
            " Residual vector :\n -5.000E-01  2.500E-01\n Jacobian matrix :\n"
            "  1.000E+00  3.000E+00\n  2.000E+00  4.000E+00\n");
}

}  // namespace
