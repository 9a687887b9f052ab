// The bridge file reader, and the search paths and plug-ins composed from it and the stored
// settings (HOME at a scratch folder).
#include "continuation/bridge_file.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <string>
#include <vector>

#include "platform/input_file.h"
#include "platform/program_folders.h"
#include "platform/settings.h"
#include "platform/temp_tree.h"

// The stream of an open file fails to be made, as it does when its allocation finds no memory,
// while fail_streams is set.
namespace {
// Read only by the fdopen below; it is set around a single load in the out-of-memory test and
// cleared right after, so every other call gets a real stream.
bool fail_streams = false;
}  // namespace

// With C linkage in the test program, this definition comes before the C library's fdopen for
// calls that resolve to it; the out-of-memory test expects the bridge file loader to reach it.
extern "C" FILE* fdopen(int fd, const char* mode) noexcept {
  if (fail_streams) {
    // ENOMEM in errno lets the loader tell a lack of memory apart from other failures to open a
    // stream, which the out-of-memory message and flag depend on.
    errno = ENOMEM;
    return nullptr;
  }
  using opener = FILE* (*)(int, const char*);
  // RTLD_NEXT finds the next fdopen in lookup order, the library's own; being static, the lookup
  // is done once, on the first call made while fail_streams is clear.
  static const opener next = reinterpret_cast<opener>(dlsym(RTLD_NEXT, "fdopen"));
  return next(fd, mode);
}

namespace {

using Names = std::vector<std::string>;

// what labels the case in failure output; text is the whole bridge file; message is the exact
// error expected; names_read tells whether the reader reports the parameter names as read, which
// in these cases holds just when the failure comes after the last name.
struct FailureCase {
  const char* what;
  std::string text;
  std::string message;
  bool names_read;
};

// Counts are checked against 0 and 36 as written, even past int or long: 2147483648 and a 30-digit
// count appear digit for digit, and "+000…037" becomes 37. A library count of 2000000000 with one
// name fails at "name 2", not on its size. Duplicates are reported with the line and both PAR
// indices.
TEST(BridgeFile, EveryMissingOrBadItemGivesItsMessage) {
  std::string names36 = "m FS 36";
  // Exactly 36 names, the maximum, with nothing after them: the count passes, the names are read,
  // and the reader then fails on the missing library count.
  for (int i = 0; i < 36; ++i) names36 += " p" + std::to_string(i);
  const FailureCase cases[] = {
      {"empty file", "", "KUTA file name not in pexa_kuta.dat!", false},
      {"only blanks and line ends", " \r\n\t\r\n", "KUTA file name not in pexa_kuta.dat!", false},
      {"model file only", "cstr.ktl\n", "FlowSheet name not in pexa_kuta.dat!", false},
      {"no count", "cstr.ktl CSTR\n", "Number of parameters not in pexa_kuta.dat!", false},
      {"count is a word", "m FS Da\n", "Number of parameters not in pexa_kuta.dat!", false},
      {"count runs into a name", "m FS 1Da\n", "Number of parameters not in pexa_kuta.dat!", false},
      {"lone sign", "m FS -\n", "Number of parameters not in pexa_kuta.dat!", false},
      {"count past int", "m FS 2147483648 a\n",
       "Number of parameters = 2147483648 exceeded the maximum (36)!", false},
      {"20-digit count", "m FS +00000000000000000037\n",
       "Number of parameters = 37 exceeded the maximum (36)!", false},
      {"count past long", "m FS 123456789012345678901234567890 a\n",
       "Number of parameters = 123456789012345678901234567890 exceeded the maximum (36)!", false},
      {"count below int", "m FS -99999999999999999999 a\n",
       "Number of parameters = -99999999999999999999 is less than 0!", false},
      {"name given twice", "m FS 3 Da\nB\r\n Da 0 0\n",
       "Error:  pexa_kuta.dat line 3: parameter name Da is given twice, for PAR(0) and PAR(2)",
       false},
      {"37 parameters", "m FS 37\n", "Number of parameters = 37 exceeded the maximum (36)!",
       false},
      {"many parameters", "m FS +2147483647\n",
       "Number of parameters = 2147483647 exceeded the maximum (36)!", false},
      {"negative parameters", "m FS -1 Da\n", "Number of parameters = -1 is less than 0!", false},
      {"smallest int", "m FS -2147483648\n",
       "Number of parameters = -2147483648 is less than 0!", false},
      {"second name missing", "m FS 2 Da\n", "Name of parameter 2 not in pexa_kuta.dat!", false},
      {"first name missing", "m FS 1", "Name of parameter 1 not in pexa_kuta.dat!", false},
      {"ends after the names", "m FS 1 Da\n", "Number of library pathes not in pexa_kuta.dat!",
       true},
      {"ends after 36 names", names36, "Number of library pathes not in pexa_kuta.dat!", true},
      {"library count is a word", "m FS 0 A\n", "Number of library pathes not in pexa_kuta.dat!",
       true},
      {"negative library count", "m FS 1 Da -2 A B\n",
       "Number of library pathes = -2 is less than 0!", true},
      {"library directory missing", "m FS 1 Da 2 A\n",
       "Library path name 2 not in pexa_kuta.dat!", true},
      {"huge library count", "m FS 1 Da 2000000000 A\n",
       "Library path name 2 not in pexa_kuta.dat!", true},
      {"no plug-in count", "m FS 1 Da 0\n", "Number of plugin pathes not in pexa_kuta.dat!",
       true},
      {"negative plug-in count", "m FS 1 Da 0 -1\n",
       "Number of plugin pathes = -1 is less than 0!", true},
      {"plug-in directory missing", "m FS 1 Da 1 A 3 P Q",
       "Plugin path name 3 not in pexa_kuta.dat!", true},
      {"library count past long", "m FS 1 Da 99999999999999999999 A",
       "Library path name 2 not in pexa_kuta.dat!", true},
      {"plug-in count below int", "m FS 1 Da 0 -99999999999999999999 A",
       "Number of plugin pathes = -99999999999999999999 is less than 0!", true},
  };
  // Each case is read on its own; SCOPED_TRACE attaches its label to any failed expectation.
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    BridgeFileResult result = read_bridge_file(c.text);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.names_read, c.names_read);
  }
}

// All three texts hold the same items; spaces, tabs, CR LF, form feeds, vertical tabs and blank
// lines all count only as separators.
TEST(BridgeFile, ReadsItemsInOrderWithAnyLineEnds) {
  const char* texts[] = {
      "cstr.ktl CSTR 2 Da B 2 A B 1 P\n",
      "cstr.ktl\r\nCSTR\r\n2\r\nDa\r\nB\r\n2 A\tB\r\n1\r\nP\r\n",
      "\r\n  cstr.ktl\fCSTR\v2 Da B\n\n2\nA\nB\n1 P  \r\n\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    BridgeFileResult result = read_bridge_file(text);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.names_read);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.items.model_file, "cstr.ktl");
    EXPECT_EQ(result.items.flowsheet_name, "CSTR");
    EXPECT_EQ(result.items.par_names, (Names{"Da", "B"}));
    EXPECT_EQ(result.items.library_dirs, (Names{"A", "B"}));
    EXPECT_EQ(result.items.plugin_dirs, (Names{"P"}));
  }
}

// The file is read item by item: text after the last item, such as a comment line, is left
// unread.
TEST(BridgeFile, TextAfterTheLastItemIsNotRead) {
  // In the second text, "7 more words" follows the one plug-in directory and is neither taken as a
  // count nor as a directory.
  const char* texts[] = {
      "cstr.ktl CSTR 1 Da 0\n1 P\n\n# the reactor of the first example\n",
      "cstr.ktl CSTR 1 Da 0 1 P 7 more words",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    BridgeFileResult result = read_bridge_file(text);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.items.par_names, Names{"Da"});
    EXPECT_EQ(result.items.library_dirs, Names{});
    EXPECT_EQ(result.items.plugin_dirs, Names{"P"});
  }
}

// Names are taken as whitespace-free runs of any bytes: a 1011-character name, one with a NUL,
// bytes 0xff and 0x80, ';' and '\', and a 5000-byte plug-in directory all come back unchanged.
TEST(BridgeFile, KeepsNamesWholeWhateverTheirLengthAndBytes) {
  std::string long_name(1000, 'x');
  long_name += ".Reactor.Da";
  // The explicit length 8 keeps the bytes after the NUL, which the C-string constructor would
  // drop.
  std::string odd_name("a\0b\xff\x80;\\c", 8);
  std::string text = "my\\models/cstr " + long_name + " 3 " + long_name + " " + odd_name +
                     " " + std::string(300, 'q') + " 0 1 " + std::string(5000, 'd');
  BridgeFileResult result = read_bridge_file(text);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.items.model_file, "my\\models/cstr");
  EXPECT_EQ(result.items.flowsheet_name, long_name);
  EXPECT_EQ(result.items.par_names, (Names{long_name, odd_name, std::string(300, 'q')}));
  EXPECT_EQ(result.items.library_dirs, Names{});
  EXPECT_EQ(result.items.plugin_dirs, (Names{std::string(5000, 'd')}));
}

// "0 0 0" gives three empty lists and no error, so a zero count never asks for a name.
TEST(BridgeFile, ZeroCountsReadNoItems) {
  BridgeFileResult result = read_bridge_file("m FS 0 0 0");
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.items.par_names.empty());
  EXPECT_TRUE(result.items.library_dirs.empty());
  EXPECT_TRUE(result.items.plugin_dirs.empty());
}

// The loader returns the file's bytes as they are, CR, NUL and 0xfe included, with no line-end
// translation.
TEST(BridgeFile, LoadsTheFileByteForByte) {
  TempTree tree;
  std::string text;
  // tree.path only names the file, so this first load meets a file that does not exist yet.
  EXPECT_FALSE(load_bridge_file(tree.path(BRIDGE_FILE_NAME).c_str(), &text));
  // 14 bytes, counted so that the NUL after "FS" is kept.
  std::string bytes("m\r\nFS\0 1 Da\xfe\r\n", 14);
  std::string path = tree.file(BRIDGE_FILE_NAME);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  ASSERT_TRUE(load_bridge_file(path.c_str(), &text));
  EXPECT_EQ(text, bytes);
  std::string message;
  // The message names the bridge file, not the path passed, so "missing" does not appear in it.
  EXPECT_FALSE(load_bridge_file(tree.path("missing").c_str(), &text, &message));
  EXPECT_EQ(message, "File pexa_kuta.dat not found!");
  // A folder, a FIFO (opened without waiting for a writer) and a link to an endless device
  // cannot be read as a bridge file; nor can a file larger than its limit.
  EXPECT_FALSE(load_bridge_file(tree.dir("folder").c_str(), &text, &message));
  EXPECT_EQ(message, "Error:  pexa_kuta.dat is not a regular file");
  const std::string fifo = tree.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(load_bridge_file(fifo.c_str(), &text, &message));
  EXPECT_EQ(message, "Error:  pexa_kuta.dat is not a regular file");
  const std::string zero = tree.path("zero");
  // The link resolves to a character device, which reads without end; it is refused as not regular
  // rather than read up to the limit.
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  EXPECT_FALSE(load_bridge_file(zero.c_str(), &text, &message));
  EXPECT_EQ(message, "Error:  pexa_kuta.dat is not a regular file");
  const std::string large = tree.file("large");
  // truncate grows the empty file to one byte past the limit without writing data; the check is on
  // size, so its contents do not matter.
  ASSERT_EQ(truncate(large.c_str(), KUTA::maxBridgeFileBytes + 1), 0);
  EXPECT_FALSE(load_bridge_file(large.c_str(), &text, &message));
  EXPECT_EQ(message, "Error:  pexa_kuta.dat holds more than 1048576 bytes");
}

// A bridge file that cannot be read because memory ran out is not called unreadable: the
// message says what happened, and the caller is told so that it can end the run as one whose
// memory ran out.
TEST(BridgeFile, AFileReadWithoutMemoryIsNotCalledUnreadable) {
  TempTree tree;
  const std::string path = tree.file(BRIDGE_FILE_NAME);
  std::string text, message;
  // Starting at true shows that a successful load clears the flag rather than leaving it as it
  // was.
  bool out_of_memory = true;
  ASSERT_TRUE(load_bridge_file(path.c_str(), &text, &message, &out_of_memory));
  EXPECT_FALSE(out_of_memory);
  // The flag is cleared at once after the one load, so later loads and other tests get real
  // streams again.
  fail_streams = true;
  const bool loaded = load_bridge_file(path.c_str(), &text, &message, &out_of_memory);
  fail_streams = false;
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(out_of_memory);
  EXPECT_EQ(message, "Error:  out of memory: pexa_kuta.dat could not be read");
  // A failure that is not about memory (a folder) must also clear the flag set by the load before.
  EXPECT_FALSE(load_bridge_file(tree.dir("folder").c_str(), &text, &message, &out_of_memory));
  EXPECT_FALSE(out_of_memory);
}

// The bundled reactor example is found from the test data folder; only its first three items are
// checked.
TEST(BridgeFile, ReadsTheReactorFixture) {
  std::string text;
  const std::string example = std::string(KUTA_TEST_DATA_DIR) + "/../../examples/cstr/";
  ASSERT_TRUE(load_bridge_file((example + BRIDGE_FILE_NAME).c_str(), &text));
  BridgeFileResult result = read_bridge_file(text);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.items.model_file, "cstr");
  EXPECT_EQ(result.items.flowsheet_name, "CSTR");
  EXPECT_EQ(result.items.par_names, Names{"Da"});
}

struct PathCase {
  const char* what;
  // A null settings pointer means no settings file is written at all, which differs from an empty
  // file.
  const char* settings;  // contents of the stored settings; null for no store at all
  const char* bridge_file;
  const char* library_path;
  const char* plugin_path;
};

// The library path is the stored value as written, then ".;", then each bridge library directory
// followed by ';'. For example, "/opt/lib" with no closing ';' and directory D give
// "/opt/lib.;D;", since nothing is put between the stored value and the dot.
TEST(BridgeSearchPaths, StartWithTheStoredValueThenTheWorkingFolderThenTheBridgeFile) {
  const PathCase cases[] = {
      {"no store, two library directories", nullptr, "m FS 1 Da 2 A B 0", ".;A;B;", ".;"},
      {"empty stored path", "[DIRECTORIES]\npath=\npathDLL=\n", "m FS 1 Da 2 A B 0", ".;A;B;",
       ".;"},
      {"stored path ending in ';'", "[DIRECTORIES]\npath=/opt/lib;~/models;\n",
       "m FS 1 Da 1 D 0", "/opt/lib;~/models;.;D;", ".;"},
      {"stored path without a closing ';' runs into the dot", "[DIRECTORIES]\npath=/opt/lib\n",
       "m FS 1 Da 1 D 0", "/opt/lib.;D;", ".;"},
      {"stored plug-in path and bridge plug-in directories",
       "[DIRECTORIES]\npathDLL=/opt/plugins;\n", "m FS 0 0 2 P $HOME/q", ".;",
       "/opt/plugins;.;P;$HOME/q;"},
      {"both, with CRLF in the store",
       "[DIRECTORIES]\r\npath=C:\\models;\r\npathDLL=/p;\r\n", "m FS 0 1 A 1 B",
       "C:\\models;.;A;", "/p;.;B;"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    // HOME points at the scratch root, so the store is looked for at .foxrc/VIREL/KUTA under it.
    ScopedEnv home("HOME", tree.root());
    if (c.settings) tree.file(".foxrc/VIREL/KUTA", c.settings);
    BridgeFileResult read = read_bridge_file(c.bridge_file);
    ASSERT_TRUE(read.ok) << read.message;
    // The store is written before this object is made, so it can see the case's settings.
    KUTA::Settings settings;
    BridgeSearchPaths paths = compose_bridge_search_paths(settings, read.items);
    EXPECT_EQ(paths.library_path, c.library_path);
    // The program's own folders come last.
    EXPECT_EQ(paths.plugin_path, c.plugin_path + KUTA::programPluginPath());
  }
}

struct PluginCase {
  const char* what;
  const char* settings;
  std::vector<BridgePlugin> plugins;
};

// Keys plugin1, plugin2, … of [PLUGINS] are read in order until one is missing or empty. With
// plugin1, plugin2 and plugin4, plugin4 is never reached. Each value is split at its first tab
// into name and library file; a value with no tab gives an empty library file.
TEST(BridgePlugins, RegistersKeysInOrderUpToTheFirstMissingOrEmptyOne) {
  const PluginCase cases[] = {
      {"no store", nullptr, {}},
      {"plugin1, plugin2 and plugin4",
       "[PLUGINS]\nplugin1=\"Scaler\\tscaler.so\"\nplugin2=\"Mixer\\t/opt/mixer.so\"\n"
       "plugin4=\"Lost\\tlost.so\"\n",
       {{"Scaler", "scaler.so"}, {"Mixer", "/opt/mixer.so"}}},
      {"empty plugin2 ends the list",
       "[PLUGINS]\nplugin1=\"A\\ta.so\"\nplugin2=\nplugin3=\"C\\tc.so\"\n", {{"A", "a.so"}}},
      {"no plugin1", "[PLUGINS]\nplugin2=\"B\\tb.so\"\n", {}},
      {"only the first tab splits",
       "[PLUGINS]\nplugin1=\"Two words\\tdir/lib.so\\textra\"\nplugin2=NoTab\n",
       {{"Two words", "dir/lib.so\textra"}, {"NoTab", ""}}},
      {"keys of another section are not plug-ins",
       "[DIRECTORIES]\nplugin1=\"X\\tx.so\"\n", {}},
  };
  for (const PluginCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    ScopedEnv home("HOME", tree.root());
    if (c.settings) tree.file(".foxrc/VIREL/KUTA", c.settings);
    KUTA::Settings settings;
    std::vector<BridgePlugin> plugins = read_bridge_plugins(settings);
    // Sizes are asserted first, so the loop below never indexes past either list.
    ASSERT_EQ(plugins.size(), c.plugins.size());
    for (size_t i = 0; i < plugins.size(); ++i) {
      EXPECT_EQ(plugins[i].name, c.plugins[i].name);
      EXPECT_EQ(plugins[i].library_file, c.plugins[i].library_file);
    }
  }
}

}  // namespace
