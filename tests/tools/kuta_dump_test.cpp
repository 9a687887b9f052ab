// kuta-dump load: a model file loaded from a library path, its diagnostics and entities
// printed, and the exit status telling whether a file holds an error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "language/golden.h"

namespace {

const std::string fixtures = std::string(KUTA_TEST_DATA_DIR) + "/language/files";

struct Output {
  std::string out;
  int status;
};

// Runs kuta-dump with the arguments (quoted by the caller), standard error joined to the
// output, the fixture directory written as $D.
Output dump(const std::string& arguments) {
  Output run{"", -1};
  FILE* pipe = popen((std::string("'") + KUTA_DUMP + "' " + arguments + " 2>&1").c_str(), "r");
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

TEST(KutaDump, LoadPrintsDiagnosticsAndEntitiesOfEveryLoadedFile) {
  const Output plant = dump("load '" + fixtures + "' plant");
  EXPECT_EQ(plant.status, 0);  // a unit warning is no error
  expectMatchesGolden(plant.out, "files/plant.golden");
}

TEST(KutaDump, LoadExitsWithOneOnErrors) {
  const Output cycle = dump("load '/nonexistent;" + fixtures + "' cycle_a.ktl");
  EXPECT_EQ(cycle.status, 1);
  EXPECT_EQ(cycle.out.substr(0, cycle.out.find('\n')),
            "$D/cycle_b.ktl:2: error: circular reference for file $D/cycle_a.ktl");
  const Output missing = dump("load '" + fixtures + "' no_such_model");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "kuta-dump: 'no_such_model' not found on the library path\n");
  EXPECT_EQ(dump("load only-one-argument").status, 1);
}

TEST(KutaDump, ReactorModelOfTheContinuationFixturesLoadsWithoutDiagnostics) {
  const Output reactor =
      dump("load '" + std::string(KUTA_TEST_DATA_DIR) + "/../../examples/cstr' cstr");
  EXPECT_EQ(reactor.status, 0);
  EXPECT_EQ(reactor.out.find("error"), std::string::npos) << reactor.out;
  EXPECT_EQ(reactor.out.find("warning"), std::string::npos) << reactor.out;
  EXPECT_NE(reactor.out.find(" CSTR 0xa0000 "), std::string::npos) << reactor.out;
}

// Writes a model text into the test's folder and returns its name.
std::string modelFile(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
  return name;
}

TEST(KutaDump, ReadAndTokensExitWithOneWhenTheTextHoldsAnError) {
  const std::string good = modelFile("good.ktl", "Model M\n  PARAMETERS\n    p as Real;\nend\n");
  EXPECT_EQ(dump("read " + good).status, 0);
  EXPECT_EQ(dump("tokens " + good).status, 0);
  const std::string bad = modelFile("bad.ktl", "Model M\n  PARAMETERS\n    p as Real;\n    p as Real;\nend\n");
  const Output read = dump("read " + bad);
  EXPECT_EQ(read.status, 1);
  EXPECT_NE(read.out.find("'p' already declared"), std::string::npos);
  EXPECT_EQ(dump("tokens " + modelFile("open.ktl", "Model M \"never closed")).status, 1);
  EXPECT_EQ(dump("tokens " + modelFile("comment.ktl", "Model M #* never closed")).status, 1);
}

// Trees as deep as the text is long print without deep recursion, in time linear in their size.
TEST(KutaDump, ReadPrintsLongChainsOfPowersAndLongArrays) {
  std::string powers = "p = 2", cells = "x = [1";
  for (int i = 0; i < 50000; ++i) powers += "^2";
  for (int i = 0; i < 50000; ++i) cells += ", 1";
  const std::string name = modelFile("long.ktl", "Model M\n  PARAMETERS\n    p as Real;\n    x(50001) as Real;\n"
                                                 "  SET\n    " + powers + ";\n    " + cells + "];\nend\n");
  const Output read = dump("read " + name);
  EXPECT_NE(read.out.find("set:"), std::string::npos) << read.out.substr(0, 2000);
  EXPECT_GT(read.out.size(), 400000u);
}

}  // namespace
