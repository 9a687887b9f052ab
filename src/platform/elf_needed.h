// The names of the libraries a shared-library file says it needs (its DT_NEEDED entries).
#ifndef PLATFORM_ELF_NEEDED_H
#define PLATFORM_ELF_NEEDED_H

#include <string>
#include <vector>

namespace KUTA {

// Reads the needed entries of the ELF shared object at path, in the order of its dynamic
// section, into *needed. Only objects of the running program's class and byte order are read.
// False when the file cannot be read or is no such object, when it has no dynamic section, or
// when an offset or size in it points outside the file; *needed is then empty. Every read is
// bounded by the file's size, so a damaged file costs no more than its own length.
bool readNeededLibraries(const std::string& path, std::vector<std::string>* needed);

}  // namespace KUTA

#endif
