// The kuta program as a subprocess: each bundled example run in a scratch copy and its numbers
// against the reference values of tests/data/kuta/reference.py (scipy), then the exit codes of
// faulty models, failed and stopped tasks and wrong command lines.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kuta/program_output.h"
#include "kuta/program_run.h"
#include "platform/folder_tree.h"
#include "platform/temp_tree.h"
#include "platform/unprivileged.h"

#if defined(__SANITIZE_ADDRESS__)
#define KUTA_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KUTA_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KUTA_TEST_ADDRESS_SANITIZER
#define KUTA_TEST_ADDRESS_SANITIZER 0
#endif

namespace {

using kuta_test::readFile;
using kuta_test::expectRelative;
using kuta_test::listed;
using kuta_test::ProgramRun;
using kuta_test::vectorAfter;

const std::string KUTA = KUTA_PROGRAM;
const std::string PEXA = PEXA_PROGRAM;
const std::string EXAMPLES = std::string(KUTA_SOURCE_DIR) + "/examples/";

// reference.csv: "example quantity" -> value.
const std::map<std::string, double>& referenceTable() {
  static const std::map<std::string, double> values = [] {
    std::map<std::string, double> m;
    std::ifstream in(std::string(KUTA_TEST_DATA_DIR) + "/kuta/reference.csv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      const size_t a = line.find(','), b = line.rfind(',');
      m[line.substr(0, a) + " " + line.substr(a + 1, b - a - 1)] = std::stod(line.substr(b + 1));
    }
    return m;
  }();
  return values;
}

double reference(const std::string& key) {
  const auto it = referenceTable().find(key);
  if (it == referenceTable().end()) ADD_FAILURE() << "no reference value " << key;
  return it == referenceTable().end() ? NAN : it->second;
}

// The example copied into a scratch folder, kuta run there with the arguments.
ProgramRun runExample(const TempTree& tree, const std::string& example, std::vector<std::string> args) {
  const std::string dir = tree.dir("job");
  kuta_test::copyFolder(EXAMPLES + example, dir);
  args.insert(args.begin(), KUTA);
  const ProgramRun r = kuta_test::run(dir, args);
  // A bundled example is written cleanly: its units agree, so kuta warns of nothing.
  EXPECT_EQ(r.err.find("warning:"), std::string::npos) << r.err;
  return r;
}

TEST(KutaProgram, SteadyStateOfTheReactor) {
  TempTree tree;
  const ProgramRun r = runExample(tree, "kuta-steady", {"reactor.ktl", "Reactor"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Simulation of 'Reactor' finished successfully in "), std::string::npos);
  for (const char* name : {"T", "CA", "CB", "r"})
    expectRelative(listed(r.out, name), reference(std::string("steady ") + name), 1e-8, name);
}

TEST(KutaProgram, DynamicFeedingWithItsEvent) {
  TempTree tree;
  const ProgramRun r = runExample(tree, "kuta-dynamic",
                           {"feeding.ktl", "Feeding", "--start", "0", "--step", "0.5", "--end", "6", "--results",
                            "feeding.rlt", "--spreadsheet", "feeding.xml"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The event where the fed volume reaches Vfeed, located inside the interval from 1.5 to 2.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Event detected at time ([^ ]+) restarting")));
  EXPECT_NEAR(std::stod(m[1]), reference("dynamic event"), 1e-8);
  EXPECT_EQ(r.out.find("Event detected", m.position(0) + 1), std::string::npos) << "one event only";

  // The level's 13 samples in the results file, to its six significant digits.
  const std::string results = readFile(tree.path("job/feeding.rlt"));
  const size_t at = results.find("\nh\n");
  ASSERT_NE(at, std::string::npos) << results;
  std::istringstream s(results.substr(at + 3));
  int dimensions = 0, extent = 0, count = 0;
  s >> dimensions >> extent >> count;
  ASSERT_EQ(dimensions, 1);
  ASSERT_EQ(count, 13);
  for (int i = 1; i <= count; ++i) {
    double h = 0.0;
    s >> h;
    const double expected = reference("dynamic h(" + std::to_string(i) + ")");
    const double halfDigit = 0.5e-5 * std::pow(10.0, std::floor(std::log10(std::fabs(expected))));
    EXPECT_NEAR(h, expected, halfDigit * 1.001 + 1e-9) << "sample " << i;
  }
  const std::string workbook = readFile(tree.path("job/feeding.xml"));
  EXPECT_EQ(workbook.rfind("<?xml version=\"1.0\"?><Workbook ", 0), 0u);
  EXPECT_NE(workbook.find("<Worksheet ss:Name=\"Feeding\">"), std::string::npos);
}

TEST(KutaProgram, OptimalResidenceTime) {
  TempTree tree;
  const ProgramRun r = runExample(tree, "kuta-optimisation", {"series.ktl", "BestResidenceTime"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* name : {"tau", "CA", "CB", "CC"})
    expectRelative(listed(r.out, name), reference(std::string("optimisation ") + name), 1e-6, name);
}

TEST(KutaProgram, EstimatesAndTheirStandardDeviations) {
  TempTree tree;
  const ProgramRun r = runExample(tree, "kuta-estimation", {"heat_capacity.ktl", "HeatCapacity"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<double> estimates = vectorAfter(r.out, "Parameters Estimatives: ");
  ASSERT_EQ(estimates.size(), 3u);
  const char* const names[] = {"a", "b", "c"};
  for (int k = 0; k < 3; ++k) {
    expectRelative(estimates[k], reference(std::string("estimation ") + names[k]), 1e-6, names[k]);
    const std::vector<double> row = vectorAfter(r.out, "Parameters Covariances: ", k + 1);
    ASSERT_EQ(row.size(), 3u);
    expectRelative(std::sqrt(row[k]), reference(std::string("estimation sd_") + names[k]), 1e-6,
                   std::string("sd of ") + names[k]);
  }
}

// The README's code block that follows the text after.
std::string readmeBlock(const std::string& after) {
  const std::string readme = readFile(std::string(KUTA_SOURCE_DIR) + "/README.md");
  const size_t at = readme.find(after);
  EXPECT_NE(at, std::string::npos) << "the README has no " << after;
  const size_t begin = readme.find("```\n", at);
  const size_t end = readme.find("```", begin + 4);
  if (at == std::string::npos || begin == std::string::npos || end == std::string::npos) return std::string();
  return readme.substr(begin + 4, end - begin - 4);
}

// The README's dynamic estimation of a decay constant, as written there, against the least-squares
// constant of its data; the same data a time later give the same constant, since a data set's
// simulation starts at its first row's time.
TEST(KutaProgram, ReadmeDecayEstimationAtTheLeastSquaresConstant) {
  const std::string model = readmeBlock("A dynamic estimation of a first-order decay constant:");
  const std::string data = readmeBlock("with `decay.dat`:");
  ASSERT_NE(model.find("Estimation Decay as Tank"), std::string::npos) << model;
  const double k = reference("readme decay k");
  const std::regex row(R"(\n(\d+)  )");
  for (const std::string& rows : {data, std::regex_replace(data, row, "\n1$1  ")}) {
    SCOPED_TRACE(rows);
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/decay.ktl", model);
    tree.file("job/decay.dat", rows);
    const ProgramRun r = kuta_test::run(dir, {KUTA, "decay.ktl", "Decay"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<double> estimate = vectorAfter(r.out, "Parameters Estimatives: ");
    ASSERT_EQ(estimate.size(), 1u);
    // Well within the 95% half-width of the estimate (7e-5).
    EXPECT_NEAR(estimate[0], k, 2e-5) << r.out;
    EXPECT_EQ(r.out.find("finished with an *error*"), std::string::npos) << r.out;
  }
}

TEST(KutaProgram, ReconciledFlowsAndTheirGrossErrors) {
  TempTree tree;
  const ProgramRun r = runExample(tree, "kuta-reconciliation", {"network.ktl", "Flows"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<double> values = vectorAfter(r.out, "Reconciled Values: ");
  ASSERT_EQ(values.size(), 6u);
  std::string flagged;
  for (int k = 0; k < 6; ++k) {
    const std::string name = "F" + std::to_string(k + 1);
    expectRelative(values[k], reference("reconciliation " + name), 1e-8, name);
    if (reference("reconciliation measurement " + name) == 1.0) flagged += (flagged.empty() ? "" : ", ") + name;
  }
  EXPECT_EQ(reference("reconciliation global"), 1.0);
  EXPECT_NE(r.out.find("Global Test - One or more gross errors may be present in the measurements."),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Measurement Test - The following measurements may contain gross errors: " + flagged + "\n"),
            std::string::npos) << r.out;
  for (const char* equation : {"splitter", "first mixer", "second mixer"}) {
    const bool listedAsNodal = r.out.find(std::string("name: ") + equation + ";") != std::string::npos;
    EXPECT_EQ(listedAsNodal, reference(std::string("reconciliation nodal ") + equation) == 1.0) << equation;
  }
}

// --library-path finds the model in a folder of its own; --plugin-path comes before the
// program's own folders, so that its sundials.so (here the test NLA solver under that name)
// wins over the project's.
TEST(KutaProgram, FoldersOfTheCommandLine) {
  TempTree tree;
  const std::string job = tree.dir("job");
  kuta_test::copyFolder(EXAMPLES + "kuta-steady", tree.dir("job/models"));
  const std::string plugins = tree.dir("job/plugins");
  {
    std::ifstream in(std::string(KUTA_TEST_PLUGIN_DIR) + "/test_nla_solver.so", std::ios::binary);
    std::ofstream out(plugins + "/sundials.so", std::ios::binary);
    out << in.rdbuf();
  }
  const ProgramRun r = kuta_test::run(job, {KUTA, "reactor", "Reactor", "--library-path", "/nonexistent;models",
                                           "--plugin-path", "plugins"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("NLA Solver: " + plugins + "/sundials.so\n"), std::string::npos) << r.out;
  expectRelative(listed(r.out, "T"), reference("steady T"), 1e-8, "T");
}

// Models for the exit codes, written into the job folder.
const char* const FAULTY_MODELS = R"(FlowSheet NoRoot
  OPTIONS
    Dynamic = false;
  VARIABLES
    x as Real;
  EQUATIONS
    x^2 = -1;
  GUESS
    x = 1;
end

# x' = -x integrated in steps of 1e-3 up to a time it does not reach within a test.
FlowSheet Slow
  OPTIONS
    Dynamic = true;
  PARAMETERS
    k as Real (Unit = '1/s', Default = 1);
  VARIABLES
    x as Real;
  EQUATIONS
    diff(x) = -k * x;
  INITIAL
    x = 1;
end

Model NoFlowSheet
  VARIABLES
    x as Real;
end

# An optimization whose FlowSheet has no solution whatever y is: x^2 + 1 = 0.
FlowSheet Rootless
  OPTIONS
    Dynamic = false;
  VARIABLES
    x as Real;
    y as Real;
  EQUATIONS
    x^2 + 1 = 0;
  SPECIFY
    y = 1;
  GUESS
    x = 1;
end

Optimization RootlessOptimum as Rootless
  MINIMIZE
    (y - 2)^2;
  FREE
    y;
end

FlowSheet Late
  OPTIONS
    Dynamic = true;
    TimeStart = 2;
  PARAMETERS
    k as Real (Unit = '1/s', Default = 1);
  VARIABLES
    x as Real;
  EQUATIONS
    diff(x) = -k * x;
  INITIAL
    x = 1;
end
)";

struct ExitCase {
  const char* what;
  std::vector<std::string> args;
  int exitCode;
  std::string err;  // a text standard error holds
  std::string out;  // a text standard output holds
};

TEST(KutaProgram, ExitCodes) {
  const ExitCase cases[] = {
      {"syntax error", {"broken.ktl", "Broken"}, 1, "broken.ktl:5: error: ", ""},
      {"unknown name in an equation", {"unknown.ktl", "Unknown"}, 1, "unknown.ktl:5: error: 'y' is not a member of 'Unknown'",
       ""},
      {"unknown entity", {"models.ktl", "Nope"}, 1, "kuta: entity Nope not found in model file ", ""},
      {"not a FlowSheet", {"models.ktl", "NoFlowSheet"}, 1, "kuta: NoFlowSheet is not a FlowSheet", ""},
      {"no model file", {"nosuch.ktl", "X"}, 1, "kuta: model file nosuch.ktl not found in the library path .;", ""},
      // The file tried is named with the extension a name without one takes; an absolute name
      // is looked for where it points, no library path.
      {"no model file, without its extension", {"nosuch", "X"}, 1,
       "kuta: model file nosuch.ktl not found in the library path .;", ""},
      {"a stream named as the model file", {"/dev/stdin", "Osc"}, 1, "kuta: model file /dev/stdin.ktl not found\n", ""},
      {"a descriptor named as the model file", {"/dev/fd/0", "Osc"}, 1, "kuta: model file /dev/fd/0.ktl not found\n",
       ""},
      {"an absolute name without its extension", {"/nonexistent/kuta/noext", "Osc"}, 1,
       "kuta: model file /nonexistent/kuta/noext.ktl not found\n", ""},
      // "--" ends the options: what follows is the model file and the entity, also a name that
      // starts with '-'.
      {"-- before the arguments", {"--", "models.ktl", "Nope"}, 1, "kuta: entity Nope not found in model file ", ""},
      {"-- before a model file named like an option", {"--", "-models.ktl", "Nope"}, 1,
       "kuta: entity Nope not found in model file ", ""},
      {"options before --", {"--verbosity", "0", "--", "models.ktl", "Nope"}, 1,
       "kuta: entity Nope not found in model file ", ""},
      {"an option after -- is an argument", {"--", "models.ktl", "Nope", "--end"}, 2,
       "kuta: unexpected argument '--end' (usage: kuta MODEL ENTITY [options])\n", ""},
      {"failed solve", {"models.ktl", "NoRoot"}, 1, "kuta: NoRoot: the task did not finish successfully",
       "Steady state could not be solved!\n"},
      // The line ends before the program's own message on standard error.
      {"inner FlowSheet of an optimization not solved", {"models.ktl", "RootlessOptimum"}, 1,
       "kuta: RootlessOptimum: the task did not finish successfully\n", "Error in FlowSheet simulation!\n"},
      {"stop after a time", {"models.ktl", "Slow", "--step", "0.001", "--end", "1e6", "--stop-after", "1"}, 1,
       "kuta: Slow: the task was stopped", "Simulation of 'Slow' stopped.\n"},
      {"unknown option", {"models.ktl", "NoRoot", "--bogus"}, 2,
       "kuta: unknown option '--bogus' (kuta --help lists the options)\n", ""},
      {"option without value", {"models.ktl", "NoRoot", "--end"}, 2, "kuta: option --end needs a value\n", ""},
      {"zero step", {"models.ktl", "Slow", "--step", "0"}, 2, "kuta: option --step needs a positive number, not '0'\n",
       ""},
      {"no number", {"models.ktl", "Slow", "--start", "1x"}, 2, "kuta: option --start needs a finite number, not '1x'\n",
       ""},
      {"option as the results file", {"models.ktl", "Slow", "--results", "--verbosity", "2"}, 2,
       "kuta: option --results needs a file name, not '--verbosity'\n", ""},
      {"option as the spreadsheet", {"models.ktl", "Slow", "--spreadsheet", "-h"}, 2,
       "kuta: option --spreadsheet needs a file name, not '-h'\n", ""},
      {"option as a library folder", {"models.ktl", "Slow", "--library-path", "--plugin-path", "x"}, 2,
       "kuta: option --library-path needs a list of folders, not '--plugin-path'\n", ""},
      {"option as a plug-in folder", {"models.ktl", "Slow", "--plugin-path", "--end", "1"}, 2,
       "kuta: option --plugin-path needs a list of folders, not '--end'\n", ""},
      {"start after end", {"models.ktl", "Slow", "--end", "1", "--start", "5"}, 2,
       "kuta: the start time 5 (--start) is after the end time 1 (--end)\n", ""},
      {"start after the model's end", {"models.ktl", "Slow", "--start", "200"}, 2,
       "kuta: the start time 200 (--start) is after the end time 100 (the model's TimeEnd)\n", ""},
      {"end before the model's start", {"models.ktl", "Late", "--end", "1"}, 2,
       "kuta: the start time 2 (the model's TimeStart) is after the end time 1 (--end)\n", ""},
      {"step too small for the span", {"models.ktl", "Slow", "--step", "1e-300"}, 1,
       "kuta: Slow: the task did not finish successfully",
       "the time span from 0 to 100 in steps of 1e-300 has too many reporting points (more than 2147483647)"},
      {"missing entity", {"models.ktl"}, 2, "kuta: missing ENTITY (usage: kuta MODEL ENTITY [options])\n", ""},
      {"extra argument", {"models.ktl", "Slow", "more"}, 2,
       "kuta: unexpected argument 'more' (usage: kuta MODEL ENTITY [options])\n", ""},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.file("job/models.ktl", FAULTY_MODELS);
    tree.file("job/-models.ktl", FAULTY_MODELS);
    tree.file("job/broken.ktl", "FlowSheet Broken\n  VARIABLES\n    x as Real;\n  EQUATIONS\n    x = (1;\nend\n");
    tree.file("job/unknown.ktl", "FlowSheet Unknown\n  VARIABLES\n    x as Real;\n  EQUATIONS\n    x = y;\nend\n");
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), KUTA);
    const ProgramRun r = kuta_test::run(tree.path("job"), args, 120);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (c.exitCode == 2) {
      EXPECT_EQ(r.err, c.err);  // one line, nothing else
    }
  }
  // --help lists the options and ends well.
  TempTree tree;
  const ProgramRun help = kuta_test::run(tree.dir("job"), {KUTA, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--start", "--step", "--end", "--verbosity", "--results", "--spreadsheet",
                             "--library-path", "--plugin-path", "--stop-after"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// An error in an included file fails the run, also when the entity does not use what failed:
// a syntax error, and an include chain stopped at its depth limit. The entity still runs and
// its results file is written.
TEST(KutaProgram, ErrorsInIncludedFilesFailTheRun) {
  const char* const sound = "FlowSheet Sound\n  OPTIONS\n    Dynamic = false;\n  VARIABLES\n    x as Real;\n"
                            "  EQUATIONS\n    x = 2;\nend\n";
  struct Case {
    const char* what;
    int chain;              // files in the include chain below the model file
    std::string lastText;   // the text of the last file of the chain
    std::string err;        // a text standard error holds
    std::string errorFile;  // the file named as holding errors
  };
  const Case cases[] = {
      {"syntax error", 1, "Model Used\n  VARIABLES\n    y as Real;\n  EQUATIONS\n    y = (1;\nend\n",
       "inc1.ktl:5: error: ", "inc1.ktl"},
      {"include depth limit", 205, "Model Deep\nend\n",
       "inc199.ktl:1: error: file 'inc200' not read: includes nested more than 200 files deep\n", "inc199.ktl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.file("job/main.ktl", "include \"inc1\";\n" + std::string(sound));
    for (int k = 1; k < c.chain; ++k)
      tree.file("job/inc" + std::to_string(k) + ".ktl", "include \"inc" + std::to_string(k + 1) + "\";\n");
    tree.file("job/inc" + std::to_string(c.chain) + ".ktl", c.lastText);
    const ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, "main.ktl", "Sound", "--results", "sound.rlt"}, 120);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kuta: model file " + tree.path("job/" + c.errorFile) + " contains errors\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Simulation of 'Sound' finished successfully in "), std::string::npos) << r.out;
    EXPECT_NE(readFile(tree.path("job/sound.rlt")).find("\nx\n"), std::string::npos) << "no results file";
  }
  // The same model without the faulty include ends well.
  TempTree tree;
  tree.file("job/main.ktl", sound);
  const ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, "main.ktl", "Sound"}, 120);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// The exit status is the task's own: a FlowSheet whose name makes its closing line longer
// than any buffer of the output ends well.
TEST(KutaProgram, ExitStatusOfATaskWithALongName) {
  const std::string name = "F" + std::string(4100, 'x');
  TempTree tree;
  tree.file("job/long.ktl", "FlowSheet " + name +
                                "\n  OPTIONS\n    Dynamic = false;\n  VARIABLES\n    x as Real;\n  EQUATIONS\n"
                                "    x = 2;\nend\n");
  const ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, "long.ktl", name}, 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Simulation of '" + name + "' finished successfully in "), std::string::npos);
}

TEST(KutaProgram, CtrlCStopsTheTaskWithItsClosingLine) {
  TempTree tree;
  tree.file("job/models.ktl", FAULTY_MODELS);
  kuta_test::Process p(tree.path("job"), {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "1e6"});
  for (int k = 0; k < 3000 && p.out().find("Integrating the system...") == std::string::npos; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  p.sendSignal(SIGINT);
  const ProgramRun r = p.wait(120);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Simulation of 'Slow' stopped.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kuta: Slow: the task was stopped"), std::string::npos) << r.err;
}

// Files that a run reads are refused as its output files, before the run and without a change
// to them (the results file may refresh the run's GuessFile or InitialFile: see
// OutputTargets); so are two outputs on one file, a workbook that a long run writes after
// the first over another file, and an output folder that does not take a new file.
TEST(KutaProgram, OutputFilesThatCannotOrMustNotBeWritten) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> err;  // texts standard error holds, in order
  };
  const Case cases[] = {
      {"results over the model file", {"models.ktl", "Slow", "--results", "models.ktl"}, 2,
       {"kuta: option --results names ", "/models.ktl, a file the run reads\n"}},
      {"spreadsheet over the model file", {"models.ktl", "Slow", "--spreadsheet", "./models.ktl"}, 2,
       {"kuta: option --spreadsheet names ", "/models.ktl, a file the run reads\n"}},
      {"spreadsheet over the guess file", {"models.ktl", "Guessed", "--spreadsheet", "start.rlt"}, 2,
       {"kuta: option --spreadsheet names ", "/start.rlt, a file the run reads\n"}},
      {"spreadsheet over an initial state", {"models.ktl", "Restarted", "--spreadsheet", "state.rlt"}, 2,
       {"kuta: option --spreadsheet names ", "/state.rlt, a file the run reads\n"}},
      {"results and spreadsheet on one file", {"models.ktl", "Slow", "--results", "same.xml", "--spreadsheet", "same"},
       2, {"kuta: options --results and --spreadsheet name one file, same.xml\n"}},
      {"results and spreadsheet on one file through a link",
       {"models.ktl", "Slow", "--results", "wb-00.xml", "--spreadsheet", "to-results.xml"}, 2,
       {"kuta: options --results and --spreadsheet name one file, to-results.xml\n"}},
      {"a later workbook over the model file",
       {"wb-01.xml", "Slow", "--step", "0.01", "--end", "10", "--spreadsheet", "wb", "--results", "wb-00.xml"}, 2,
       {"kuta: option --spreadsheet may write its workbook wb-01.xml over ", "/wb-01.xml, a file the run reads\n"}},
      {"a later workbook over the results file",
       {"models.ktl", "Slow", "--step", "0.01", "--end", "10", "--spreadsheet", "wb", "--results", "wb-00.xml"}, 2,
       {"kuta: option --spreadsheet may write its workbook wb-00.xml over the results file wb-00.xml\n"}},
      {"a later workbook over a link to the model file",
       {"models.ktl", "Slow", "--step", "0.001", "--end", "20", "--spreadsheet", "run.xml"}, 2,
       {"kuta: option --spreadsheet may write its workbook run-42.xml over ", "/models.ktl, a file the run reads\n"}},
      {"spreadsheet over a data file", {"heat_capacity.ktl", "HeatCapacity", "--spreadsheet", "cp.dat"}, 2,
       {"kuta: option --spreadsheet names ", "/cp.dat, a file the run reads\n"}},
      {"results in a missing folder", {"models.ktl", "Slow", "--results", "nosuch/slow.rlt"}, 1,
       {"kuta: cannot write the results file nosuch/slow.rlt: cannot create a file in the folder nosuch: "
        "No such file or directory\n"}},
      {"spreadsheet in a missing folder", {"models.ktl", "Slow", "--spreadsheet", "nosuch/slow"}, 1,
       {"kuta: cannot write the spreadsheet nosuch/slow.xml: cannot create a file in the folder nosuch: "}},
      {"results named as a folder", {"models.ktl", "Slow", "--results", "out"}, 1,
       {"kuta: cannot write the results file out: out is a folder\n"}},
  };
  const std::string guessed = R"(
FlowSheet Guessed
  OPTIONS
    Dynamic = false;
    GuessFile = "start";
  VARIABLES
    x as Real;
  EQUATIONS
    x = 1;
end

FlowSheet Restarted
  OPTIONS
    Dynamic = true;
    InitialFile = "state.rlt";
  VARIABLES
    x as Real;
  EQUATIONS
    diff(x) = -x;
end
)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    kuta_test::copyFolder(EXAMPLES + "kuta-estimation", dir);
    tree.file("job/models.ktl", std::string(FAULTY_MODELS) + guessed);
    tree.file("job/start.rlt", "stored guesses\n");
    tree.file("job/state.rlt", "stored state\n");
    tree.file("job/wb-01.xml", FAULTY_MODELS);
    tree.file("job/wb-00.xml", "earlier results\n");
    ASSERT_EQ(symlink("wb-00.xml", (dir + "/to-results.xml").c_str()), 0);
    ASSERT_EQ(symlink("models.ktl", (dir + "/run-42.xml").c_str()), 0);
    tree.dir("job/out");
    const std::string inputs[] = {"models.ktl", "start.rlt", "state.rlt", "cp.dat", "wb-01.xml", "wb-00.xml"};
    std::map<std::string, std::string> before;
    for (const std::string& name : inputs) before[name] = readFile(dir + "/" + name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), KUTA);
    const ProgramRun r = kuta_test::run(dir, args, 120);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    size_t at = 0;
    for (const std::string& text : c.err) {
      at = r.err.find(text, at);
      ASSERT_NE(at, std::string::npos) << text << " in\n" << r.err;
    }
    EXPECT_EQ(r.out.find("Simulation of"), std::string::npos) << "the task ran:\n" << r.out;
    for (const std::string& name : inputs) EXPECT_TRUE(readFile(dir + "/" + name) == before[name]) << name;
  }
}

// A results file or spreadsheet whose writing fails (here at a file-size limit) leaves the
// files of the run before as they were, says so, and leaves no part of the new file behind.
TEST(KutaProgram, AFailedWriteKeepsTheEarlierFiles) {
  // Replaced by new files, or written in place where each has a second name: a file written in
  // place takes its earlier text again. The longer run's files outgrow the buffer of a new file,
  // whose write then fails while the text is streamed: the message gives the reason too.
  const std::pair<bool, const char*> cases[] = {{false, "2"}, {true, "2"}, {false, "20"}, {true, "20"}};
  for (const auto& c : cases) {
    const bool linked = c.first;
    const char* const end = c.second;
    SCOPED_TRACE(std::string(linked ? "second names" : "replaced") + ", up to " + end);
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/models.ktl", FAULTY_MODELS);
    const ProgramRun first = kuta_test::run(dir, {KUTA, "models.ktl", "Slow", "--step", "0.01", "--end", "0.05",
                                                  "--verbosity", "0", "--results", "slow.rlt", "--spreadsheet",
                                                  "slow.xml"});
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const std::string results = readFile(dir + "/slow.rlt");
    const std::string workbook = readFile(dir + "/slow.xml");
    ASSERT_NE(results.find("\nx\n"), std::string::npos) << results;
    ASSERT_NE(workbook.find("</Workbook>"), std::string::npos);
    if (linked) {
      ASSERT_EQ(link((dir + "/slow.rlt").c_str(), (dir + "/second.rlt").c_str()), 0);
      ASSERT_EQ(link((dir + "/slow.xml").c_str(), (dir + "/second.xml").c_str()), 0);
    }

    // 2001 samples make both files larger than 16 KiB; standard output stays far below.
    const ProgramRun r = kuta_test::run(
        dir,
        {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", end, "--verbosity", "0", "--results", "slow.rlt",
         "--spreadsheet", "slow.xml"},
        300, [] {
          const rlimit limit{16 << 10, 16 << 10};
          setrlimit(RLIMIT_FSIZE, &limit);
        });
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::string kept = linked ? "; its earlier text is put back\n" : "; the earlier slow.rlt is left as it was\n";
    const std::string failed = "kuta: could not write the results file slow.rlt: cannot write slow.rlt: File too large";
    EXPECT_NE(r.err.find(failed + kept), std::string::npos) << r.err;
    const std::string keptXml =
        linked ? "; its earlier text is put back\n" : "; the earlier slow.xml is left as it was\n";
    EXPECT_NE(r.err.find("kuta: could not write the spreadsheet slow.xml: cannot write "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large" + keptXml), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(dir + "/slow.rlt") == results) << "the results file changed";
    EXPECT_TRUE(readFile(dir + "/slow.xml") == workbook) << "the workbook changed";
    if (linked) {
      EXPECT_TRUE(readFile(dir + "/second.rlt") == results) << "the results file's second name changed";
      EXPECT_TRUE(readFile(dir + "/second.xml") == workbook) << "the workbook's second name changed";
    }
    const ProgramRun listing = kuta_test::run(dir, {"/bin/ls", "-a"});
    EXPECT_EQ(listing.out.find(".part"), std::string::npos) << listing.out;
  }
}

// The files of a folder below it with their modes (folderTree); the program's own output and
// home are left out.
std::string folderListing(const std::string& folder) {
  return folderTree(folder, false, [](const std::string& name) {
    return name == "stdout.txt" || name == "stderr.txt" || name == "home";
  });
}

// A results file with two names is written in place, once a copy of its earlier text is kept:
// under every limit of the descriptors from 3 (none to spare) to 24, with a file-size limit
// that the run overruns (just above the earlier text, or twice as far), no run changes it
// under either name, whether the copy could be made or not (a run refused for want of
// descriptors), and none is ended by a signal; a run refused at the copy says why.
TEST(KutaProgram, AnEarlierFileStaysWhenItsCopyCannotBeMade) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  tree.file("job/models.ktl", FAULTY_MODELS);
  const ProgramRun first = kuta_test::run(
      dir, {KUTA, "models.ktl", "Slow", "--step", "0.01", "--end", "0.05", "--verbosity", "0", "--results", "slow.rlt"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const std::string results = readFile(dir + "/slow.rlt");
  ASSERT_LT(2 * results.size() + 512, 16u << 10);
  ASSERT_EQ(link((dir + "/slow.rlt").c_str(), (dir + "/second.rlt").c_str()), 0);
  const std::string before = folderListing(dir);
  int refusedAtTheCopy = 0;
  for (const rlim_t fileLimit : {rlim_t{results.size() + 512}, rlim_t{2 * results.size() + 512}}) {
    for (rlim_t descriptors = 3; descriptors <= 24; ++descriptors) {
      SCOPED_TRACE("file-size limit " + std::to_string(fileLimit) + ", descriptor limit " +
                   std::to_string(descriptors));
      const ProgramRun r = kuta_test::run(
          dir,
          {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "2", "--verbosity", "0", "--results", "slow.rlt"},
          300, [fileLimit, descriptors] {
            // Only the standard streams open: the descriptors the test holds stay out.
            closefrom(3);
            const rlimit size{fileLimit, fileLimit};
            const rlimit files{descriptors, descriptors};
            if (setrlimit(RLIMIT_FSIZE, &size) != 0 || setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(125);
          });
      ASSERT_NE(r.exitCode, 125) << "the limits could not be set";
      EXPECT_EQ(r.signal, 0) << strsignal(r.signal) << "\n" << r.err;
      EXPECT_NE(r.exitCode, 0) << r.err;
      EXPECT_TRUE(readFile(dir + "/slow.rlt") == results) << readFile(dir + "/slow.rlt").substr(0, 200);
      EXPECT_TRUE(readFile(dir + "/second.rlt") == results);
      EXPECT_EQ(folderListing(dir), before);
      const std::string refused =
          "kuta: could not write the results file slow.rlt: cannot keep a copy of slow.rlt, which is written in place: ";
      if (r.err.find(refused) != std::string::npos) {
        ++refusedAtTheCopy;
        EXPECT_NE(r.err.find(refused + "Too many open files"), std::string::npos) << r.err;
      }
    }
  }
  // The limits span the runs that cannot keep a copy for want of a descriptor.
  EXPECT_GT(refusedAtTheCopy, 0);
}

// The output files of kuta on each kind of target, as root and, where permissions matter, as
// an unprivileged user: the exit code, the message, the files of the folder afterwards with
// their modes, and the earlier file byte for byte where the write is refused. Opening the
// path for writing is the reference; the program's own streams are written where they stand.
TEST(KutaProgram, OutputTargets) {
  constexpr uid_t nobody = 65534;
  const std::string plain = R"(
FlowSheet Plain
  OPTIONS
    Dynamic = false;
  VARIABLES
    x as Real;
  EQUATIONS
    x^3 = 27;
end

FlowSheet Guessed
  OPTIONS
    Dynamic = false;
    GuessFile = "start";
  VARIABLES
    x as Real;
  EQUATIONS
    x^3 = 8;
end
)";
  // The results of Plain, which Guessed starts from.
  const std::string plainResults = "Plain\n1 0 \nPlain\n0 0\n\n1\nx\n1 1 1 3 0\n\n0\n";
  const std::string slow = "--step 0.01 --end 0.02 --verbosity 0";
  struct Case {
    const char* what;
    bool asUser;
    std::function<void(const std::string&)> setup;  // run as root in the job folder
    std::string args;  // after "models.ktl"
    int exitCode;
    std::string err;  // the whole of standard error
    std::string files;  // folderListing() afterwards
    std::function<void(const std::string&, const ProgramRun&)> check;  // more checks, or none
  };
  auto file = [](const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    lchown(path.c_str(), nobody, nobody);
  };
  auto results = [](const std::string& name) {
    return [name](const std::string& dir, const ProgramRun&) {
      EXPECT_EQ(readFile(dir + "/" + name).compare(0, 11, "Slow\n3 0 0."), 0) << readFile(dir + "/" + name);
    };
  };
  const auto none = [](const std::string&) {};
  // L0 to L20, each a link through r (a link to the folder itself) to the next, the last to
  // slow.rlt: 42 links in all, more than the system follows in one path.
  std::vector<std::string> chain;
  for (int i = 0; i <= 20; ++i)
    chain.push_back("L" + std::to_string(i) + " -> r/" + (i < 20 ? "L" + std::to_string(i + 1) : "slow.rlt") + "\n");
  std::sort(chain.begin(), chain.end());
  std::string chainListing;
  for (const std::string& line : chain) chainListing += line;
  const Case cases[] = {
      {"the results file refreshes the guess file it starts from", false,
       [&](const std::string& d) { file(d + "/start.rlt", plainResults, 0640); }, "Guessed --results start.rlt --verbosity 0",
       0, "", "models.ktl 644\nstart.rlt 640\n",
       [](const std::string& dir, const ProgramRun&) {
         EXPECT_EQ(readFile(dir + "/start.rlt"), "Guessed\n1 0 \nGuessed\n0 0\n\n1\nx\n1 1 1 2 0\n\n0\n");
       }},
      {"a guess file that cannot be read stays", false,
       [&](const std::string& d) { file(d + "/start.rlt", "stored guesses\n", 0644); },
       "Guessed --results start.rlt --verbosity 0", 1,
       "kuta: the run recorded no values; start.rlt, which it read, is left as it was\n"
       "kuta: Guessed: the task did not finish successfully\n",
       "models.ktl 644\nstart.rlt 644\n",
       [](const std::string& dir, const ProgramRun&) { EXPECT_EQ(readFile(dir + "/start.rlt"), "stored guesses\n"); }},
      {"results on standard output follow the log", false, none, "Slow --results /dev/stdout " + slow, 0, "",
       "models.ktl 644\n",
       [](const std::string&, const ProgramRun& r) {
         EXPECT_EQ(r.out.find("Simulation of Slow started ...\n"), 0u) << r.out;
         const size_t closing = r.out.find("Simulation of 'Slow' finished successfully");
         const size_t results = r.out.find("Slow\n3 0 0.01 0.02 \n");
         EXPECT_TRUE(closing != std::string::npos && results != std::string::npos && results > closing) << r.out;
       }},
      {"results on /dev/fd/1 and a workbook on /proc/self/fd/1", false, none,
       "Slow --results /dev/fd/1 --spreadsheet /proc/self/fd/1 " + slow, 0, "", "models.ktl 644\n",
       [](const std::string&, const ProgramRun& r) {
         EXPECT_EQ(r.out.find("Simulation of Slow started ...\n"), 0u) << r.out;
         EXPECT_NE(r.out.find("Slow\n3 0 0.01 0.02 \n"), std::string::npos) << r.out;
         EXPECT_EQ(r.out.size() - r.out.rfind("</Workbook>"), 11u) << r.out;
       }},
      {"results on standard error", false, none, "Slow --results /dev/stderr " + slow, 0,
       "Slow\n3 0 0.01 0.02 \nSlow\n0 0\n\n2\nk\n1 1 3 1 1 1 0\n\n0\nx\n1 1 3 1 0.99005 0.980198 0\n\n0\n",
       "models.ktl 644\n", nullptr},
      {"results on /dev/null", false, none, "Slow --results /dev/null --spreadsheet /dev/null " + slow, 0, "",
       "models.ktl 644\n", nullptr},
      {"a short run writes no later workbook", false, none, "Slow --spreadsheet out --results out-05.xml " + slow, 0, "",
       "models.ktl 644\nout-05.xml 644\nout.xml 644\n", results("out-05.xml")},
      {"a read-only results file, as root", false,
       [&](const std::string& d) { file(d + "/ro.rlt", "earlier", 0444); }, "Slow --results ro.rlt " + slow, 0, "",
       "models.ktl 644\nro.rlt 444\n", results("ro.rlt")},
      {"a read-only results file, as a user", true,
       [&](const std::string& d) { file(d + "/ro.rlt", "earlier", 0444); }, "Slow --results ro.rlt " + slow, 1,
       "kuta: cannot write the results file ro.rlt: cannot open ro.rlt: Permission denied\n",
       "models.ktl 644\nro.rlt 444\n",
       [](const std::string& dir, const ProgramRun& r) {
         EXPECT_EQ(readFile(dir + "/ro.rlt"), "earlier");
         EXPECT_EQ(r.out, "");
       }},
      {"a dangling link", true,
       [&](const std::string& d) {
         mkdir((d + "/store").c_str(), 0755);
         lchown((d + "/store").c_str(), nobody, nobody);
         symlink("store/slow.rlt", (d + "/link.rlt").c_str());
       },
       "Slow --results link.rlt " + slow, 0, "", "link.rlt -> store/slow.rlt\nmodels.ktl 644\nstore/ 755\nstore/slow.rlt 644\n",
       results("store/slow.rlt")},
      {"a link loop", true,
       [&](const std::string& d) {
         symlink("b.rlt", (d + "/a.rlt").c_str());
         symlink("a.rlt", (d + "/b.rlt").c_str());
       },
       "Slow --results a.rlt " + slow, 1, "kuta: cannot write the results file a.rlt: cannot open a.rlt: Too many levels "
       "of symbolic links\n", "a.rlt -> b.rlt\nb.rlt -> a.rlt\nmodels.ktl 644\n", nullptr},
      {"more links on the way than the system follows", false,
       [&](const std::string& d) {
         file(d + "/slow.rlt", "earlier", 0644);
         symlink(".", (d + "/r").c_str());
         for (int i = 0; i <= 20; ++i)
           symlink(("r/" + (i < 20 ? "L" + std::to_string(i + 1) : std::string("slow.rlt"))).c_str(),
                   (d + "/L" + std::to_string(i)).c_str());
       },
       "Slow --results L0 " + slow, 1,
       "kuta: cannot write the results file L0: cannot open L0: Too many levels of symbolic links\n",
       chainListing + "models.ktl 644\nr -> .\nslow.rlt 644\n",
       [](const std::string& dir, const ProgramRun&) { EXPECT_EQ(readFile(dir + "/slow.rlt"), "earlier"); }},
      {"a file in a folder the user cannot write", true,
       [&](const std::string& d) {
         mkdir((d + "/locked").c_str(), 0755);
         file(d + "/locked/slow.rlt", "earlier", 0600);
         chmod((d + "/locked").c_str(), 0555);
       },
       "Slow --results locked/slow.rlt " + slow, 0, "", "locked/ 555\nlocked/slow.rlt 600\nmodels.ktl 644\n",
       results("locked/slow.rlt")},
      {"a new file in a folder the user cannot write", true,
       [&](const std::string& d) { mkdir((d + "/locked").c_str(), 0555); }, "Slow --results locked/slow.rlt " + slow, 1,
       "kuta: cannot write the results file locked/slow.rlt: cannot create a file in the folder locked: Permission "
       "denied\n",
       "locked/ 555\nmodels.ktl 644\n", nullptr},
  };
  const bool root = geteuid() == 0;
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asUser && !root) {  // another user is taken only by root
      ++skipped;
      continue;
    }
    TempTree tree;
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    const std::string dir = tree.dir("job");
    tree.file("job/models.ktl", std::string(FAULTY_MODELS) + plain);
    if (c.asUser) {
      ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
    }
    c.setup(dir);
    std::vector<std::string> args = {KUTA, "models.ktl"};
    std::istringstream words(c.args);
    for (std::string word; words >> word;) args.push_back(word);
    const bool asUser = c.asUser;
    const ProgramRun r = kuta_test::run(dir, args, 120, [asUser] {
      umask(022);
      if (asUser && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(126);
    });
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(folderListing(dir), c.files);
    if (c.check) c.check(dir, r);
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " cases need root";
}

// A results file that is the program's own standard output, through a link to /dev/stdout or
// by another name of the file the output goes to, is written there after what kuta printed
// before it: the output file is neither replaced nor emptied, and the link stays.
TEST(KutaProgram, AResultsFileOnTheProgramsOwnOutputIsWrittenThere) {
  const std::string model = "FlowSheet Cube\n  OPTIONS\n    Dynamic = false;\n  VARIABLES\n    x as Real;\n"
                            "  EQUATIONS\n    x^3 = 27;\nend\n";
  const std::string results = "Cube\n1 0 \nCube\n0 0\n\n1\nx\n1 1 1 3 0\n\n0\n";
  struct Case {
    const char* what;
    const char* link;  // made in the job folder as a link to its target, or none
    const char* target;
    const char* results;  // the --results argument
  };
  const Case cases[] = {
      {"a link to /dev/stdout", "out.rlt", "/dev/stdout", "out.rlt"},
      {"a link to the output file", "out.rlt", "stdout.txt", "out.rlt"},
      {"the output file by its own name", nullptr, nullptr, "stdout.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    std::ofstream(dir + "/cube.ktl") << model;
    if (c.link) {
      ASSERT_EQ(symlink(c.target, (dir + "/" + c.link).c_str()), 0);
    }
    const ProgramRun r = kuta_test::run(dir, {KUTA, "cube.ktl", "Cube", "--results", c.results});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string done = "Simulation of 'Cube' finished successfully";
    const size_t finished = r.out.find(done);
    ASSERT_NE(finished, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Simulation of Cube started"), 0u) << r.out;
    EXPECT_NE(r.out.find(results, finished), std::string::npos) << r.out;
    if (c.link) {
      struct stat st;
      ASSERT_EQ(lstat((dir + "/" + c.link).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
}

// A results file that names a standard stream the program was started without (kuta
// --results /dev/stderr 2>&-), by any of its names or through a link, is refused before the
// run, as a write to the stream fails: it used to reach /dev/null, where the stream's
// descriptor is held, and the run ended with 0, its results lost. A results file whose write
// fails (/dev/full) fails the run too. Each exits with 1 and a message on standard error
// (where standard error is open), and leaves no file beside the model.
TEST(KutaProgram, AResultsFileThatTakesNothingFailsTheRun) {
  const std::string model = "FlowSheet Cube\n  OPTIONS\n    Dynamic = false;\n  VARIABLES\n    x as Real;\n"
                            "  EQUATIONS\n    x^3 = 27;\nend\n";
  struct Case {
    const char* what;
    int closed;  // the standard stream the program starts without, or -1
    const char* link;  // a link made in the job folder to the closed stream's /dev name, or none
    const char* results;  // the --results argument
    std::string err;  // the end of standard error
  };
  const std::string badStream = ": Bad file descriptor\n";
  const Case cases[] = {
      {"standard error closed, /dev/stderr", 2, nullptr, "/dev/stderr", ""},
      {"standard error closed, /proc/self/fd/2", 2, nullptr, "/proc/self/fd/2", ""},
      {"standard error closed, /dev/fd/2", 2, nullptr, "/dev/fd/2", ""},
      {"standard error closed, a link to /dev/stderr", 2, "err.rlt", "err.rlt", ""},
      {"standard output closed, /dev/stdout", 1, nullptr, "/dev/stdout",
       "kuta: cannot write the results file /dev/stdout: cannot open /dev/stdout" + badStream},
      {"standard output closed, a link to /dev/stdout", 1, "out.rlt", "out.rlt",
       "kuta: cannot write the results file out.rlt: cannot open out.rlt" + badStream},
      {"a full device", -1, nullptr, "/dev/full",
       "kuta: could not write the results file /dev/full: cannot write /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    std::ofstream(dir + "/cube.ktl") << model;
    const std::string stream = c.closed == 1 ? "/dev/stdout" : "/dev/stderr";
    if (c.link) {
      ASSERT_EQ(symlink(stream.c_str(), (dir + "/" + c.link).c_str()), 0);
    }
    const int closed = c.closed;
    const ProgramRun r = kuta_test::run(dir, {KUTA, "cube.ktl", "Cube", "--results", c.results}, 120, [closed] {
      umask(022);
      if (closed >= 0) close(closed);
    });
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    if (c.closed == 2) {
      EXPECT_EQ(r.err, "");
    } else {
      ASSERT_GE(r.err.size(), c.err.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << r.err;
    }
    EXPECT_EQ(folderListing(dir),
              std::string("cube.ktl 644\n") + (c.link ? std::string(c.link) + " -> " + stream + "\n" : ""));
  }
}

// Standard output whose writes fail (a full device) fails the run, with the system's reason.
TEST(KutaProgram, AStandardOutputThatTakesNothingFailsTheRunWithItsReason) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  std::ofstream(dir + "/cube.ktl") << "FlowSheet Cube\n  OPTIONS\n    Dynamic = false;\n  VARIABLES\n    x as Real;\n"
                                      "  EQUATIONS\n    x^3 = 27;\nend\n";
  const ProgramRun r = kuta_test::run(dir, {KUTA, "cube.ktl", "Cube"}, 120, [] {
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, 1) < 0) _exit(127);
    close(full);
  });
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err, "kuta: writing to standard output failed: No space left on device\n");
}

// Started without standard input, output or error (kuta <&- >&- 2>&-), kuta holds each of
// those descriptors on /dev/null before it opens anything, so that no file it opens takes
// one: a results or workbook file opened as descriptor 1 would receive what the run writes to
// standard output. Seen from outside while the task runs; the run then stops as usual and
// leaves its results file alone beside the model.
TEST(KutaProgram, ClosedStandardStreamsAreHeldOnDevNull) {
  const std::vector<int> cases[] = {{1}, {2}, {0}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(testing::PrintToString(closed));
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/models.ktl", FAULTY_MODELS);
    kuta_test::Process p(dir, {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "1e6", "--results", "long.rlt"},
                         [closed] {
                           umask(022);
                           for (int fd : closed) close(fd);
                         });
    // The task thread runs once the model is read and the outputs are checked.
    const std::string tasks = "/proc/" + std::to_string(p.pid()) + "/task";
    auto threads = [&] {
      int n = 0;
      if (DIR* d = opendir(tasks.c_str())) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
      }
      return n;
    };
    for (int k = 0; k < 3000 && threads() < 2; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int fd : closed) {
      const std::string link = "/proc/" + std::to_string(p.pid()) + "/fd/" + std::to_string(fd);
      char target[4096];
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      EXPECT_EQ(n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("(none)"), "/dev/null") << fd;
    }
    p.sendSignal(SIGINT);
    const ProgramRun r = p.wait(120);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(folderListing(dir), "long.rlt 644\nmodels.ktl 644\n");
    EXPECT_EQ(readFile(dir + "/long.rlt").compare(0, 5, "Slow\n"), 0);
  }
}

// A results file as the run wrote it whole: the run's name, its times, then every node with
// as many samples of each element as there are times, and nothing after the last node. The
// names of the nodes with values and their samples, in *values; false with *why where the text
// ends early or holds a token out of its place.
bool completeRecord(const std::string& text, std::map<std::string, std::vector<double>>* values, std::string* why) {
  std::istringstream in(text);
  std::string run;
  size_t times = 0;
  if (!(in >> run >> times)) return *why = "no run name and time count", false;
  std::vector<double> time(times);
  for (double& t : time)
    if (!(in >> t)) return *why = "fewer times than " + std::to_string(times), false;
  (*values)["time"] = time;
  std::function<bool()> readNode = [&]() -> bool {
    std::string name;
    size_t dimensions = 0, elements = 1;
    if (!(in >> name >> dimensions)) return *why = "a node cut off", false;
    for (size_t d = 0; d < dimensions; ++d) {
      size_t extent = 0;
      if (!(in >> extent)) return *why = name + ": an extent cut off", false;
      elements *= extent;
    }
    if (dimensions == 0) elements = 0;
    for (size_t e = 0; e < elements; ++e) {
      size_t n = 0;
      if (!(in >> n) || n != times) return *why = name + ": not one sample for each time", false;
      for (size_t k = 0; k < n; ++k) {
        double v;
        if (!(in >> v)) return *why = name + ": a sample cut off", false;
        if (elements == 1) (*values)[name].push_back(v);
      }
    }
    int base = 0;
    size_t children = 0;
    if (!(in >> base) || (base == 1 && !readNode()) || !(in >> children)) return *why = name + ": cut off", false;
    for (size_t c = 0; c < children; ++c)
      if (!readNode()) return false;
    return true;
  };
  if (!readNode()) return false;
  std::string rest;
  if (in >> rest) return *why = "text after the last node: " + rest, false;
  return true;
}

// The record of a run of Slow that was stopped: complete, with x = exp(-t) at the times it
// reached (to the integrator's accuracy and the file's six digits), from 0 on.
void expectStoppedRecordOfSlow(const std::string& path) {
  std::map<std::string, std::vector<double>> values;
  std::string why;
  ASSERT_TRUE(completeRecord(readFile(path), &values, &why)) << why;
  const std::vector<double>& t = values["time"];
  const std::vector<double>& x = values["x"];
  ASSERT_FALSE(t.empty());
  ASSERT_EQ(x.size(), t.size());
  EXPECT_EQ(t.front(), 0.0);
  for (size_t i = 0; i < t.size(); i += std::max<size_t>(1, t.size() / 50))
    EXPECT_NEAR(x[i], std::exp(-t[i]), 1e-4 * std::exp(-t[i]) + 1e-7) << "at t = " << t[i];
}

// Every signal whose default action ends the program and that a handler can catch (signal(7)),
// but SIGPIPE, which a write to a closed pipe raises in the thread that writes, and SIGXFSZ,
// which kuta ignores so that a write past the file-size limit fails: SIGTERM (a batch system's
// stop), SIGXCPU (its CPU-time limit), SIGUSR1 (its warning) and the others. Sent while the
// task integrates, each asks it to stop as Ctrl-C does: the task ends with its closing line and
// the results file holds what the run recorded; sent twice at once, it is one stop. Another
// signal after it ends the program at once. Sent as the program starts, it ends the program
// with no file written. No new file is left behind in any case.
TEST(KutaProgram, EveryEndingSignalStopsTheTaskAsCtrlCDoes) {
  const int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1,   SIGUSR2,  SIGXCPU,
                         SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMAX};
  enum Moment { atStart, whileIntegrating, twiceWhileIntegrating, thenAnother };
  for (const int signal : signals) {
    for (const Moment moment : {atStart, whileIntegrating, twiceWhileIntegrating, thenAnother}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + ", moment " + std::to_string(moment));
      TempTree tree;
      const std::string dir = tree.dir("job");
      tree.file("job/models.ktl", FAULTY_MODELS);
      kuta_test::Process p(dir,
                           {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "1e6", "--results", "slow.rlt"},
                           [] {
                             umask(022);
                             // SIGQUIT and SIGXCPU dump a core where they end the program.
                             const rlimit noCore{0, 0};
                             setrlimit(RLIMIT_CORE, &noCore);
                           });
      for (int k = 0; moment != atStart && k < 3000 && p.out().find("Integrating the system...") == std::string::npos;
           ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const int another = signal == SIGTERM ? SIGINT : SIGTERM;
      p.sendSignal(signal);
      if (moment == twiceWhileIntegrating) p.sendSignal(signal);
      if (moment == thenAnother) p.sendSignal(another);
      const ProgramRun r = p.wait(120);
      const std::string listing = folderListing(dir);
      if (moment == atStart) {
        // Ended before the task, by the signal; or stopped when the task had started already.
        EXPECT_TRUE(r.exitCode == -1 || r.exitCode == 1) << r.exitCode << r.out << r.err;
        EXPECT_TRUE(listing == "models.ktl 644\n" || listing == "models.ktl 644\nslow.rlt 644\n") << listing;
        continue;
      }
      if (moment == thenAnother) {
        // The other comes while the task stops (ended at once) or, rarely, once the task has
        // stopped and the results file is written or being written (ended by that signal).
        const bool atOnce = r.exitCode == 1 && r.err == "kuta: interrupted again; ending without waiting for the task\n";
        const bool whileWriting = r.signal == another && listing == "models.ktl 644\n";
        const bool written = r.exitCode == 1 && listing == "models.ktl 644\nslow.rlt 644\n";
        EXPECT_TRUE(atOnce || whileWriting || written) << r.exitCode << " " << r.signal << "\n" << r.out << r.err;
        if (atOnce) {
          EXPECT_EQ(listing, "models.ktl 644\n");
        }
        continue;
      }
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.out.find("Simulation of 'Slow' stopped.\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "kuta: Slow: the task was stopped\n");
      expectStoppedRecordOfSlow(dir + "/slow.rlt");
      EXPECT_EQ(listing, "models.ktl 644\nslow.rlt 644\n");
    }
  }
}

// One stop delivered twice, the second 0 to 100 ms after the first (timeout sends its signal
// to the program and then to the program's process group; a loaded machine puts the second
// off), is one stop: the task ends with its closing line and the results file holds the whole
// record of the stopped run, also where the second comes while the file is written. So it is
// under timeout itself, which passes on a SIGTERM or SIGINT it gets in the same way.
TEST(KutaProgram, TheSameStopDeliveredTwiceIsOneStop) {
  struct Case {
    int signal;
    int delayMilliseconds;  // -1: sent to timeout, which sends it twice
  };
  std::vector<Case> cases;
  for (const int signal : {SIGTERM, SIGINT}) {
    for (const int delay : {0, 1, 5, 20, 50, 100}) cases.push_back({signal, delay});
    cases.push_back({signal, -1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) +
                 (c.delayMilliseconds < 0 ? ", by timeout" : ", " + std::to_string(c.delayMilliseconds) + " ms apart"));
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/models.ktl", FAULTY_MODELS);
    std::vector<std::string> argv = {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "1e6", "--results", "slow.rlt"};
    if (c.delayMilliseconds < 0) argv.insert(argv.begin(), {"/usr/bin/timeout", "600"});
    kuta_test::Process p(dir, argv, [] { umask(022); });
    for (int k = 0; k < 3000 && p.out().find("Integrating the system...") == std::string::npos; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.sendSignal(c.signal);
    if (c.delayMilliseconds >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMilliseconds));
      p.sendSignal(c.signal);
    }
    const ProgramRun r = p.wait(120);
    EXPECT_EQ(r.exitCode, 1) << r.signal << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("Simulation of 'Slow' stopped.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "kuta: Slow: the task was stopped\n");
    expectStoppedRecordOfSlow(dir + "/slow.rlt");
    EXPECT_EQ(folderListing(dir), "models.ktl 644\nslow.rlt 644\n");
  }
}

// timeout's SIGTERM, which it sends to the program and then to the program's process group
// microseconds apart, at sixteen moments across a run (from its start to its end, through the
// writing of its results file): whether the task is stopped and its record written, or the
// program ended by the signal while it wrote, no new file is left behind, and the results file
// holds the earlier text or a whole record of the run.
TEST(KutaProgram, TwoSignalsBackToBackAtAnyMomentLeaveNoHiddenFile) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  tree.file("job/models.ktl", FAULTY_MODELS);
  const std::vector<std::string> argv = {KUTA,    "models.ktl", "Slow", "--step",    "0.0002", "--end", "4",
                                         "--verbosity", "0",   "--results", "slow.rlt"};
  // The length of the whole run, over which the moments are spread.
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(kuta_test::run(dir, argv, 300).exitCode, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  for (int moment = 1; moment <= 16; ++moment) {
    char after[32];
    std::snprintf(after, sizeof after, "%.3f", seconds * moment / 16);
    SCOPED_TRACE(std::string("after ") + after + " s");
    tree.file("job/slow.rlt", "earlier results\n");
    std::vector<std::string> timed = {"/usr/bin/timeout", "--preserve-status", "-s", "TERM", after};
    timed.insert(timed.end(), argv.begin(), argv.end());
    const ProgramRun r = kuta_test::run(dir, timed, 300);
    // Finished, stopped, or ended by the signal (128 + SIGTERM).
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1 || r.exitCode == 128 + SIGTERM) << r.exitCode << "\n" << r.err;
    EXPECT_EQ(folderListing(dir), "models.ktl 644\nslow.rlt 644\n");
    // A stopped or finished run has written its record; one ended by the signal has either not
    // yet put it in place or had already (the signal came as the program ended).
    const std::string text = readFile(dir + "/slow.rlt");
    std::map<std::string, std::vector<double>> values;
    std::string why;
    const bool earlierKept = r.exitCode == 128 + SIGTERM && text == "earlier results\n";
    EXPECT_TRUE(earlierKept || completeRecord(text, &values, &why)) << why << ": " << text.substr(0, 200);
  }
}

// Whether the program is still running (not yet ended, or ended and not yet waited for).
bool stillRunning(const kuta_test::Process& p) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(p.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// A signal that kuta was started to ignore (nohup's SIGHUP, a shell's SIGINT of a background
// job) stays ignored while the task runs: the task goes on, and the signal that then stops it
// is taken as the first, not as a second that ends the program at once.
TEST(KutaProgram, SignalsIgnoredAtTheStartStayIgnored) {
  for (const int ignored : {SIGHUP, SIGINT, SIGUSR1}) {
    SCOPED_TRACE(strsignal(ignored));
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/models.ktl", FAULTY_MODELS);
    kuta_test::Process p(dir, {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "1e6", "--results", "slow.rlt"},
                         [ignored] { ::signal(ignored, SIG_IGN); });
    for (int k = 0; k < 3000 && p.out().find("Integrating the system...") == std::string::npos; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.sendSignal(ignored);
    p.sendSignal(ignored);
    // A stop the task would reach at its next check point, long before this.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(stillRunning(p)) << "ended by an ignored signal";
    p.sendSignal(SIGTERM);
    const ProgramRun r = p.wait(120);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Simulation of 'Slow' stopped.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "kuta: Slow: the task was stopped\n");
    EXPECT_EQ(readFile(dir + "/slow.rlt").compare(0, 5, "Slow\n"), 0);
  }
}

// A handler that a library loaded before main installs (a profiler's SIGPROF, sampling the CPU
// time every millisecond) keeps taking its signal: the run finishes as it does without it.
TEST(KutaProgram, AProfilersSignalHandlerKeepsWorking) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  tree.file("job/models.ktl", FAULTY_MODELS);
  const std::string count = dir + "/samples.txt";
  const ProgramRun r = kuta_test::run(
      dir, {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "20", "--results", "slow.rlt"}, 300, [count] {
        setenv("LD_PRELOAD", PROFILER_PRELOAD, 1);
        setenv("PROFILER_PRELOAD_COUNT", count.c_str(), 1);
        // The sanitizers' runtime comes after the preloaded library.
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string unordered =
            (options && *options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", unordered.c_str(), 1);
      });
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Simulation of 'Slow' finished successfully in "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_GT(std::atoi(readFile(count).c_str()), 0) << "the profiler took no sample";
}

// The environment of a run with a library preloaded that is built as the program is (with the
// sanitizers' runtime, which then comes after it).
void preload(const std::string& library) {
  setenv("LD_PRELOAD", library.c_str(), 1);
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string unordered =
      (options && *options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0";
  setenv("ASAN_OPTIONS", unordered.c_str(), 1);
}

// A plain results file of one name in a folder kuta may write, under every limit of the
// descriptors from 3 (none to spare) to 24: a run refused for want of a descriptor says that the
// new file could not be opened (not that the file is written in place, which it is not), and
// every run leaves the earlier file or puts the whole record of the run in its place, with no
// other file left.
TEST(KutaProgram, APlainResultsFileUnderADescriptorLimitIsReplacedOrLeftAsItWas) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  tree.file("job/models.ktl", FAULTY_MODELS);
  tree.file("job/slow.rlt", "earlier results\n");
  const std::string before = folderListing(dir);
  int refused = 0;
  for (rlim_t descriptors = 3; descriptors <= 24; ++descriptors) {
    SCOPED_TRACE("descriptor limit " + std::to_string(descriptors));
    const ProgramRun r = kuta_test::run(
        dir, {KUTA, "models.ktl", "Slow", "--step", "0.01", "--end", "0.05", "--verbosity", "0", "--results", "slow.rlt"},
        300, [descriptors] {
          closefrom(3);
          const rlimit files{descriptors, descriptors};
          if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(125);
        });
    ASSERT_NE(r.exitCode, 125) << "the limits could not be set";
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal) << "\n" << r.err;
    EXPECT_EQ(r.err.find("written in place"), std::string::npos) << r.err;
    const std::string results = readFile(dir + "/slow.rlt");
    std::map<std::string, std::vector<double>> values;
    std::string why;
    if (r.exitCode == 0) {
      EXPECT_TRUE(completeRecord(results, &values, &why)) << why;
      tree.file("job/slow.rlt", "earlier results\n");
    } else {
      EXPECT_EQ(results, "earlier results\n");
    }
    EXPECT_EQ(folderListing(dir), before);
    if (r.err.find("cannot open a new file beside slow.rlt") != std::string::npos) {
      ++refused;
      EXPECT_EQ(r.err, "kuta: cannot write the results file slow.rlt: cannot open a new file beside slow.rlt: Too "
                       "many open files\n");
    }
  }
  // The limits span the runs refused for want of a descriptor for the new file; under the
  // sanitizers, whose run-time takes descriptors of its own as the program starts, no limit lets
  // the program start and then refuses that file.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_GT(refused, 0);
#else
  (void)refused;
#endif
}

// A library that ends the program from threads of its own (EXITING_LIBRARY) with exit(0),
// exit(3), quick_exit, _exit or _Exit, once from one thread and once from two at the same
// moment, as the task integrates, as it is stopped (--stop-after) and as the results file of the
// stopped run (tens of thousands of points) is written: kuta fails whatever the status, with exit status 1
// and one message that names the call and a status the library gave (only one thread ends the
// program); the earlier results file stays as it was (unless the complete results were in place
// before the call) and no other file is left.
TEST(KutaProgram, ALibrarysEndIsAFailure) {
  struct Case {
    const char* call;
    int status;
    int threads;
  };
  const Case cases[] = {{"exit", 0, 1},  {"exit", 3, 1}, {"quick_exit", 3, 1},
                        {"_exit", 3, 1}, {"exit", 3, 2}, {"_Exit", 0, 2}};
  // Milliseconds after the start: while the task integrates; around its stop after 0.4 s, while
  // the results are written.
  const int moments[] = {300, 450, 600};
  for (const Case& c : cases) {
    for (const int after : moments) {
      SCOPED_TRACE(std::string(c.call) + "(" + std::to_string(c.status) + ") from " + std::to_string(c.threads) +
                   " thread(s) after " + std::to_string(after) + " ms");
      TempTree tree;
      const std::string dir = tree.dir("job");
      tree.file("job/models.ktl", FAULTY_MODELS);
      tree.file("job/slow.rlt", "earlier results\n");
      const std::string before = folderListing(dir);
      const ProgramRun r = kuta_test::run(
          dir, {KUTA, "models.ktl", "Slow", "--step", "1e-4", "--end", "100", "--stop-after", "0.4", "--results",
                "slow.rlt"},
          300, [&c, after] {
            preload(EXITING_LIBRARY);
            setenv("EXITING_LIBRARY_CALL", c.call, 1);
            setenv("EXITING_LIBRARY_STATUS", std::to_string(c.status).c_str(), 1);
            setenv("EXITING_LIBRARY_THREADS", std::to_string(c.threads).c_str(), 1);
            setenv("EXITING_LIBRARY_AFTER", std::to_string(after).c_str(), 1);
            // The results are put in place only once the library has made its call: every run
            // ends by the library's call, however slow the machine.
            setenv("EXITING_LIBRARY_HOLDS_RENAME", "1", 1);
          });
      EXPECT_EQ(r.exitCode, 1) << strsignal(r.signal) << "\n" << r.err;
      // The stopped run's own message may come first, where the library ends the program after it.
      const std::regex message(std::string("(kuta: Slow: the task was stopped\n)?kuta: a library ended the program with ") +
                               c.call + "\\(([0-9]+)\\) before the run was complete\n");
      std::smatch status;
      ASSERT_TRUE(std::regex_match(r.err, status, message)) << r.err;
      const int given = std::stoi(status[2]);
      EXPECT_TRUE(given >= c.status && given < c.status + c.threads) << given;
      // The earlier file, or the complete record of the stopped run where the library ended the
      // program after it was in place.
      const std::string results = readFile(dir + "/slow.rlt");
      std::map<std::string, std::vector<double>> values;
      std::string why;
      EXPECT_TRUE(results == "earlier results\n" || completeRecord(results, &values, &why)) << why;
      EXPECT_EQ(folderListing(dir), before);
    }
  }
}

// A library whose stand-in of a function kuta calls ends the process by a jump to exit, _exit or
// quick_exit with status 0 (TAIL_EXITING_LIBRARY), so that the end returns to kuta's own code:
// as the results file is put in place (rename) and as the equations are factorised
// (umfpack_di_numeric, its first call and a later one). kuta fails with exit status 1 and the
// message that names the call and its status; the earlier results file stays as it was, and no
// other file is left.
TEST(KutaProgram, ALibrarysEndByAJumpIsAFailure) {
  struct Case {
    const char* function;
    const char* at;
  };
  const Case cases[] = {{"rename", "1"}, {"umfpack_di_numeric", "1"}, {"umfpack_di_numeric", "3"}};
  for (const Case& c : cases) {
    for (const char* call : {"exit", "_exit", "quick_exit"}) {
      SCOPED_TRACE(std::string(call) + " from call " + c.at + " of " + c.function);
      TempTree tree;
      const std::string dir = tree.dir("job");
      tree.file("job/models.ktl", FAULTY_MODELS);
      tree.file("job/slow.rlt", "earlier results\n");
      const std::string before = folderListing(dir);
      const ProgramRun r = kuta_test::run(
          dir, {KUTA, "models.ktl", "Slow", "--step", "0.01", "--end", "0.05", "--results", "slow.rlt"}, 120,
          [&c, call] {
            preload(TAIL_EXITING_LIBRARY);
            setenv("TAIL_EXIT_FUNCTION", c.function, 1);
            setenv("TAIL_EXIT_AT", c.at, 1);
            setenv("TAIL_EXIT_CALL", call, 1);
          });
      EXPECT_EQ(r.exitCode, 1) << strsignal(r.signal) << "\n" << r.err;
      EXPECT_EQ(r.err, std::string("kuta: a library ended the program with ") + call + "(0) before the run was complete\n");
      EXPECT_EQ(readFile(dir + "/slow.rlt"), "earlier results\n");
      EXPECT_EQ(folderListing(dir), before);
    }
  }
}

// A signal a library raises on a thread of its own (raise(SIGTERM) in a thread that does not
// hold it) while the task integrates stops the task as the same signal sent from outside does:
// the task ends with its closing line, the results file holds what the run recorded, and no
// other file is left.
TEST(KutaProgram, ASignalALibraryRaisesOnItsThreadStopsTheTask) {
  for (const int signal : {SIGTERM, SIGINT, SIGUSR1}) {
    SCOPED_TRACE(strsignal(signal));
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/models.ktl", FAULTY_MODELS);
    const std::string trigger = tree.root() + "/now";
    kuta_test::Process p(dir, {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "1e6", "--results", "slow.rlt"},
                         [signal, trigger] {
                           umask(022);
                           preload(EXITING_LIBRARY);
                           setenv("EXITING_LIBRARY_CALL", "raise", 1);
                           setenv("EXITING_LIBRARY_STATUS", std::to_string(signal).c_str(), 1);
                           setenv("EXITING_LIBRARY_WHEN", trigger.c_str(), 1);
                         });
    for (int k = 0; k < 3000 && p.out().find("Integrating the system...") == std::string::npos; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(p.out().find("Integrating the system..."), std::string::npos);
    tree.file("now", "");
    const ProgramRun r = p.wait(120);
    EXPECT_EQ(r.exitCode, 1) << strsignal(r.signal) << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("Simulation of 'Slow' stopped.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "kuta: Slow: the task was stopped\n");
    expectStoppedRecordOfSlow(dir + "/slow.rlt");
    EXPECT_EQ(folderListing(dir), "models.ktl 644\nslow.rlt 644\n");
  }
}

// An output file that is a FIFO waits for its reader once the task has ended: a reader gets the
// results, and without one SIGTERM or SIGINT ends the program while it waits, as they would at
// any moment, before any output is written: the other output keeps its earlier text, and no
// other file is left.
TEST(KutaProgram, AnOutputThatIsAFifoWaitsForItsReaderAndStaysStoppable) {
  const std::vector<std::string> run = {KUTA,        "models.ktl", "Slow",      "--step",     "0.01", "--end",
                                        "0.05",      "--results",  "slow.fifo", "--spreadsheet", "slow.xml"};
  {
    SCOPED_TRACE("a reader");
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/models.ktl", FAULTY_MODELS);
    ASSERT_EQ(mkfifo((dir + "/slow.fifo").c_str(), 0644), 0);
    std::string received;
    std::thread reader([&received, dir] {
      const int fd = open((dir + "/slow.fifo").c_str(), O_RDONLY);
      char buffer[4096];
      for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<size_t>(n));
      if (fd >= 0) close(fd);
    });
    const ProgramRun r = kuta_test::run(dir, run, 120);
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(received.compare(0, 5, "Slow\n"), 0) << received;
    EXPECT_NE(readFile(dir + "/slow.xml").find("</Workbook>"), std::string::npos);
  }
  // The FIFO is the results file or the spreadsheet, which is written after it.
  for (const bool resultsFifo : {true, false}) {
    for (const int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(resultsFifo ? "results" : "spreadsheet") + ", " + strsignal(signal));
      TempTree tree;
      const std::string dir = tree.dir("job");
      tree.file("job/models.ktl", FAULTY_MODELS);
      tree.file("job/slow.out", "earlier\n");
      ASSERT_EQ(mkfifo((dir + "/slow.fifo").c_str(), 0644), 0);
      kuta_test::Process p(dir, {KUTA, "models.ktl", "Slow", "--step", "0.01", "--end", "0.05", "--results",
                                 resultsFifo ? "slow.fifo" : "slow.out", "--spreadsheet",
                                 resultsFifo ? "slow.out" : "slow.fifo"});
      for (int k = 0; k < 3000 && p.out().find("Simulation of 'Slow' finished successfully") == std::string::npos;
           ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      p.sendSignal(signal);
      const ProgramRun r = p.wait(30);
      EXPECT_EQ(r.signal, signal) << r.out << r.err;
      EXPECT_EQ(readFile(dir + "/slow.out"), "earlier\n");
      EXPECT_EQ(folderListing(dir), "models.ktl 644\nslow.fifo 644\nslow.out 644\n");
    }
  }
}

// A results FIFO whose reader has opened it and then reads slowly (a byte every 50 ms) or not
// at all: SIGTERM or SIGINT, sent while kuta waits for the reader to take the results, ends it
// by that signal, as at any other moment once the task has ended; the spreadsheet, not yet
// written, keeps its earlier text and no other file is left.
TEST(KutaProgram, AFifoWhoseReaderIsSlowOrStoppedStaysStoppable) {
  for (const bool reads : {false, true}) {
    for (const int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(reads ? "a slow reader, " : "a reader that stopped, ") + strsignal(signal));
      TempTree tree;
      const std::string dir = tree.dir("job");
      tree.file("job/models.ktl", FAULTY_MODELS);
      tree.file("job/slow.xml", "earlier\n");
      ASSERT_EQ(mkfifo((dir + "/slow.fifo").c_str(), 0644), 0);
      // Ten thousand points: a results file of some 200 KB, more than a pipe holds.
      kuta_test::Process p(dir, {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "10", "--results",
                                 "slow.fifo", "--spreadsheet", "slow.xml"});
      std::atomic<bool> done{false};
      std::atomic<size_t> received{0};
      std::thread reader([&] {
        const int fd = open((dir + "/slow.fifo").c_str(), O_RDONLY | O_NONBLOCK);
        char byte;
        while (fd >= 0 && !done) {
          if (received == 0 || reads) {
            const ssize_t n = read(fd, &byte, 1);
            if (n == 0 && received > 0) break;  // the writer has gone
            if (n > 0) ++received;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (fd >= 0) close(fd);
      });
      // Once the reader has its first byte, the rest waits in the pipe, which is full.
      for (int k = 0; k < 6000 && received == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      p.sendSignal(signal);
      const ProgramRun r = p.wait(60);
      done = true;
      reader.join();
      EXPECT_GT(received.load(), 0u);
      EXPECT_EQ(r.signal, signal) << r.exitCode << "\n" << r.out << r.err;
      EXPECT_NE(r.out.find("Simulation of 'Slow' finished successfully in "), std::string::npos) << r.out;
      EXPECT_EQ(readFile(dir + "/slow.xml"), "earlier\n");
      EXPECT_EQ(folderListing(dir), "models.ktl 644\nslow.fifo 644\nslow.xml 644\n");
    }
  }
}

// Standard output that is a FIFO whose reader took its first bytes and then stopped reading,
// while the task writes the values of a long run: SIGTERM or SIGINT asks the task to stop, which
// it does although its text waits for the reader, the rest of that text unwritten; kuta ends as
// a stopped run does, with the results it recorded written. A workbook or a results file to be
// written on that standard output after the stop is given up as a write that fails, with its
// message, when the output takes nothing for a while: one signal ends the program.
TEST(KutaProgram, AStandardOutputWhoseReaderStoppedReadingLetsTheTaskStop) {
  struct Case {
    int signal;
    std::vector<std::string> outputs;
    std::string failed;  // the message of the output given up, or ""
    std::string listing;  // the job folder's at the end
  };
  const Case cases[] = {
      {SIGTERM, {"--results", "slow.rlt"}, "", "models.ktl 644\nout.fifo 644\nslow.rlt 644\n"},
      {SIGINT, {"--results", "slow.rlt"}, "", "models.ktl 644\nout.fifo 644\nslow.rlt 644\n"},
      {SIGINT, {"--results", "slow.rlt", "--spreadsheet", "/dev/stdout"},
       "kuta: could not write the spreadsheet /dev/stdout: cannot write /dev/stdout: " + std::string(strerror(EAGAIN)),
       "models.ktl 644\nout.fifo 644\nslow.rlt 644\n"},
      {SIGTERM, {"--results", "/dev/stdout"},
       "kuta: could not write the results file /dev/stdout: cannot write /dev/stdout: " + std::string(strerror(EAGAIN)),
       "models.ktl 644\nout.fifo 644\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + ", " + c.outputs[0] + " " + c.outputs[1] +
                 (c.outputs.size() > 2 ? " " + c.outputs[2] + " " + c.outputs[3] : std::string()));
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/models.ktl", FAULTY_MODELS);
    const std::string fifo = dir + "/out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::atomic<bool> done{false};
    std::atomic<size_t> received{0};
    std::thread reader([&] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      char buffer[100];
      if (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) received = sizeof buffer;
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (fd >= 0) close(fd);
    });
    // Ten thousand points of values on standard output, more than a pipe holds.
    std::vector<std::string> argv = {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "10"};
    argv.insert(argv.end(), c.outputs.begin(), c.outputs.end());
    kuta_test::Process p(dir, argv, [fifo] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
      close(fd);
    });
    for (int k = 0; k < 3000 && received == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    p.sendSignal(c.signal);
    const ProgramRun r = p.wait(60);
    done = true;
    reader.join();
    EXPECT_GT(received.load(), 0u);
    EXPECT_EQ(r.exitCode, 1) << r.signal << "\n" << r.err;
    EXPECT_NE(r.err.find("kuta: Slow: the task was stopped"), std::string::npos) << r.err;
    if (!c.failed.empty()) {
      EXPECT_NE(r.err.find(c.failed), std::string::npos) << r.err;
    }
    EXPECT_EQ(folderListing(dir), c.listing);
  }
}

// The record of a run grows with the reporting points reached: a run of a billion points,
// stopped after a second, runs and writes its results file under a memory limit far below
// what all the points would take (8 GB for each recorded value).
TEST(KutaProgram, TheRecordGrowsWithThePointsReached) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  tree.file("job/models.ktl", FAULTY_MODELS);
  const ProgramRun r = kuta_test::run(
      dir,
      {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "1e6", "--stop-after", "1", "--results", "long.rlt"},
      300, [] {
#if KUTA_TEST_ADDRESS_SANITIZER
        // The sanitizer's allocator reserves far more address space than it uses; it is told
        // to refuse any one allocation above 1 GiB instead.
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string limited =
            (options && *options ? std::string(options) + ":" : std::string()) + "max_allocation_size_mb=1024";
        setenv("ASAN_OPTIONS", limited.c_str(), 1);
#else
        const rlimit limit{4UL << 30, 4UL << 30};
        setrlimit(RLIMIT_AS, &limit);
#endif
      });
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Simulation of 'Slow' stopped.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kuta: Slow: the task was stopped"), std::string::npos) << r.err;
  std::istringstream results(readFile(dir + "/long.rlt"));
  std::string name;
  long samples = 0;
  results >> name >> samples;
  EXPECT_EQ(name, "Slow");
  EXPECT_GE(samples, 1);
  EXPECT_LT(samples, 1000000000);
}

// A spreadsheet named without an extension gets "xml", also in a folder whose name has a dot,
// and so do the workbooks that follow the first.
TEST(KutaProgram, SpreadsheetNamesTakeTheDefaultExtension) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  tree.dir("job/run.d");
  tree.file("job/models.ktl", FAULTY_MODELS);
  const ProgramRun r = kuta_test::run(dir, {KUTA, "models.ktl", "Slow", "--step", "0.001", "--end", "0.3",
                                            "--verbosity", "0", "--spreadsheet", "run.d/out"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* name : {"run.d/out.xml", "run.d/out-00.xml"})
    EXPECT_NE(readFile(dir + "/" + name).find("</Workbook>"), std::string::npos) << name;
  const ProgramRun listing = kuta_test::run(dir, {"/bin/ls", "-a", "run.d"});
  EXPECT_EQ(listing.out, ".\n..\nout-00.xml\nout.xml\n");
}

// Warnings of the model (an equation between a length and a mass flow) and of the FlowSheet
// (a SET that drops the fraction of an Integer) are shown with their file and line, at every
// verbosity, and the run goes on.
TEST(KutaProgram, WarningsOfTheModelAndTheFlowSheetAreShown) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  tree.file("job/units.ktl", R"(FlowSheet Units
  OPTIONS
    Dynamic = false;
  PARAMETERS
    a as Real (Unit = 'kg/s', Default = 2);
  VARIABLES
    x as Real (Unit = 'm');
  EQUATIONS
    x = a;
end

FlowSheet Counted
  OPTIONS
    Dynamic = false;
  PARAMETERS
    n as Integer (Default = 1);
  VARIABLES
    x as Real;
  EQUATIONS
    x = 2;
  SET
    n = 2.7;
end
)");
  const std::pair<const char*, std::string> cases[] = {
      {"Units", "units.ktl:9: warning: x [m] and a [kg/s] have incompatible units\n"},
      {"Counted", "units.ktl:22: warning: possible data loss in conversion from '2.7' to a Integer\n"},
  };
  for (const auto& c : cases) {
    for (const char* verbosity : {"0", "3"}) {
      SCOPED_TRACE(std::string(c.first) + " at verbosity " + verbosity);
      const ProgramRun r = kuta_test::run(dir, {KUTA, "units.ktl", c.first, "--verbosity", verbosity});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_NE(r.err.find(dir + "/" + c.second), std::string::npos) << r.err;
    }
  }
}

// A settings store that kuta will not read (it could block or run without end) or may not read
// ends the run with its reason, as pexa does, instead of a run without the stored settings.
// kuta runs as a user without privileges, for whom the mode bits hold.
TEST(KutaProgram, RefusedSettingsStore) {
  const std::pair<const char*, const char*> cases[] = {
      {"mkfifo home/.foxrc/VIREL/KUTA", "is not a regular file"},
      {"ln -s /dev/zero home/.foxrc/VIREL/KUTA", "is not a regular file"},
      {"truncate -s 17M home/.foxrc/VIREL/KUTA", "holds more than 16777216 bytes"},
      {"echo '[DIRECTORIES]' > home/.foxrc/VIREL/KUTA && chmod 000 home/.foxrc/VIREL/KUTA",
       "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/models.ktl", FAULTY_MODELS);
    const std::string make = "cd '" + dir + "' && chmod 755 .. && mkdir -p home/.foxrc/VIREL && " + c.first;
    ASSERT_EQ(std::system(make.c_str()), 0);
    const ProgramRun r = kuta_test::run(dir, {KUTA, "models.ktl", "Slow", "--end", "1"}, 120, [] {
      if (!unprivileged::become()) _exit(126);
    });
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "kuta: Error:  settings file " + dir + "/home/.foxrc/VIREL/KUTA " + c.second + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// A HOME this user may not search (HOME=/root for another user, as setpriv and runuser leave
// it): the settings file there cannot be reached, and is absent. Both programs warn, naming it
// and the reason, and run as without it. They run as a user without privileges, for whom a
// folder of mode 000 is closed.
TEST(KutaProgram, ASettingsFileThatCannotBeReachedIsAbsent) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  tree.file("job/models.ktl", FAULTY_MODELS);
  kuta_test::copyFolder(EXAMPLES + "cstr", dir);
  tree.file("locked/.foxrc/VIREL/KUTA", "[DIRECTORIES]\npath=nowhere;\n");
  ASSERT_EQ(std::system(("chmod -R a+rwX '" + tree.root() + "'").c_str()), 0);
  ASSERT_EQ(chmod((tree.root() + "/locked").c_str(), 0), 0);
  const std::string home = tree.root() + "/locked";
  const std::string warning =
      "Warning:  settings file " + home + "/.foxrc/VIREL/KUTA cannot be reached: Permission denied; it is taken as absent\n";
  const auto closedHome = [home] {
    setenv("HOME", home.c_str(), 1);
    if (!unprivileged::become()) _exit(126);
  };
  const ProgramRun k = kuta_test::run(dir, {KUTA, "models.ktl", "Slow", "--end", "1"}, 120, closedHome);
  const ProgramRun p = kuta_test::run(dir, {PEXA}, 120, closedHome);
  chmod((tree.root() + "/locked").c_str(), 0755);  // so that the tree can be removed
  EXPECT_EQ(k.exitCode, 0) << k.out << k.err;
  EXPECT_EQ(k.err, "kuta: " + warning);
  EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
  EXPECT_EQ(p.err, warning);
  EXPECT_NE(p.out.find("Library path = .;"), std::string::npos) << p.out;
}

// A FOX-wide desktop file that its owner keeps to itself (mode 600) holds no setting of kuta:
// the registry skips it, and so does kuta, run as another user. kuta's own file in that folder,
// unreadable in the same way, still ends the run.
TEST(KutaProgram, SettingsFileOfAnotherUserIsSkippedUnlessItIsKutas) {
  struct Case {
    const char* file;  // below the FOX-wide folder, mode 600 (000 for a user without privileges)
    int exitCode;
  };
  for (const Case& c : {Case{"Desktop", 0}, Case{"VIREL/VIREL", 0}, Case{"VIREL/KUTA", 1}}) {
    SCOPED_TRACE(c.file);
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/models.ktl", FAULTY_MODELS);
    tree.file("job/fox/" + std::string(c.file), "[SETTINGS]\nnormalfont=\n");
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir + "/fox/" + c.file).c_str(), geteuid() == 0 ? 0600 : 0), 0);
    const ProgramRun r = kuta_test::run(dir, {KUTA, "models.ktl", "Slow", "--end", "1"}, 120, [dir] {
      setenv("FOXDIR", (dir + "/fox").c_str(), 1);
      if (!unprivileged::become()) _exit(126);
    });
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(r.err.find("settings file"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "kuta: Error:  settings file " + dir + "/fox/" + c.file + " cannot be read\n");
    }
  }
}

}  // namespace
