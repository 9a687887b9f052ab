// Resolution of file names against ';'-separated directory lists.
#ifndef PLATFORM_FILE_SEARCH_H
#define PLATFORM_FILE_SEARCH_H

#include <string>
#include <vector>

namespace KUTA {

// Default extension of plug-in libraries (the files carry no "lib" prefix).
extern const char* const pluginExtension;

// The entries of a ';'-separated list in order, empty entries left out. A null list has none.
std::vector<std::string> splitPathList(const char* pathList);

// Every '\' of a name read from a file taken as the directory separator '/'.
std::string toForwardSlashes(std::string name);

// A leading "~" (the HOME directory) or "~user" (that user's home directory; an unknown user
// is left as written) and every "$VAR" or "${VAR}" (the environment value, empty when unset)
// expanded. A '$' not followed by a name stays as it is.
std::string expandPath(const std::string& name);

// Resolves a file name on a ';'-separated directory list. The name (with '\' taken as '/',
// "~" and "$VAR" expanded) is split into its directory part, its title and its extension (the
// text after the last '.' of the last component, unless that '.' begins the component); an
// empty extension becomes defaultExtension, and a prefix that the title lacks is put in front
// of it. A name that starts with '/' is taken where it points; any other is looked up below
// each list entry in order (entries expanded the same way, relative ones taken from the
// current directory), the first existing file or directory winning. The current directory is
// tried only when the list names it; an empty or null list finds only absolute names.
// Found: name := the absolute, simplified path, true. Not found: name unchanged, false.
bool findFile(std::string& name, const char* pathList, const char* prefix, const char* defaultExtension);

// The name findFile looks for, before any list entry is put in front of it: expanded, with the
// prefix and the default extension added as findFile adds them (an absolute name is the file
// tried itself). Empty for a name that expands to nothing.
std::string searchedName(const std::string& name, const char* prefix, const char* defaultExtension);

// findFile with no prefix and the plug-in extension.
bool findPluginFile(std::string& name, const char* pathList);

}  // namespace KUTA

#endif
