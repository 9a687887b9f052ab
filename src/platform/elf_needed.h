// The names of the libraries a shared-library file says it needs (its DT_NEEDED entries), its
// own SONAME, and whether the file is whole enough to be mapped.
#ifndef PLATFORM_ELF_NEEDED_H
#define PLATFORM_ELF_NEEDED_H

#include <cstddef>
#include <string>
#include <vector>

namespace KUTA {

// What the dynamic section of a shared object names.
struct DynamicNames {
  // The needed entries in the order of the dynamic section, each distinct name once (at its
  // first place).
  std::vector<std::string> needed;
  // The object's own name (DT_SONAME); empty without one.
  bool hasSoname = false;
  std::string soname;
};

// Reads the dynamic names of the ELF shared object at path into *names. Only objects of the
// running program's class and byte order are read. False when the file cannot be read or is no
// such object, when it has no dynamic section, or when an offset or size in it points outside
// the file; *names is then empty. Every read is bounded by the file's size, and so are the
// names kept (each distinct name once), so a damaged file costs no more than its own length.
bool readDynamicNames(const std::string& path, DynamicNames* names);

// The needed entries of readDynamicNames alone.
bool readNeededLibraries(const std::string& path, std::vector<std::string>* needed);

// True when path is a regular file holding an ELF object of the running program's class and
// byte order one of whose loadable segments reaches past the end of the file, as a copy cut
// short leaves it. The dynamic loader maps such a segment beyond the file's end, and the first
// touch of a page past it ends the process (SIGBUS). False for whole objects and for anything
// that is no such object (the loader reports what is wrong with those).
bool loadableSegmentsPastEnd(const std::string& path);

// The address space the dynamic loader maps for an object: the span from the start of its first
// loadable segment to the end of its last (the loader reserves it whole, then maps each segment
// into it), and the bytes of its writable segments (private copies of the file's pages and zero
// pages, which count towards a data limit), each rounded out to whole pages of pageSize bytes.
struct LoadExtent {
  size_t span = 0;
  size_t writable = 0;
};

// Reads the load extent of the ELF object at path (of the running program's class and byte
// order) into *extent. False when the file cannot be read, is no such object or has no loadable
// segment, or when the extent does not fit a size_t.
bool readLoadExtent(const std::string& path, size_t pageSize, LoadExtent* extent);

// What one check of dynamicSectionDamaged cost: the reads of the file, and the loadable
// segments looked at to map the addresses of its tables to the file.
struct ElfCheckWork {
  size_t reads = 0;
  size_t segmentsLooked = 0;
};

// True when path is a regular file holding an ELF object of the running program's class and
// byte order that has a dynamic section the dynamic loader cannot use safely: one that reaches
// past the end of the file, one without a string table or a symbol table (a section of zeros,
// as a copy into a preallocated file that stopped early leaves it), one an address of which
// (the string, symbol, hash, relocation and version tables, the init and fini functions and
// arrays, the global offset table) lies outside the part of the loadable segments that the
// file holds, or with its size reaches past that part, or one whose names readDynamicNames
// cannot read. A table whose size is 0 is not looked at. The loader follows these addresses
// without a check and ends the process (SIGSEGV). False for whole objects, for objects without a dynamic section and
// for anything that is no such object (the loader reports what is wrong with those).
// The chains of version needs and definitions are walked only as far as their bounds (and a
// definition's names only as far as it counts them), each entry read once and the walks of
// a table bounded in all: the work and memory of a check stay small whatever the file holds.
// With work, what the check of the tables cost is put there.
bool dynamicSectionDamaged(const std::string& path, ElfCheckWork* work = nullptr);

}  // namespace KUTA

#endif
