// Jobs of the bridge to the modelling engine: a scratch folder with the bridge file, the model
// files, fort.2 and fort.3, in which pexa (or bridge-probe, which calls the user functions
// directly) runs with HOME at a folder beside it that holds the stored settings.
#ifndef TESTS_CONTINUATION_BRIDGE_JOB_H
#define TESTS_CONTINUATION_BRIDGE_JOB_H

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "continuation/ae_problems/scenario_run.h"
#include "platform/temp_tree.h"

namespace bridge_job {

using ae_scenario::Constants;
using ae_scenario::ProgramRun;
using continuation_test::read_file;
using continuation_test::write_file;

inline const std::string& data_dir() {
  static const std::string dir = std::string(KUTA_TEST_DATA_DIR) + "/continuation/bridge/";
  return dir;
}

inline std::string pexa_program() { return std::string(KUTA_BUILD_DIR) + "/src/continuation/pexa"; }

// The files of one run in the folder "job" of a scratch tree. The settings file is written only
// when there are settings.
struct Job {
  std::string bridge_file;  // "-" leaves pexa_kuta.dat out
  std::string settings;
  std::vector<std::string> models;  // fixture model files copied into the folder
  std::string fort2 = Constants().text();
  std::string fort3;
  std::map<std::string, std::string> files;  // further files (name, text), e.g. fort.12
  std::string arguments;                     // the program's command line
};

// Runs program in the job folder, writing the job's files over what the folder holds (fort.7,
// fort.8 and fort.9 of an earlier run stay until the program writes them).
inline ProgramRun run(const TempTree& tree, const Job& job, const std::string& program,
                      const std::string& script = "") {
  const std::string dir = tree.dir("job");
  const std::string home = tree.dir("home");
  if (job.bridge_file != "-") write_file(dir + "/pexa_kuta.dat", job.bridge_file);
  if (!job.settings.empty()) tree.file("home/.foxrc/VIREL/KUTA", job.settings);
  for (const std::string& model : job.models)
    write_file(dir + "/" + model, read_file(data_dir() + model));
  for (const auto& file : job.files) write_file(dir + "/" + file.first, file.second);
  write_file(dir + "/fort.2", job.fort2);
  write_file(dir + "/fort.3", job.fort3);
  write_file(dir + "/script.txt", script);
  const std::string command = "cd '" + dir + "' && HOME='" + home + "' '" + program + "' " +
                              job.arguments + " < script.txt > stdout.txt 2> stderr.txt";
  return continuation_test::run_and_collect<ProgramRun>(dir, command);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// A bridge file naming the model, the FlowSheet and the parameters, with the build's plug-in folder
// (sundials.so) as plug-in directory.
inline std::string bridge_file(const std::string& model, const std::string& flowsheet,
                               const std::vector<std::string>& parameters) {
  std::string text = model + " " + flowsheet + " " + std::to_string(parameters.size());
  for (const std::string& name : parameters) text += " " + name;
  return text + "\n0\n1 " + KUTA_PLUGIN_DIR + "\n";
}

inline Job model_job(const std::string& model, const std::string& flowsheet,
                     const std::vector<std::string>& parameters) {
  Job job;
  job.bridge_file = bridge_file(model, flowsheet, parameters);
  job.models = {model + ".ktl"};
  return job;
}

// The labelled points of fort.8 of one type (TY, the header's third entry).
inline std::vector<ae_scenario::SolutionBlock> blocks_of_type(const ProgramRun& r, int ty) {
  std::vector<ae_scenario::SolutionBlock> list;
  for (const ae_scenario::SolutionBlock& b : r.blocks())
    if (b.header[2] == ty) list.push_back(b);
  return list;
}

}  // namespace bridge_job

#endif
