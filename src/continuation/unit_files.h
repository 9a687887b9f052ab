// The process-wide unit files of the continuation program and the opener they share.
#ifndef CONTINUATION_UNIT_FILES_H
#define CONTINUATION_UNIT_FILES_H

#include <cstdio>

// "fort.2" (constant sets, read): opened by the constants reader on its first call and never
// closed or rewound; fort2_line is the line of its next character, counted from 1.
extern FILE* fort2_file;
extern long fort2_line;

// "fort.3" (restart solutions, read), "fort.7" (bifurcation diagram), "fort.8" (labelled
// solutions) and "fort.9" (diagnostics): opened by the main program before anything else and
// closed at its normal end. The solution writers open "fort.8" themselves when it is not open
// (a harness that calls them alone). All are null until opened.
extern FILE* fort3_file;
extern FILE* fort7_file;
extern FILE* fort8_file;
extern FILE* fort9_file;

// Opens the named file with the fopen mode; when it cannot be opened, writes
// "Error:  Could not open <name>: <reason>\n" (the system's) on standard error and ends the
// process with exit code 1.
FILE* open_unit_file(const char* name, const char* mode);

// Opens an input unit file ("fort.2", "fort.3") for reading like open_unit_file. A file that
// is no regular file (a folder, a device, a FIFO: opened without waiting for a writer) or is
// larger than its limit is not read: "Error:  <name> is not a regular file" (or "holds more
// than N bytes") on standard error, exit code 1.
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

// The written unit files ("fort.7", "fort.8", "fort.9"). The files of an earlier run stay as
// they were until this run has a point to show; from then on they are written as the run goes,
// every point flushed as it is complete. When a written file fails (it cannot be opened, a
// write fails: a full disk, a file-size limit), "Error:  Could not open <name>: <reason>" or
// "Error:  Could not write <name>: <reason>" (the system's reason; a write through a standard
// stream whose reason was not kept goes without it) goes to standard error, the files are put back as they stood when
// the last complete constant set of the process ended (cut back to its end), or, before any
// set is complete, as they were before the process (one it created is removed), and the
// process ends with exit code 1. The room the run's text took is given back before any earlier
// text is written again; what cannot be put back gets "Error:  Could not put back <name>:
// <reason>" (or "cut back", "remove") on standard error.
// A regular file of this user in a folder that takes a new file is replaced by a new file with
// its mode, its earlier self kept under a second name until a set is complete or the process
// ends; any other regular file (a read-only folder, a file of another user or with other
// links) is emptied and written in place once a copy of its text is kept (outside the folder)
// for a put-back: one whose text cannot be copied (a file-size limit below its size, which
// would keep it from being written back too) ends the process before any file is emptied,
// "Error:  Could not keep a copy of <name>, which is written in place: <reason>", exit code
// 1, and so does any other failure to copy it (no descriptor left, no memory); one that this
// user may write but not read is written in place without a copy, as opening
// it for writing would, after "Warning:  Could not keep a copy of <name>, which is written in
// place: <reason>; its earlier text cannot be put back" (a put-back says "Could not put back").
// A file that is no regular file (/dev/null, a FIFO, a terminal) is written as it stands,
// never emptied: what opening it for writing would do; a FIFO waits for its reader as the
// file is opened, and a signal that ends the process ends it while it waits. A file that is
// the process's standard output or error (a link to /dev/stdout or /dev/stderr, or the very
// file either writes to) is written through that stream, after what
// the process has written there. Symbolic links are followed, a dangling one creating the
// file it names. Two output files that are one regular file are refused before anything is
// written: "Error:  <name> and <name> name one file", exit code 1.
// A signal that ends the process and can be caught (KUTA::endingSignals: SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1, SIGALRM and the others) leaves the files
// with every point complete so far and removes the earlier files' second names, the new files
// not yet in place, and the files this process created that have no text yet; a file that
// still waits for its first point stays as it was.

// The process's standard output and error, where either is no regular file (a pipe, a FIFO, a
// socket, a terminal), are written from here on through streams that wait for room with the
// signals that end the process let through, as a unit file that is a FIFO is written: a signal
// ends the process also while a point is written to a reader that stopped reading. C++'s
// std::cout and std::cerr write to those streams too. Called once, before anything is written.
void write_standard_streams_waiting();

// Opens an output unit file for writing without touching what it holds: the handle it returns
// is a temporary file until commit_output_files. A process that ends before that leaves the
// named file as it was (one that did not exist is removed again). When the named file cannot
// be opened for writing, fails as above ("Could not open").
// A file for runs (fort.8, for_runs) receives its text only with a point of a run: at a normal
// end before any run it stays as it was too.
FILE* open_deferred_output_file(FILE** handle, const char* name, bool for_runs = false);

// Whether an input file may be one of the output files: fort.3 may (a run continues from the
// labels of fort.8 into fort.8), fort.2 may not (writing the outputs would lose its sets).
enum class input_sharing { with_outputs, not_with_outputs };

// An input file (*input, opened as name) that is one regular file with an output file opened
// before (ln fort.3 fort.8, ln -s fort.8 fort.3), or with the file the process's standard
// output or error goes to (pexa >> fort.3), is read from here on from a copy of what it holds
// now, so that writing the output, which may empty the file, leaves what the process reads as
// it was; should the output fail while it is emptied in place, it takes that text again. A
// copy that cannot be made ends the process as a failed write does. An input that may not be
// an output and is one ends the process before anything is written: "Error:  <name> and
// <output> name one file", exit code 1.
void keep_input_apart(FILE** input, const char* name,
                      input_sharing sharing = input_sharing::with_outputs);

// Ends the process as a failed write does, after "Error:  " and the message the printf format
// and its arguments make on standard error: the output files are put back as above and the
// exit code is 1. Allocates nothing, so that a run whose memory ran out can end so.
[[noreturn]] void end_run_out_of_memory(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Puts the output files back as a failed write does, without a message of its own, unless they
// are settled already (put back, or closed at the normal end): for a program that ends for a
// lack of memory in a signal handler (a fault after an allocation failed). Allocates nothing;
// what cannot be put back says so on standard error.
void put_back_output_files();

// Leaves the output files as a signal that ends the process leaves them (above), for a process
// that ends without its exit handlers once it has claimed its end (KUTA::claimProcessEnd):
// another thread that ends it, a library that ends it from a thread of its own. The points
// complete so far stay; a point being written is held (commit_output_files to
// flush_output_files) from such an end until it is complete. Allocates nothing.
void leave_output_files_as_a_signal_does();

// From here on an allocation through operator new that fails anywhere in the process (the
// continuation, the model's evaluation, a library) ends it through end_run_out_of_memory with
// "out of memory: an allocation failed", in place of an exception that would end the process
// with the earlier files under their second names.
void end_run_when_memory_runs_out();

// From here on an exit with a code other than 0 (a run that ends on an error) ends the process
// once the output files are settled and every stream is flushed, without destroying the
// objects of the process and of its libraries: a library left half made by an allocation that
// failed (before main, say) must not crash the end of a run that has already failed. Call it
// before any output file is opened.
void end_errors_without_destructors();

// open_deferred_output_file followed by commit_output_files: for a file opened once the run
// has its first point ("fort.8").
FILE* open_output_file(FILE** handle, const char* name);

// At the first call, and at every call after an output file was opened: every deferred file
// receives what its temporary file holds and its handle becomes the file itself. Every call
// checks the written files for a failed write, which ends the process as above. Called as a
// point of a run begins to be written: from then until flush_output_files the signals that end
// the process are held, so that a point is in every file whole or not at all.
void commit_output_files();

// Once a point is complete in every file (its solution in fort.8 included): commits, flushes
// the written files, checks them as above and lets the held signals act.
void flush_output_files();

// The end of a constant set: flush_output_files; the files as they stand now are what a later
// failed write puts back, and the earlier files kept are dropped.
void complete_output_set();

// The normal end: commits, closes every output file (a standard stream is flushed and stays
// open) and drops the earlier files kept; a failed write or close ends the process as above.
void close_output_files();

// The normal end of a process that ran no constant set: every output file stays as it was
// (one this process created is removed again).
void leave_output_files();

#endif
