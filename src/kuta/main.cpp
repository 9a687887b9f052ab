// kuta: runs the simulation task of the modelling engine on one entity of a model file.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "core/exception.h"
#include "core/smart_ptr.h"
#include "estimation/flowsheet_factory.h"
#include "flowsheet/flowsheet.h"
#include "kuta/command_line.h"
#include "kuta/task_host.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "platform/program_folders.h"
#include "platform/settings.h"
#include "tasks/run_data.h"
#include "tasks/simulate.h"

namespace {

// Significant digits of the numbers the task and the program print.
constexpr int printedDigits = 12;

void errorLine(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "kuta: %s\n", text.c_str());
}

// The error diagnostics of one holder, each as "file:line: error: message".
void printErrorDiagnostics(const KUTA::ExceptionHolder& holder) {
  for (const SmartPtr<KUTA::Exception>& e : holder) {
    if (e->getLevel() != KUTA::Exception::Error) continue;
    const std::string place =
        e->getFile() ? e->getFile()->getName() + ":" + std::to_string(e->getLine()) + ": " : std::string();
    std::fflush(stdout);
    std::fprintf(stderr, "%serror: %s\n", place.c_str(), e->getMessage());
  }
}

// Every error diagnostic of a model, its attributes and its declarations.
void printModelErrors(const KUTA::Model* model) {
  printErrorDiagnostics(*model);
  for (auto a = model->attributesBegin(); a != model->attributesEnd(); ++a) printModelErrors(*a);
  for (auto d = model->declarationsBegin(); d != model->declarationsEnd(); ++d) printModelErrors(*d);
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

int run(const CommandLine& line) {
  KUTA::Settings settings;
  const std::string libraryPath =
      composePath(settings.readString("DIRECTORIES", "path", ""), line.libraryDirs, std::string());
  const std::string pluginPath =
      composePath(settings.readString("DIRECTORIES", "pathDLL", ""), line.pluginDirs, KUTA::programPluginPath());

  KUTA::WorkSpace workspace(libraryPath.c_str(), pluginPath.c_str());
  for (const KUTA::StoredPlugin& plugin : KUTA::readStoredPlugins(settings))
    workspace.addCalcObjectDriver(plugin.name.c_str(), plugin.libraryFile.c_str());

  KUTA::File* file = workspace.getFile(line.modelFile.c_str(), false);
  if (!file) {
    errorLine("model file " + line.modelFile + " not found in the library path " + libraryPath);
    return 1;
  }
  if (file->hasErrors()) {
    for (const KUTA::File* loaded : workspace.getFiles()) printModelErrors(loaded);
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
    printModelErrors(model);
    errorLine("entity " + line.entity + " contains errors");
    return 1;
  }

  std::unique_ptr<KUTA::FlowSheet> flowsheet = KUTA::createFlowSheet(model);
  double span[3];
  if (!timeSpan(line, flowsheet.get(), span)) return 1;

  TaskOutput output(stdout, flowsheet->getName());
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
  if (!hosted.started) {
    errorLine("could not start the task thread");
    return 1;
  }

  if (!flowsheet->isOk()) {
    printErrorDiagnostics(*flowsheet);
    errorLine("FlowSheet " + flowsheet->getName() + " contains errors");
    return 1;
  }
  // The files hold what the run recorded, also of a run that failed or was stopped.
  if (!line.resultsFile.empty() && !results->save(line.resultsFile)) {
    errorLine("could not write the results file " + line.resultsFile);
    return 1;
  }
  if (!line.spreadsheetFile.empty() && !results->writeSpreadsheet(line.spreadsheetFile.c_str())) {
    errorLine("could not write the spreadsheet " + line.spreadsheetFile);
    return 1;
  }
  if (task.hasError() || !output.sawSuccess()) {
    errorLine(flowsheet->getName() + (hosted.stopRequested && !task.hasError() ? ": the task was stopped"
                                                                                : ": the task did not finish successfully"));
    return 1;
  }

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
    errorLine("writing to standard output failed");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
