// pexa on the input files a user writes: bad lines of the bridge file and of fort.2 and bad
// restart blocks of fort.3 end the run with the file and the line, good ones run. pexa runs
// as a subprocess in a scratch folder on the Brusselator (PAR(0) = B, PAR(1) = A).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "continuation/bridge_job.h"

namespace {

using bridge_job::Constants;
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

// The header lines of the blocks of a restart file: the line (counted from 1) and the twelve
// integers of each, found by skipping BLOCK_LINES lines after every header.
struct BlockHeader {
  long line;
  std::vector<long> items;
};

std::vector<BlockHeader> block_headers(const std::string& fort3) {
  const std::vector<std::string> lines = bridge_job::lines_of(fort3);
  std::vector<BlockHeader> list;
  for (size_t at = 0; at < lines.size();) {
    std::istringstream s(lines[at]);
    BlockHeader h{static_cast<long>(at) + 1, std::vector<long>(12, 0)};
    for (long& item : h.items) s >> item;
    list.push_back(h);
    at += 1 + static_cast<size_t>(h.items[8]);
  }
  return list;
}

// A block is read only by a start entry of its kind: an algebraic problem type restarted from
// a solution of a boundary-value run (NTST above 0) would take the mesh times and values of the
// orbit for its parameters, and a periodic run restarted from a point of an algebraic run that
// is no Hopf point has no orbit to read. Both are refused with the label and the header line in
// fort.3, before a point is written; the restarts that the problem types make from the other
// kind (periodic orbits from a Hopf point) and from their own kind run.
TEST(PexaInput, RestartFromABlockOfTheOtherKindIsRefusedWithItsLine) {
  TempTree tree;
  Job job = model_job("brusselator", "Brusselator", {"B", "A"});
  // Steady states from B = 1 to 3 (A = 1): the Hopf point at B = 2.
  Constants steady;
  steady.ndim = 2;
  steady.ips = 1;
  steady.ilp = 1;
  steady.user_list = {0, 10};
  steady.par_min = 0;
  steady.par_max = 3;
  steady.dsmax = 0.25;
  steady.epss = 1e-9;
  job.fort2 = steady.text();
  const ProgramRun steady_run = bridge_job::run(tree, job, pexa_program());
  ASSERT_EQ(steady_run.exit_code, 0) << steady_run.err;
  const std::vector<BlockHeader> points = block_headers(steady_run.fort8);
  long hopf = 0, first = 0;
  for (const BlockHeader& h : points) {
    if (h.items[2] == 3) hopf = h.items[3];
    if (first == 0) first = h.items[3];
  }
  ASSERT_GT(hopf, 0) << steady_run.out;
  ASSERT_EQ(points[0].items[2], 9);  // the start point, B = 1
  ASSERT_EQ(points[0].items[9], 0);

  // Periodic orbits from the Hopf label: a few steps, every point labelled.
  job.fort3 = steady_run.fort8;
  Constants orbit = steady;
  orbit.ips = 2;
  orbit.irs = static_cast<int>(hopf);
  orbit.nmx = 4;
  orbit.itnw = 7;
  std::string orbit_text = orbit.text();
  orbit_text.replace(orbit_text.find("\n0 0 0 "), 7, "\n20 4 3 ");  // NTST 20, NCOL 4, IAD 3
  job.fort2 = orbit_text;
  const ProgramRun periodic = bridge_job::run(tree, job, pexa_program());
  ASSERT_EQ(periodic.exit_code, 0) << periodic.err;
  const std::string both = steady_run.fort8 + periodic.fort8;
  const std::vector<BlockHeader> blocks = block_headers(both);
  const BlockHeader& last = blocks.back();
  ASSERT_EQ(last.items[9], 20) << periodic.out;  // a periodic orbit on 20 intervals
  ASSERT_EQ(last.items[2], 9);

  struct Case {
    const char* what;
    int ips;
    long irs;
    std::string err;
    int exit_code;
  };
  const std::string orbit_line = std::to_string(last.line);
  const Case cases[] = {
      {"steady states from a periodic orbit", 1, last.items[3],
       "Error:  fort.3 line " + orbit_line + ": the block with label " +
           std::to_string(last.items[3]) +
           " is a solution of a boundary-value run (NTST=20); this problem type restarts from "
           "a point of an algebraic run (NTST=0)\n",
       1},
      {"periodic orbits from a steady state that is no Hopf point", 2, first,
       "Error:  fort.3 line 1: the block with label " + std::to_string(first) +
           " is a point of an algebraic run (NTST=0); this problem type restarts from a "
           "solution of a boundary-value run (NTST>0)\n",
       1},
      {"steady states from a steady state", 1, first, "", 0},
      {"periodic orbits from a periodic orbit", 2, last.items[3], "", 0},
  };
  const std::string earlier_fort7 = "a diagram of an earlier run\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    job.fort3 = both;
    Constants k = c.ips == 1 ? steady : orbit;
    k.irs = static_cast<int>(c.irs);
    k.nmx = 3;
    std::string text = k.text();
    if (c.ips == 2) text.replace(text.find("\n0 0 0 "), 7, "\n20 4 3 ");
    job.fort2 = text;
    job.files["fort.7"] = earlier_fort7;
    const ProgramRun r = bridge_job::run(tree, job, pexa_program());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.exit_code != 0) {
      EXPECT_EQ(r.fort7, earlier_fort7);
      continue;
    }
    EXPECT_EQ(r.points().size(), 3u) << r.out;
  }
}

// Constant sets share their start point: the first set that evaluates the FlowSheet fixes it.
// A set with IRS 0 after one that restarted starts from that restart point, not from the
// FlowSheet's steady state.
TEST(PexaInput, SetWithoutRestartAfterARestartStartsFromTheRestartPoint) {
  const std::vector<double> b_a = {1.0, 1.0};
  const std::string fort3 = ae_block(1, 9, 3, {1.0, 1.0}, b_a) +
                            ae_block(2, 4, 3, {1.0, 1.2}, {1.2, 1.0});
  Job job = model_job("brusselator", "Brusselator", {"B", "A"});
  job.fort3 = fort3;
  job.fort2 = fort2_with({{1, "2 1 2 1"}}) + fort2_with();
  const ProgramRun r = run_job(job);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto points = r.points();
  ASSERT_EQ(points.size(), 10u) << r.out;
  EXPECT_NEAR(points[0].values[0], 1.2, 1e-9);  // the restart point
  EXPECT_NEAR(points[5].values[0], 1.2, 1e-9);  // the second set: from there too
  // Both sets number their labels on from 2, the largest label of fort.3: their fort.8 holds
  // labels 3 and 4 twice.
  std::vector<long> labels;
  for (const BlockHeader& h : block_headers(r.fort8)) labels.push_back(h.items[3]);
  EXPECT_EQ(labels, (std::vector<long>{3, 4, 3, 4, 5}));
  // Alone, the second set starts from the steady state at B = 1.
  job.fort2 = fort2_with();
  const ProgramRun alone = run_job(job);
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  ASSERT_FALSE(alone.points().empty());
  EXPECT_NEAR(alone.points()[0].values[0], 1.0, 1e-9);
}

}  // namespace
