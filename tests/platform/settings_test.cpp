// The settings store read through FOX's registry under $HOME/.foxrc/VIREL/KUTA.
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/fox_core.h"
#include "platform/temp_tree.h"
#include "platform/unprivileged.h"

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

// The error of a store read by a user without privileges, in a child process: as root the mode
// bits would not stop the reads.
std::string errorOfStoreReadUnprivileged() {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    if (!unprivileged::become()) _exit(2);
    KUTA::Settings settings;
    const std::string& error = settings.error();
    const bool written = write(pipe_ends[1], error.data(), error.size()) ==
                         static_cast<ssize_t>(error.size());
    _exit(written && !settings.hasEntry("DIRECTORIES", "path") ? 0 : 3);
  }
  close(pipe_ends[1]);
  std::string error;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    error.append(buffer, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed with status " + std::to_string(status);
  return error;
}

// A file of the store that is there but that the user may not read ends the program like one
// that is no regular file; a store that is missing is no error.
TEST(Settings, AStoreFileThatCannotBeReadIsNamed) {
  struct Case {
    const char* what;
    const char* unreadable;  // below $HOME; its mode becomes 000
    const char* error_file;  // below $HOME; empty: no error
  };
  const Case cases[] = {
      {"the application's file", ".foxrc/VIREL/KUTA", ".foxrc/VIREL/KUTA"},
      {"the vendor's file", ".foxrc/VIREL/VIREL", ".foxrc/VIREL/VIREL"},
      {"a folder of the store", ".foxrc/VIREL", ".foxrc/VIREL/VIREL"},
      {"a readable store", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);  // the other user reaches $HOME
    ScopedEnv home("HOME", tree.root());
    tree.file(".foxrc/VIREL/VIREL", "[DIRECTORIES]\npath=/opt\n");
    tree.file(".foxrc/VIREL/KUTA", "[DIRECTORIES]\npath=/opt\n");
    if (*c.unreadable) {
      ASSERT_EQ(chmod(tree.path(c.unreadable).c_str(), 0), 0);
    }
    const std::string expected =
        *c.error_file ? "Error:  settings file " + tree.path(c.error_file) + " cannot be read" : "";
    if (*c.error_file) {
      const std::string error = errorOfStoreReadUnprivileged();
      EXPECT_EQ(error, expected);
    } else {
      // Readable to all: the child reads it, and the entries show as they stand.
      ASSERT_EQ(std::system(("chmod -R a+rX '" + tree.root() + "'").c_str()), 0);
      KUTA::Settings settings;
      EXPECT_EQ(settings.error(), "");
      EXPECT_EQ(settings.readString("DIRECTORIES", "path", ""), "/opt");
    }
    if (*c.unreadable) chmod(tree.path(c.unreadable).c_str(), 0755);  // so that it can be removed
  }
}

}  // namespace
