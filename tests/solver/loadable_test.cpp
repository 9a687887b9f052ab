// Loading plug-in libraries by name on a plug-in path.
#include "solver/loadable.h"

#include <gtest/gtest.h>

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

}  // namespace
