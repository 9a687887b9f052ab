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
#include <utility>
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

  // Exactly n bytes at offset, or false. A small read is served from a block of the file kept
  // from an earlier read where that block holds it, or reads the block around it: walks over
  // tables of small entries read the file a block at a time.
  bool read(size_t offset, void* to, size_t n) const {
    if (n == 0) return true;
    if (n <= maxCachedRead) {
      auto held = [&] {
        return offset >= blockStart_ && offset - blockStart_ <= block_.size() &&
               n <= block_.size() - (offset - blockStart_);
      };
      if (!held()) {
        block_.resize(blockSize);
        const size_t start = offset - offset % 4096;
        const ssize_t got = preadCounted(block_.data(), blockSize, start);
        block_.resize(got > 0 ? static_cast<size_t>(got) : 0);
        blockStart_ = start;
      }
      if (held()) {
        std::memcpy(to, block_.data() + (offset - blockStart_), n);
        return true;
      }
    }
    char* p = static_cast<char*>(to);
    while (n > 0) {
      const ssize_t got = preadCounted(p, n, offset);
      if (got <= 0) return false;
      p += got;
      offset += static_cast<size_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  // The reads of the file made so far.
  size_t reads() const { return reads_; }

private:
  static constexpr size_t maxCachedRead = 256;
  static constexpr size_t blockSize = 65536;

  ssize_t preadCounted(void* to, size_t n, size_t offset) const {
    ++reads_;
    return ::pread(fd_, to, n, static_cast<off_t>(offset));
  }

  int fd_;
  mutable size_t reads_ = 0;
  mutable std::vector<char> block_;
  mutable size_t blockStart_ = 0;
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

// The loadable segments of an object, for mapping the addresses of its dynamic section back to
// the file, each lookup in a few steps however many program headers the file has. A segment
// holds a range of addresses when the part of it that the file gives (p_filesz bytes from
// p_vaddr) holds the whole range.
class LoadMap {
public:
  LoadMap(const std::vector<ElfW(Phdr)>& segments, size_t fileSize) {
    for (const ElfW(Phdr)& s : segments)
      if (s.p_type == PT_LOAD) loads_.push_back(&s);
    // The ends of the segments cut the addresses into pieces; each piece takes the first
    // segment (in the order of the headers) that covers it, each piece painted once.
    for (const ElfW(Phdr)* s : loads_) {
      if (s->p_filesz == 0) continue;
      points_.push_back(s->p_vaddr);
      points_.push_back(end(*s));
    }
    std::sort(points_.begin(), points_.end());
    points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
    const size_t pieces = points_.empty() ? 0 : points_.size() - 1;
    firstCover_.assign(pieces, none);
    std::vector<size_t> unpainted(pieces + 1);  // the first unpainted piece from here on, as far as known
    for (size_t k = 0; k <= pieces; ++k) unpainted[k] = k;
    auto nextUnpainted = [&](size_t k) {
      size_t root = k;
      while (unpainted[root] != root) root = unpainted[root];
      while (unpainted[k] != root) k = std::exchange(unpainted[k], root);
      return root;
    };
    for (size_t i = 0; i < loads_.size(); ++i) {
      if (loads_[i]->p_filesz == 0) continue;
      const size_t last = piece(end(*loads_[i]));
      for (size_t k = nextUnpainted(piece(loads_[i]->p_vaddr)); k < last; k = nextUnpainted(k)) {
        firstCover_[k] = i;
        unpainted[k] = k + 1;
      }
    }
    // The segments that lie in the file, by address, with the furthest end among those that
    // start at or before each.
    for (const ElfW(Phdr)* s : loads_)
      if (within(s->p_offset, s->p_filesz, fileSize)) inFile_.push_back(s);
    std::sort(inFile_.begin(), inFile_.end(),
              [](const ElfW(Phdr)* a, const ElfW(Phdr)* b) { return a->p_vaddr < b->p_vaddr; });
    Wide furthest = 0;
    for (const ElfW(Phdr)* s : inFile_) {
      furthest = std::max(furthest, end(*s));
      furthestEnd_.push_back(furthest);
    }
  }

  // The first loadable segment in the order of the headers that holds [address, address +
  // length), or null; length is at least 1.
  const ElfW(Phdr)* holding(ElfW(Addr) address, size_t length, size_t* looked) const {
    const Wide last = Wide{address} + length;
    const size_t at = pieceOf(address);
    if (at == none || firstCover_[at] == none) return nullptr;
    // Every segment that holds the range covers its first address: none before the first
    // that covers it, and that one holds the range unless the range runs past its end.
    for (size_t i = firstCover_[at]; i < loads_.size(); ++i) {
      ++*looked;
      const ElfW(Phdr)& s = *loads_[i];
      if (address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz && last <= end(s)) return &s;
    }
    return nullptr;
  }

  // Whether a loadable segment that lies in the file holds [address, address + length); length
  // is at least 1.
  bool inFile(ElfW(Addr) address, ElfW(Xword) length, size_t* looked) const {
    ++*looked;
    const auto after = std::upper_bound(inFile_.begin(), inFile_.end(), address,
                                        [](ElfW(Addr) a, const ElfW(Phdr)* s) { return a < s->p_vaddr; });
    if (after == inFile_.begin()) return false;
    return furthestEnd_[static_cast<size_t>(after - inFile_.begin()) - 1] >= Wide{address} + length;
  }

private:
  // Addresses and ends of segments, which may pass the top of the address space.
  using Wide = unsigned __int128;
  static constexpr size_t none = static_cast<size_t>(-1);
  static Wide end(const ElfW(Phdr)& s) { return Wide{s.p_vaddr} + s.p_filesz; }
  // The piece that starts at a point.
  size_t piece(Wide point) const {
    return static_cast<size_t>(std::lower_bound(points_.begin(), points_.end(), point) - points_.begin());
  }
  // The piece that holds an address, or none.
  size_t pieceOf(ElfW(Addr) address) const {
    const size_t after =
        static_cast<size_t>(std::upper_bound(points_.begin(), points_.end(), Wide{address}) - points_.begin());
    return after == 0 || after >= points_.size() ? none : after - 1;
  }

  std::vector<const ElfW(Phdr)*> loads_;  // in the order of the headers
  std::vector<Wide> points_;
  std::vector<size_t> firstCover_;
  std::vector<const ElfW(Phdr)*> inFile_;
  std::vector<Wide> furthestEnd_;
};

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

bool readLoadExtent(const std::string& path, size_t pageSize, LoadExtent* extent) {
  *extent = LoadExtent();
  ReadOnlyFile file(path);
  size_t size = 0;
  std::vector<ElfW(Phdr)> segments;
  if (pageSize == 0 || (pageSize & (pageSize - 1)) != 0 || !file.regularSize(&size) ||
      !readProgramHeaders(file, size, &segments))
    return false;
  const ElfW(Addr) mask = ~static_cast<ElfW(Addr)>(pageSize - 1);
  bool any = false;
  ElfW(Addr) low = 0, high = 0;
  size_t writable = 0;
  for (const ElfW(Phdr)& s : segments) {
    if (s.p_type != PT_LOAD || s.p_memsz == 0) continue;
    ElfW(Addr) end = 0;
    if (__builtin_add_overflow(s.p_vaddr, s.p_memsz, &end) || __builtin_add_overflow(end, pageSize - 1, &end))
      return false;
    const ElfW(Addr) first = s.p_vaddr & mask;
    end &= mask;
    low = any ? std::min(low, first) : first;
    high = any ? std::max(high, end) : end;
    any = true;
    if ((s.p_flags & PF_W) != 0 && __builtin_add_overflow(writable, static_cast<size_t>(end - first), &writable))
      return false;
  }
  if (!any) return false;
  extent->span = static_cast<size_t>(high - low);
  extent->writable = writable;
  return true;
}

bool dynamicSectionDamaged(const std::string& path, ElfCheckWork* work) {
  ElfCheckWork spent;
  // What the tables tell: no such object (nothing more is checked), damaged, or whole so far.
  enum class Tables { notAnObject, damaged, whole };
  const Tables tables = [&] {
    size_t size = 0;
    std::vector<ElfW(Phdr)> segments;
    ReadOnlyFile file(path);
    // The reads made so far, whichever way the check ends.
    struct Tally {
      const ReadOnlyFile& file;
      ElfCheckWork& spent;
      ~Tally() { spent.reads += file.reads(); }
    } tally{file, spent};
    if (!file.regularSize(&size) || !readProgramHeaders(file, size, &segments)) return Tables::notAnObject;
    const ElfW(Phdr)* dynamic = nullptr;
    for (const ElfW(Phdr)& s : segments)
      if (s.p_type == PT_DYNAMIC) dynamic = &s;
    if (!dynamic) return Tables::notAnObject;  // the loader refuses an object without one
    if (!within(dynamic->p_offset, dynamic->p_filesz, size)) return Tables::damaged;
    const size_t count = std::min<size_t>(dynamic->p_filesz / sizeof(ElfW(Dyn)), maxDynamicEntries);
    std::vector<ElfW(Dyn)> entries(count);
    if (!file.read(dynamic->p_offset, entries.data(), count * sizeof(ElfW(Dyn)))) return Tables::damaged;
    const LoadMap loads(segments, size);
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
      return loads.inFile(address, length, &spent.segmentsLooked);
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
      if (length > 0 && !inFile(address->second, length)) return Tables::damaged;
    }
    // The string and symbol tables the loader reads in every object it maps.
    const bool hasStringTable = values.count(DT_STRTAB) > 0, hasSymbolTable = values.count(DT_SYMTAB) > 0;
    if (!hasStringTable || !hasSymbolTable) return Tables::damaged;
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
      return Tables::damaged;
    if (machineRelocations != DT_REL && values.count(DT_RELA) &&
        (!value(DT_RELAENT, &v) || v != sizeof(ElfW(Rela))))
      return Tables::damaged;
    if (machineRelocations != DT_RELA && values.count(DT_REL) && (!value(DT_RELENT, &v) || v != sizeof(ElfW(Rel))))
      return Tables::damaged;
    if (values.count(DT_RELR) && (!value(DT_RELRENT, &v) || v != sizeof(ElfW(Relr)))) return Tables::damaged;
    // The first loadable segment that holds a range of addresses, and the bytes there; false
    // where no segment holds them all.
    auto holding = [&](ElfW(Addr) address, size_t length) {
      return loads.holding(address, length, &spent.segmentsLooked);
    };
    auto readAt = [&](ElfW(Addr) address, void* to, size_t length) {
      const ElfW(Phdr)* s = holding(address, length);
      return s && file.read(s->p_offset + (address - s->p_vaddr), to, length);
    };
    // The loader applies the first DT_RELACOUNT (DT_RELCOUNT) relocations of the table as
    // relative ones, asserting their type: a count past them ends the process. They are read
    // a block at a time.
    auto relativeFirst = [&](ElfW(Sxword) table, ElfW(Sxword) tableSize, ElfW(Sxword) countTag, size_t entrySize,
                             auto typeOf) {
      ElfW(Xword) address = 0, bytes = 0, count = 0;
      if (relativeType == 0 || !value(table, &address) || !value(countTag, &count)) return true;
      if (!value(tableSize, &bytes)) bytes = 0;
      count = std::min<ElfW(Xword)>(count, bytes / entrySize);
      if (count == 0) return true;
      const ElfW(Phdr)* s = holding(address, 1);
      if (!s) return false;
      const size_t blockEntries = 4096;
      std::vector<char> block(std::min<ElfW(Xword)>(count, blockEntries) * entrySize);
      for (ElfW(Xword) done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<ElfW(Xword)>(count - done, blockEntries));
        if (!file.read(s->p_offset + (address - s->p_vaddr) + done * entrySize, block.data(), n * entrySize))
          return false;
        for (size_t k = 0; k < n; ++k)
          if (typeOf(block.data() + k * entrySize) != relativeType) return false;
        done += n;
      }
      return true;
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
    if (!relativeRela || !relativeRel) return Tables::damaged;
    // The headers of the hash tables, which give the sizes of the arrays that follow them: each
    // array in the file, and the bloom filter of the GNU table a power of two words, as the
    // loader asserts.
    ElfW(Xword) hash = 0;
    if (value(DT_GNU_HASH, &hash)) {
      uint32_t header[4];  // buckets, first symbol, bloom words, bloom shift
      if (!readAt(hash, header, sizeof header)) return Tables::damaged;
      const uint64_t words = header[2];
      if (words == 0 || (words & (words - 1)) != 0 ||
          !inFile(hash, sizeof header + words * sizeof(ElfW(Addr)) + uint64_t{header[0]} * sizeof(uint32_t)))
        return Tables::damaged;
    }
    if (value(DT_HASH, &hash)) {
      uint32_t header[2];  // buckets, chain entries
      if (!readAt(hash, header, sizeof header) ||
          !inFile(hash, (uint64_t{2} + header[0] + header[1]) * sizeof(uint32_t)))
        return Tables::damaged;
    }
    // The strings the loader reads by their offsets in the string table beside the needed names
    // and the soname (read below): the library paths and the filters, the files and names of
    // the version needs and definitions, each ending in the table. A name ends in the table when
    // a NUL stands at or after its offset, so each name costs one look once the last NUL is
    // known; the table is searched for it from its end a block at a time.
    ElfW(Xword) strings = 0, stringsSize = 0;
    if (!value(DT_STRSZ, &stringsSize)) stringsSize = 0;
    value(DT_STRTAB, &strings);
    size_t lastNul = 0;
    bool hasNul = false;
    if (stringsSize > 0) {
      const ElfW(Phdr)* s = holding(strings, stringsSize);
      std::vector<char> block(std::min<size_t>(stringsSize, 65536));
      for (size_t end = s ? stringsSize : 0; end > 0 && !hasNul;) {
        const size_t start = end - std::min(end, block.size());
        if (!file.read(s->p_offset + (strings - s->p_vaddr) + start, block.data(), end - start)) break;
        for (size_t k = end - start; k-- > 0;) {
          if (block[k] != '\0') continue;
          lastNul = start + k;
          hasNul = true;
          break;
        }
        end = start;
      }
    }
    auto nameInTable = [&](ElfW(Xword) offset) { return hasNul && offset <= lastNul; };
    for (const ElfW(Dyn)& d : entries) {
      if (d.d_tag == DT_NULL) break;
      if ((d.d_tag == DT_RPATH || d.d_tag == DT_RUNPATH || d.d_tag == DT_AUXILIARY || d.d_tag == DT_FILTER) &&
          !nameInTable(d.d_un.d_val))
        return Tables::damaged;
    }
    // The version needs and definitions: chains of entries, each linked by its offset from the
    // one before and holding a chain of names linked the same way. The loader follows the chain
    // of entries, and the names of each need, to their ends; each entry it reads must lie in the
    // file and each name end in the string table. A chain of needs or definitions holds
    // maxVersionEntries entries at most, and so does the chain of names of a need; a
    // definition must hold as many names as it counts (vd_cnt) unless its chain ends before.
    // Each walk stops at that bound. Many entries may lead into one chain of names: what a walk
    // found ahead of each name entry it read is kept, and a later walk that reaches the entry
    // takes it from there, so each name entry is read once. The walks over the names of one
    // table take maxVersionSteps steps at most in all (a name entry read, or a kept finding
    // that leads on to where its walk stopped), and the memory they keep is as bounded.
    constexpr size_t maxVersionEntries = 65536;
    constexpr size_t maxVersionSteps = 2 * maxVersionEntries;
    // What lies ahead of a name entry: the entries from it (itself included) that are whole, up
    // to the end of the chain, to a damaged entry, or to where the walk stopped at its bound
    // (the chain goes on at next there, unread).
    enum class After : unsigned char { ends, damaged, unread };
    struct Ahead {
      size_t whole;
      After after;
      ElfW(Addr) next;
    };
    struct NameChains {
      std::unordered_map<ElfW(Addr), Ahead> known;
      size_t steps = 0;
    };
    // Walks the chain of names from an address until it has counted wanted entries, entries of
    // the type the sample points to whose name and next read, and tells what lies ahead of its
    // first entry; false once the table's steps are spent.
    auto walkNames = [&](NameChains& chains, ElfW(Addr) from, size_t wanted, auto sample, auto name, auto next,
                         Ahead* ahead) {
      struct Passed {
        ElfW(Addr) at;
        size_t before;  // the entries counted before it
      };
      std::vector<Passed> passed;
      size_t counted = 0;
      for (ElfW(Addr) at = from;;) {
        if (counted >= wanted) {
          *ahead = Ahead{counted, After::unread, at};
          break;
        }
        const auto found = chains.known.find(at);
        if (found != chains.known.end()) {
          const Ahead known = found->second;
          if (known.after != After::unread || counted + known.whole >= wanted) {
            *ahead = Ahead{counted + known.whole, known.after, known.next};
            break;
          }
          // Known only up to where an earlier walk stopped: this one goes on from there.
          if (++chains.steps > maxVersionSteps) return false;
          passed.push_back(Passed{at, counted});
          counted += known.whole;
          at = known.next;
          continue;
        }
        if (++chains.steps > maxVersionSteps) return false;
        std::remove_pointer_t<decltype(sample)> aux;
        if (!readAt(at, &aux, sizeof aux) || !nameInTable(name(aux))) {
          *ahead = Ahead{counted, After::damaged, 0};
          break;
        }
        passed.push_back(Passed{at, counted});
        ++counted;
        const ElfW(Addr) link = next(aux);
        if (link == 0) {
          *ahead = Ahead{counted, After::ends, 0};
          break;
        }
        // A link that wraps around the address space would lead back into the chain.
        if (at + link < at) {
          *ahead = Ahead{counted, After::damaged, 0};
          break;
        }
        at += link;
      }
      for (const Passed& p : passed) chains.known[p.at] = Ahead{ahead->whole - p.before, ahead->after, ahead->next};
      return true;
    };
    ElfW(Addr) at = 0;
    if (value(DT_VERNEED, &at)) {
      NameChains chains;
      for (size_t n = 0;; ++n) {
        ElfW(Verneed) need;
        if (n >= maxVersionEntries || !readAt(at, &need, sizeof need) || !nameInTable(need.vn_file))
          return Tables::damaged;
        // The loader follows the names to the end of their chain.
        Ahead names;
        if (!walkNames(
                chains, at + need.vn_aux, maxVersionEntries + 1, static_cast<ElfW(Vernaux)*>(nullptr),
                [](const ElfW(Vernaux)& a) { return a.vna_name; }, [](const ElfW(Vernaux)& a) { return a.vna_next; },
                &names))
          return Tables::damaged;
        if (names.after != After::ends || names.whole > maxVersionEntries) return Tables::damaged;
        if (need.vn_next == 0) break;
        at += need.vn_next;
      }
    }
    if (value(DT_VERDEF, &at)) {
      NameChains chains;
      for (size_t n = 0;; ++n) {
        ElfW(Verdef) def;
        if (n >= maxVersionEntries || !readAt(at, &def, sizeof def)) return Tables::damaged;
        // Its names are walked as far as it counts them.
        Ahead names;
        if (!walkNames(
                chains, at + def.vd_aux, def.vd_cnt, static_cast<ElfW(Verdaux)*>(nullptr),
                [](const ElfW(Verdaux)& a) { return a.vda_name; }, [](const ElfW(Verdaux)& a) { return a.vda_next; },
                &names))
          return Tables::damaged;
        if (names.after == After::damaged && names.whole < def.vd_cnt) return Tables::damaged;
        if (def.vd_next == 0) break;
        at += def.vd_next;
      }
    }
    return Tables::whole;
  }();
  if (work) *work = spent;
  if (tables != Tables::whole) return tables == Tables::damaged;
  // The names it holds, each within the file.
  DynamicNames names;
  return !readDynamicNames(path, &names);
}

}  // namespace KUTA
