// Scenario tests: the test-problem programs run as subprocesses in temporary folders with the
// fort.2 and fort.3 of a fixture; their exit code, standard output and error, fort.7, fort.8
// and fort.9 are compared with the fixture's expected files (times masked).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "continuation/problems/test_support.h"

namespace fs = std::filesystem;
using continuation_test::data_path;
using continuation_test::read_file;

namespace {

struct scenario {
  const char* name;
  const char* program;
  const char* arguments;  // as the shell reads them
  const char* fixture;    // folder under scenarios/: fort.2, fort.3 and expected/
  const char* expected;   // folder under scenarios/ with the expected files, or null
  int exit_code;
  std::vector<const char*> absent;  // files that the run must not create
};

std::string mask_times(const std::string& text) {
  return std::regex_replace(text, std::regex("Total Time +[-+.0-9E]+"), "Total Time <t>");
}

// Copies the fixture into a new folder and runs the program there.
int run_in_folder(const scenario& s, fs::path* folder) {
  *folder = fs::current_path() / (std::string("scenario_") + s.name);
  fs::remove_all(*folder);
  fs::create_directories(*folder);
  for (const char* name : {"fort.2", "fort.3"}) {
    const fs::path source = data_path(std::string("scenarios/") + s.fixture + "/" + name);
    // A fixture may hold a folder where a file belongs.
    if (fs::exists(source)) fs::copy(source, *folder / name, fs::copy_options::recursive);
  }
  const std::string command = "cd '" + folder->string() + "' && '" + s.program + "' " +
                              s.arguments + " > stdout.txt 2> stderr.txt";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Scenario : public ::testing::TestWithParam<scenario> {};

TEST_P(Scenario, MatchesItsExpectedFiles) {
  const scenario& s = GetParam();
  fs::path folder;
  EXPECT_EQ(run_in_folder(s, &folder), s.exit_code)
      << "stderr: " << read_file((folder / "stderr.txt").string());
  if (s.expected != nullptr) {
    const fs::path expected = data_path(std::string("scenarios/") + s.expected + "/expected");
    ASSERT_TRUE(fs::exists(expected)) << expected;
    for (const auto& entry : fs::directory_iterator(expected)) {
      const std::string name = entry.path().filename().string();
      ASSERT_TRUE(fs::exists(folder / name)) << name << " was not written";
      EXPECT_EQ(mask_times(read_file((folder / name).string())),
                mask_times(read_file(entry.path().string())))
          << name;
    }
  }
  for (const char* name : s.absent) EXPECT_FALSE(fs::exists(folder / name)) << name;
}

const char* const kUsage =
    "-v:    Give verbose output.\n"
    "-m:    Use the Message Passing Interface library for parallelization.\n"
    "-t:    Use the Pthreads library for parallelization.\n"
    "       This option takes one of three arguements.\n"
    "       'conpar' parallelizes the condensation of parameters routine.\n"
    "       'setubv' parallelizes the jacobian setup routine.\n"
    "       'both'   parallelizes both routines.\n"
    "       In general the recommeneded option is 'both'.\n"
    "-#:    The number of processing units to use (currently only used with the -t option)\n";

// Runs with one expected standard output and error, for the cases without expected files.
struct short_case {
  const char* name;
  const char* program;
  const char* arguments;
  const char* fixture;
  int exit_code;
  std::string out, err;
};

class ShortRun : public ::testing::TestWithParam<short_case> {};

TEST_P(ShortRun, WritesItsMessageAndEnds) {
  const short_case& c = GetParam();
  fs::path folder;
  const scenario s{c.name, c.program, c.arguments, c.fixture, nullptr, c.exit_code, {}};
  EXPECT_EQ(run_in_folder(s, &folder), c.exit_code);
  EXPECT_EQ(read_file((folder / "stdout.txt").string()), c.out);
  EXPECT_EQ(read_file((folder / "stderr.txt").string()), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Main, ShortRun,
    ::testing::Values(
        short_case{"NoFort3", PEXA_LINEAR, "", "no_fort3", 1, "",
                   "Error:  Could not open fort.3: No such file or directory\n"},
        short_case{"NoFort2", PEXA_LINEAR, "", "no_fort2", 1, "",
                   "Error:  Could not open fort.2: No such file or directory\n"},
        short_case{"ThreadsNotAvailable", PEXA_LINEAR, "-t both", "empty", 1,
                   "'threads' not available in this binary\n"
                   "Support for 'threads' needs to be included at compile time\n",
                   ""},
        short_case{"MpiNotAvailable", PEXA_LINEAR, "-v -m", "empty", 1,
                   "'mpi' not available in this binary\n"
                   "Support for 'mpi' needs to be included at compile time\n",
                   ""},
        short_case{"UnknownOption", PEXA_LINEAR, "-x", "empty", 1, kUsage, ""},
        short_case{"MissingArgument", PEXA_LINEAR, "-v -t", "empty", 1, kUsage, ""},
        short_case{"HelpAskedFor", PEXA_LINEAR, "'-?'", "empty", 0, kUsage, ""},
        // The run goes on to the empty fort.2 of the fixture.
        short_case{"NoReorderingStopsAtTheFirstOperand", PEXA_LINEAR, "operand -x", "empty", 0,
                   "",
                   "Warning:  fort.2 holds no constant set; fort.7, fort.8 and fort.9 are left as "
                   "they were\n"},
        short_case{"InitializationError", PEXA_LINEAR_STANDIN, "", "initialization_error", 1,
                   "\nInitialization Error\n",
                   "Error:  fort.2 line 1: Initialization Error: no problem type takes IPS=3 with "
                   "ISW=1\n"},
        short_case{"TooManyFreeParameters", PEXA_LINEAR_STANDIN, "", "too_many_free", 1,
                   "Dimension exceeded : NPAR=   40  maximum=   36 (Increase NPARX in pexa.h "
                   "and recompile PEXA",
                   ""},
        short_case{"BadConstantsFile", PEXA_LINEAR, "", "bad_fort2", 1, "",
                   "Error:  fort.2 line 1: NDIM=0 is out of range 1..10000\n"},
        short_case{"Fort2IsAFolder", PEXA_LINEAR, "", "fort2_folder", 1, "",
                   "Error:  fort.2 is not a regular file\n"},
        short_case{"Fort3IsAFolder", PEXA_LINEAR, "", "fort3_folder", 1, "",
                   "Error:  fort.3 is not a regular file\n"},
        short_case{"ConstantSetCutShort", PEXA_LINEAR, "", "cut_short", 1, "",
                   "Error:  fort.2 line 4: the set is cut short and was not run\n"},
        short_case{"LabelsUsedUp", PEXA_LINEAR_STANDIN, "", "extreme_fort3", 1,
                   " \n  BR    PT  TY LAB    PAR(0)        L2-NORM         U(1)"
                   "          U(2)     \n"
                   "2147483647     1  EP2147483647  0.000000E+00  0.000000E+00  0.000000E+00  "
                   "0.000000E+00\n",
                   "Error:  no label is left after 2147483647\n"}),
    [](const ::testing::TestParamInfo<short_case>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Runs, Scenario,
    ::testing::Values(
        // Nothing to run: no output file is made, and the run says so.
        scenario{"EmptyConstantsFile", PEXA_LINEAR, "", "empty", "empty", 0,
                 {"fort.7", "fort.8", "fort.9"}},
        scenario{"TwoSets", PEXA_LINEAR_STANDIN, "", "two_sets", "two_sets", 0, {}},
        scenario{"OptionsChangeNothing", PEXA_LINEAR_STANDIN, "-# 4 -v", "two_sets", "two_sets",
                 0, {}},
        scenario{"Restart", PEXA_LINEAR_STANDIN, "", "restart", "restart", 0, {}},
        // A run refused before its first point creates none of the output files.
        scenario{"MissingRestartLabel", PEXA_LINEAR_STANDIN, "", "missing_label",
                 "missing_label", 1, {"fort.7", "fort.8", "fort.9"}},
        scenario{"GarbledRestartBlock", PEXA_LINEAR_STANDIN, "", "garbled_fort3",
                 "garbled_fort3", 1, {"fort.7", "fort.8", "fort.9"}},
        // Every int field of fort.2 at an extreme of int: read and run without overflow.
        scenario{"ExtremeIntFields", PEXA_LINEAR_STANDIN, "", "extreme_fields", nullptr, 0, {}}),
    [](const ::testing::TestParamInfo<scenario>& info) { return info.param.name; });

}  // namespace
