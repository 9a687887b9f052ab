// The names of the libraries a shared-library file says it needs (its DT_NEEDED entries).
#include "platform/elf_needed.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace KUTA {

namespace {

// Entries beyond these counts are not read: no shared object comes near them.
constexpr size_t maxProgramHeaders = 4096;
constexpr size_t maxDynamicEntries = 65536;
constexpr size_t maxNameLength = 4096;

// A file opened for reading, closed when the object goes.
class ReadOnlyFile {
public:
  explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // The size of a regular file; false for anything else.
  bool regularSize(size_t* size) const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    *size = static_cast<size_t>(st.st_size);
    return true;
  }

  // Exactly n bytes at offset, or false.
  bool read(size_t offset, void* to, size_t n) const {
    char* p = static_cast<char*>(to);
    while (n > 0) {
      const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got <= 0) return false;
      p += got;
      offset += static_cast<size_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }

private:
  int fd_;
};

// offset + length lies within a file of the given size.
bool within(size_t offset, size_t length, size_t size) { return offset <= size && length <= size - offset; }

}  // namespace

bool readNeededLibraries(const std::string& path, std::vector<std::string>* needed) {
  needed->clear();
  ReadOnlyFile file(path);
  size_t size = 0;
  if (!file.regularSize(&size)) return false;

  ElfW(Ehdr) header;
  if (!within(0, sizeof header, size) || !file.read(0, &header, sizeof header)) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
#if __ELF_NATIVE_CLASS == 64
  if (header.e_ident[EI_CLASS] != ELFCLASS64) return false;
#else
  if (header.e_ident[EI_CLASS] != ELFCLASS32) return false;
#endif
#if __BYTE_ORDER == __LITTLE_ENDIAN
  if (header.e_ident[EI_DATA] != ELFDATA2LSB) return false;
#else
  if (header.e_ident[EI_DATA] != ELFDATA2MSB) return false;
#endif
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > maxProgramHeaders) return false;

  // The program headers: the dynamic segment, and the loadable segments that map the
  // addresses the dynamic section uses back to file offsets.
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  const size_t tableSize = segments.size() * sizeof(ElfW(Phdr));
  if (!within(header.e_phoff, tableSize, size) || !file.read(header.e_phoff, segments.data(), tableSize))
    return false;
  const ElfW(Phdr)* dynamic = nullptr;
  for (const ElfW(Phdr)& s : segments)
    if (s.p_type == PT_DYNAMIC) dynamic = &s;
  if (!dynamic || !within(dynamic->p_offset, dynamic->p_filesz, size)) return false;

  const size_t count = std::min<size_t>(dynamic->p_filesz / sizeof(ElfW(Dyn)), maxDynamicEntries);
  std::vector<ElfW(Dyn)> entries(count);
  if (!file.read(dynamic->p_offset, entries.data(), count * sizeof(ElfW(Dyn)))) return false;
  ElfW(Addr) stringTable = 0;
  size_t stringTableSize = 0;
  bool hasStringTable = false;
  std::vector<size_t> nameOffsets;
  for (const ElfW(Dyn)& d : entries) {
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_STRTAB) {
      stringTable = d.d_un.d_ptr;
      hasStringTable = true;
    } else if (d.d_tag == DT_STRSZ) {
      stringTableSize = d.d_un.d_val;
    } else if (d.d_tag == DT_NEEDED) {
      nameOffsets.push_back(d.d_un.d_val);
    }
  }
  if (nameOffsets.empty()) return true;
  if (!hasStringTable) return false;

  // The string table's address to its file offset through the segment that maps it.
  bool mapped = false;
  size_t tableOffset = 0;
  for (const ElfW(Phdr)& s : segments) {
    if (s.p_type != PT_LOAD || stringTable < s.p_vaddr || stringTable - s.p_vaddr >= s.p_filesz) continue;
    tableOffset = s.p_offset + (stringTable - s.p_vaddr);
    mapped = true;
    break;
  }
  if (!mapped || !within(tableOffset, stringTableSize, size)) return false;

  std::vector<std::string> names;
  for (size_t at : nameOffsets) {
    if (at >= stringTableSize) return false;
    const size_t length = std::min(stringTableSize - at, maxNameLength);
    std::string name(length, '\0');
    if (!file.read(tableOffset + at, &name[0], length)) return false;
    const size_t end = name.find('\0');
    if (end == std::string::npos) return false;  // not terminated within the table
    name.resize(end);
    names.push_back(std::move(name));
  }
  *needed = std::move(names);
  return true;
}

}  // namespace KUTA
