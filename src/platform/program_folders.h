// The folders in which a program of this project finds the project's plug-ins without being
// told: its own folder and the folder the plug-ins are built or installed into.
#ifndef PLATFORM_PROGRAM_FOLDERS_H
#define PLATFORM_PROGRAM_FOLDERS_H

#include <string>

namespace KUTA {

// The folder of the running program's file (the target of /proc/self/exe) without a trailing
// '/'; empty when the system cannot tell.
std::string programFolder();

// The folder of the project's plug-ins as seen from a program in folder: the build tree's
// plug-in folder for a program inside the build tree it was built in, else the plug-in
// folder of the install layout relative to the program's folder (<prefix>/bin ->
// <prefix>/<libdir>/pexa). Empty for an empty folder.
std::string projectPluginFolder(const std::string& folder);

// The program's own folder and the project's plug-in folder, each followed by ';', for the
// end of a plug-in path (after the stored and the user's folders, so that those win). A
// folder whose name holds a ';' cannot stand in such a list and is left out; so is one that
// is unknown.
std::string programPluginPath();

}  // namespace KUTA

#endif
