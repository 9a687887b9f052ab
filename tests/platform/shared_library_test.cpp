// Opening shared libraries with the dynamic loader.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/temp_tree.h"

namespace {

TEST(SharedLibrary, OpensFindsSymbolsAndCloses) {
  KUTA::SharedLibrary library;
  std::string error;
  ASSERT_TRUE(library.open("libm.so.6", &error)) << error;
  EXPECT_TRUE(library.isOpen());
  EXPECT_NE(library.symbol("cos"), nullptr);
  EXPECT_EQ(library.symbol("kuta_no_such_symbol"), nullptr);
  EXPECT_EQ(library.symbol(nullptr), nullptr);
  library.close();
  EXPECT_FALSE(library.isOpen());
  EXPECT_EQ(library.symbol("cos"), nullptr);
  library.close();  // closing twice is harmless
}

TEST(SharedLibrary, FailuresCarryTheSystemText) {
  TempTree tree;
  std::string text = tree.file("not_a_library.so", "plain text\n");
  KUTA::SharedLibrary library;
  std::string error;
  EXPECT_FALSE(library.open(text, &error));
  EXPECT_NE(error.find(text), std::string::npos) << error;
  EXPECT_FALSE(library.isOpen());

  std::string missing = tree.path("missing.so");
  EXPECT_FALSE(library.open(missing, &error));
  EXPECT_NE(error.find("missing.so"), std::string::npos) << error;
  EXPECT_FALSE(library.open(tree.root(), nullptr));  // a directory is no library
}

// Files on a plug-in path that the loader must never be given: it would end the process or
// wait for ever. Each is refused with a text that names it.
TEST(SharedLibrary, RefusesFilesTheLoaderCannotOpenSafely) {
  TempTree tree;
  const std::string plugin = readAll(std::string(KUTA_TEST_PLUGIN_DIR) + "/valid_solver.so");
  ASSERT_GT(plugin.size(), 16384u);
  KUTA::SharedLibrary library;
  std::string error;
  ASSERT_TRUE(library.open(writeBytes(tree.path("whole.so"), plugin), &error)) << error;

  // The first 16 KB of a plug-in, as an interrupted copy leaves it: its later segments would
  // be mapped past the end of the file.
  const std::string cut = writeBytes(tree.path("sundials.so"), plugin.substr(0, 16384));
  EXPECT_FALSE(library.open(cut, &error));
  EXPECT_FALSE(library.isOpen());
  EXPECT_EQ(error.find(cut + ": file too short"), 0u) << error;

  // A library needed beside a plug-in, cut short in the same way.
  const std::string pair = tree.dir("pair");
  writeBytes(pair + "/no_soname_plugin.so", readAll(std::string(KUTA_NO_SONAME_DIR) + "/no_soname_plugin.so"));
  const std::string dependency = pair + "/libno_soname_dependency.so";
  writeBytes(dependency, readAll(std::string(KUTA_NO_SONAME_DIR) + "/libno_soname_dependency.so").substr(0, 4096));
  EXPECT_FALSE(library.open(pair + "/no_soname_plugin.so", &error));
  EXPECT_EQ(error.find(dependency + ": file too short"), 0u) << error;

  // A FIFO named like a plug-in: opened for reading, it would wait for a writer. Tried first in
  // a child process that an alarm ends, so that a regression fails here rather than blocking.
  const std::string fifo = tree.path("fifo_solver.so");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    KUTA::SharedLibrary inChild;
    _exit(inChild.open(fifo, nullptr) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "opening a FIFO blocked or succeeded";
  EXPECT_FALSE(library.open(fifo, &error));
  EXPECT_EQ(error, fifo + ": not a regular file");
}

// The loader matches a plug-in's needed entry to a library loaded from the plug-in's folder by
// the library's SONAME: without one the library beside the plug-in is loaded but does not
// count, and the open fails as if it were missing. The text says which library and why.
TEST(SharedLibrary, NamesALibraryBesideThePluginThatHasNoSoname) {
  TempTree tree;
  const std::string pair = tree.dir("pair");
  for (const char* name : {"no_soname_plugin.so", "libno_soname_dependency.so"})
    writeBytes(pair + "/" + name, readAll(std::string(KUTA_NO_SONAME_DIR) + "/" + name));
  KUTA::SharedLibrary library;
  std::string error;
  EXPECT_FALSE(library.open(pair + "/no_soname_plugin.so", &error));
  EXPECT_EQ(error.find("libno_soname_dependency.so: cannot open shared object file"), 0u) << error;
  EXPECT_NE(error.find("; " + pair +
                       "/libno_soname_dependency.so lies beside the plug-in but has no soname; build it with "
                       "-Wl,-soname,libno_soname_dependency.so"),
            std::string::npos)
      << error;
  // Without the library beside it, the loader's text stands alone.
  std::remove((pair + "/libno_soname_dependency.so").c_str());
  EXPECT_FALSE(library.open(pair + "/no_soname_plugin.so", &error));
  EXPECT_EQ(error.find("lies beside"), std::string::npos) << error;
}

}  // namespace
