// The bridge to the modelling engine, run as pexa or as bridge-probe (which calls the user
// functions directly) in a scratch folder of its own, with HOME at a fixture that holds the
// stored settings (bridge_job.h).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "continuation/bridge_job.h"

namespace {

using bridge_job::bridge_file;
using bridge_job::blocks_of_type;
using bridge_job::Constants;
using bridge_job::Job;
using bridge_job::lines_of;
using bridge_job::model_job;
using bridge_job::ProgramRun;
using bridge_job::read_file;
using bridge_job::run;
using bridge_job::write_file;

// Tests of the bridge, each writing a job (bridge file, stored settings, model files, fort.2) into
// a fresh TempTree, running pexa or BRIDGE_PROBE on it through run, and comparing the exit code,
// standard error and standard output with what is expected. A probe script is a list of commands
// such as rhs, start, further, plugins and write; each result comes back as a "probe: NAME v1 v2
// ..." line that probe_values parses. Array entries the bridge is expected to leave alone are
// compared with -7777.25, the value canaries fills. The setup tests only check messages, while the
// later tests check residuals and derivatives against closed forms and central differences, and
// compare continuation runs with known fold and Hopf points.
const std::string DATA = bridge_job::data_dir();

// The values of the probe's line "probe: NAME v1 v2 ..." (the first such line after skip).
std::vector<double> probe_values(const std::string& out, const std::string& name, int skip = 0) {
  // Only the first matching line after skip counts, so a probe that reports the same name for
  // several commands is read by raising skip.
  for (const std::string& line : lines_of(out)) {
    // rfind with position 0 is a prefix test. The trailing space after the name keeps "f" from
    // matching a line such as "probe: further 0 1".
    if (line.rfind("probe: " + name + " ", 0) != 0 && line != "probe: " + name) continue;
    // Each matching line lowers skip, so skip = 2 returns the third matching line.
    if (skip-- > 0) continue;
    // 8 is the length of "probe: " plus the space after the name. For "probe: f -3" the stream
    // starts at "-3".
    std::istringstream s(line.substr(8 + name.size()));
    std::vector<double> values;
    // Reading stops at the first token that is no number, so a line of name=value pairs gives no
    // values. The plugins line is therefore checked with find instead.
    for (double v; s >> v;) values.push_back(v);
    return values;
  }
  // ADD_FAILURE records a failure that does not stop the test. The empty result then makes the
  // caller's comparison fail as well.
  ADD_FAILURE() << "no probe line " << name << " in\n" << out;
  return {};
}

// The line that the drivers print when the start of a run fails, which ends pexa.
const char* const START_FAILED = "Error:  the start entry returned status 1 (branch 1, point 1); exiting";

// One initialisation case for pexa: what it writes into the job, the standard error lines it must
// print before START_FAILED, and text its output must contain.
struct MessageCase {
  const char* what;
  // Text of pexa_kuta.dat. As the cases show, "-" gives "File pexa_kuta.dat not found!", while ""
  // gives an empty file.
  std::string bridge_file;
  std::string settings;
  // Model files, by name, that the job folder receives.
  std::vector<std::string> models;
  // Standard error before the drivers' closing line; {DIR} stands for the job's folder.
  std::vector<std::string> errors;
  std::string out;                  // a text standard output holds
};

// The folders pexa searches for plug-ins after the others: its own and the build's plug-ins.
std::string pexa_plugin_folders() {
  // realpath with a null buffer allocates the result, which the free below releases. If resolving
  // fails, the unresolved build path is used.
  char* real = realpath(KUTA_BUILD_DIR, nullptr);
  const std::string build = real ? real : KUTA_BUILD_DIR;
  std::free(real);
  // The first folder uses the resolved build path and the second the path as given. The expected
  // "Plugin path" lines show both after ".;" and any stored pathDLL.
  return build + "/src/continuation;" + KUTA_BUILD_DIR + "/plugins;";
}

// Walks the bridge file's items in order: file name, FlowSheet, parameter count and names, library
// count and folders, plug-in count and folders. Each case cuts the file where one item is missing
// or out of range.
TEST(Bridge, InitialisationMessagesAndSearchPaths) {
  const std::string no_models = "Filename = nosuch\n";
  const std::string own = pexa_plugin_folders();
  // Two cases show the bounds of the count: 37 exceeds the maximum of 36, and a count too large
  // for an int is still reported with its digits. "name given twice" shows that a repeated name is
  // reported with both PAR indexes and its line.
  const MessageCase cases[] = {
      {"no bridge file", "-", "", {}, {"File pexa_kuta.dat not found!"}, ""},
      {"empty bridge file", "", "", {}, {"KUTA file name not in pexa_kuta.dat!"}, ""},
      {"no FlowSheet", "cstr.ktl\n", "", {}, {"FlowSheet name not in pexa_kuta.dat!"}, ""},
      {"no count", "m FS\n", "", {}, {"Number of parameters not in pexa_kuta.dat!"}, ""},
      {"37 parameters", "m FS 37\n", "", {},
       {"Number of parameters = 37 exceeded the maximum (36)!"}, ""},
      {"negative parameters", "m FS -1\n", "", {}, {"Number of parameters = -1 is less than 0!"},
       ""},
      {"a name missing", "m FS 2 Da\n", "", {}, {"Name of parameter 2 not in pexa_kuta.dat!"}, ""},
      {"ends after the names", "m FS 1 Da\n", "", {},
       {"Number of library pathes not in pexa_kuta.dat!"}, ""},
      {"negative library count", "m FS 1 Da -2\n", "", {},
       {"Number of library pathes = -2 is less than 0!"}, ""},
      {"library directory missing", "m FS 1 Da 2 A\n", "", {},
       {"Library path name 2 not in pexa_kuta.dat!"}, ""},
      {"no plug-in count", "m FS 1 Da 0\n", "", {},
       {"Number of plugin pathes not in pexa_kuta.dat!"}, ""},
      {"negative plug-in count", "m FS 1 Da 0 -3\n", "", {},
       {"Number of plugin pathes = -3 is less than 0!"}, ""},
      {"plug-in directory missing", "m FS 1 Da 0 2 P\n", "", {},
       {"Plugin path name 2 not in pexa_kuta.dat!"}, ""},
      {"count past int", "m FS 99999999999999999999 Da\n", "", {},
       {"Number of parameters = 99999999999999999999 exceeded the maximum (36)!"}, ""},
      {"name given twice", "m FS 2 Da\n  Da 0 0\n", "", {},
       {"Error:  pexa_kuta.dat line 2: parameter name Da is given twice, for PAR(0) and PAR(1)"},
       ""},
      {"a comment after the last item", "nosuch FS 1 Da 0 0\n# a comment\n", "", {},
       {"File nosuch could not be found in path .;"}, ""},
      {"empty stored path, two directories", "nosuch FS 1 Da 2 A B 0\n",
       "[DIRECTORIES]\npath=\n", {}, {"File nosuch could not be found in path .;A;B;"},
       "Library path = .;A;B;\nPlugin path = .;" + own + "\n" + no_models + "FlowSheet name = FS\n"},
      {"stored paths", "nosuch FS 0 1 D 1 P\n",
       "[DIRECTORIES]\npath=/opt/lib;\npathDLL=/opt/dll\n", {},
       {"File nosuch could not be found in path /opt/lib;.;D;"},
       "Library path = /opt/lib;.;D;\nPlugin path = /opt/dll.;P;" + own + "\n"},
      {"FlowSheet not in the file", "decay NOPE 1 k 0 0\n", "", {"decay.ktl"},
       {"FlowSheet NOPE not found in file {DIR}/decay.ktl"}, "Filename = decay\n"},
      {"syntax error", "broken F 0 0 0\n", "", {"broken.ktl"},
       {"{DIR}/broken.ktl:6: error: waiting for ')' but found ';'",
        "File {DIR}/broken.ktl contains syntax errors"},
       ""},
      {"syntax error in an included file", "includes_broken G 1 k 0 0\n", "",
       {"includes_broken.ktl", "broken.ktl"},
       {"{DIR}/broken.ktl:6: error: waiting for ')' but found ';'",
        "File {DIR}/broken.ktl contains syntax errors"},
       ""},
      {"Dynamic true", "dynamic_true F 1 k 0 0\n", "", {"dynamic_true.ktl"}, {},
       "FlowSheet name = F\nDynamic mode set to false!\n"},
  };
  const std::string pexa = std::string(KUTA_BUILD_DIR) + "/src/continuation/pexa";
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    Job job;
    job.bridge_file = c.bridge_file;
    job.settings = c.settings;
    job.models = c.models;
    const ProgramRun r = run(tree, job, pexa);
    // A case with no expected errors is a run that goes on (for example a Dynamic setting that is
    // overridden), so only its output is checked.
    if (c.errors.empty()) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
      continue;
    }
    // Every failing case ends pexa with exit code 1.
    EXPECT_EQ(r.exit_code, 1);
    const std::vector<std::string> err = lines_of(r.err);
    // The extra line is the drivers' closing START_FAILED line, checked after the loop.
    ASSERT_EQ(err.size(), c.errors.size() + 1) << r.err;
    for (size_t i = 0; i < c.errors.size(); ++i) {
      std::string expected = c.errors[i];
      const size_t at = expected.find("{DIR}");
      // Only the first {DIR} is replaced; 5 is its length. tree.path("job") is the job's folder,
      // which holds the models.
      if (at != std::string::npos) expected.replace(at, 5, tree.path("job"));
      EXPECT_EQ(err[i], expected);
    }
    EXPECT_EQ(err.back(), START_FAILED);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
}

// A bridge file or a settings file that is no regular file (a FIFO would block the reader, a
// link to /dev/zero never ends) or that the user may not read is refused: pexa ends with the
// message and exit code 1. Where the mode bits matter, pexa runs as a user without privileges.
TEST(Bridge, InputFilesThatAreNoRegularFilesAreRefused) {
  const std::string pexa = std::string(KUTA_BUILD_DIR) + "/src/continuation/pexa";
  // make is a shell command that builds the offending file. A bridge_file of "-" leaves
  // pexa_kuta.dat to make, while a real bridge file sends pexa on to read the settings file under
  // the fixture home.
  struct Case {
    const char* make;  // run in the job's folder, which has the home folder beside it
    std::string bridge_file;
    std::string message;
    // Set only for the mode-bit case, since chmod 000 does not stop a process running as root from
    // reading.
    bool unprivileged = false;
  };
  const Case cases[] = {
      {"mkfifo pexa_kuta.dat", "-", "Error:  pexa_kuta.dat is not a regular file"},
      {"ln -s /dev/zero pexa_kuta.dat", "-", "Error:  pexa_kuta.dat is not a regular file"},
      {"mkdir -p ../home/.foxrc/VIREL && ln -s /dev/zero ../home/.foxrc/VIREL/KUTA",
       "nosuch FS 0 0 0\n", "Error:  settings file {HOME}/.foxrc/VIREL/KUTA is not a regular file"},
      {"mkdir -p ../home/.foxrc/VIREL && mkfifo ../home/.foxrc/VIREL/KUTA", "nosuch FS 0 0 0\n",
       "Error:  settings file {HOME}/.foxrc/VIREL/KUTA is not a regular file"},
      {"mkdir -p ../home/.foxrc/VIREL && echo '[DIRECTORIES]' > ../home/.foxrc/VIREL/KUTA && "
       "chmod 000 ../home/.foxrc/VIREL/KUTA",
       "nosuch FS 0 0 0\n", "Error:  settings file {HOME}/.foxrc/VIREL/KUTA cannot be read", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    TempTree tree;
    // ../home is created first so the settings cases can build .foxrc under it. A nonzero status
    // from the shell stops the case before pexa runs.
    ASSERT_EQ(std::system(("cd '" + tree.dir("job") + "' && mkdir -p ../home && " + c.make).c_str()),
              0);
    Job job;
    job.bridge_file = c.bridge_file;
    std::string program = pexa;
    // The wrapper is needed only when the tests themselves run as root. Otherwise pexa already
    // runs without privileges.
    if (c.unprivileged && geteuid() == 0) {
      // pexa as nobody, who may write the job's folder and reach the home folder.
      program = tree.file("pexa_as_nobody",
                          "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                              pexa + "' \"$@\"\n");
      // 755 on the tree root lets that user reach the folders. 777 on the job folder lets it write
      // there.
      ASSERT_EQ(std::system(("chmod 755 '" + tree.root() + "' '" + program + "' && chmod 777 '" +
                             tree.path("job") + "'")
                                .c_str()),
                0);
    }
    const ProgramRun r = run(tree, job, program);
    EXPECT_EQ(r.exit_code, 1);
    std::string expected = c.message;
    const size_t at = expected.find("{HOME}");
    if (at != std::string::npos) expected.replace(at, 6, tree.path("home"));
    // Standard error must be exactly the refusal and the closing line, with nothing else printed.
    EXPECT_EQ(r.err, expected + "\n" + START_FAILED + "\n");
  }
}

// The stored plug-ins are plugin1, plugin2 and plugin4. Reading stops at the missing plugin3, so
// "four" is not registered, as the expected "four=0" shows.
TEST(Bridge, StoredPluginsUpToTheFirstMissingKeyAreRegistered) {
  TempTree tree;
  Job job;
  job.bridge_file = "nosuch FS 0 0 0\n";
  job.settings =
      "[PLUGINS]\nplugin1=\"one\\tone.so\"\nplugin2=\"two\\ttwo.so\"\nplugin4=\"four\\tfour.so\"\n";
  // An rhs command reads NDIM IJAC, then U values, "/", and PAR values (see probe_line).
  const ProgramRun r = run(tree, job, BRIDGE_PROBE, "rhs 1 0 1 / 1\nplugins one two four\n");
  EXPECT_NE(r.out.find("probe: plugins one=1 two=1 four=0\n"), std::string::npos) << r.out;
}

// The first rhs finds no bridge file and is allowed to retry. The second finds the names but no
// library count, and that failure is final: the third rhs, on a complete file, prints nothing and
// still fails.
TEST(Bridge, FailureBeforeTheNamesIsRetriedAfterThemIsFinal) {
  TempTree tree;
  Job job;
  job.bridge_file = "-";
  const ProgramRun r = run(tree, job, BRIDGE_PROBE,
                           "rhs 1 0 1 / 1\n"
                           "write pexa_kuta.dat m FS 1 Da\n"
                           "rhs 1 0 1 / 1\n"
                           "write pexa_kuta.dat m FS 1 Da 0 0\n"
                           "rhs 1 2 1 / 1\n"
                           "start 1\n"
                           "further\n");
  // Exactly two messages, one from each of the first two rhs calls; the third adds none.
  EXPECT_EQ(r.err, "File pexa_kuta.dat not found!\nNumber of library pathes not in pexa_kuta.dat!\n");
  // skip = 2 is the third rhs; skip = 3 below is the start command.
  EXPECT_EQ(probe_values(r.out, "status", 2), std::vector<double>{1});
  // Nothing written after the final failure.
  for (double v : probe_values(r.out, "f", 2)) EXPECT_EQ(v, -7777.25);
  EXPECT_EQ(probe_values(r.out, "status", 3), std::vector<double>{1});
  EXPECT_EQ(probe_values(r.out, "u"), std::vector<double>{-7777.25});
  // After the final failure all six results of further are 1.
  EXPECT_EQ(probe_values(r.out, "further"), (std::vector<double>{1, 1, 1, 1, 1, 1}));
}

// No rhs call comes first here. Three of the further functions are refused, each with its own
// message ending in the shared tail.
TEST(Bridge, FurtherUserFunctionsRefuseConditionsAFlowSheetCannotSupply) {
  TempTree tree;
  Job job;
  job.bridge_file = "-";
  const ProgramRun r = run(tree, job, BRIDGE_PROBE, "further\n");
  // The 0 entries line up with the three refusals printed on standard error.
  EXPECT_EQ(probe_values(r.out, "further"), (std::vector<double>{0, 1, 0, 1, 1, 0}));
  const char* const tail = "; this problem type cannot run through the modelling engine\n";
  EXPECT_EQ(r.err, std::string("Error:  a FlowSheet supplies no boundary conditions") + tail +
                       "Error:  a FlowSheet supplies no integral conditions" + tail +
                       "Error:  a FlowSheet supplies no objective function" + tail);
}

// Nineteen names bind PAR(0) to PAR(18). Only indexes 9 to 13 and 18 draw the warning, and
// initialisation then goes on to the file search, whose failure ends the expected error text.
TEST(Bridge, ParametersAtReservedIndexesAreWarnedAbout) {
  TempTree tree;
  Job job;
  job.bridge_file = "nosuch FS 19";
  for (int i = 0; i < 19; ++i) job.bridge_file += " p" + std::to_string(i);
  job.bridge_file += " 0 0\n";
  const ProgramRun r = run(tree, job, BRIDGE_PROBE, "rhs 1 0 1 / 1\n");
  std::string expected;
  for (int i : {9, 10, 11, 12, 13, 18})
    expected += "Warning:  parameter p" + std::to_string(i) + " is PAR(" + std::to_string(i) +
                "), which some problem types overwrite\n";
  EXPECT_EQ(r.err, expected + "File nosuch could not be found in path .;\n");
}

// ---------------------------------------------------------------------------------------------
// Through the engine: the FlowSheet's residuals and derivatives, its steady state, and pexa's
// runs on FlowSheets.

std::vector<double> canaries(size_t n) { return std::vector<double>(n, -7777.25); }

// A continuation parameter or a user zero on a PAR entry that no name of the bridge file binds
// (and that the problem type does not set) is refused with its line of fort.2.
TEST(Bridge, ParametersThatNoNameBindsAreRefusedWithTheirLine) {
  const std::string pexa = std::string(KUTA_BUILD_DIR) + "/src/continuation/pexa";
  struct Case {
    std::vector<int> user_list;
    std::vector<std::pair<int, double>> user_zeros;
    std::string message;  // empty: the run goes through
    // 1 unless a case sets another problem type; -2 is time integration.
    int ips = 1;
  };
  // A user zero with index -5 is reported as PAR(5), so the sign of its index does not change the
  // binding check. The line number in each message depends on which fort.2 entry holds the unbound
  // index.
  const Case cases[] = {
      // Only the free parameter of a run must be bound; the others are only shown.
      {{0, 35}, {}, ""},
      {{2, 0}, {}, "Error:  fort.2 line 2: the parameter PAR(2) is bound to nothing: the bridge "
                   "file names 2 parameters, PAR(0) to PAR(1)"},
      {{2}, {}, "Error:  fort.2 line 2: the parameter PAR(2) is bound to nothing: the bridge file "
                "names 2 parameters, PAR(0) to PAR(1)"},
      {{0}, {{1, 1.5}, {-5, 2.0}},
       "Error:  fort.2 line 12: the user zero on PAR(5) is bound to nothing: the bridge file "
       "names 2 parameters, PAR(0) to PAR(1)"},
      // The period PAR(10) is set by the problem types; A is PAR(1).
      {{0, 1, 10}, {{10, 6.0}, {-1, 1.0}}, ""},
      // Time integration continues in time: its list only chooses what is shown.
      {{7}, {}, "", -2},
      {{7}, {{3, 1.0}},
       "Error:  fort.2 line 11: the user zero on PAR(3) is bound to nothing: the bridge file "
       "names 2 parameters, PAR(0) to PAR(1)",
       -2},
  };
  for (const Case& c : cases) {
    TempTree tree;
    Job job = model_job("brusselator", "Brusselator", {"B", "A"});
    Constants k;
    k.ndim = 2, k.ips = c.ips, k.nmx = 5, k.par_min = 0, k.par_max = 3, k.ds = 0.02;
    k.user_list = c.user_list;
    k.user_zeros = c.user_zeros;
    job.fort2 = k.text();
    const ProgramRun r = run(tree, job, pexa);
    // The trace is set after the run, so it only labels the checks that follow with the fort.2
    // text.
    SCOPED_TRACE(job.fort2);
    if (c.message.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    // A refused run prints the single line and nothing else.
    EXPECT_EQ(r.err, c.message + "\n");
  }
}

// The quadratic is f = p - x^2, probed at x = 2 and p = 1. That gives f = 1 - 4 = -3, dfdu = -2x =
// -4 and df/dp = 1. The mass entry -1 is what the bridge reports for this explicit equation.
TEST(Bridge, RightHandSideOfAQuadraticAndWhatEachIjacWrites) {
  TempTree tree;
  const ProgramRun r = run(tree, model_job("quadratic", "Q", {"p"}), BRIDGE_PROBE,
                           "rhs 1 0 2 / 1\n"
                           "rhs 1 1 2 / 1\n"
                           "rhs 1 2 2 / 1\n"
                           "start 1\n");
  EXPECT_EQ(r.err, "");
  // ijac 0: f = p - x^2 only.
  EXPECT_EQ(probe_values(r.out, "status"), std::vector<double>{0});
  EXPECT_EQ(probe_values(r.out, "f"), std::vector<double>{-3});
  // dfdu and dfdp keep their canary values when ijac does not ask for them.
  EXPECT_EQ(probe_values(r.out, "dfdu"), canaries(1));
  EXPECT_EQ(probe_values(r.out, "dfdp"), canaries(36));
  // ijac 1: also dfdu and the mass matrix, no dfdp.
  EXPECT_EQ(probe_values(r.out, "f", 1), std::vector<double>{-3});
  EXPECT_EQ(probe_values(r.out, "dfdu", 1), std::vector<double>{-4});
  EXPECT_EQ(probe_values(r.out, "mass", 1), std::vector<double>{-1});
  EXPECT_EQ(probe_values(r.out, "dfdp", 1), canaries(36));
  // ijac 2: dfdp column 0 is df/dp = 1, the other 35 columns are zeroed.
  std::vector<double> dfdp(36, 0.0);
  dfdp[0] = 1;
  EXPECT_EQ(probe_values(r.out, "dfdp", 2), dfdp);
  // The start point is the first call's u and PAR; the other PAR entries are left alone.
  EXPECT_EQ(probe_values(r.out, "status", 3), std::vector<double>{0});
  // u = 2 and PAR(0) = 1 are the values of the first rhs call, while PAR(1) to PAR(35) keep their
  // canaries.
  EXPECT_EQ(probe_values(r.out, "u"), std::vector<double>{2});
  std::vector<double> par = canaries(36);
  par[0] = 1;
  EXPECT_EQ(probe_values(r.out, "par"), par);
  // Without a computed start point the derivatives listed are 0.
  EXPECT_NE(r.out.find("Variables and derivatives\n0: [2, 0]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Parameters\npar[0] = 1 (p)\n"), std::string::npos) << r.out;
}

// The explicit system of tests/data/continuation/bridge/mass_forms.ktl at (x, y, z) and (p, q).
std::vector<double> mass_forms_rhs(const std::vector<double>& u, double p, double q) {
  const double x = u[0], y = u[1], z = u[2];
  const double xdot = (-x + p * y * z) / (1 + x * x);
  return {xdot, (x - p * y) / 2, y - z - q * xdot};
}

// %.17g prints every double so that it reads back unchanged, so the probe receives exactly the
// perturbed values.
std::string probe_line(const std::vector<double>& u, double p, double q) {
  char text[200];
  std::snprintf(text, sizeof text, "rhs 3 2 %.17g %.17g %.17g / %.17g %.17g\n", u[0], u[1], u[2],
                p, q);
  return text;
}

// The script holds the base point followed by a plus and a minus line for each of the five
// unknowns x, y, z, p and q. The f lines numbered 1 + 2k and 2 + 2k are the pair for unknown k.
TEST(Bridge, ImplicitEquationsGiveTheExplicitSystemAndItsDerivatives) {
  // f against the closed form; dfdu and dfdp against central differences of the bridge's own f;
  // the mass matrix of an explicit system.
  const std::vector<double> u = {0.7, -0.4, 1.3};
  const double p = 1.7;
  const double h = 1e-6;
  for (const char* flowsheet : {"General", "Permuted"}) {
    SCOPED_TRACE(flowsheet);
    // The Permuted FlowSheet is run with q = 0.
    const double q = std::string(flowsheet) == "General" ? 0.6 : 0.0;
    std::string script = probe_line(u, p, q);
    for (int k = 0; k < 5; ++k) {
      for (double sign : {1.0, -1.0}) {
        std::vector<double> v = u;
        double pp = p, qq = q;
        // k 0 to 2 perturbs a state, 3 perturbs p and 4 perturbs q.
        if (k < 3) v[static_cast<size_t>(k)] += sign * h;
        else if (k == 3) pp += sign * h;
        else qq += sign * h;
        script += probe_line(v, pp, qq);
      }
    }
    TempTree tree;
    const ProgramRun r = run(tree, model_job("mass_forms", flowsheet, {"p", "q"}), BRIDGE_PROBE,
                             script);
    const std::vector<double> f = probe_values(r.out, "f");
    const std::vector<double> expected = mass_forms_rhs(u, p, q);
    ASSERT_EQ(f.size(), 3u) << r.err;
    // f must match the closed form to rounding, 1e-14.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(f[i], expected[i], 1e-14) << i;
    const std::vector<double> dfdu = probe_values(r.out, "dfdu");
    const std::vector<double> dfdp = probe_values(r.out, "dfdp");
    for (int k = 0; k < 5; ++k) {
      const std::vector<double> plus = probe_values(r.out, "f", 1 + 2 * k);
      const std::vector<double> minus = probe_values(r.out, "f", 2 + 2 * k);
      for (size_t i = 0; i < 3; ++i) {
        // The error of a central difference is of order h^2 = 1e-12 plus a rounding error near
        // 1e-16 / 1e-6 = 1e-10. Both lie well inside the 1e-7 tolerance.
        const double difference = (plus[i] - minus[i]) / (2 * h);
        // dfdu and dfdp are stored column by column: entry i + 3k is row i, column k.
        const double analytic = k < 3 ? dfdu[i + 3 * static_cast<size_t>(k)]
                                      : dfdp[i + 3 * static_cast<size_t>(k - 3)];
        EXPECT_NEAR(analytic, difference, 1e-7) << "row " << i << " column " << k;
      }
    }
    // An explicit system reports minus the identity as its mass matrix.
    EXPECT_EQ(probe_values(r.out, "mass"), (std::vector<double>{-1, 0, 0, 0, -1, 0, 0, 0, -1}));
  }
}

// With p = 1 the steady state of p - x^2 solves to x = 1 within the solver's tolerance. A second
// start returns the same u. After that, an rhs and a start with NDIM 2 both fail on the dimension
// check, one message each.
TEST(Bridge, StartPointIsTheSolvedSteadyState) {
  TempTree tree;
  const ProgramRun r = run(tree, model_job("quadratic", "Q", {"p"}), BRIDGE_PROBE,
                           "start 1\nstart 1\nrhs 2 0 1 1 / 1\nstart 2\n");
  EXPECT_EQ(probe_values(r.out, "status"), std::vector<double>{0});
  ASSERT_EQ(probe_values(r.out, "u").size(), 1u);
  EXPECT_NEAR(probe_values(r.out, "u")[0], 1.0, 1e-6);  // the solver's tolerance
  EXPECT_EQ(probe_values(r.out, "par")[0], 1.0);
  EXPECT_EQ(probe_values(r.out, "u", 1), probe_values(r.out, "u"));
  EXPECT_NE(r.out.find("*** Variable names ***\n0: \tx"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("*** Equation expressions ***\n0: \t"), std::string::npos) << r.out;
  // Another dimension than the one initialised.
  EXPECT_EQ(probe_values(r.out, "status", 2), std::vector<double>{1});
  EXPECT_EQ(probe_values(r.out, "status", 3), std::vector<double>{1});
  EXPECT_EQ(r.err,
            "ndim = 2 differs from number of variable = 1\n"
            "ndim = 2 differs from number of variable = 1\n");
}

// One FlowSheet setup case for the probe: the job, the probe script, the exact standard error, and
// a text the output must contain.
struct SetupCase {
  const char* what;
  Job job;
  std::string script;
  std::string err;  // standard error, exactly ("" for none)
  std::string out;  // a text standard output holds
};

TEST(Bridge, FlowSheetSetUpFailuresAndWarnings) {
  // 300 characters long, to check that the message carries the whole name.
  const std::string long_name(300, 'q');
  const SetupCase cases[] = {
      {"unknown parameter", model_job("quadratic", "Q", {"nosuch"}), "rhs 1 0 1 / 1\n",
       "Parameter nosuch not found in FlowSheet Q\n", ""},
      {"long unknown parameter", model_job("quadratic", "Q", {long_name}), "rhs 1 0 1 / 1\n",
       "Parameter " + long_name + " not found in FlowSheet Q\n", ""},
      {"a variable as parameter", model_job("quadratic", "Q", {"x"}), "rhs 1 0 1 / 1\n",
       "Parameter x is a variable of FlowSheet Q; only parameters can be continued\n", ""},
      {"dimension differs", model_job("quadratic", "Q", {"p"}), "rhs 3 0 1 1 1 / 1\n",
       "ndim = 3 differs from number of variable = 1\n",
       "ndim = 3 differs from number of variable = 1\n"},
      // The cause goes on standard error too, as the run ends on it.
      {"missing solver library", model_job("other_solver", "S", {"p"}), "rhs 1 0 1 / 1\n",
       "NLASolver error: file 'nosuch_solver' not found\n", "NLASolver error: "},
      {"more variables than equations", model_job("underdetermined", "U", {"p"}),
       "rhs 2 0 1 1 / 1\n", "", ""},
      {"steady state not solved", model_job("no_steady_state", "N", {"p"}), "start 1\n",
       "Error:  the steady state of FlowSheet N was not solved; no start point\n", ""},
      // A point where the model is not defined: status USER_POINT_FAILED, its reason kept for
      // the report (which the probe prints after the status).
      {"evaluation fails", model_job("logarithm", "L", {"p"}), "rhs 1 0 0 / 1\nrhs 1 0 0 / -1\n",
       "Error:  evaluation of FlowSheet L failed: ln of negative\n", "probe: status 2\n"},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const ProgramRun r = run(tree, c.job, BRIDGE_PROBE, c.script);
    // This case's diagnostics carry the job's full path, so they are matched by part instead of in
    // full.
    if (std::string(c.what) == "more variables than equations") {
      // The FlowSheet's diagnostics come first, at the model's file and line.
      EXPECT_NE(r.err.find("/underdetermined.ktl:2: error: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("FlowSheet U contains consistency errors\n"), std::string::npos) << r.err;
      EXPECT_EQ(probe_values(r.out, "status"), std::vector<double>{1});
      continue;
    }
    // Every other case must print exactly its expected standard error.
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
}

// Continues the cstr example with pexa. Its two folds and its Hopf point are compared with the
// reference file.
TEST(Bridge, ReactorExampleFoldsTwiceAndHasOneHopfPoint) {
  const std::string example = std::string(KUTA_TEST_DATA_DIR) + "/../../examples/cstr/";
  std::vector<double> fold_da;
  double hopf_da = 0.0, period = 0.0;
  std::istringstream reference(read_file(DATA + "../cstr_reference.txt"));
  // Each reference line reads TYPE DA X1 X2. Hopf lines also carry the period, and the last HB
  // line is the one kept.
  for (std::string line; std::getline(reference, line);) {
    std::istringstream s(line);
    std::string ty;
    double da = 0.0, x1 = 0.0, x2 = 0.0;
    s >> ty >> da >> x1 >> x2;
    if (ty == "LP") fold_da.push_back(da);
    if (ty == "HB") {
      hopf_da = da;
      s >> period;
    }
  }
  // Guards the indexing of fold_da below.
  ASSERT_EQ(fold_da.size(), 2u);
  TempTree tree;
  Job job;
  job.bridge_file = bridge_file("cstr", "CSTR", {"Da"});
  job.fort2 = read_file(example + "fort.2");
  write_file(tree.dir("job") + "/cstr.ktl", read_file(example + "cstr.ktl"));
  const ProgramRun r = run(tree, job, std::string(KUTA_BUILD_DIR) + "/src/continuation/pexa");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Blocks of type 2 are compared with the LP lines and type 3 with the HB line. par[10] holds the
  // period.
  const auto folds = blocks_of_type(r, 2);
  ASSERT_EQ(folds.size(), 2u) << r.out;
  EXPECT_NEAR(folds[0].par[0], fold_da[0], 1e-5);
  EXPECT_NEAR(folds[1].par[0], fold_da[1], 1e-5);
  const auto hopf = blocks_of_type(r, 3);
  ASSERT_EQ(hopf.size(), 1u) << r.out;
  EXPECT_NEAR(hopf[0].par[0], hopf_da, 1e-5);
  EXPECT_NEAR(hopf[0].par[10], period, 1e-5);
}

// B (PAR(0)) is continued from 0 to 3, with PAR(10) listed so that the period is shown. The
// assertions expect one Hopf point at B = 2 with period 2π.
TEST(Bridge, BrusselatorSteadyStatesAndHopfPoint) {
  TempTree tree;
  Job job = model_job("brusselator", "Brusselator", {"B", "A"});
  Constants k;
  k.ndim = 2;
  k.ips = 1;
  k.user_list = {0, 10};
  k.nmx = 100;
  k.par_min = 0;
  k.par_max = 3;
  k.ds = 0.02;
  k.dsmax = 0.1;
  job.fort2 = k.text();
  const ProgramRun r = run(tree, job, std::string(KUTA_BUILD_DIR) + "/src/continuation/pexa");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto hopf = blocks_of_type(r, 3);
  ASSERT_EQ(hopf.size(), 1u) << r.out;
  EXPECT_NEAR(hopf[0].par[0], 2.0, 1e-5);
  EXPECT_NEAR(hopf[0].par[10], 2 * M_PI, 1e-5);
  // More than two blocks ensures the loop checks points inside the branch, not just its ends.
  ASSERT_GT(r.blocks().size(), 2u);
  for (const ae_scenario::SolutionBlock& b : r.blocks()) {
    // Every steady state on the branch must have x = 1 and y equal to PAR(0).
    EXPECT_NEAR(b.u[0], 1.0, 1e-7);
    EXPECT_NEAR(b.u[1], b.par[0], 1e-7);
  }
}

// r is continued up to 30 in steps of at most 0.5. Exactly one Hopf point is expected, at r =
// 470/19, about 24.7368, with period 0.6528303 in PAR(10).
TEST(Bridge, LorenzHopfPoint) {
  TempTree tree;
  Job job = model_job("lorenz", "Lorenz", {"r"});
  Constants k;
  k.ndim = 3;
  k.ips = 1;
  k.user_list = {0, 10};
  k.nmx = 200;
  k.par_min = 0;
  k.par_max = 30;
  k.ds = 0.1;
  k.dsmax = 0.5;
  job.fort2 = k.text();
  const ProgramRun r = run(tree, job, std::string(KUTA_BUILD_DIR) + "/src/continuation/pexa");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto hopf = blocks_of_type(r, 3);
  ASSERT_EQ(hopf.size(), 1u) << r.out;
  EXPECT_NEAR(hopf[0].par[0], 470.0 / 19.0, 1e-5);
  EXPECT_NEAR(hopf[0].par[10], 0.6528303, 1e-5);
}

}  // namespace
