// The main program of the continuation program: options, unit files and the run loop over
// the constant sets of "fort.2".
#ifndef CONTINUATION_MAIN_PROGRAM_H
#define CONTINUATION_MAIN_PROGRAM_H

// The process entry: opens fort.3, fort.7 and fort.9, reads the options and runs one
// continuation per constant set. Returns 0 after the last set (1 when standard output could
// not be written); every other end goes through the process exit (1 for errors, 0 for help
// asked for with "-?").
int pexa_main(int argc, char** argv);

// The usage text on standard output, one line per item.
void print_usage();

// Writes that the feature is not available in this binary and ends the process with exit
// code 1.
[[noreturn]] void not_available(const char* feature);

// Wall-clock time in seconds (whole seconds plus microseconds).
double wall_seconds();
double elapsed_seconds(double start);

#endif
