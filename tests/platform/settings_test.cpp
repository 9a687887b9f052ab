// The settings store read through FOX's registry under $HOME/.foxrc/VIREL/KUTA.
#include "platform/settings.h"

#include <gtest/gtest.h>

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

}  // namespace
