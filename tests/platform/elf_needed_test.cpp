// The needed entries of shared-library files, against readelf, and damaged files.
#include "platform/elf_needed.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A shared object made by hand: the ELF header (class, byte order and machine those of the
// test program), one loadable segment over the whole file at address 0, the dynamic segment
// with the given entries followed by DT_STRTAB, DT_STRSZ and DT_NULL, and the string table.
std::string craftedObject(const std::vector<ElfW(Dyn)>& given, const std::string& strings) {
  ElfW(Ehdr) self;
  std::ifstream in("/proc/self/exe", std::ios::binary);
  in.read(reinterpret_cast<char*>(&self), sizeof self);
  std::vector<ElfW(Dyn)> entries = given;
  const size_t dynamicOffset = sizeof(ElfW(Ehdr)) + 2 * sizeof(ElfW(Phdr));
  const size_t stringsOffset = dynamicOffset + (entries.size() + 3) * sizeof(ElfW(Dyn));
  const size_t size = stringsOffset + strings.size();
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
  header.e_phnum = 2;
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
  bytes.append(reinterpret_cast<const char*>(segments), sizeof segments);
  bytes.append(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(ElfW(Dyn)));
  bytes += strings;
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
