// kuta: runs the simulation task of the modelling engine on one entity of a model file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "core/exception.h"
#include "core/smart_ptr.h"
#include "estimation/flowsheet_factory.h"
#include "flowsheet/flowsheet.h"
#include "kuta/command_line.h"
#include "kuta/memory_watch.h"
#include "kuta/task_host.h"
#include "language/file.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/work_space.h"
#include "platform/ending_signals.h"
#include "platform/failed_allocation.h"
#include "platform/file_search.h"
#include "platform/fox_core.h"
#include "platform/own_streams.h"
#include "platform/process_end.h"
#include "platform/program_folders.h"
#include "platform/settings.h"
#include "tasks/run_data.h"
#include "tasks/simulate.h"
#include "tasks/stored_values.h"
#include "tasks/whole_file.h"

namespace {

// Significant digits of the numbers the task and the program print.
constexpr int printedDigits = 12;

void errorLine(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "kuta: %s\n", text.c_str());
}

// The error and warning diagnostics of one holder, each as "file:line: error: message" or
// "file:line: warning: message".
void printDiagnostics(const KUTA::ExceptionHolder& holder) {
  for (const SmartPtr<KUTA::Exception>& e : holder) {
    const int level = e->getLevel();
    if (level != KUTA::Exception::Error && level != KUTA::Exception::Warning) continue;
    const std::string place =
        e->getFile() ? e->getFile()->getName() + ":" + std::to_string(e->getLine()) + ": " : std::string();
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s: %s\n", place.c_str(), level == KUTA::Exception::Error ? "error" : "warning",
                 e->getMessage());
  }
}

// Every error and warning diagnostic of a model, its attributes and its declarations.
void printModelDiagnostics(const KUTA::Model* model) {
  printDiagnostics(*model);
  for (auto a = model->attributesBegin(); a != model->attributesEnd(); ++a) printModelDiagnostics(*a);
  for (auto d = model->declarationsBegin(); d != model->declarationsEnd(); ++d) printModelDiagnostics(*d);
}

// The search paths: the stored setting, the working folder, the folders of the command line;
// for plug-ins then the program's own folders.
std::string composePath(const std::string& stored, const std::vector<std::string>& dirs, const std::string& tail) {
  std::string path = stored + ".;";
  for (const std::string& dir : dirs) {
    path += dir;
    if (!dir.empty() && dir.back() != ';') path += ";";
  }
  return path + tail;
}

// One line per element of every value of the results tree below node, at its newest sample:
// "  path = value [unit]", the path the names from the FlowSheet down joined by '.', an
// element of an array with its 1-based position in storage order.
void listValues(std::ostream& out, const KUTA::DeviceData* node, const std::string& path) {
  const unsigned n = node->elementCount();
  for (unsigned i = 0; i < n; ++i) {
    const Buffer& buffer = node->getBuffers()[i];
    if (buffer.count() == 0) continue;
    out << "  " << path;
    if (n > 1) out << "(" << i + 1 << ")";
    out << " = " << buffer.sample(buffer.count() - 1);
    const std::string unit = node->getDisplayUnit().getName();
    if (!unit.empty()) out << " [" << unit << "]";
    out << "\n";
  }
  if (node->getBase()) listValues(out, node->getBase(), path);
  for (const KUTA::DeviceData* child : node->getChildren())
    listValues(out, child, path.empty() ? child->getName() : path + "." + child->getName());
}

// The time span of the task: the command line's values, else the model's options.
bool timeSpan(const CommandLine& line, KUTA::FlowSheet* fs, double span[3]) {
  const char* const names[3] = {"TimeStart", "TimeStep", "TimeEnd"};
  const bool given[3] = {line.hasStart, line.hasStep, line.hasEnd};
  const double values[3] = {line.start, line.step, line.end};
  for (int k = 0; k < 3; ++k) {
    if (given[k]) {
      span[k] = values[k];
      continue;
    }
    const boost::any value = fs->getAttributeValue(names[k]);
    const double* v = boost::any_cast<double>(&value);
    if (!v) {
      errorLine(std::string("the option ") + names[k] + " of " + line.entity + " is not a number");
      return false;
    }
    span[k] = *v;
  }
  return true;
}

bool isEntityKind(unsigned kind) {
  return kind == KUTA::Model::TYPE_FLOWSHEET || kind == KUTA::Model::TYPE_OPTIMIZATION ||
         kind == KUTA::Model::TYPE_ESTIMATION || kind == KUTA::Model::TYPE_RECONCILIATION;
}

// A file the run reads. A results file named by "GuessFile" or "InitialFile" is read whole
// before the task records anything, so the run's own results file may replace it.
struct Input {
  std::string path;
  bool resultsFile;
};

// The files the run reads: the model files loaded, the results files named by "GuessFile"
// and "InitialFile" and the data files of the entity's EXPERIMENTS, each as found.
std::vector<Input> inputsOfRun(const KUTA::WorkSpace& workspace, const KUTA::Model* entity, KUTA::FlowSheet* fs) {
  std::vector<Input> inputs;
  for (const KUTA::File* loaded : workspace.getFiles()) inputs.push_back({loaded->getName(), false});
  const std::string directory = KUTA::modelDirectory(fs);
  for (const char* option : {"GuessFile", "InitialFile"}) {
    const boost::any value = fs->getAttributeValue(option);
    const std::string* written = boost::any_cast<std::string>(&value);
    std::string path = written ? *written : std::string();
    if (!path.empty() && KUTA::findFile(path, directory.c_str(), nullptr, "rlt")) inputs.push_back({path, true});
  }
  for (auto e = entity->experimentsBegin(); e != entity->experimentsEnd(); ++e) {
    std::string path = *e ? (*e)->getText() : std::string();
    if (!path.empty() && KUTA::findFile(path, directory.empty() ? "." : directory.c_str(), "", ""))
      inputs.push_back({path, false});
  }
  return inputs;
}

// Both paths name one existing file.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The spreadsheet's file name: a name without an extension gets "xml", unless it names one
// of the program's streams or a file that is no regular file (/dev/stdout, /dev/null).
std::string spreadsheetName(const std::string& written) {
  if (KUTA::describeWriteTarget(written).appended) return written;
  if (!FX::FXPath::extension(FX::FXString(written.c_str())).empty()) return written;
  return written + ".xml";
}

// The workbooks a run may write: one for every RunData::workbookColumns reporting points of a
// dynamic FlowSheet's span, one for a steady state and the other kinds of entity (they record
// one sample at most).
unsigned long workbookCount(KUTA::FlowSheet* fs, const double span[3]) {
  if (fs->getKind() != KUTA::Model::TYPE_FLOWSHEET) return 1;
  const boost::any value = fs->getAttributeValue("Dynamic");
  const bool* dynamic = boost::any_cast<bool>(&value);
  if (dynamic && !*dynamic) return 1;
  const double intervals = std::trunc((span[2] - span[0]) / span[1] + 0.5);
  if (!(span[1] > 0.0) || !(intervals >= 0.0)) return 1;  // the task refuses the span
  const unsigned long points = intervals < INT_MAX ? static_cast<unsigned long>(intervals) + 1 : INT_MAX;
  return (points + KUTA::RunData::workbookColumns - 1) / KUTA::RunData::workbookColumns;
}

// The workbooks after the first of a spreadsheet: every name among them and the files those
// names reach now, to find the files a long run would replace with a workbook.
class LaterWorkbooks {
public:
  LaterWorkbooks(const std::string& first, unsigned long count) : first_(first), last_(count >= 2 ? count - 2 : 0) {
    if (count < 2) return;
    // laterWorkbookName(first, 10) is the stem, "-10." and the extension (which has no dot).
    const std::string sample = KUTA::RunData::laterWorkbookName(first, 10);
    const size_t at = sample.rfind("-10.");
    const std::string prefix = sample.substr(0, at + 1);
    suffix_ = sample.substr(at + 3);
    const size_t slash = prefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash == 0 ? 1 : slash);
    stem_ = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    char* resolved = realpath(folder.c_str(), nullptr);
    folder_ = resolved ? resolved : folder;
    std::free(resolved);
    active_ = true;
    // The names present now, also those that are links to other files.
    DIR* listing = opendir(folder.c_str());
    while (listing) {
      const dirent* entry = readdir(listing);
      if (!entry) break;
      unsigned long n = 0;
      if (numberOf(entry->d_name, &n))
        present_.emplace_back(n, KUTA::describeWriteTarget(folder + "/" + entry->d_name));
    }
    if (listing) closedir(listing);
  }

  // Whether the run may write one of the later workbooks over target; *name: its name.
  bool reach(const KUTA::WriteTarget& target, std::string* name) const {
    if (!active_) return false;
    for (const auto& entry : present_) {
      if (KUTA::sameWriteTarget(entry.second, target)) {
        *name = KUTA::RunData::laterWorkbookName(first_, entry.first);
        return true;
      }
    }
    const size_t slash = target.path.rfind('/');
    unsigned long n = 0;
    if (slash == std::string::npos || target.path.substr(0, std::max<size_t>(slash, 1)) != folder_ ||
        !numberOf(target.path.substr(slash + 1), &n))
      return false;
    *name = KUTA::RunData::laterWorkbookName(first_, n);
    return true;
  }

private:
  // The n of a name "<stem>-<n><suffix>" that a workbook of the run takes.
  bool numberOf(const std::string& name, unsigned long* n) const {
    if (name.size() <= stem_.size() + suffix_.size() || name.compare(0, stem_.size(), stem_) != 0 ||
        name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) != 0)
      return false;
    const std::string digits = name.substr(stem_.size(), name.size() - stem_.size() - suffix_.size());
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    *n = std::stoul(digits);
    return *n <= last_ && digits == (*n <= 9 ? "0" : "") + std::to_string(*n);
  }

  std::string first_;
  unsigned long last_;  // the n of the last workbook
  bool active_ = false;
  std::string folder_;  // resolved
  std::string stem_;  // the name's part before the number, with its "-"
  std::string suffix_;  // "." and the extension
  std::vector<std::pair<unsigned long, KUTA::WriteTarget>> present_;
};

// The output files against each other and against the files the run reads: the text of the
// refusal, or "" when none replaces another or a file the run reads.
std::string clashOfOutputs(const std::string& resultsFile, const std::string& spreadsheetFile,
                           unsigned long workbooks, const std::vector<Input>& inputs) {
  const LaterWorkbooks later(spreadsheetFile, spreadsheetFile.empty() ? 0 : workbooks);
  std::string workbook;
  for (const Input& input : inputs) {
    if (!resultsFile.empty() && !input.resultsFile && sameFile(resultsFile, input.path))
      return "option --results names " + input.path + ", a file the run reads";
    if (!spreadsheetFile.empty() && sameFile(spreadsheetFile, input.path))
      return "option --spreadsheet names " + input.path + ", a file the run reads";
    if (later.reach(KUTA::describeWriteTarget(input.path), &workbook))
      return "option --spreadsheet may write its workbook " + workbook + " over " + input.path +
             ", a file the run reads";
  }
  if (resultsFile.empty()) return std::string();
  const KUTA::WriteTarget results = KUTA::describeWriteTarget(resultsFile);
  if (!spreadsheetFile.empty()) {
    const KUTA::WriteTarget first = KUTA::describeWriteTarget(spreadsheetFile);
    if (KUTA::sameWriteTarget(results, first) && !(results.appended && first.appended))
      return "options --results and --spreadsheet name one file, " + spreadsheetFile;
  }
  if (later.reach(results, &workbook))
    return "option --spreadsheet may write its workbook " + workbook + " over the results file " + resultsFile;
  return std::string();
}

// What is known of a file before it is written, to say afterwards whether it is unchanged.
struct FileState {
  bool regular = false;
  struct stat status {};
};

FileState stateOf(const std::string& path) {
  FileState state;
  state.regular = stat(path.c_str(), &state.status) == 0 && S_ISREG(state.status.st_mode);
  return state;
}

bool unchanged(const FileState& before, const std::string& path) {
  const FileState after = stateOf(path);
  return before.regular && after.regular && before.status.st_dev == after.status.st_dev &&
         before.status.st_ino == after.status.st_ino && before.status.st_size == after.status.st_size &&
         before.status.st_mtim.tv_sec == after.status.st_mtim.tv_sec &&
         before.status.st_mtim.tv_nsec == after.status.st_mtim.tv_nsec;
}

// The message of an output file that could not be written, and what became of the file that
// was there.
void writeFailed(const char* what, const std::string& path, const std::string& reason, const FileState& before) {
  errorLine(std::string("could not write the ") + what + " " + path + ": " + reason +
            (unchanged(before, path) ? "; the earlier " + path + " is left as it was" : std::string()));
}

// The outputs among paths that are FIFOs, each opened for writing before any output is written:
// the open waits for the FIFO's reader, and a signal that ends the program while it waits
// (KUTA::openWaitingForReader) leaves every output as it was. The descriptors, held until the
// outputs are written. A FIFO that is the program's own standard output or error is written
// where it stands, never opened.
std::vector<int> waitForReaders(const std::vector<std::string>& paths) {
  std::vector<int> held;
  for (const std::string& path : paths) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode) || KUTA::ownStreamOfFile(st) >= 0 ||
        KUTA::ownStreamNamed(path) >= 0)
      continue;
    const int fd = KUTA::openWaitingForReader(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) held.push_back(fd);
  }
  return held;
}

int run(const CommandLine& line) {
  KUTA::Settings settings;
  if (!settings.error().empty()) {
    errorLine(settings.error());
    return 1;
  }
  if (!settings.warning().empty()) errorLine(settings.warning());
  const std::string libraryPath =
      composePath(settings.readString("DIRECTORIES", "path", ""), line.libraryDirs, std::string());
  const std::string pluginPath =
      composePath(settings.readString("DIRECTORIES", "pathDLL", ""), line.pluginDirs, KUTA::programPluginPath());

  KUTA::WorkSpace workspace(libraryPath.c_str(), pluginPath.c_str());
  for (const KUTA::StoredPlugin& plugin : KUTA::readStoredPlugins(settings))
    workspace.addCalcObjectDriver(plugin.name.c_str(), plugin.libraryFile.c_str());

  KUTA::File* file = workspace.getFile(line.modelFile.c_str(), false);
  if (!file) {
    // The file looked for, with the extension a name without one takes; an absolute name is
    // looked for there alone.
    const std::string tried = KUTA::searchedName(line.modelFile, nullptr, "ktl");
    if (!tried.empty() && tried[0] == '/')
      errorLine("model file " + tried + " not found");
    else
      errorLine("model file " + (tried.empty() ? line.modelFile : tried) + " not found in the library path " +
                libraryPath);
    return 1;
  }
  // The diagnostics of every file read (warnings too), before the run or its refusal.
  for (const KUTA::File* loaded : workspace.getFiles()) printModelDiagnostics(loaded);
  if (file->hasErrors()) {
    errorLine("model file " + file->getName() + " contains errors");
    return 1;
  }
  KUTA::Model* model = file->findModel(line.entity);
  if (!model) {
    errorLine("entity " + line.entity + " not found in model file " + file->getName());
    return 1;
  }
  if (!isEntityKind(model->getKind())) {
    errorLine(line.entity + " is not a FlowSheet, Optimization, Estimation or Reconciliation");
    return 1;
  }
  if (model->hasErrors()) {
    errorLine("entity " + line.entity + " contains errors");
    return 1;
  }

  std::unique_ptr<KUTA::FlowSheet> flowsheet = KUTA::createFlowSheet(model);
  double span[3];
  if (!timeSpan(line, flowsheet.get(), span)) return 1;
  if ((line.hasStart || line.hasEnd) && span[0] > span[2]) {
    std::ostringstream text;
    text.precision(printedDigits);
    text << "the start time " << span[0] << (line.hasStart ? " (--start)" : " (the model's TimeStart)")
         << " is after the end time " << span[2] << (line.hasEnd ? " (--end)" : " (the model's TimeEnd)");
    errorLine(text.str());
    return 2;
  }

  // The output files: none may be a file the run reads, and their folders must take them
  // before a long run is started.
  const std::string spreadsheetFile =
      line.spreadsheetFile.empty() ? std::string() : spreadsheetName(line.spreadsheetFile);
  const std::vector<Input> inputs = inputsOfRun(workspace, model, flowsheet.get());
  const std::string clash =
      clashOfOutputs(line.resultsFile, spreadsheetFile, workbookCount(flowsheet.get(), span), inputs);
  if (!clash.empty()) {
    errorLine(clash);
    return 2;
  }
  const std::pair<const char*, const std::string*> outputs[] = {{"--results", &line.resultsFile},
                                                                {"--spreadsheet", &spreadsheetFile}};
  for (const auto& output : outputs) {
    if (output.second->empty()) continue;
    std::string reason;
    if (!KUTA::canWriteWholeFile(*output.second, &reason)) {
      const char* what = output.second == &line.resultsFile ? "results file " : "spreadsheet ";
      errorLine(std::string("cannot write the ") + what + *output.second + ": " + reason);
      return 1;
    }
  }

  TaskOutput output(stdout);
  KUTA::Comm out(&output, line.verbosity);
  out.precision(printedDigits);
  // A results tree records every reporting point, so it is made only when a file is to be
  // written from it.
  std::unique_ptr<KUTA::RunData> results;
  if (!line.resultsFile.empty() || !line.spreadsheetFile.empty()) results.reset(new KUTA::RunData(flowsheet.get()));
  FinishObserver observer;
  KUTA::Simulate task(flowsheet.get(), span[0], span[1], span[2], results.get(), &out, &observer);
  const HostedRun hosted = runOnTaskThread(task, observer, line.stopAfter);
  out.flush();
  // A task that failed may leave its last line open ("Error in FlowSheet simulation!"); it is
  // ended before the program's closing message, which would join it on a terminal.
  if ((task.hasError() || !task.finishedSuccessfully()) && output.lineOpen()) {
    out << '\n';
    out.flush();
  }
  // A thread whose stack cannot be mapped under the process's limits is out of memory.
  if (!hosted.started) {
    if (taskThreadStackRefused(taskThreadStackSize())) endOutOfMemory(true);
    errorLine(std::string("could not start the task thread: ") + std::strerror(hosted.startError));
    return 1;
  }
  // A task that failed where memory ran out on its thread (a plug-in that could not be mapped
  // under the limit, a solver's set-up that met a malloc the system refused) failed for lack of
  // memory: the program ends as at any failed allocation, without writing what the task
  // recorded over the earlier files. A request that failed only as a probe (a size beyond all
  // the machine's memory, or one that overflowed), or one that another thread met and survived
  // (a library loaded with the program), leaves the task's own failure as it is.
  const bool stopped = hosted.stopRequested && !task.hasError();
  if ((task.hasError() || !task.finishedSuccessfully()) && !stopped && observer.memoryRanOut()) endOutOfMemory(true);

  printDiagnostics(*flowsheet);
  if (!flowsheet->isOk()) {
    errorLine("FlowSheet " + flowsheet->getName() + " contains errors");
    return 1;
  }
  // The files hold what the run recorded, also of a run that failed or was stopped. Each
  // replaces the earlier file only when it is complete.
  const std::vector<int> readers = waitForReaders({line.resultsFile, spreadsheetFile});
  bool written = true;
  bool readsResults = false;  // the results file is one the run read its starting values from
  for (const Input& input : inputs)
    readsResults = readsResults || (input.resultsFile && sameFile(line.resultsFile, input.path));
  if (!line.resultsFile.empty() && readsResults && results->sampleCount() == 0) {
    errorLine("the run recorded no values; " + line.resultsFile + ", which it read, is left as it was");
  } else if (!line.resultsFile.empty()) {
    const FileState before = stateOf(line.resultsFile);
    std::string reason, warning;
    const bool saved = results->save(line.resultsFile, &reason, &warning);
    if (!warning.empty()) errorLine("warning: " + warning);
    if (!saved) {
      writeFailed("results file", line.resultsFile, reason, before);
      written = false;
    }
  }
  if (!spreadsheetFile.empty()) {
    const FileState before = stateOf(spreadsheetFile);
    std::string reason, warning;
    const bool saved = results->writeSpreadsheet(spreadsheetFile.c_str(), &reason, &warning);
    std::istringstream warnings(warning);
    for (std::string text; std::getline(warnings, text);) errorLine("warning: " + text);
    if (!saved) {
      writeFailed("spreadsheet", spreadsheetFile, reason, before);
      written = false;
    }
  }
  for (const int fd : readers) close(fd);  // the reader of a FIFO sees the end of the text
  // An error in a file that the model file includes fails the run too, whether the entity
  // uses what failed or not; the files above are written all the same.
  bool includedErrors = false;
  for (const KUTA::File* loaded : workspace.getFiles()) {
    if (loaded == file || !loaded->hasErrors()) continue;
    errorLine("model file " + loaded->getName() + " contains errors");
    includedErrors = true;
  }
  if (task.hasError() || !task.finishedSuccessfully()) {
    errorLine(flowsheet->getName() + (hosted.stopRequested && !task.hasError() ? ": the task was stopped"
                                                                                : ": the task did not finish successfully"));
    return 1;
  }
  if (!written || includedErrors) return 1;

  const unsigned kind = flowsheet->getKind();
  if (out.level > 0 && kind != KUTA::Model::TYPE_ESTIMATION && kind != KUTA::Model::TYPE_RECONCILIATION) {
    KUTA::RunData last(flowsheet.get());
    last.setHistorySize(1);
    last.record();
    out << "\nValues of '" << flowsheet->getName() << "' at time " << last.getTimes().sample(0) << ":\n";
    listValues(out, &last, std::string());
    out.flush();
  }
  if (output.failed()) {
    errorLine(std::string("writing to standard output failed") +
              (output.failure() != 0 ? std::string(": ") + std::strerror(output.failure()) : std::string()));
    return 1;
  }
  return 0;
}

}  // namespace

// Ends the program as the signal would, without the new output files not yet in place; the
// signal that stopped the task, delivered again, is let pass (repeatsTheStop), and one that
// reaches another thread while the task runs (a library's thread that raises SIGTERM) goes to
// the thread that waits for the task, which stops it as it stops it for a signal from outside. Every ending
// signal is held while it runs (catchEndingSignals), so that a second one cannot end the
// program before the files are removed.
extern "C" void endBySignal(int signal) {
  if (passStopToTheHost(signal) || repeatsTheStop(signal)) return;
  KUTA::claimProcessEnd();
  KUTA::removeUnfinishedFiles();
  KUTA::endAsTheSignalWould(signal);
}

namespace {

int runProgram(int argc, char** argv) {
  // Started without a standard stream (kuta >&-), the program holds its descriptor before it
  // opens anything, so that no results or workbook file takes it.
  KUTA::reserveStandardDescriptors();
  // A write past the file-size limit fails with its error instead of ending the program, so
  // that the earlier output file stays and the failure is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  // The signals that end the program leave no new output file behind (a signal that is
  // ignored stays ignored). While the task runs, they ask it to stop instead (runOnTaskThread);
  // once it has ended they end the program again, also while a FIFO's reader does not read
  // what is written to it, but for the stop delivered twice.
  KUTA::catchEndingSignals(KUTA::endingSignals(), endBySignal);
  std::set_new_handler(endWhenMemoryRunsOut);
  CommandLine line;
  std::string error;
  if (!parseCommandLine(argc, argv, &line, &error)) {
    std::fprintf(stderr, "kuta: %s\n", error.c_str());
    return 2;
  }
  if (line.help) {
    std::fputs(usageText(), stdout);
    return 0;
  }
  try {
    return run(line);
  } catch (const std::exception& e) {
    errorLine(e.what());
  } catch (const std::string& text) {
    errorLine(text);
  } catch (const SmartPtr<KUTA::Exception>& e) {
    errorLine(e ? e->getMessage() : "unknown error");
  } catch (...) {
    errorLine("unknown error");
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runProgram(argc, argv);
  endOfTheRun();
  return status;
}
