// The needed entries of shared-library files, against readelf, and damaged files.
#include "platform/elf_needed.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temp_tree.h"

namespace {

// The test program's own file.
std::string selfPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

// The needed entries that binutils' readelf lists for a file, in its order.
std::vector<std::string> readelfNeeded(const std::string& path) {
  std::vector<std::string> names;
  const std::string command = "readelf -d '" + path + "' 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[(.*)\])");
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::smatch m;
    const std::string text = line;
    if (std::regex_search(text, m, needed)) names.push_back(m[1]);
  }
  pclose(pipe);
  return names;
}

// The soname that readelf lists for a file; "-" when it lists none.
std::string readelfSoname(const std::string& path) {
  const std::string command = "readelf -d '" + path + "' 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "-";
  static const std::regex soname(R"(\(SONAME\)\s+Library soname: \[(.*)\])");
  std::string found = "-";
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::smatch m;
    const std::string text = line;
    if (std::regex_search(text, m, soname)) found = m[1];
  }
  pclose(pipe);
  return found;
}

// Where craftedObject puts what follows its string table, for that many given entries and
// extra program headers.
size_t craftedTailOffset(size_t entries, const std::string& strings, size_t extraHeaders = 0) {
  return sizeof(ElfW(Ehdr)) + (extraHeaders + 2) * sizeof(ElfW(Phdr)) + (entries + 3) * sizeof(ElfW(Dyn)) +
         strings.size();
}

// A shared object made by hand: the ELF header (class, byte order and machine those of the
// test program), the extra program headers, one loadable segment over the whole file at
// address 0, the dynamic segment with the given entries followed by DT_STRTAB, DT_STRSZ and
// DT_NULL, the string table, and the tail (at craftedTailOffset).
std::string craftedObject(const std::vector<ElfW(Dyn)>& given, const std::string& strings,
                          const std::string& tail = std::string(),
                          const std::vector<ElfW(Phdr)>& extraHeaders = std::vector<ElfW(Phdr)>()) {
  ElfW(Ehdr) self;
  std::ifstream in("/proc/self/exe", std::ios::binary);
  in.read(reinterpret_cast<char*>(&self), sizeof self);
  std::vector<ElfW(Dyn)> entries = given;
  const size_t headers = extraHeaders.size() + 2;
  const size_t dynamicOffset = sizeof(ElfW(Ehdr)) + headers * sizeof(ElfW(Phdr));
  const size_t stringsOffset = dynamicOffset + (entries.size() + 3) * sizeof(ElfW(Dyn));
  const size_t size = stringsOffset + strings.size() + tail.size();
  ElfW(Dyn) d;
  d.d_tag = DT_STRTAB;
  d.d_un.d_ptr = stringsOffset;
  entries.push_back(d);
  d.d_tag = DT_STRSZ;
  d.d_un.d_val = strings.size();
  entries.push_back(d);
  d.d_tag = DT_NULL;
  d.d_un.d_val = 0;
  entries.push_back(d);

  ElfW(Ehdr) header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.e_ident, self.e_ident, EI_NIDENT);
  header.e_type = ET_DYN;
  header.e_machine = self.e_machine;
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof(ElfW(Ehdr));
  header.e_ehsize = sizeof(ElfW(Ehdr));
  header.e_phentsize = sizeof(ElfW(Phdr));
  header.e_phnum = static_cast<ElfW(Half)>(headers);
  ElfW(Phdr) segments[2];
  std::memset(segments, 0, sizeof segments);
  segments[0].p_type = PT_LOAD;
  segments[0].p_flags = PF_R;
  segments[0].p_filesz = segments[0].p_memsz = size;
  segments[0].p_align = 4096;
  segments[1].p_type = PT_DYNAMIC;
  segments[1].p_flags = PF_R;
  segments[1].p_offset = segments[1].p_vaddr = dynamicOffset;
  segments[1].p_filesz = segments[1].p_memsz = entries.size() * sizeof(ElfW(Dyn));
  segments[1].p_align = 8;

  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(extraHeaders.data()), extraHeaders.size() * sizeof(ElfW(Phdr)));
  bytes.append(reinterpret_cast<const char*>(segments), sizeof segments);
  bytes.append(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(ElfW(Dyn)));
  bytes += strings;
  bytes += tail;
  return bytes;
}

ElfW(Dyn) entry(ElfW(Sxword) tag, size_t value) {
  ElfW(Dyn) d;
  d.d_tag = tag;
  d.d_un.d_val = value;
  return d;
}

TEST(ElfNeeded, AgreesWithReadelf) {
  const std::string self = selfPath();
  ASSERT_FALSE(self.empty());
  const std::vector<std::string> expected = readelfNeeded(self);
  ASSERT_FALSE(expected.empty()) << "readelf lists no needed entries of " << self;
  std::vector<std::string> needed;
  ASSERT_TRUE(KUTA::readNeededLibraries(self, &needed));
  EXPECT_EQ(needed, expected);
}

// A small object made by hand, with a name needed twice (once through a second copy of the
// text), against readelf: each name once in the order of first mention, and the soname.
TEST(ElfNeeded, ReadsEachNeededNameOnceAndTheSoname) {
  TempTree tree;
  // Offsets 1, 11, 25 and 37.
  const std::string strings("\0libm.so.6\0libcrafted.so\0libother.so\0libm.so.6\0", 47);
  const std::string path = writeBytes(
      tree.path("crafted.so"),
      craftedObject({entry(DT_NEEDED, 1), entry(DT_SONAME, 11), entry(DT_NEEDED, 25), entry(DT_NEEDED, 37),
                     entry(DT_NEEDED, 1)},
                    strings));
  const std::vector<std::string> listed = readelfNeeded(path);
  ASSERT_EQ(listed, (std::vector<std::string>{"libm.so.6", "libother.so", "libm.so.6", "libm.so.6"}));
  KUTA::DynamicNames names;
  ASSERT_TRUE(KUTA::readDynamicNames(path, &names));
  EXPECT_EQ(names.needed, (std::vector<std::string>{"libm.so.6", "libother.so"}));
  EXPECT_TRUE(names.hasSoname);
  EXPECT_EQ(names.soname, readelfSoname(path));
  EXPECT_EQ(names.soname, "libcrafted.so");

  // The test program has no soname.
  ASSERT_TRUE(KUTA::readDynamicNames(selfPath(), &names));
  EXPECT_EQ(readelfSoname(selfPath()), "-");
  EXPECT_FALSE(names.hasSoname);
  EXPECT_TRUE(names.soname.empty());
}

// A plug-in file of about 1 MB whose 65,530 needed entries all name one text of 4000
// characters: the name is read once and listed once. Entries that each name a different tail
// of that text would list far more text than the file holds, and the file is refused.
TEST(ElfNeeded, WhatIsKeptIsBoundedByTheFile) {
  TempTree tree;
  const std::string longName = std::string(3997, 'x') + ".so";
  const std::string strings = std::string(1, '\0') + longName + '\0';
  std::vector<ElfW(Dyn)> entries(65530, entry(DT_NEEDED, 1));
  const std::string onePath = writeBytes(tree.path("one_name.so"), craftedObject(entries, strings));
  ASSERT_GT(readAll(onePath).size(), 1000000u);
  std::vector<std::string> needed;
  ASSERT_TRUE(KUTA::readNeededLibraries(onePath, &needed));
  ASSERT_EQ(needed.size(), 1u);
  EXPECT_EQ(needed[0], longName);

  entries.clear();
  for (size_t at = 1; at <= longName.size(); ++at) entries.push_back(entry(DT_NEEDED, at));
  const std::string tailsPath = writeBytes(tree.path("tails.so"), craftedObject(entries, strings));
  EXPECT_FALSE(KUTA::readNeededLibraries(tailsPath, &needed));
  EXPECT_TRUE(needed.empty());
}

// How dynamicSectionDamaged judges path in a child process: "damaged", "whole", or how the
// child ended otherwise (an alarm ends a check that would take hours).
std::string judgedInAChild(const std::string& path) {
  const pid_t child = fork();
  if (child < 0) return "no child";
  if (child == 0) {
    alarm(120);
    _exit(KUTA::dynamicSectionDamaged(path) ? 1 : 0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return "no wait";
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? (WEXITSTATUS(status) == 1 ? "damaged" : "whole")
                                                         : "child failed";
}

// A chain of names of version definitions or needs appended to tail, each naming version 11 of
// the string table, the last one a name outside it where badLast says so.
void appendVersionNames(std::string& tail, bool definitions, size_t names, bool badLast) {
  const uint32_t version = 11, outside = 0x7fff0000;
  const size_t nameSize = definitions ? sizeof(ElfW(Verdaux)) : sizeof(ElfW(Vernaux));
  for (size_t k = 0; k < names; ++k) {
    const uint32_t name = badLast && k + 1 == names ? outside : version;
    const uint32_t next = k + 1 < names ? static_cast<uint32_t>(nameSize) : 0;
    if (definitions) {
      ElfW(Verdaux) a{name, next};
      tail.append(reinterpret_cast<const char*>(&a), sizeof a);
    } else {
      ElfW(Vernaux) a{};
      a.vna_other = static_cast<ElfW(Half)>(k % 0x7fff + 2);
      a.vna_name = name;
      a.vna_next = next;
      tail.append(reinterpret_cast<const char*>(&a), sizeof a);
    }
  }
}

// A table of version needs (or definitions) at tableAt: count entries in a chain, each leading
// into one chain of names that follows them and runs the given number of entries, the last
// name outside the string table where badLast says so. Each definition counts defCount names;
// where staggered, the k-th entry leads into the k-th name instead of the first, and counts the
// names from there.
std::string versionTable(bool definitions, size_t tableAt, size_t count, size_t names, bool badLast,
                         uint16_t defCount = 1, bool staggered = false) {
  const uint32_t file = 1;
  const size_t entrySize = definitions ? sizeof(ElfW(Verdef)) : sizeof(ElfW(Verneed));
  const size_t nameSize = definitions ? sizeof(ElfW(Verdaux)) : sizeof(ElfW(Vernaux));
  const size_t namesAt = tableAt + count * entrySize;
  std::string tail;
  tail.reserve(count * entrySize + names * nameSize);
  for (size_t k = 0; k < count; ++k) {
    const size_t here = tableAt + k * entrySize, first = staggered ? k : 0;
    const size_t aux = namesAt + first * nameSize - here;
    const uint32_t next = k + 1 < count ? static_cast<uint32_t>(entrySize) : 0;
    if (definitions) {
      ElfW(Verdef) d{};
      d.vd_version = VER_DEF_CURRENT;
      d.vd_ndx = static_cast<ElfW(Half)>(k % 0x7fff + 1);
      d.vd_cnt = staggered ? static_cast<ElfW(Half)>(names - k) : defCount;
      d.vd_aux = static_cast<uint32_t>(aux);
      d.vd_next = next;
      tail.append(reinterpret_cast<const char*>(&d), sizeof d);
    } else {
      ElfW(Verneed) n{};
      n.vn_version = VER_NEED_CURRENT;
      n.vn_cnt = static_cast<ElfW(Half)>(std::min<size_t>(names - first, 0xffff));
      n.vn_file = file;
      n.vn_aux = static_cast<uint32_t>(aux);
      n.vn_next = next;
      tail.append(reinterpret_cast<const char*>(&n), sizeof n);
    }
  }
  appendVersionNames(tail, definitions, names, badLast);
  return tail;
}

// A plug-in with a version table of that shape, after the given extra program headers.
std::string versionedObject(bool definitions, size_t count, size_t names, bool badLast, uint16_t defCount = 1,
                            const std::vector<ElfW(Phdr)>& extraHeaders = std::vector<ElfW(Phdr)>(),
                            bool staggered = false) {
  const std::string strings = std::string("\0libc.so.6\0GLIBC_2.2.5\0", 23);
  std::vector<ElfW(Dyn)> entries = {entry(DT_SYMTAB, 0), entry(definitions ? DT_VERDEF : DT_VERNEED, 0),
                                    entry(definitions ? DT_VERDEFNUM : DT_VERNEEDNUM, count)};
  const size_t tableAt = craftedTailOffset(entries.size(), strings, extraHeaders.size());
  entries[1].d_un.d_ptr = tableAt;
  return craftedObject(entries, strings,
                       versionTable(definitions, tableAt, count, names, badLast, defCount, staggered), extraHeaders);
}

// Plug-ins of 2 MB whose chain of 65,536 version needs (or 65,535 definitions) all lead into
// one chain of 65,535 or 65,536 names, at its start or each at its own place in it: the check
// reads each entry once and judges the file in a moment. It walked the names again for every
// need, some 4e9 reads, and kept kuta at full CPU for hours. A name that does not end in the
// string table still makes the file damaged, wherever the walks first reach it.
TEST(ElfNeeded, LongVersionChainsAreJudgedReadingEachEntryOnce) {
  struct Case {
    const char* what;
    bool definitions;
    bool staggered;  // the k-th entry leads into the k-th name, not the first
    bool badLast;    // the last name lies outside the string table
    const char* judged;
  };
  const Case cases[] = {
      {"needs into the first name", false, false, false, "whole"},
      {"needs each into its own name", false, true, false, "whole"},
      {"needs into the first name, the last one outside", false, false, true, "damaged"},
      {"needs each into its own name, the last one outside", false, true, true, "damaged"},
      {"definitions into the first name", true, false, false, "whole"},
      {"definitions each into its own name", true, true, false, "whole"},
      {"definitions into the first name, the last one outside", true, false, true, "damaged"},
      {"definitions each into its own name, the last one outside", true, true, true, "damaged"},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t count = c.definitions ? 65535 : 65536;
    const std::string bytes = versionedObject(c.definitions, count, count, c.badLast, static_cast<uint16_t>(count),
                                              std::vector<ElfW(Phdr)>(), c.staggered);
    ASSERT_GT(bytes.size(), 1500000u);
    EXPECT_EQ(judgedInAChild(writeBytes(tree.path("versions.so"), bytes)), c.judged);
  }
}

// A number from a line "key: value" of a file of /proc/self; -1 without one.
long procValue(const char* file, const std::string& key) {
  std::ifstream in(std::string("/proc/self/") + file);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// What judging path in a child process took: the verdict ("damaged" or "whole"), the read
// calls the child made meanwhile, and how far its peak resident memory rose, in kB.
struct Judged {
  std::string verdict;
  long reads = -1;
  long peakKilobytes = -1;
};
Judged judgedWithItsCost(const std::string& path) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return Judged{"no pipe"};
  const pid_t child = fork();
  if (child < 0) return Judged{"no child"};
  if (child == 0) {
    close(pipeEnds[0]);
    alarm(300);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here
    const long readsBefore = procValue("io", "syscr"), peakBefore = procValue("status", "VmHWM");
    const bool damaged = KUTA::dynamicSectionDamaged(path);
    const long reads = procValue("io", "syscr") - readsBefore, peak = procValue("status", "VmHWM") - peakBefore;
    const long report[3] = {damaged ? 1 : 0, reads, peak};
    const ssize_t written = write(pipeEnds[1], report, sizeof report);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 2);
  }
  close(pipeEnds[1]);
  long report[3] = {-1, -1, -1};
  const ssize_t got = read(pipeEnds[0], report, sizeof report);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof report) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Judged{WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "child failed"};
  return Judged{report[0] == 1 ? "damaged" : "whole", report[1], report[2]};
}

// A definition that counts its names is judged on that many: a chain of a million names after
// it, even one whose last name lies outside the string table, is not walked. The names of a
// need are walked to 65,537 at most, past which the need is damaged. The check used to walk
// every chain to its end, reading each entry and keeping what it found of each: 8.4 million
// names of a definition in a 64 MB plug-in took 25-90 s and 555 MB before the file was judged.
// Here the child that judges makes a few hundred read calls and its peak memory rises by a few
// megabytes (its pages of the sanitizers' shadow included).
TEST(ElfNeeded, NameChainsAreWalkedOnlyToTheirBounds) {
  struct Case {
    const char* what;
    bool definitions;
    bool badLast;
    const char* judged;
  };
  const Case cases[] = {
      {"a definition counting 2 names, a million names after it", true, false, "whole"},
      {"a definition counting 2 names, a million names after it, the last one outside", true, true, "whole"},
      {"a need with a million names", false, false, "damaged"},
      {"a need with a million names, the last one outside", false, true, "damaged"},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = versionedObject(c.definitions, 1, 1000000, c.badLast, 2);
    ASSERT_GT(bytes.size(), 8000000u);
    const Judged judged = judgedWithItsCost(writeBytes(tree.path("chain.so"), bytes));
    EXPECT_EQ(judged.verdict, c.judged);
    EXPECT_GE(judged.reads, 0);
    EXPECT_LT(judged.reads, 1000);
    EXPECT_GE(judged.peakKilobytes, 0);
    EXPECT_LT(judged.peakKilobytes, 32L * 1024);
  }
}

// However many program headers stand before the loadable segment, each address of a table is
// mapped to the file in a few looks at the segments: 65,536 needs of a plug-in lead into one
// chain of 65,536 names after 4,000 headers of no type, or after 4,000 loadable segments over
// the file's first bytes. Every look used to scan every header.
TEST(ElfNeeded, AddressesAreMappedInAFewLooksHoweverManyHeaders) {
  ElfW(Phdr) none{};
  none.p_type = PT_NULL;
  ElfW(Phdr) front{};
  front.p_type = PT_LOAD;
  front.p_flags = PF_R;
  front.p_filesz = front.p_memsz = 64;
  front.p_align = 4096;
  struct Case {
    const char* what;
    ElfW(Phdr) header;
  };
  const Case cases[] = {{"headers of no type", none}, {"loadable segments over the first bytes", front}};
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeBytes(
        tree.path("headers.so"),
        versionedObject(false, 65536, 65536, false, 1, std::vector<ElfW(Phdr)>(4000, c.header)));
    KUTA::ElfCheckWork work;
    EXPECT_FALSE(KUTA::dynamicSectionDamaged(path, &work));
    EXPECT_GT(work.segmentsLooked, 131072u);
    EXPECT_LT(work.segmentsLooked, 4u * 131072);
    EXPECT_LT(work.reads, 1000u);
  }
}

// Every library this test program has loaded (the C and C++ libraries, the sanitizers' own
// where they are built in) is judged whole.
TEST(ElfNeeded, LoadedLibrariesAreWhole) {
  std::vector<std::string> loaded;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && info->dlpi_name[0] == '/')
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        return 0;
      },
      &loaded);
  ASSERT_GE(loaded.size(), 2u);
  for (const std::string& path : loaded) EXPECT_FALSE(KUTA::dynamicSectionDamaged(path)) << path;
}

TEST(ElfNeeded, RefusesWhatIsNoSharedObject) {
  TempTree tree;
  std::vector<std::string> needed{"stale"};
  EXPECT_FALSE(KUTA::readNeededLibraries(tree.file("text.so", "plain text\n"), &needed));
  EXPECT_TRUE(needed.empty());
  EXPECT_FALSE(KUTA::readNeededLibraries(tree.file("empty.so"), &needed));
  EXPECT_FALSE(KUTA::readNeededLibraries(tree.path("missing.so"), &needed));
  EXPECT_FALSE(KUTA::readNeededLibraries(tree.root(), &needed));  // a folder
  // A FIFO is not opened for a blocking read.
  const std::string fifo = tree.path("fifo.so");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(KUTA::readNeededLibraries(fifo, &needed));
}

// Cut and damaged copies of a real object: each is read or refused, never read past its end
// (the sanitizers watch), and what is read of an intact prefix is what the whole file says.
TEST(ElfNeeded, DamagedFilesAreReadWithinTheirBounds) {
  const std::string original = readAll(selfPath());
  ASSERT_GT(original.size(), 4096u);
  std::vector<std::string> whole;
  TempTree tree;
  ASSERT_TRUE(KUTA::readNeededLibraries(writeBytes(tree.path("whole.so"), original), &whole));
  const std::string path = tree.path("damaged.so");
  for (size_t length : {size_t(0), size_t(4), size_t(16), size_t(63), size_t(64), size_t(65), size_t(200),
                        size_t(1000), original.size() / 2, original.size() - 1}) {
    writeBytes(path, original.substr(0, length));
    std::vector<std::string> needed;
    if (KUTA::readNeededLibraries(path, &needed)) {
      EXPECT_EQ(needed, whole) << "cut at " << length;
    }
  }
  // Every byte of the header, and the first byte of every field of the program header table
  // (offsets, addresses and sizes among them), in turn set to 0xff.
  writeBytes(path, original);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (size_t at = 0; at < 64 + 13 * 56 && at < original.size(); at += at < 64 ? 1 : 4) {
    file.seekp(static_cast<std::streamoff>(at));
    file.put(static_cast<char>(0xff)).flush();
    std::vector<std::string> needed;
    KUTA::readNeededLibraries(path, &needed);
    file.seekp(static_cast<std::streamoff>(at));
    file.put(original[at]).flush();
  }
}

// Loadable segments past the end of the file: a whole object has none; one cut inside its
// segments has; what is no object, or too short to show its program headers, is left to the
// loader.
TEST(ElfNeeded, FindsLoadableSegmentsPastTheEndOfTheFile) {
  const std::string original = readAll(selfPath());
  ASSERT_GT(original.size(), 16384u);
  TempTree tree;
  const std::string crafted = craftedObject({entry(DT_NEEDED, 1)}, std::string("\0libm.so.6\0", 11));
  const std::string fifo = tree.path("fifo.so");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool pastEnd;
  } cases[] = {
      {writeBytes(tree.path("whole.so"), original), false},
      {writeBytes(tree.path("first16k.so"), original.substr(0, 16384)), true},
      {writeBytes(tree.path("crafted.so"), crafted), false},
      {writeBytes(tree.path("crafted_cut.so"), crafted.substr(0, crafted.size() - 1)), true},
      {writeBytes(tree.path("header_only.so"), original.substr(0, 40)), false},
      {tree.file("text.so", "plain text\n"), false},
      {tree.path("missing.so"), false},
      {tree.root(), false},
      {fifo, false},  // not opened for a blocking read
  };
  for (const Case& c : cases) EXPECT_EQ(KUTA::loadableSegmentsPastEnd(c.path), c.pastEnd) << c.path;
}

}  // namespace
