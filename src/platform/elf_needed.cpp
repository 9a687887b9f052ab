// The names in the dynamic section of a shared-library file, and whether the file is whole.
#include "platform/elf_needed.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace KUTA {

namespace {

// Entries beyond these counts are not read: no shared object comes near them.
constexpr size_t maxProgramHeaders = 4096;
constexpr size_t maxDynamicEntries = 65536;
constexpr size_t maxNameLength = 4096;

// The relocations that the loader of this machine applies (the one DT_PLTREL may name) and the
// type of a relative relocation; 0 where they are not known here.
#if defined(__x86_64__)
constexpr ElfW(Xword) machineRelocations = DT_RELA;
constexpr ElfW(Xword) relativeType = R_X86_64_RELATIVE;
#elif defined(__aarch64__)
constexpr ElfW(Xword) machineRelocations = DT_RELA;
constexpr ElfW(Xword) relativeType = R_AARCH64_RELATIVE;
#elif defined(__i386__)
constexpr ElfW(Xword) machineRelocations = DT_REL;
constexpr ElfW(Xword) relativeType = R_386_RELATIVE;
#else
constexpr ElfW(Xword) machineRelocations = 0;
constexpr ElfW(Xword) relativeType = 0;
#endif

ElfW(Xword) relocationType(ElfW(Xword) info) {
#if __ELF_NATIVE_CLASS == 64
  return ELF64_R_TYPE(info);
#else
  return ELF32_R_TYPE(info);
#endif
}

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

// The program headers of an ELF object of the running program's class and byte order, or false.
bool readProgramHeaders(const ReadOnlyFile& file, size_t size, std::vector<ElfW(Phdr)>* segments) {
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
  segments->resize(header.e_phnum);
  const size_t tableSize = segments->size() * sizeof(ElfW(Phdr));
  return within(header.e_phoff, tableSize, size) && file.read(header.e_phoff, segments->data(), tableSize);
}

}  // namespace

bool readDynamicNames(const std::string& path, DynamicNames* names) {
  *names = DynamicNames();
  ReadOnlyFile file(path);
  size_t size = 0;
  // The program headers: the dynamic segment, and the loadable segments that map the
  // addresses the dynamic section uses back to file offsets.
  std::vector<ElfW(Phdr)> segments;
  if (!file.regularSize(&size) || !readProgramHeaders(file, size, &segments)) return false;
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
  bool hasSoname = false;
  size_t sonameOffset = 0;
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
    } else if (d.d_tag == DT_SONAME) {
      sonameOffset = d.d_un.d_val;
      hasSoname = true;
    }
  }
  if (nameOffsets.empty() && !hasSoname) return true;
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

  // The part of the table from the first name to the end of the last, read once: however many
  // entries name the same text, it is read no more than once.
  size_t first = stringTableSize;
  size_t last = 0;
  for (size_t at : nameOffsets) {
    first = std::min(first, at);
    last = std::max(last, at);
  }
  if (hasSoname) {
    first = std::min(first, sonameOffset);
    last = std::max(last, sonameOffset);
  }
  if (last >= stringTableSize) return false;
  std::string strings(std::min(stringTableSize, last + maxNameLength) - first, '\0');
  if (!file.read(tableOffset + first, &strings[0], strings.size())) return false;
  // The name at an offset into the table; false when it is not terminated within the table or
  // within maxNameLength bytes.
  auto nameAt = [&](size_t at, std::string* name) {
    const char* begin = strings.data() + (at - first);
    const size_t length = std::min(strings.size() - (at - first), maxNameLength);
    const void* end = std::memchr(begin, '\0', length);
    if (!end) return false;
    name->assign(begin, static_cast<const char*>(end));
    return true;
  };

  DynamicNames read;
  if (hasSoname && !nameAt(sonameOffset, &read.soname)) return false;
  read.hasSoname = hasSoname;
  // Each distinct name once; the names kept take no more room than the file itself.
  std::unordered_set<size_t> seenOffsets;
  std::unordered_set<std::string> seenNames;
  size_t kept = 0;
  for (size_t at : nameOffsets) {
    if (!seenOffsets.insert(at).second) continue;
    std::string name;
    if (!nameAt(at, &name)) return false;
    if (seenNames.count(name)) continue;
    kept += name.size() + 1;
    if (kept > size) return false;
    seenNames.insert(name);
    read.needed.push_back(std::move(name));
  }
  *names = std::move(read);
  return true;
}

bool readNeededLibraries(const std::string& path, std::vector<std::string>* needed) {
  DynamicNames names;
  const bool read = readDynamicNames(path, &names);
  *needed = std::move(names.needed);
  return read;
}

bool loadableSegmentsPastEnd(const std::string& path) {
  ReadOnlyFile file(path);
  size_t size = 0;
  std::vector<ElfW(Phdr)> segments;
  if (!file.regularSize(&size) || !readProgramHeaders(file, size, &segments)) return false;
  for (const ElfW(Phdr)& s : segments)
    if (s.p_type == PT_LOAD && !within(s.p_offset, s.p_filesz, size)) return true;
  return false;
}

bool dynamicSectionDamaged(const std::string& path) {
  size_t size = 0;
  std::vector<ElfW(Phdr)> segments;
  {
    ReadOnlyFile file(path);
    if (!file.regularSize(&size) || !readProgramHeaders(file, size, &segments)) return false;
    const ElfW(Phdr)* dynamic = nullptr;
    for (const ElfW(Phdr)& s : segments)
      if (s.p_type == PT_DYNAMIC) dynamic = &s;
    if (!dynamic) return false;  // the loader refuses an object without one
    if (!within(dynamic->p_offset, dynamic->p_filesz, size)) return true;
    const size_t count = std::min<size_t>(dynamic->p_filesz / sizeof(ElfW(Dyn)), maxDynamicEntries);
    std::vector<ElfW(Dyn)> entries(count);
    if (!file.read(dynamic->p_offset, entries.data(), count * sizeof(ElfW(Dyn)))) return true;
    // The loader follows the addresses of the dynamic section without a check: each table it
    // reads must lie, with its size where the section gives one, in the part of a loadable
    // segment that the file holds (a table of no bytes is read from nowhere). Where a tag stands
    // twice the loader takes the last entry, and so does this check.
    std::map<ElfW(Sxword), ElfW(Xword)> values;
    for (const ElfW(Dyn)& d : entries) {
      if (d.d_tag == DT_NULL) break;
      values[d.d_tag] = d.d_un.d_val;
    }
    auto inFile = [&](ElfW(Addr) address, ElfW(Xword) length) {
      for (const ElfW(Phdr)& s : segments)
        if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz &&
            length <= s.p_filesz - (address - s.p_vaddr) && within(s.p_offset, s.p_filesz, size))
          return true;
      return false;
    };
    struct Table {
      ElfW(Sxword) address;
      ElfW(Sxword) size;  // DT_NULL: the section gives no size, at least one byte is read
    };
    static const Table tables[] = {
        {DT_STRTAB, DT_NULL},            {DT_STRTAB, DT_STRSZ},
        {DT_SYMTAB, DT_NULL},
        {DT_HASH, DT_NULL},              {DT_GNU_HASH, DT_NULL},
        {DT_RELA, DT_RELASZ},            {DT_REL, DT_RELSZ},
        {DT_RELR, DT_RELRSZ},            {DT_JMPREL, DT_PLTRELSZ},
        {DT_INIT_ARRAY, DT_INIT_ARRAYSZ}, {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
        {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ},
        {DT_INIT, DT_NULL},              {DT_FINI, DT_NULL},
        {DT_PLTGOT, DT_NULL},            {DT_VERSYM, DT_NULL},
        {DT_VERNEED, DT_NULL},           {DT_VERDEF, DT_NULL},
        {DT_TLSDESC_PLT, DT_NULL},       {DT_TLSDESC_GOT, DT_NULL},
    };
    for (const Table& t : tables) {
      const auto address = values.find(t.address);
      if (address == values.end()) continue;
      ElfW(Xword) length = 1;
      if (t.size != DT_NULL) {
        const auto sized = values.find(t.size);
        length = sized == values.end() ? 0 : sized->second;
      }
      if (length > 0 && !inFile(address->second, length)) return true;
    }
    // The string and symbol tables the loader reads in every object it maps.
    const bool hasStringTable = values.count(DT_STRTAB) > 0, hasSymbolTable = values.count(DT_SYMTAB) > 0;
    if (!hasStringTable || !hasSymbolTable) return true;
    // What the loader asserts of the relocation tables, ending the process where it fails: the
    // kind that DT_PLTREL names, and the entry size of each table (which must be there).
    auto value = [&](ElfW(Sxword) tag, ElfW(Xword)* v) {
      const auto found = values.find(tag);
      if (found == values.end()) return false;
      *v = found->second;
      return true;
    };
    ElfW(Xword) v = 0;
    if (value(DT_PLTREL, &v) && (machineRelocations != 0 ? v != machineRelocations : v != DT_RELA && v != DT_REL))
      return true;
    if (machineRelocations != DT_REL && values.count(DT_RELA) &&
        (!value(DT_RELAENT, &v) || v != sizeof(ElfW(Rela))))
      return true;
    if (machineRelocations != DT_RELA && values.count(DT_REL) && (!value(DT_RELENT, &v) || v != sizeof(ElfW(Rel))))
      return true;
    if (values.count(DT_RELR) && (!value(DT_RELRENT, &v) || v != sizeof(ElfW(Relr)))) return true;
    // The loader applies the first DT_RELACOUNT (DT_RELCOUNT) relocations of the table as
    // relative ones, asserting their type: a count past them ends the process.
    auto relativeFirst = [&](ElfW(Sxword) table, ElfW(Sxword) tableSize, ElfW(Sxword) countTag, size_t entrySize,
                             auto typeOf) {
      ElfW(Xword) address = 0, bytes = 0, count = 0;
      if (relativeType == 0 || !value(table, &address) || !value(countTag, &count)) return true;
      if (!value(tableSize, &bytes)) bytes = 0;
      count = std::min<ElfW(Xword)>(count, bytes / entrySize);
      if (count == 0) return true;
      for (const ElfW(Phdr)& s : segments) {
        if (s.p_type != PT_LOAD || address < s.p_vaddr || address - s.p_vaddr >= s.p_filesz) continue;
        std::vector<char> entries(count * entrySize);
        if (!file.read(s.p_offset + (address - s.p_vaddr), entries.data(), entries.size())) return false;
        for (ElfW(Xword) k = 0; k < count; ++k)
          if (typeOf(entries.data() + k * entrySize) != relativeType) return false;
        return true;
      }
      return false;
    };
    const bool relativeRela =
        machineRelocations == DT_REL ||
        relativeFirst(DT_RELA, DT_RELASZ, DT_RELACOUNT, sizeof(ElfW(Rela)), [](const char* at) {
          ElfW(Rela) r;
          std::memcpy(&r, at, sizeof r);
          return relocationType(r.r_info);
        });
    const bool relativeRel =
        machineRelocations == DT_RELA ||
        relativeFirst(DT_REL, DT_RELSZ, DT_RELCOUNT, sizeof(ElfW(Rel)), [](const char* at) {
          ElfW(Rel) r;
          std::memcpy(&r, at, sizeof r);
          return relocationType(r.r_info);
        });
    if (!relativeRela || !relativeRel) return true;
    // The bytes at an address of a loadable segment that the file holds; false where it does not
    // hold them all.
    auto readAt = [&](ElfW(Addr) address, void* to, size_t length) {
      for (const ElfW(Phdr)& s : segments)
        if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz &&
            length <= s.p_filesz - (address - s.p_vaddr))
          return file.read(s.p_offset + (address - s.p_vaddr), to, length);
      return false;
    };
    // The headers of the hash tables, which give the sizes of the arrays that follow them: each
    // array in the file, and the bloom filter of the GNU table a power of two words, as the
    // loader asserts.
    ElfW(Xword) hash = 0;
    if (value(DT_GNU_HASH, &hash)) {
      uint32_t header[4];  // buckets, first symbol, bloom words, bloom shift
      if (!readAt(hash, header, sizeof header)) return true;
      const uint64_t words = header[2];
      if (words == 0 || (words & (words - 1)) != 0 ||
          !inFile(hash, sizeof header + words * sizeof(ElfW(Addr)) + uint64_t{header[0]} * sizeof(uint32_t)))
        return true;
    }
    if (value(DT_HASH, &hash)) {
      uint32_t header[2];  // buckets, chain entries
      if (!readAt(hash, header, sizeof header) ||
          !inFile(hash, (uint64_t{2} + header[0] + header[1]) * sizeof(uint32_t)))
        return true;
    }
    // The strings the loader reads by their offsets in the string table beside the needed names
    // and the soname (read below): the library paths and the filters, the files and names of
    // the version needs and definitions, each ending in the table. The table is read once (it
    // lies in the file, checked above): a name ends in it when a NUL stands at or after its
    // offset, so each name costs one look, however long the table.
    ElfW(Xword) strings = 0, stringsSize = 0;
    if (!value(DT_STRSZ, &stringsSize)) stringsSize = 0;
    value(DT_STRTAB, &strings);
    size_t lastNul = 0;
    bool hasNul = false;
    if (stringsSize > 0) {
      std::vector<char> table(stringsSize);
      if (readAt(strings, table.data(), table.size())) {
        for (size_t k = table.size(); k-- > 0;) {
          if (table[k] != '\0') continue;
          lastNul = k;
          hasNul = true;
          break;
        }
      }
    }
    auto nameInTable = [&](ElfW(Xword) offset) { return hasNul && offset <= lastNul; };
    for (const ElfW(Dyn)& d : entries) {
      if (d.d_tag == DT_NULL) break;
      if ((d.d_tag == DT_RPATH || d.d_tag == DT_RUNPATH || d.d_tag == DT_AUXILIARY || d.d_tag == DT_FILTER) &&
          !nameInTable(d.d_un.d_val))
        return true;
    }
    // The version needs and definitions: chains of entries, each linked by its offset from the
    // one before and holding a chain of names linked the same way, which the loader follows to
    // their ends. Each entry must lie in the file and each name end in the string table. Many
    // entries may lead into one chain of names: each name entry is read once, and what the walk
    // found ahead of it is kept for the next walk that reaches it, so the whole check reads each
    // entry of the file once.
    constexpr size_t maxVersionEntries = 65536;
    // Ahead of a name entry: the entries from it (itself included) that are whole, and whether
    // the chain ends after them (the one after them is damaged where it does not).
    struct Ahead {
      size_t whole;
      bool ends;
    };
    // Walks the chain of names from an address, entries of the type the sample points to whose
    // name and link name and next read, and tells what lies ahead of its first entry.
    auto walkNames = [&](std::unordered_map<ElfW(Addr), Ahead>& known, ElfW(Addr) from, auto sample, auto name,
                         auto next) {
      std::vector<ElfW(Addr)> fresh;
      Ahead ahead{0, false};
      for (ElfW(Addr) at = from;;) {
        const auto found = known.find(at);
        if (found != known.end()) {
          ahead = found->second;
          break;
        }
        std::remove_pointer_t<decltype(sample)> aux;
        if (!readAt(at, &aux, sizeof aux) || !nameInTable(name(aux))) break;
        fresh.push_back(at);
        const ElfW(Addr) link = next(aux);
        if (link == 0) {
          ahead.ends = true;
          break;
        }
        // A link that wraps around the address space would lead back into the chain.
        if (at + link < at) break;
        at += link;
      }
      for (size_t k = fresh.size(); k-- > 0;) {
        ++ahead.whole;
        known[fresh[k]] = ahead;
      }
      return ahead;
    };
    ElfW(Addr) at = 0;
    if (value(DT_VERNEED, &at)) {
      std::unordered_map<ElfW(Addr), Ahead> known;
      for (size_t n = 0;; ++n) {
        ElfW(Verneed) need;
        if (n >= maxVersionEntries || !readAt(at, &need, sizeof need) || !nameInTable(need.vn_file)) return true;
        // The loader follows the names to the end of their chain.
        const Ahead names = walkNames(
            known, at + need.vn_aux, static_cast<ElfW(Vernaux)*>(nullptr),
            [](const ElfW(Vernaux)& a) { return a.vna_name; }, [](const ElfW(Vernaux)& a) { return a.vna_next; });
        if (!names.ends || names.whole > maxVersionEntries) return true;
        if (need.vn_next == 0) break;
        at += need.vn_next;
      }
    }
    if (value(DT_VERDEF, &at)) {
      std::unordered_map<ElfW(Addr), Ahead> known;
      for (size_t n = 0;; ++n) {
        ElfW(Verdef) def;
        if (n >= maxVersionEntries || !readAt(at, &def, sizeof def)) return true;
        // The names of a definition are its count of entries at most.
        const Ahead names = walkNames(
            known, at + def.vd_aux, static_cast<ElfW(Verdaux)*>(nullptr),
            [](const ElfW(Verdaux)& a) { return a.vda_name; }, [](const ElfW(Verdaux)& a) { return a.vda_next; });
        if (!names.ends && names.whole < def.vd_cnt) return true;
        if (def.vd_next == 0) break;
        at += def.vd_next;
      }
    }
  }
  // The names it holds, each within the file.
  DynamicNames names;
  return !readDynamicNames(path, &names);
}

}  // namespace KUTA
