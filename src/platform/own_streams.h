// The program's own output streams behind a file name: the names the system gives open
// descriptors, and other names of the files its standard output and error go to.
#ifndef PLATFORM_OWN_STREAMS_H
#define PLATFORM_OWN_STREAMS_H

#include <sys/stat.h>

#include <string>

namespace KUTA {

// The descriptor open for writing that path names as the system's name of one of this
// process's descriptors (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N, /proc/PID/fd/N with this process's PID), or -1. The path is taken as
// written: links leading to such a name are the caller's to follow.
int ownStreamNamed(const std::string& path);

// The descriptor that path names as above, whether or not it is open (for writing or at all),
// or -1.
int streamNamed(const std::string& path);

// The descriptor, 1 or 2 and open for writing, of the program's standard output or error that
// is the file st describes (as stat gives it through links), or -1.
int ownStreamOfFile(const struct stat& st);

// Gives each of the descriptors 0, 1 and 2 that the process was started without (a program
// run with >&-) to /dev/null, opened for reading only: writing to such a stream fails as it
// did, and no file the program opens later takes the descriptor, where what the program
// writes to that stream would land in the file. Called before any file is opened.
void reserveStandardDescriptors();

}  // namespace KUTA

#endif
