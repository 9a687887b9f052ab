// flowsheet-dump: the FlowSheet of a model file with its diagnostics and device tree, and
// the exit status telling whether it holds an error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "language/golden.h"

namespace {

const std::string fixtures = std::string(KUTA_TEST_DATA_DIR) + "/flowsheet/files";

struct Output {
  std::string out;
  int status;
};

// Runs flowsheet-dump with the arguments (quoted by the caller), standard error joined to
// the output, the fixture directory written as $D.
Output dump(const std::string& arguments) {
  Output run{"", -1};
  FILE* pipe = popen((std::string("'") + FLOWSHEET_DUMP + "' " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.out.append(buf, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (std::string::size_type at; (at = run.out.find(fixtures)) != std::string::npos;) {
    run.out.replace(at, fixtures.size(), "$D");
  }
  return run;
}

TEST(FlowSheetDump, DeviceTreeWithInheritedFlagsAndBaseDevices) {
  const Output tree = dump("'" + fixtures + "' '' tree Plant");
  EXPECT_EQ(tree.status, 0) << tree.out;
  expectMatchesGolden(tree.out, "../flowsheet/files/tree.golden");
}

TEST(FlowSheetDump, RecursiveDeclarationsAreErrors) {
  const Output recursive = dump("'" + fixtures + "' '' recursive Top");
  EXPECT_EQ(recursive.status, 1);
  expectMatchesGolden(recursive.out, "../flowsheet/files/recursive.golden");
}

TEST(FlowSheetDump, ValueNodesAndExpansions) {
  const std::string plugins = KUTA_TEST_PLUGIN_DIR;
  const Output values = dump("'" + fixtures + "' '" + plugins +
                             "' values Plant --values --expand 'sum(cells.T) + k * h' --expand 'calc.constant * 2' "
                             "--expand '0x1F:(-8):1' --expand 'v + cells.T' --expand '1 / (c - 3)' "
                             "Scaler=test_calc_object");
  EXPECT_EQ(values.status, 1);
  expectMatchesGolden(values.out, "../flowsheet/files/values.golden");
  EXPECT_EQ(dump("'" + fixtures + "' '' tree Plant --expand").status, 1);
}

TEST(FlowSheetDump, SetAndGuessStatements) {
  const Output sets = dump("'" + fixtures + "' '' sets Plant --sets --guesses");
  EXPECT_EQ(sets.status, 1);
  expectMatchesGolden(sets.out, "../flowsheet/files/sets.golden");
  // The same statements in the whole pipeline: SET before the value nodes are used, GUESS
  // after the expansion.
  const Output pipeline = dump("'" + fixtures + "' '' sets Plant --pipeline --values --guesses");
  EXPECT_EQ(pipeline.status, 1);
  expectMatchesGolden(pipeline.out, "../flowsheet/files/sets_pipeline.golden");
}

// Each element of an array target takes its own element's value, whether it equals the one
// before or not: repeats, a change back, zeros of either sign, an Integer beside the equal
// Real, NaN, a scalar spread over the array; a lossy conversion warns at every element.
TEST(FlowSheetDump, SetAndGuessOverRepeatedElements) {
  const Output repeats = dump("'" + fixtures + "' '' sets_repeats Repeats --pipeline --values --guesses");
  EXPECT_EQ(repeats.status, 0) << repeats.out;
  expectMatchesGolden(repeats.out, "../flowsheet/files/sets_repeats.golden");
}

TEST(FlowSheetDump, Connections) {
  const Output connect = dump("'" + fixtures + "' '' connect Plant --connect");
  EXPECT_EQ(connect.status, 1);
  expectMatchesGolden(connect.out, "../flowsheet/files/connect.golden");
  const Output incompatible = dump("'" + fixtures + "' '' incompatible Plant --connect");
  EXPECT_EQ(incompatible.status, 1);
  expectMatchesGolden(incompatible.out, "../flowsheet/files/incompatible.golden");
  // Both thrown faults end the whole expansion: no equation is registered.
  std::string thrown;
  for (const char* model : {"Plant", "Beyond"}) {
    const Output run = dump("'" + fixtures + "' '' incompatible " + model + " --pipeline");
    EXPECT_EQ(run.status, 1) << model;
    thrown += run.out;
  }
  expectMatchesGolden(thrown, "../flowsheet/files/incompatible_pipeline.golden");
}

TEST(FlowSheetDump, PipelineRegistersEquations) {
  const std::string plugins = KUTA_TEST_PLUGIN_DIR;
  // A device array's elements in index order, the base device first, the multiple-output
  // match and its two messages, a failing SPECIFY between two good ones.
  const Output equations =
      dump("'" + fixtures + "' '" + plugins + "' equations Plant --pipeline Scaler=test_calc_object");
  EXPECT_EQ(equations.status, 1);
  expectMatchesGolden(equations.out, "../flowsheet/files/equations.golden");
  // For loops over 1:3, 1:0, a matrix and a Real range; if blocks, nested, flattened, faulty
  // and in INITIAL.
  const Output loops = dump("'" + fixtures + "' '' loops Plant --pipeline");
  EXPECT_EQ(loops.status, 1);
  expectMatchesGolden(loops.out, "../flowsheet/files/loops.golden");
  // Switches: case chains, when transitions, a count mismatch, a vector when condition and a
  // switch in a device array's model.
  const Output switches = dump("'" + fixtures + "' '' switch Plant --pipeline");
  EXPECT_EQ(switches.status, 1);
  expectMatchesGolden(switches.out, "../flowsheet/files/switch.golden");
  // Switches refused when read: each is abandoned with its reason at its case or entry.
  const Output faults = dump("'" + fixtures + "' '' switch_faults Plant --pipeline");
  EXPECT_EQ(faults.status, 1);
  expectMatchesGolden(faults.out, "../flowsheet/files/switch_faults.golden");
}

TEST(FlowSheetDump, ConsistencyCheck) {
  struct Case {
    const char* model;
    int status;
  };
  // Steady: square, and two variables too many (with the unmatched ones on standard
  // output); dynamic: the pendulum (index 3), an index-2 system integrated in its index-1
  // form, and a surplus initial condition dropped.
  const Case cases[] = {{"Square", 0}, {"Wide", 1}, {"P", 0}, {"IndexTwo", 0}, {"Surplus", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const Output check = dump("'" + fixtures + "' '' check " + c.model + " --check");
    EXPECT_EQ(check.status, c.status);
    expectMatchesGolden(check.out, std::string("../flowsheet/files/check_") + c.model + ".golden");
  }
}

TEST(FlowSheetDump, MissingFileModelOrArguments) {
  const Output file = dump("'" + fixtures + "' '' no_such_file Plant");
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.out, "flowsheet-dump: 'no_such_file' not found on the library path\n");
  const Output model = dump("'" + fixtures + "' '' tree NoSuchModel");
  EXPECT_EQ(model.status, 1);
  EXPECT_EQ(model.out, "flowsheet-dump: no model 'NoSuchModel' in 'tree'\n");
  EXPECT_EQ(dump("only two").status, 1);
  EXPECT_EQ(dump("'" + fixtures + "' '' tree Plant not-a-type").status, 1);
}

}  // namespace
