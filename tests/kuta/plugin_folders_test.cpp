// The project's plug-ins found without a path: pexa on the bundled example and kuta on the
// steady example, each run in a scratch folder whose files name no plug-in folder, first from
// the build tree and then from a tree made by cmake --install.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kuta/program_run.h"
#include "platform/temp_tree.h"

namespace {

using kuta_test::ProgramRun;

const std::string EXAMPLES = std::string(KUTA_SOURCE_DIR) + "/examples/";

// pexa on a scratch copy of examples/cstr, whose bridge file names no plug-in folder.
void expectPexaRunsTheExample(const std::string& pexa) {
  TempTree tree;
  const std::string job = tree.dir("job");
  kuta_test::copyFolder(EXAMPLES + "cstr", job);
  ASSERT_EQ(kuta_test::readFile(job + "/pexa_kuta.dat").find('/'), std::string::npos) << "the bridge file names a folder";
  const ProgramRun r = kuta_test::run(job, {pexa});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NLA solver converged."), std::string::npos) << r.out;  // solved by sundials.so
  EXPECT_NE(r.out.find("Total Time"), std::string::npos) << r.out;
  EXPECT_FALSE(kuta_test::readFile(job + "/fort.7").empty());
}

// kuta on a scratch copy of examples/kuta-steady, with no --plugin-path.
void expectKutaRunsTheExample(const std::string& kuta, const std::string& pluginFolder) {
  TempTree tree;
  const std::string job = tree.dir("job");
  kuta_test::copyFolder(EXAMPLES + "kuta-steady", job);
  const ProgramRun r = kuta_test::run(job, {kuta, "reactor.ktl", "Reactor"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("NLA Solver: " + pluginFolder + "/sundials.so\n"), std::string::npos) << r.out;
}

TEST(PluginFolders, BuildTreeProgramsFindTheBuiltPlugins) {
  expectPexaRunsTheExample(PEXA_PROGRAM);
  expectKutaRunsTheExample(KUTA_PROGRAM, std::string(KUTA_BUILD_DIR) + "/plugins");
}

TEST(PluginFolders, InstalledProgramsFindTheInstalledPlugins) {
  TempTree tree;
  const std::string prefix = tree.dir("prefix");
  const ProgramRun install = kuta_test::run(tree.root(), {KUTA_CMAKE, "--install", KUTA_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  // The installed programs find the installed plug-ins, whatever the build tree holds.
  expectPexaRunsTheExample(prefix + "/bin/pexa");
  const std::string installed = kuta_test::readFile(tree.path("stdout.txt"));
  const size_t at = installed.find("/sundials.so");
  ASSERT_NE(at, std::string::npos) << installed;
  const size_t start = installed.rfind(prefix, at);
  ASSERT_NE(start, std::string::npos) << installed;
  expectKutaRunsTheExample(prefix + "/bin/kuta", installed.substr(start, at - start));
}

}  // namespace
