// Opening shared libraries with the dynamic loader.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/elf_needed.h"
#include "platform/failed_allocation.h"
#include "platform/temp_tree.h"

namespace {

const std::string TEST_PLUGIN_DIR = KUTA_TEST_PLUGIN_DIR;

// The program headers of an ELF object of the running program's class, held in bytes.
std::vector<ElfW(Phdr)> programHeaders(const std::string& bytes) {
  ElfW(Ehdr) header;
  if (bytes.size() < sizeof header) return {};
  std::memcpy(&header, bytes.data(), sizeof header);
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phoff + segments.size() * sizeof(ElfW(Phdr)) > bytes.size())
    return {};
  std::memcpy(segments.data(), bytes.data() + header.e_phoff, segments.size() * sizeof(ElfW(Phdr)));
  return segments;
}

// A length that cuts the object inside the part of its last loadable segment that the file
// holds, wherever the build put it; 0 when there is none.
size_t cutInsideLastSegment(const std::string& bytes) {
  size_t start = 0, end = 0;
  for (const ElfW(Phdr)& s : programHeaders(bytes)) {
    if (s.p_type != PT_LOAD || s.p_filesz == 0 || s.p_offset + s.p_filesz <= end) continue;
    start = s.p_offset;
    end = s.p_offset + s.p_filesz;
  }
  return end == 0 ? 0 : start + (end - start) / 2;
}

// The offset in bytes of the first entry of the dynamic section with the tag; 0 when none.
size_t dynamicEntry(const std::string& bytes, ElfW(Sxword) tag) {
  for (const ElfW(Phdr)& s : programHeaders(bytes)) {
    if (s.p_type != PT_DYNAMIC) continue;
    for (size_t at = s.p_offset; at + sizeof(ElfW(Dyn)) <= s.p_offset + s.p_filesz; at += sizeof(ElfW(Dyn))) {
      ElfW(Dyn) d;
      std::memcpy(&d, bytes.data() + at, sizeof d);
      if (d.d_tag == DT_NULL) return 0;
      if (d.d_tag == tag) return at;
    }
  }
  return 0;
}

// The bytes with the value of the dynamic entry with the tag made to point far past the end.
std::string pointingOutside(std::string bytes, ElfW(Sxword) tag) {
  const size_t at = dynamicEntry(bytes, tag);
  if (at == 0) return std::string();
  ElfW(Dyn) d;
  std::memcpy(&d, bytes.data() + at, sizeof d);
  d.d_un.d_val = 0x7ffff000;
  std::memcpy(&bytes[at], &d, sizeof d);
  return bytes;
}

// Whether opening path with a SharedLibrary in a child process ends there with the open
// refused, rather than with a signal, a success or a wait that an alarm ends.
bool refusedInAChild(const std::string& path) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    alarm(30);
    KUTA::SharedLibrary inChild;
    _exit(inChild.open(path, nullptr) ? 1 : 0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
  const std::string plugin = readAll(TEST_PLUGIN_DIR + "/valid_solver.so");
  KUTA::SharedLibrary library;
  std::string error;
  ASSERT_TRUE(library.open(writeBytes(tree.path("whole.so"), plugin), &error)) << error;

  // A plug-in cut inside its last loadable segment, as an interrupted copy leaves it: that
  // segment would be mapped past the end of the file.
  const size_t cutAt = cutInsideLastSegment(plugin);
  ASSERT_GT(cutAt, 0u);
  const std::string cut = writeBytes(tree.path("sundials.so"), plugin.substr(0, cutAt));
  EXPECT_FALSE(library.open(cut, &error));
  EXPECT_FALSE(library.isOpen());
  EXPECT_EQ(error.find(cut + ": file too short"), 0u) << error;

  // A library needed beside a plug-in, cut short in the same way.
  const std::string pair = tree.dir("pair");
  writeBytes(pair + "/no_soname_plugin.so", readAll(std::string(KUTA_NO_SONAME_DIR) + "/no_soname_plugin.so"));
  const std::string dependency = pair + "/libno_soname_dependency.so";
  const std::string whole = readAll(std::string(KUTA_NO_SONAME_DIR) + "/libno_soname_dependency.so");
  ASSERT_GT(cutInsideLastSegment(whole), 0u);
  writeBytes(dependency, whole.substr(0, cutInsideLastSegment(whole)));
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

// Plug-ins whose loadable segments the file holds but whose dynamic section the loader cannot
// use: it would end the process (SIGSEGV). Each is tried first in a child process, then
// refused with a text that names it.
TEST(SharedLibrary, RefusesPluginsWithADamagedDynamicSection) {
  const std::string plugin = readAll(TEST_PLUGIN_DIR + "/valid_solver.so");
  ASSERT_LT(plugin.size(), 1u << 20);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      // What a copy into a preallocated file leaves when it stops early.
      {"the first 4 KiB then zeros to 1 MiB", plugin.substr(0, 4096) + std::string((1u << 20) - 4096, '\0')},
      {"a string table outside the file", pointingOutside(plugin, DT_STRTAB)},
      {"a needed entry outside the string table", pointingOutside(plugin, DT_NEEDED)},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    const std::string path = writeBytes(tree.path("damaged_solver.so"), c.bytes);
    if (!refusedInAChild(path)) {
      ADD_FAILURE() << "the open ended the process or succeeded";
      continue;
    }
    KUTA::SharedLibrary library;
    std::string error;
    EXPECT_FALSE(library.open(path, &error));
    EXPECT_EQ(error, path + ": damaged file: its dynamic section is incomplete or points outside the file (an "
                            "interrupted copy?)");
  }
  // The whole plug-in opens as before.
  KUTA::SharedLibrary library;
  std::string error;
  EXPECT_TRUE(library.open(writeBytes(tree.path("whole_solver.so"), plugin), &error)) << error;
}

// The bytes with dynamic entries changed: each patch finds the first entry with its tag and
// gives it a new tag (or keeps it) and a new value; empty when an entry is not there.
struct EntryPatch {
  ElfW(Sxword) find;
  ElfW(Sxword) tag;
  ElfW(Xword) value;
};

std::string patched(std::string bytes, std::initializer_list<EntryPatch> patches) {
  for (const EntryPatch& p : patches) {
    const size_t at = dynamicEntry(bytes, p.find);
    if (at == 0) return std::string();
    ElfW(Dyn) d;
    std::memcpy(&d, bytes.data() + at, sizeof d);
    d.d_tag = p.tag;
    d.d_un.d_val = p.value;
    std::memcpy(&bytes[at], &d, sizeof d);
  }
  return bytes;
}

// The value of the first dynamic entry with the tag in bytes.
ElfW(Xword) entryValue(const std::string& bytes, ElfW(Sxword) tag) {
  ElfW(Dyn) d{};
  if (const size_t at = dynamicEntry(bytes, tag)) std::memcpy(&d, bytes.data() + at, sizeof d);
  return d.d_un.d_val;
}

// The error of opening path with a SharedLibrary in a child process: the text of a refused
// open, "opened" for a success, or how the child ended otherwise (a signal, an alarm).
std::string openErrorInAChild(const std::string& path) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no child";
  if (child == 0) {
    close(ends[0]);
    alarm(30);
    KUTA::SharedLibrary inChild;
    std::string error;
    if (inChild.open(path, &error)) error = "opened";
    _exit(write(ends[1], error.data(), error.size()) == static_cast<ssize_t>(error.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(ends[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return "no wait";
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

// The bytes with the 32-bit word at offset in the table that the dynamic entry with the tag
// points to changed to word (in the GNU hash table, offset 8 is its count of bloom words; in a
// version need, offset 12 the link to the next one).
std::string withTableWord(std::string bytes, ElfW(Sxword) tag, size_t offset, uint32_t word) {
  const ElfW(Addr) table = entryValue(bytes, tag);
  for (const ElfW(Phdr)& s : programHeaders(bytes)) {
    if (s.p_type != PT_LOAD || table < s.p_vaddr || table + offset + 4 > s.p_vaddr + s.p_filesz) continue;
    std::memcpy(&bytes[s.p_offset + (table - s.p_vaddr) + offset], &word, sizeof word);
    return bytes;
  }
  return std::string();
}

// A solver plug-in one of whose dynamic tables lies outside the part of the file its loadable
// segments hold, or reaches past it with its size: the loader would follow the address and end
// the process (SIGSEGV). So is one whose tables fail what the loader asserts, ending the
// process with "Inconsistency detected by ld.so": the entry size of a relocation table, the
// kind of relocations DT_PLTREL names, a count of relative relocations (DT_RELACOUNT) past
// those at the start of the table, a bloom filter of the GNU hash table that is no power of
// two words. So is a library path (DT_RUNPATH) that does not end in the string table, and a
// chain of version needs that leads outside the file. Each is refused as damaged; tags that
// sundials.so does not have are written over its DT_RELACOUNT entry, which the loader only
// reads as a count.
TEST(SharedLibrary, RefusesPluginsWhoseDynamicTablesLieOutsideTheFile) {
  const std::string plugin = readAll(std::string(KUTA_PLUGIN_DIR) + "/sundials.so");
  ASSERT_FALSE(plugin.empty());
  const ElfW(Xword) outside = 0x7fff0000;
  const ElfW(Xword) rela = entryValue(plugin, DT_RELA), relaSize = entryValue(plugin, DT_RELASZ);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"DT_GNU_HASH", patched(plugin, {{DT_GNU_HASH, DT_GNU_HASH, outside}})},
      {"DT_HASH", patched(plugin, {{DT_RELACOUNT, DT_HASH, outside}})},
      {"DT_RELA", patched(plugin, {{DT_RELA, DT_RELA, outside}})},
      {"DT_RELASZ", patched(plugin, {{DT_RELASZ, DT_RELASZ, outside}})},
      {"DT_REL", patched(plugin, {{DT_RELA, DT_REL, outside}, {DT_RELASZ, DT_RELSZ, relaSize}})},
      {"DT_RELSZ", patched(plugin, {{DT_RELA, DT_REL, rela}, {DT_RELASZ, DT_RELSZ, outside}})},
      {"DT_JMPREL", patched(plugin, {{DT_JMPREL, DT_JMPREL, outside}})},
      {"DT_PLTRELSZ", patched(plugin, {{DT_PLTRELSZ, DT_PLTRELSZ, outside}})},
      {"DT_INIT_ARRAY", patched(plugin, {{DT_INIT_ARRAY, DT_INIT_ARRAY, outside}})},
      {"DT_INIT_ARRAYSZ", patched(plugin, {{DT_INIT_ARRAYSZ, DT_INIT_ARRAYSZ, outside}})},
      {"DT_FINI_ARRAY", patched(plugin, {{DT_FINI_ARRAY, DT_FINI_ARRAY, outside}})},
      {"DT_FINI_ARRAYSZ", patched(plugin, {{DT_FINI_ARRAYSZ, DT_FINI_ARRAYSZ, outside}})},
      {"DT_VERSYM", patched(plugin, {{DT_VERSYM, DT_VERSYM, outside}})},
      {"DT_VERNEED", patched(plugin, {{DT_VERNEED, DT_VERNEED, outside}})},
      {"DT_VERDEF", patched(plugin, {{DT_RELACOUNT, DT_VERDEF, outside}})},
      {"DT_RELAENT", patched(plugin, {{DT_RELAENT, DT_RELAENT, 2 * sizeof(ElfW(Rela))}})},
      {"DT_RELAENT missing", patched(plugin, {{DT_RELAENT, DT_RELACOUNT, 0}})},
      {"DT_PLTREL", patched(plugin, {{DT_PLTREL, DT_PLTREL, DT_SYMTAB}})},
      {"DT_RELACOUNT", patched(plugin, {{DT_RELACOUNT, DT_RELACOUNT, relaSize / sizeof(ElfW(Rela))}})},
      {"DT_RUNPATH", patched(plugin, {{DT_RELACOUNT, DT_RUNPATH, outside}})},
      {"DT_GNU_HASH with a bloom filter of 3 words", withTableWord(plugin, DT_GNU_HASH, 8, 3)},
      {"DT_VERNEED with its next entry outside", withTableWord(plugin, DT_VERNEED, 12, 0x7fff0000)},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty()) << "sundials.so has no entry to change";
    const std::string path = writeBytes(tree.path("sundials.so"), c.bytes);
    EXPECT_EQ(openErrorInAChild(path), path + ": damaged file: its dynamic section is incomplete or points outside "
                                              "the file (an interrupted copy?)");
  }
  // The whole plug-in opens, and so does one whose fini array is empty and stands at the end of
  // the part of its segment that the file holds: a table of no bytes is read from nowhere.
  EXPECT_EQ(openErrorInAChild(writeBytes(tree.path("sundials.so"), plugin)), "opened");
  const ElfW(Addr) fini = entryValue(plugin, DT_FINI_ARRAY);
  ElfW(Addr) fileEnd = 0;
  for (const ElfW(Phdr)& s : programHeaders(plugin))
    if (s.p_type == PT_LOAD && fini >= s.p_vaddr && fini < s.p_vaddr + s.p_memsz) fileEnd = s.p_vaddr + s.p_filesz;
  ASSERT_GT(fileEnd, 0u);
  const std::string emptyAtTheEnd =
      patched(plugin, {{DT_FINI_ARRAY, DT_FINI_ARRAY, fileEnd}, {DT_FINI_ARRAYSZ, DT_FINI_ARRAYSZ, 0}});
  EXPECT_EQ(openErrorInAChild(writeBytes(tree.path("sundials.so"), emptyAtTheEnd)), "opened");
}

// The libraries loaded from a folder, by the start of their paths.
int objectsLoadedFrom(const std::string& folder) {
  struct Search {
    std::string folder;
    int found;
  } search{folder, 0};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        Search* s = static_cast<Search*>(data);
        if (info->dlpi_name && std::string(info->dlpi_name).compare(0, s->folder.size(), s->folder) == 0) ++s->found;
        return 0;
      },
      &search);
  return search.found;
}

// A library beside a plug-in whose SONAME the process has already is not loaded a second
// time: the plug-in is bound to the one loaded, as the loader binds it without the copy (two
// copies of one library run their destructors on each other's state at exit, or leak).
TEST(SharedLibrary, LeavesACopyBesideThePluginOfALibraryAlreadyLoaded) {
  const std::string built = KUTA_BESIDE_DIR;
  KUTA::SharedLibrary first;
  std::string error;
  ASSERT_TRUE(first.open(built + "/libbeside_dependency.so", &error)) << error;
  auto count = reinterpret_cast<int (*)()>(first.symbol("kuta_beside_dependency_count"));
  ASSERT_NE(count, nullptr);

  TempTree tree;
  const std::string pair = tree.dir("pair");
  for (const char* name : {"beside_plugin.so", "libbeside_dependency.so"})
    writeBytes(pair + "/" + name, readAll(built + "/" + name));
  KUTA::SharedLibrary plugin;
  ASSERT_TRUE(plugin.open(pair + "/beside_plugin.so", &error)) << error;
  auto pluginCount = reinterpret_cast<int (*)()>(plugin.symbol("kuta_beside_count"));
  ASSERT_NE(pluginCount, nullptr);
  const int before = count();
  EXPECT_EQ(pluginCount(), before + 1) << "the plug-in counts with a second copy of the library";
  EXPECT_EQ(objectsLoadedFrom(pair + "/"), 1);
  plugin.close();
  EXPECT_EQ(count(), before + 2);

  // Without the library in the process, the copy beside the plug-in is loaded as before.
  first.close();
  ASSERT_TRUE(plugin.open(pair + "/beside_plugin.so", &error)) << error;
  EXPECT_EQ(objectsLoadedFrom(pair + "/"), 2);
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

// The texts of the loader that tell of a lack of memory, judged in this process, which has
// room: a text that names ENOMEM; a segment that could not be mapped only where the objects
// do not fit now (these do), or, for an object whose file is not found, where a limit of the
// address space or the data is set.
TEST(SharedLibrary, LoaderTextsOfALackOfMemory) {
  bool limited = false;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    limited = limited || (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY);
  }
  const std::string solver = TEST_PLUGIN_DIR + "/valid_solver.so";
  struct Case {
    std::string text;
    std::string opened;
    bool lacked;
  };
  const Case cases[] = {
      {solver + ": " + std::strerror(ENOMEM), solver, true},
      {"libsundials_kinsol.so.6: cannot allocate memory in static TLS block", "", false},
      {solver + ": failed to map segment from shared object", solver, false},
      {solver + ": cannot map zero-fill pages", "", false},
      {std::string(KUTA_PLUGIN_DIR) + "/sundials.so: failed to map segment from shared object",
       std::string(KUTA_PLUGIN_DIR) + "/sundials.so", false},
      {"libkuta_test_nowhere.so.1: failed to map segment from shared object", "", limited},
      {solver + ": cannot open shared object file: No such file or directory", solver, false},
  };
  for (const Case& c : cases) EXPECT_EQ(KUTA::loaderLackedMemory(c.text, c.opened), c.lacked) << c.text;
}

// The address space the loader maps for an object, against the program headers as readelf
// lists them: the span of the loadable segments in whole pages, and the pages of the writable
// ones.
TEST(SharedLibrary, LoadExtentAgainstReadelf) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const std::string& path : {TEST_PLUGIN_DIR + "/valid_solver.so", std::string(KUTA_PLUGIN_DIR) + "/sundials.so"}) {
    SCOPED_TRACE(path);
    FILE* listing = popen(("readelf -lW '" + path + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(listing, nullptr);
    char line[512];
    size_t low = SIZE_MAX, high = 0, writable = 0;
    while (std::fgets(line, sizeof line, listing)) {
      std::istringstream fields(line);
      std::string type, offset, virtualAddress, physicalAddress, fileSize, memorySize, flags;
      if (!(fields >> type) || type != "LOAD") continue;
      fields >> offset >> virtualAddress >> physicalAddress >> fileSize >> memorySize;
      std::string rest;
      std::getline(fields, rest);
      const size_t start = std::stoull(virtualAddress, nullptr, 16), size = std::stoull(memorySize, nullptr, 16);
      if (size == 0) continue;
      const size_t first = start / page * page, end = (start + size + page - 1) / page * page;
      low = std::min(low, first);
      high = std::max(high, end);
      if (rest.find('W') != std::string::npos) writable += end - first;
    }
    const int status = pclose(listing);
    if (low == SIZE_MAX && status != 0) GTEST_SKIP() << "readelf is not installed";
    ASSERT_NE(low, SIZE_MAX);
    KUTA::LoadExtent extent;
    ASSERT_TRUE(KUTA::readLoadExtent(path, page, &extent));
    EXPECT_EQ(extent.span, high - low);
    EXPECT_EQ(extent.writable, writable);
  }
  KUTA::LoadExtent extent;
  EXPECT_FALSE(KUTA::readLoadExtent("/nonexistent/plugin.so", page, &extent));
  EXPECT_FALSE(KUTA::readLoadExtent(TEST_PLUGIN_DIR + "/valid_solver.so", 3000, &extent));
}

// A plug-in on a file system mounted noexec: the loader's text with the reason it leaves out,
// and no lack of memory. Skipped where no such file system takes a file.
TEST(SharedLibrary, NamesANoexecFileSystem) {
  std::ifstream mounts("/proc/self/mounts");
  std::string line, folder;
  while (folder.empty() && std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, point, type, options;
    if (!(fields >> device >> point >> type >> options)) continue;
    options = "," + options + ",";
    if (options.find(",noexec,") == std::string::npos || options.find(",ro,") != std::string::npos) continue;
    std::string made = point + "/kuta_test_XXXXXX";
    if (mkdtemp(&made[0])) folder = made;
  }
  if (folder.empty()) GTEST_SKIP() << "no writable file system mounted noexec";
  const std::string plugin = folder + "/valid_solver.so";
  {
    std::ifstream in(TEST_PLUGIN_DIR + "/valid_solver.so", std::ios::binary);
    std::ofstream out(plugin, std::ios::binary);
    out << in.rdbuf();
  }
  KUTA::SharedLibrary library;
  std::string error;
  EXPECT_FALSE(library.open(plugin, &error));
  EXPECT_EQ(error, plugin + ": failed to map segment from shared object (its file system is mounted noexec)");
  EXPECT_FALSE(KUTA::memoryRanOut());
  std::remove(plugin.c_str());
  rmdir(folder.c_str());
}

// A failed request is memory that ran out unless no machine could grant it: more than all the
// memory of this one, or a size that overflowed. Either is noted as a failed allocation. (In a
// child, as the notes are for the whole process.)
TEST(FailedAllocation, ProbesAreNoLackOfMemory) {
  EXPECT_EXIT(
      {
        KUTA::noteFailedAllocation(SIZE_MAX);
        bool right = KUTA::allocationHasFailed() && !KUTA::memoryRanOut();
        KUTA::noteFailedAllocation(size_t{1} << 50);  // 1 PiB
        right = right && !KUTA::memoryRanOut();
        KUTA::noteFailedAllocation(size_t{1} << 20);
        std::_Exit(right && KUTA::memoryRanOut() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}


}  // namespace
