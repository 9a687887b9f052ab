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

// What a user without privileges reads of a store, in a child process (as root the mode bits
// would not stop the reads): the warning and the error, then a line end, then the value of
// DIRECTORIES/path.
std::string storeReadUnprivileged() {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    if (!unprivileged::become()) _exit(2);
    KUTA::Settings settings;
    const std::string read =
        settings.warning() + settings.error() + "\n" + settings.readString("DIRECTORIES", "path", "");
    _exit(write(pipe_ends[1], read.data(), read.size()) == static_cast<ssize_t>(read.size()) ? 0 : 3);
  }
  close(pipe_ends[1]);
  std::string read;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    read.append(buffer, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed with status " + std::to_string(status);
  return read;
}

// A file of the store that is there but that the user may not read: one of the application's
// own files (VIREL/KUTA, in the system-wide folder or below $HOME) ends the program like one
// that is no regular file; a desktop or vendor file, which a FOX-wide installation may keep to
// its owner, is skipped as the registry skips it, and the application's settings are read. A
// FIFO stays refused wherever it stands, readable or not; a store that is missing is no error.
// An application's file in a folder the user may not search (a HOME of another user) cannot be
// reached: it is absent, with a warning that names it, and the other files are read.
TEST(Settings, AStoreFileThatCannotBeReadIsNamedOnlyWhenItIsTheApplications) {
  struct Case {
    const char* what;
    const char* unreadable;  // below the tree; its mode becomes 600 (000 for a user without privileges)
    const char* error_file;  // below the tree; empty: no error
    const char* problem;     // or, for a file that cannot be reached, the value of path read
    bool unreached = false;
  };
  const Case cases[] = {
      {"the application's file", "home/.foxrc/VIREL/KUTA", "home/.foxrc/VIREL/KUTA", "cannot be read"},
      {"the system-wide application's file", "fox/VIREL/KUTA", "fox/VIREL/KUTA", "cannot be read"},
      {"a folder of the store", "home/.foxrc/VIREL", "home/.foxrc/VIREL/KUTA", "/fox", true},
      {"the home folder", "home", "home/.foxrc/VIREL/KUTA", "/fox", true},
      {"the system-wide folder", "fox", "fox/VIREL/KUTA", "/opt", true},
      {"the system-wide desktop file", "fox/Desktop", "", ""},
      {"the system-wide vendor's file", "fox/VIREL/VIREL", "", ""},
      {"the desktop file", "home/.foxrc/Desktop", "", ""},
      {"the vendor's file", "home/.foxrc/VIREL/VIREL", "", ""},
      {"a desktop file that is a FIFO", "fox/Desktop=fifo", "fox/Desktop", "is not a regular file"},
      {"a readable store", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);  // the other user reaches $HOME and $FOXDIR
    ScopedEnv home("HOME", tree.path("home"));
    ScopedEnv fox("FOXDIR", tree.path("fox"));
    tree.file("fox/Desktop", "[SETTINGS]\nnormalfont=\n");
    tree.file("fox/VIREL/VIREL", "[VENDOR]\nx=1\n");
    tree.file("fox/VIREL/KUTA", "[DIRECTORIES]\npath=/fox\n");
    tree.file("home/.foxrc/Desktop", "[SETTINGS]\nnormalfont=\n");
    tree.file("home/.foxrc/VIREL/VIREL", "[VENDOR]\nx=1\n");
    tree.file("home/.foxrc/VIREL/KUTA", "[DIRECTORIES]\npath=/opt\n");
    std::string unreadable = c.unreadable;
    if (unreadable.size() > 5 && unreadable.compare(unreadable.size() - 5, 5, "=fifo") == 0) {
      unreadable.resize(unreadable.size() - 5);
      ASSERT_EQ(std::remove(tree.path(unreadable).c_str()), 0);
      ASSERT_EQ(mkfifo(tree.path(unreadable).c_str(), 0600), 0);
    }
    // Owned by root, 600 keeps a file from the other user; a user without privileges, who owns
    // it, is kept out by 000.
    if (!unreadable.empty()) {
      ASSERT_EQ(chmod(tree.path(unreadable).c_str(), geteuid() == 0 ? 0600 : 0), 0);
    }
    std::string expected =
        *c.error_file ? "Error:  settings file " + tree.path(c.error_file) + " " + c.problem + "\n" : "\n/opt";
    if (c.unreached)
      expected = "Warning:  settings file " + tree.path(c.error_file) +
                 " cannot be reached: Permission denied; it is taken as absent\n" + c.problem;
    EXPECT_EQ(storeReadUnprivileged(), expected);
    if (!unreadable.empty()) chmod(tree.path(unreadable).c_str(), 0755);  // so that it can be removed
  }
}

}  // namespace
