// pexa on the input files a user writes: bad lines of the bridge file and of fort.2 and bad
// restart blocks of fort.3 end the run with the file and the line, good ones run. pexa runs
// as a subprocess in a scratch folder on the Brusselator (PAR(0) = B, PAR(1) = A).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "continuation/bridge_job.h"

namespace {

using bridge_job::Job;
using bridge_job::model_job;
using bridge_job::pexa_program;
using bridge_job::ProgramRun;

const char* const START_FAILED =
    "Error:  the start entry returned status 1 (branch 1, point 1); exiting\n";

// Steady states of the Brusselator from B = 1 (A = 1, x = 1, y = 1) as B grows: five points,
// the third labelled.
const std::vector<std::string> kFort2 = {
    "2 1 0 1",                 // 1: NDIM IPS IRS ILP
    "1 0",                     // 2: the user list: B
    "0 0 0 0 1 0 0 0",         // 3: NTST NCOL IAD ISP ISW IPLT NBC NINT
    "5 0 3 -1e6 1e6",          // 4: NMX PAR_MIN PAR_MAX NORM_MIN NORM_MAX
    "3 0 0 8 5 3 1",           // 5: NPR MXBF IID ITMX ITNW NWTN JAC
    "1e-7 1e-7 1e-6",          // 6: EPSL EPSU EPSS
    "0.05 1e-4 0.1 1",         // 7: DS DSMIN DSMAX DS_ADAPT
    "0",                       // 8: parameter weights
    "0",                       // 9: solution weights
    "0",                       // 10: user zeros
};

// kFort2 with lines (counted from 1) replaced by texts, which may span several lines.
std::string fort2_with(const std::map<int, std::string>& replaced = {}) {
  std::string out;
  for (size_t i = 0; i < kFort2.size(); ++i) {
    const auto at = replaced.find(static_cast<int>(i) + 1);
    out += (at == replaced.end() ? kFort2[i] : at->second) + "\n";
  }
  return out;
}

ProgramRun run_job(const Job& job) {
  TempTree tree;
  return bridge_job::run(tree, job, pexa_program());
}

struct InputCase {
  const char* what;
  std::string bridge_extra;  // appended to the bridge file
  std::vector<std::string> names;
  std::string fort2;
  std::string err;   // standard error, exactly
  int exit_code;
  std::string out;   // a text that standard output holds ("" for any)
};

// A bad line of the bridge file or of fort.2 ends the run with its file and line (exit code
// 1) before any point; what the reader takes is run.
TEST(PexaInput, BadBridgeAndFort2LinesAreRefusedWithTheirLine) {
  const std::vector<std::string> ba = {"B", "A"};
  const InputCase cases[] = {
      // The bridge file.
      {"a comment after the last item of the bridge file", "# Brusselator, B continued\n", ba,
       fort2_with(), "", 0, ""},
      {"a name of the bridge file given twice", "", {"B", "B"}, fort2_with(),
       "Error:  pexa_kuta.dat line 1: parameter name B is given twice, for PAR(0) and PAR(1)\n" +
           std::string(START_FAILED),
       1, ""},
      {"NDIM that is not the FlowSheet's", "", ba, fort2_with({{1, "3 1 0 1"}}),
       "ndim = 3 differs from number of variable = 2\n" + std::string(START_FAILED), 1,
       "ndim = 3 differs from number of variable = 2\n"},
      // The user list: only the free parameter must be bound.
      {"a shown parameter that no name binds", "", ba, fort2_with({{2, "3 0 1 35"}}), "", 0,
       "PAR(35)"},
      {"a continued parameter that no name binds", "", ba, fort2_with({{2, "2 5 0"}}),
       "Error:  fort.2 line 2: the parameter PAR(5) is bound to nothing: the bridge file names 2 "
       "parameters, PAR(0) to PAR(1)\n",
       1, ""},
      {"a second free parameter that no name binds", "", ba,
       fort2_with({{1, "2 2 0 1"}, {2, "2 0 5"}, {3, "10 4 3 0 1 0 0 0"}}),
       "Error:  fort.2 line 2: the parameter PAR(5) is bound to nothing: the bridge file names 2 "
       "parameters, PAR(0) to PAR(1)\n",
       1, ""},
      {"no problem type for IPS and ISW", "", ba,
       fort2_with({{1, "2 9 0 1"}, {3, "0 0 0 0 3 0 0 0"}}),
       "Error:  fort.2 line 1: Initialization Error: no problem type takes IPS=9 with ISW=3\n", 1,
       "\nInitialization Error\n"},
      {"N_USER_PAR below 0 shows PAR(0)", "", ba, fort2_with({{2, "-5"}}), "", 0, "PAR(0)"},
      // Line 4: bounds may be infinite, NMX must leave a limit.
      {"infinite bounds", "", ba, fort2_with({{4, "5 -inf inf -Inf INF"}}), "", 0, ""},
      {"a NaN bound", "", ba, fort2_with({{4, "5 0 3 nan 1e6"}}),
       "Error:  fort.2 line 4: NORM_MIN is not a finite number\n", 1, ""},
      {"NMX 0", "", ba, fort2_with({{4, "0 0 3 -1e6 1e6"}}),
       "Error:  fort.2 line 4: NMX=0 must be at least 1 (the start point is point 1)\n", 1, ""},
      {"NMX -5", "", ba, fort2_with({{4, "-5 0 3 -1e6 1e6"}}),
       "Error:  fort.2 line 4: NMX=-5 must be at least 1 (the start point is point 1)\n", 1, ""},
      {"IPLT 99 shows the L2 norm", "", ba, fort2_with({{3, "0 0 0 0 1 99 0 0"}}), "", 0,
       "L2-NORM"},
      // Line 5: the Newton iterations.
      {"ITNW -1", "", ba, fort2_with({{5, "3 0 0 8 -1 3 1"}}),
       "Error:  fort.2 line 5: ITNW=-1 must be at least 1: without a Newton iteration no step "
       "converges\n",
       1, ""},
      {"ITNW 0", "", ba, fort2_with({{5, "3 0 0 8 0 3 1"}}),
       "Error:  fort.2 line 5: ITNW=0 must be at least 1: without a Newton iteration no step "
       "converges\n",
       1, ""},
      {"ITMX and NWTN -1", "", ba, fort2_with({{5, "3 0 0 -1 5 -1 1"}}), "", 0, ""},
      // Lines 6 and 7: tolerances and steps stay finite.
      {"an infinite tolerance", "", ba, fort2_with({{6, "1e-7 inf 1e-6"}}),
       "Error:  fort.2 line 6: EPSU is not a finite number\n", 1, ""},
      {"an infinite step", "", ba, fort2_with({{7, "-inf 1e-4 0.1 1"}}),
       "Error:  fort.2 line 7: DS is not a finite number\n", 1, ""},
      // Lines 8 and 9: weights.
      {"a negative parameter weight", "", ba, fort2_with({{8, "1\n0 -2"}}),
       "Error:  fort.2 line 9: parameter weight -2 at index 0 is negative; weights are 0 or "
       "more\n",
       1, ""},
      {"a negative solution weight", "", ba, fort2_with({{9, "2\n0 1.5\n1 -0.5"}}),
       "Error:  fort.2 line 11: solution weight -0.5 at index 1 is negative; weights are 0 or "
       "more\n",
       1, ""},
      {"a zero weight", "", ba, fort2_with({{9, "1\n1 0"}}), "", 0, ""},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.what);
    Job job = model_job("brusselator", "Brusselator", c.names);
    job.bridge_file += c.bridge_extra;
    job.fort2 = c.fort2;
    const ProgramRun r = run_job(job);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (!c.out.empty()) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (c.exit_code == 0) {
      EXPECT_FALSE(r.points().empty());
    }
  }
}

// An algebraic block of fort.3 as the solution writer lays it out: the header, t and the
// components, the 36 parameters (7 numbers to a line, or par_per_line).
std::string ae_block(int label, int ty, int nar, const std::vector<double>& values,
                     const std::vector<double>& par, int nparx = 36, int par_per_line = 7) {
  const int ndim = static_cast<int>(values.size());
  char line[200];
  const int par_lines = (36 + par_per_line - 1) / par_per_line;
  std::snprintf(line, sizeof line, "%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d\n", 1, 3, ty, label, 1,
                1, 1, nar, ndim / 7 + 1 + par_lines, 0, 0, nparx);
  std::string text = line;
  auto row = [&](const std::vector<double>& numbers, int per_line) {
    text += "    ";
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (i > 0 && i % per_line == 0) text += "\n    ";
      std::snprintf(line, sizeof line, "%19.10E", numbers[i]);
      text += line;
    }
    text += "\n";
  };
  std::vector<double> solution = {0.0};
  solution.insert(solution.end(), values.begin(), values.end());
  row(solution, 7);
  std::vector<double> parameters(36, 0.0);
  for (size_t i = 0; i < par.size(); ++i) parameters[i] = par[i];
  row(parameters, par_per_line);
  return text;
}

struct RestartCase {
  const char* what;
  std::string fort3;
  std::string err;  // standard error, exactly
  int exit_code;
};

// A restart block is read in free format, wherever its lines break; one whose lines do not hold
// the numbers that its header says would be read shifted (the parameters taking components or
// each other's places): it is refused with its header line. A block with more components than
// the run needs gives it the first ones.
TEST(PexaInput, BadRestartBlocksAreRefusedWithTheirLine) {
  const std::vector<double> b_a = {1.0, 1.0};
  // The steady state at B = 1.2 (x = A = 1, y = B/A), behind a first block of label 1.
  const std::string first = ae_block(1, 9, 3, {1.0, 1.0}, b_a);
  const std::vector<double> par = {1.2, 1.0, 5.107};
  const RestartCase cases[] = {
      {"a good block", first + ae_block(2, 4, 3, {1.0, 1.2}, par), "", 0},
      {"a block of a wider system", first + ae_block(2, 4, 4, {1.0, 1.2, 7.0}, par), "", 0},
      {"parameters 9 to a line", first + ae_block(2, 4, 3, {1.0, 1.2}, par, 36, 9), "", 0},
      {"parameters 9 to a line, before another block",
       ae_block(2, 4, 3, {1.0, 1.2}, par, 36, 9) + ae_block(1, 9, 3, {1.0, 1.0}, b_a, 36, 9), "",
       0},
      {"NAR larger than the values written", first + ae_block(2, 4, 4, {1.0, 1.2}, par),
       "Error:  fort.3 line 9: the block with label 2 holds 39 numbers in its 7 lines "
       "(BLOCK_LINES), but its header gives 40: 4 values of its point (NAR) and 36 parameters "
       "(NPARX)\n",
       1},
      {"NAR smaller than the values written", first + ae_block(2, 4, 2, {1.0, 1.2}, par),
       "Error:  fort.3 line 9: the block with label 2 holds 39 numbers in its 7 lines "
       "(BLOCK_LINES), but its header gives 38: 2 values of its point (NAR) and 36 parameters "
       "(NPARX)\n",
       1},
      {"NAR smaller by a whole line", first + ae_block(2, 4, 8, {1, 1.2, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0}, par),
       "Error:  fort.3 line 9: the block with label 2 holds 50 numbers in its 8 lines "
       "(BLOCK_LINES), but its header gives 44: 8 values of its point (NAR) and 36 parameters "
       "(NPARX)\n",
       1},
      {"NPARX smaller than the parameters written",
       first + ae_block(2, 4, 3, {1.0, 1.2}, par, 30),
       "Error:  fort.3 line 9: the block with label 2 holds 39 numbers in its 7 lines "
       "(BLOCK_LINES), but its header gives 33: 3 values of its point (NAR) and 30 parameters "
       "(NPARX)\n",
       1},
  };
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.what);
    Job job = model_job("brusselator", "Brusselator", {"B", "A"});
    job.fort2 = fort2_with({{1, "2 1 2 1"}});
    job.fort3 = c.fort3;
    const ProgramRun r = run_job(job);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.exit_code != 0) continue;
    // The branch starts at the restart point, B = 1.2.
    const auto points = r.points();
    ASSERT_FALSE(points.empty()) << r.out;
    EXPECT_NEAR(points[0].values[0], 1.2, 1e-9);
  }
}

}  // namespace
