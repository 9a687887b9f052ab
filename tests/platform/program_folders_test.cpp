// The folders a program searches for the project's plug-ins after every other plug-in folder.
#include "platform/program_folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/temp_tree.h"

namespace {

std::string canonical(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  const std::string result = real ? real : path;
  std::free(real);
  return result;
}

TEST(ProgramFolders, TheProgramsFolderIsWhereItsFileLies) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  ASSERT_GT(n, 0);
  std::string self(buffer, static_cast<size_t>(n));
  EXPECT_EQ(KUTA::programFolder(), self.substr(0, self.rfind('/')));
}

TEST(ProgramFolders, BuildTreeProgramsUseTheBuiltPluginsInstalledOnesTheInstallLayout) {
  const std::string build = KUTA_BUILD_DIR;
  const std::string plugins = build + "/plugins";
  // Any program of the build tree, whatever its folder there.
  EXPECT_EQ(KUTA::projectPluginFolder(build + "/src/continuation"), plugins);
  EXPECT_EQ(KUTA::projectPluginFolder(build + "/src/kuta"), plugins);
  EXPECT_EQ(KUTA::projectPluginFolder(build), plugins);
  // A program outside it: the plug-in folder of the install layout beside its folder.
  TempTree tree;
  const std::string bin = tree.dir("prefix/bin");
  const std::string installed = KUTA::projectPluginFolder(bin);
  EXPECT_EQ(installed.rfind(bin + "/../", 0), 0u) << installed;
  EXPECT_EQ(installed.substr(installed.size() - 5), "/pexa") << installed;
  // A folder whose name only begins like the build tree's is not in it.
  EXPECT_NE(KUTA::projectPluginFolder(build + "-other/bin"), plugins);
  EXPECT_EQ(KUTA::projectPluginFolder(""), "");
}

TEST(ProgramFolders, ThePluginPathEndsWithTheProgramsFolders) {
  const std::string own = KUTA::programFolder();
  EXPECT_EQ(KUTA::programPluginPath(), own + ";" + KUTA::projectPluginFolder(own) + ";");
  EXPECT_EQ(canonical(KUTA::projectPluginFolder(own)), canonical(std::string(KUTA_BUILD_DIR) + "/plugins"));
}

}  // namespace
