// Copies of a file's text kept outside its folder, so that a file emptied and written in place
// can take its earlier text again when the writing fails.
#ifndef PLATFORM_FILE_COPY_H
#define PLATFORM_FILE_COPY_H

namespace KUTA {

// Writes the text of the file open as from, read from its start whatever its position, to fd
// at fd's position; false with errno set when a read or a write fails. Allocates nothing.
bool copyFileText(int from, int fd);

// Keeps a copy of the text of the file at path: a file without a name in the system's
// temporary folder, or, where that folder takes no file, in memory. The copy's descriptor
// (close-on-exec), or -1 with errno set and *unreadable telling why: true when its permissions
// keep the file from being opened for reading (EACCES, EPERM: a file its user may write but not
// read), false for any other failure: the file could not be opened for another reason (no
// descriptor left, no memory, the file gone) or the copy could not be made or written (a
// file-size limit below the file's size, a full disk), which would keep the text from being
// written back as well.
int keepFileCopy(const char* path, bool* unreadable);

}  // namespace KUTA

#endif
