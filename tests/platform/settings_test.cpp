// The settings store read through FOX's registry under $HOME/.foxrc/VIREL/KUTA.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/fox_core.h"
#include "platform/temp_tree.h"

namespace {

TEST(Settings, ReadsStoredValuesAsStored) {
  TempTree tree;
  ScopedEnv home("HOME", tree.root());
  tree.file(".foxrc/VIREL/KUTA",
            "[DIRECTORIES]\n"
            "path=/opt/models;~/models;\n"
            "pathDLL=C:\\plugins\n"
            "\n"
            "[PLUGINS]\n"
            "plugin1=\"Scaler\\tscaler.so\"\n"  // the store writes a tab as \t inside quotes
            "plugin2=\n");
  KUTA::Settings settings;
  EXPECT_EQ(settings.readString("DIRECTORIES", "path", ""), "/opt/models;~/models;");
  EXPECT_EQ(settings.readString("DIRECTORIES", "pathDLL", ""), "C:\\plugins");
  EXPECT_EQ(settings.readString("PLUGINS", "plugin1", ""), "Scaler\tscaler.so");
  EXPECT_TRUE(settings.hasEntry("PLUGINS", "plugin2"));
  EXPECT_EQ(settings.readString("PLUGINS", "plugin2", "default"), "");
  EXPECT_FALSE(settings.hasEntry("PLUGINS", "plugin3"));
  EXPECT_EQ(settings.readString("PLUGINS", "plugin3", "default"), "default");
  EXPECT_EQ(settings.readString("NOSECTION", "path", ""), "");
}

TEST(Settings, SeesWhatTheRegistryWrote) {
  TempTree tree;
  ScopedEnv home("HOME", tree.root());
  {
    FX::FXRegistry registry("KUTA", "VIREL");
    registry.read();
    registry.writeStringEntry("PLUGINS", "plugin1", "Scaler\t/opt/scaler.so");
    ASSERT_TRUE(registry.write());
  }
  KUTA::Settings settings;
  EXPECT_EQ(settings.readString("PLUGINS", "plugin1", ""), "Scaler\t/opt/scaler.so");
}

TEST(Settings, MissingStoreHasNoEntries) {
  TempTree tree;
  ScopedEnv home("HOME", tree.root());
  KUTA::Settings settings;
  EXPECT_FALSE(settings.hasEntry("DIRECTORIES", "path"));
  EXPECT_EQ(settings.readString("DIRECTORIES", "path", ""), "");
}

// A file of the store that is no regular file (a FIFO would block the reader, a link to
// /dev/zero never ends) or is too large is not read: no entries, and the error names it.
TEST(Settings, AStoreFileThatIsNoRegularFileIsNotRead) {
  struct Case {
    const char* what;
    const char* make;  // run in $HOME/.foxrc/VIREL
    const char* problem;
  };
  const Case cases[] = {
      {"link to /dev/zero", "ln -s /dev/zero KUTA", "is not a regular file"},
      {"FIFO", "mkfifo KUTA", "is not a regular file"},
      {"folder", "mkdir KUTA", "is not a regular file"},
      {"vendor file as FIFO", "mkfifo VIREL", "is not a regular file"},
      {"too large", "truncate -s 16777217 KUTA", "holds more than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    ScopedEnv home("HOME", tree.root());
    const std::string folder = tree.dir(".foxrc/VIREL");
    ASSERT_EQ(std::system(("cd '" + folder + "' && " + c.make).c_str()), 0);
    KUTA::Settings settings;
    EXPECT_FALSE(settings.hasEntry("DIRECTORIES", "path"));
    const std::string file = folder + (std::string(c.make).find("VIREL") != std::string::npos
                                           ? "/VIREL"
                                           : "/KUTA");
    EXPECT_EQ(settings.error(), "Error:  settings file " + file + " " + c.problem);
  }
  // A readable store has no error.
  TempTree tree;
  ScopedEnv home("HOME", tree.root());
  tree.file(".foxrc/VIREL/KUTA", "[DIRECTORIES]\npath=/opt\n");
  KUTA::Settings settings;
  EXPECT_EQ(settings.error(), "");
  EXPECT_EQ(settings.readString("DIRECTORIES", "path", ""), "/opt");
}

}  // namespace
