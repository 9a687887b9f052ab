// The command line of the kuta program.
#include "kuta/command_line.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A finite number that is the whole text.
bool readNumber(const char* text, double* value) {
  // Empty text is refused here, because strtod on "" reads nothing, returns 0 and leaves end on
  // the terminator, which the check below would accept.
  if (!*text) return false;
  char* end = nullptr;
  // errno is cleared so that ERANGE comes from this call alone: "1e999" sets it and is refused,
  // while "inf" and "nan" parse without it and are refused by the finiteness test.
  errno = 0;
  const double v = std::strtod(text, &end);
  // Any character left after the number, as in "3x", leaves *end nonzero and fails; blanks before
  // the number are skipped by strtod, so " 2" reads as 2.
  if (*end || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// A decimal int that is the whole text.
bool readInt(const char* text, int* value) {
  // As in readNumber, an empty text would otherwise pass as 0.
  if (!*text) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // Where long is wider than int, a value such as 3000000000 parses without ERANGE but fails the
  // range test; where both are the same width, strtol's ERANGE catches it instead.
  if (*end || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// A value that can name a file: not empty, and not one that reads as an option (a file whose
// name starts with '-' is written ./-name).
bool isFileName(const char* text) { return *text != '\0' && *text != '-'; }

}  // namespace

const char* usageText() {
  return "usage: kuta MODEL ENTITY [options]\n"
         "Runs the simulation task on ENTITY of the model file MODEL (found on the library path):\n"
         "the steady state or the dynamic simulation of a FlowSheet, or the optimisation, estimation\n"
         "or reconciliation of an Optimization, Estimation or Reconciliation.\n"
         "\n"
         "options:\n"
         "  --start T0            first reporting time (default: the model's TimeStart)\n"
         "  --step DT             reporting interval (default: the model's TimeStep)\n"
         "  --end T1              last reporting time (default: the model's TimeEnd)\n"
         "  --verbosity N         level of the task's messages (default 1; 0 leaves out the solver and\n"
         "                        progress notes and the values listing, 2 adds iterations and\n"
         "                        statistics, 3 creation notes)\n"
         "  --results FILE        write the results file of the run\n"
         "  --spreadsheet FILE    write the run as a spreadsheet workbook (XML Spreadsheet 2003;\n"
         "                        default extension xml)\n"
         "  --library-path DIRS   ';'-separated folders searched for model files after the stored\n"
         "                        setting and the working folder (may be repeated)\n"
         "  --plugin-path DIRS    ';'-separated folders searched for plug-ins after the stored setting\n"
         "                        and the working folder, before the program's own (may be repeated)\n"
         "  --stop-after SECONDS  ask the task to stop after this many seconds\n"
         "  -h, --help            print this text\n"
         "  --                    end of the options: the arguments after it are MODEL and ENTITY\n"
         "\n"
         "The output files are written when the task ends, also when it failed or was stopped; each\n"
         "replaces an earlier file of its name only once it is complete. A file the run reads (other\n"
         "than the GuessFile or InitialFile as the results file) and two outputs on one file are\n"
         "refused.\n"
         "\n"
         "Ctrl-C, SIGTERM or another signal that would end the program (SIGHUP, SIGXCPU at a CPU-time\n"
         "limit, SIGUSR1, SIGALRM and the like) asks the task to stop; the same signal again within a\n"
         "second is that stop delivered twice, and any later or other one ends the program at once.\n"
         "Exit status: 0 when the task finished successfully, 1 when it did not or the memory ran out, 2\n"
         "for a wrong command line.\n";
}

// Arguments are read left to right, so options and the two positional arguments may be mixed; a
// repeated number or file option keeps its last value, while each --library-path or --plugin-path
// adds folders.
bool parseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error) {
  std::vector<const char*> positional;
  std::string startText, endText;  // as written
  bool options = true;  // until "--", which ends them
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Only the first "--" ends the options; any later "--" is kept as a positional argument.
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
      continue;
    }
    if (!options) {
      positional.push_back(arg);
      continue;
    }
    // The scan goes on after --help, so an unknown option or a bad value later in the line still
    // fails the parse.
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      line->help = true;
      continue;
    }
    // A lone "-" and any word not starting with '-' count as positional, so "-" can be given as
    // MODEL.
    if (arg[0] != '-' || arg[1] == '\0') {
      positional.push_back(arg);
      continue;
    }
    const std::string option = arg;
    const bool known = option == "--start" || option == "--step" || option == "--end" || option == "--verbosity" ||
                       option == "--results" || option == "--spreadsheet" || option == "--library-path" ||
                       option == "--plugin-path" || option == "--stop-after";
    if (!known) {
      *error = "unknown option '" + option + "' (kuta --help lists the options)";
      return false;
    }
    if (i + 1 >= argc) {
      *error = "option " + option + " needs a value";
      return false;
    }
    // The next argument is consumed as the value whatever it starts with, which lets "--start -5"
    // give a negative time.
    const char* value = argv[++i];
    bool ok = true;
    if (option == "--start") {
      ok = readNumber(value, &line->start);
      line->hasStart = true;
      // The text is kept as written so that the start-after-end message repeats the user's own
      // spelling rather than a reformatted double.
      startText = value;
    } else if (option == "--step") {
      ok = readNumber(value, &line->step) && line->step > 0.0;
      line->hasStep = true;
    } else if (option == "--end") {
      ok = readNumber(value, &line->end);
      line->hasEnd = true;
      endText = value;
    } else if (option == "--verbosity") {
      ok = readInt(value, &line->verbosity) && line->verbosity >= 0;
    } else if (option == "--stop-after") {
      // With --stop-after, "0" fails the strictly positive test and anything above 1e9 seconds is
      // refused.
      ok = readNumber(value, &line->stopAfter) && line->stopAfter > 0.0 && line->stopAfter <= 1e9;
    } else if (option == "--results") {
      ok = isFileName(value);
      line->resultsFile = value;
    } else if (option == "--spreadsheet") {
      ok = isFileName(value);
      line->spreadsheetFile = value;
    } else if (option == "--library-path") {
      // Folder lists refuse only a leading '-'; an empty value passes and is added.
      ok = value[0] != '-';
      line->libraryDirs.push_back(value);
    } else {
      ok = value[0] != '-';
      line->pluginDirs.push_back(value);
    }
    if (!ok) {
      // The rule named in the message follows the option; --start and --end fall through to "a
      // finite number".
      const char* rule = option == "--step"         ? "a positive number"
                         : option == "--verbosity"  ? "a whole number of 0 or more"
                         : option == "--stop-after" ? "a positive number of seconds"
                         : option == "--results" || option == "--spreadsheet" ? "a file name"
                         : option == "--library-path" || option == "--plugin-path" ? "a list of folders"
                                                                                   : "a finite number";
      *error = "option " + option + " needs " + rule + ", not '" + value + "'";
      return false;
    }
  }
  // Help returns before the positional checks, so "kuta --help" succeeds without MODEL or ENTITY.
  if (line->help) return true;
  // Only the case where both times are given is checked here; when one comes from the model, run
  // compares them after the model is read.
  if (line->hasStart && line->hasEnd && line->start > line->end) {
    *error = "the start time " + startText + " (--start) is after the end time " + endText + " (--end)";
    return false;
  }
  // For example, "kuta m.ktl" leaves one positional argument and gets "missing ENTITY".
  if (positional.size() < 2) {
    *error = positional.empty() ? "missing MODEL and ENTITY (usage: kuta MODEL ENTITY [options])"
                                : "missing ENTITY (usage: kuta MODEL ENTITY [options])";
    return false;
  }
  if (positional.size() > 2) {
    *error = std::string("unexpected argument '") + positional[2] + "' (usage: kuta MODEL ENTITY [options])";
    return false;
  }
  // The first positional argument is always MODEL: "kuta --end 5 m.ktl FS" sets modelFile to m.ktl
  // and entity to FS.
  line->modelFile = positional[0];
  line->entity = positional[1];
  return true;
}
