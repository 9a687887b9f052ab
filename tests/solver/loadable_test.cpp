// Loading plug-in libraries by name on a plug-in path.
#include "solver/loadable.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/smart_ptr.h"
#include "platform/temp_tree.h"

namespace {

const std::string pluginDir = KUTA_TEST_PLUGIN_DIR;

TEST(Loadable, LoadsFromThePathAndKeepsTheFirstLibrary) {
  SmartPtr<KUTA::Loadable> lib = new KUTA::Loadable();
  EXPECT_FALSE(lib->isLoaded());
  EXPECT_TRUE(lib->getFileName().empty());
  std::string path = "/nonexistent;" + pluginDir;
  ASSERT_TRUE(lib->load("valid_solver", path.c_str())) << lib->getMessage();
  EXPECT_TRUE(lib->isLoaded());
  EXPECT_FALSE(lib->loadFailed());
  EXPECT_STREQ(lib->getMessage(), "");
  EXPECT_EQ(lib->getFileName(), pluginDir + "/valid_solver.so");
  EXPECT_NE(lib->getSymbol("ks_nla_create_"), nullptr);
  EXPECT_EQ(lib->getSymbol("kuta_test_hidden_helper"), nullptr);  // hidden visibility
  EXPECT_EQ(lib->getSymbol(nullptr), nullptr);

  // A second load changes nothing but the message, which it clears.
  std::snprintf(lib->getMessage(), KUTA_PLUGIN_MESSAGE_SIZE, "stale");
  EXPECT_TRUE(lib->load("partial_solver", pluginDir.c_str()));
  EXPECT_STREQ(lib->getMessage(), "");
  EXPECT_EQ(lib->getFileName(), pluginDir + "/valid_solver.so");

  lib->unload();
  EXPECT_FALSE(lib->isLoaded());
  EXPECT_EQ(lib->getSymbol("ks_nla_create_"), nullptr);
}

TEST(Loadable, MissingFileNamesTheFileAskedFor) {
  SmartPtr<KUTA::Loadable> lib = new KUTA::Loadable();
  EXPECT_FALSE(lib->load("no_such_solver", pluginDir.c_str()));
  EXPECT_TRUE(lib->loadFailed());
  EXPECT_FALSE(lib->isLoaded());
  EXPECT_STREQ(lib->getMessage(), "file 'no_such_solver' not found");
  EXPECT_EQ(lib->getFileName(), "no_such_solver");

  // The base load never clears the flag, even when a later load succeeds.
  EXPECT_TRUE(lib->load("valid_solver", pluginDir.c_str()));
  EXPECT_TRUE(lib->loadFailed());
}

TEST(Loadable, AbsoluteNamesNeedNoPath) {
  SmartPtr<KUTA::Loadable> lib = new KUTA::Loadable();
  EXPECT_FALSE(lib->load("valid_solver", ""));  // a bare name is not found without a list
  SmartPtr<KUTA::Loadable> absolute = new KUTA::Loadable();
  EXPECT_TRUE(absolute->load(pluginDir + "/valid_solver", ""));
  EXPECT_EQ(absolute->getFileName(), pluginDir + "/valid_solver.so");
}

TEST(Loadable, LibrariesThatFailToLoadGiveTheSystemText) {
  TempTree tree;
  tree.file("not_a_library.so", "just text\n");
  struct Case {
    std::string name, dir, expected;
  } cases[] = {
      {"unloadable_solver", pluginDir, "kuta_test_symbol_nowhere_defined"},  // unresolved symbol
      {"not_a_library", tree.root(), tree.path("not_a_library.so")},        // no library at all
  };
  for (const Case& c : cases) {
    SmartPtr<KUTA::Loadable> lib = new KUTA::Loadable();
    EXPECT_FALSE(lib->load(c.name, c.dir.c_str()));
    EXPECT_TRUE(lib->loadFailed());
    EXPECT_FALSE(lib->isLoaded());
    std::string message = lib->getMessage();
    EXPECT_EQ(message.rfind("error: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

// Copies a file of the build tree into dir.
void copyFile(const std::string& from, const std::string& dir) {
  std::ifstream in(from, std::ios::binary);
  ASSERT_TRUE(in.is_open()) << from;
  std::ofstream out(dir + from.substr(from.rfind('/')), std::ios::binary);
  out << in.rdbuf();
  ASSERT_TRUE(out.good()) << dir;
}

TEST(Loadable, FindsTheLibrariesAPluginNeedsInItsOwnFolder) {
  const std::string beside = KUTA_BESIDE_PLUGIN_DIR;
  TempTree tree;
  const std::string pair = tree.dir("pair");  // not the working folder
  copyFile(beside + "/beside_plugin.so", pair);
  copyFile(beside + "/libbeside_dependency.so", pair);
  const std::string path = "/nonexistent;" + pair;
  {
    SmartPtr<KUTA::Loadable> lib = new KUTA::Loadable();
    ASSERT_TRUE(lib->load("beside_plugin", path.c_str())) << lib->getMessage();
    auto value = reinterpret_cast<int (*)(int)>(lib->getSymbol("kuta_beside_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(20), 41);  // computed by the library beside it
    // Unloading lets go of the library loaded for the plug-in too: a plug-in of the same name
    // in another folder loads afresh.
    lib->unload();
  }
  // Without the library beside it the plug-in cannot load, and the system's text names it.
  const std::string alone = tree.dir("alone");
  copyFile(beside + "/beside_plugin.so", alone);
  SmartPtr<KUTA::Loadable> lib = new KUTA::Loadable();
  EXPECT_FALSE(lib->load("beside_plugin", alone.c_str()));
  EXPECT_NE(std::string(lib->getMessage()).find("libbeside_dependency.so"), std::string::npos)
      << lib->getMessage();
}

}  // namespace
