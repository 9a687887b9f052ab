// The process-wide unit files of the continuation program and the opener they share.
#ifndef CONTINUATION_UNIT_FILES_H
#define CONTINUATION_UNIT_FILES_H

#include <cstdio>

// "fort.2" (constant sets, read): opened by the constants reader on its first call and never
// closed or rewound; fort2_line is the line of its next character, counted from 1.
extern FILE* fort2_file;
extern long fort2_line;

// "fort.3" (restart solutions, read), "fort.7" (bifurcation diagram) and "fort.9"
// (diagnostics): opened by the main program before anything else and closed at its normal
// end. "fort.8" (labelled solutions) is opened by the solution writers at the first labelled
// point of the process and stays open until the process ends. All are null until opened.
extern FILE* fort3_file;
extern FILE* fort7_file;
extern FILE* fort8_file;
extern FILE* fort9_file;

// Opens the named file with the fopen mode; when it cannot be opened, writes
// "Error:  Could not open <name>\n" on standard error and ends the process with exit code 1.
FILE* open_unit_file(const char* name, const char* mode);

// Opens an input unit file ("fort.2", "fort.3") for reading like open_unit_file; a file
// that opens but is no regular file (a directory, a device) ends the process through
// unreadable_unit_file.
FILE* open_input_unit_file(const char* name);

// Writes "Error:  <name> cannot be read\n" on standard error (after flushing standard
// output) and ends the process with exit code 1: an input file that is no regular file or
// whose reading fails.
[[noreturn]] void unreadable_unit_file(const char* name);

// Closes a unit file and nulls the handle; a written file that fails to close gets a
// message on standard error and ends the process with exit code 1.
void close_unit_file(FILE** file, const char* name);

// How input_error and unreadable_unit_file end: null (the default) ends the process with
// exit code 1. A harness that feeds many inputs to the readers in one process installs a
// function that throws; it must not return.
extern void (*input_error_handler)();

// Reports bad input: "Error:  <name> line <line>: <message>\n" on standard error (after
// flushing standard output), then ends the process with exit code 1.
[[noreturn]] void input_error(const char* name, long line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Opens an output unit file ("fort.7", "fort.9") without touching what it holds: the handle
// it returns is a temporary file until commit_output_files, and a process that ends before
// that leaves the named file as it was (one that did not exist is removed again). Fails like
// open_unit_file when the named file cannot be opened for writing.
FILE* open_deferred_output_file(FILE** handle, const char* name);

// From the first point of a run on: every file opened by open_deferred_output_file is
// emptied, receives what its temporary file holds, and its handle becomes the file itself.
// Later calls do nothing. A failure to write ends the process like close_unit_file.
void commit_output_files();

#endif
