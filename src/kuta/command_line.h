// The command line of the kuta program.
#ifndef KUTA_COMMAND_LINE_H
#define KUTA_COMMAND_LINE_H

#include <string>
#include <vector>

// What one command line asks for.
struct CommandLine {
  bool help = false;
  std::string modelFile;
  std::string entity;
  // The task's time span; a value not given is the model's option (TimeStart, TimeStep, TimeEnd).
  bool hasStart = false, hasStep = false, hasEnd = false;
  double start = 0.0, step = 0.0, end = 0.0;
  int verbosity = 1;
  std::string resultsFile;      // empty: none written
  std::string spreadsheetFile;  // empty: none written
  std::vector<std::string> libraryDirs;  // after the stored library path and "."
  std::vector<std::string> pluginDirs;   // after the stored plug-in path and "."
  double stopAfter = 0.0;                // seconds; 0: never asked to stop
};

// Reads argv[1..argc-1]: MODEL ENTITY and the options, in any order. --help (or -h) alone is
// enough. False with a one-line message (without its line end) for an unknown option, an
// option without its value, a value that is no number or out of range, a file or folder value
// that starts with '-' (an option taken for a value), a start time after the end time, a
// missing or an extra argument.
bool parseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error);

// The text of kuta --help.
const char* usageText();

#endif
