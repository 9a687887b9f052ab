// The bundled example examples/tank_reactor run as the README shows it: the first stage as ./run.sh
// runs an example (a scratch copy whose bridge file gets the build's plug-in folder), the second by
// the README's own commands, run by bash from a stand-in of the repository whose
// build/release/src/continuation/pexa is the pexa under test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "continuation/bridge_job.h"
#include "continuation/bvp_problems/bvp_run.h"

namespace {

using bridge_job::lines_of;
using bridge_job::read_file;
using bridge_job::write_file;

const std::string SECTION = "## Example: a tank reactor in dimensional form";

// The lines of the first ```sh block of the README's section.
std::vector<std::string> readme_commands() {
  const std::string readme = read_file(std::string(KUTA_SOURCE_DIR) + "/README.md");
  const size_t at = readme.find(SECTION);
  EXPECT_NE(at, std::string::npos) << "README has no section " << SECTION;
  if (at == std::string::npos) return {};
  const size_t begin = readme.find("```sh\n", at);
  const size_t end = readme.find("```\n", begin + 6);
  EXPECT_NE(begin, std::string::npos);
  EXPECT_LT(end, readme.find("\n## ", at + 1));
  if (begin == std::string::npos || end == std::string::npos) return {};
  return lines_of(readme.substr(begin + 6, end - begin - 6));
}

// The reference values "name v1 v2 ..." of bridge_reference.txt.
std::vector<std::vector<double>> reference(const std::string& name) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : lines_of(
           read_file(std::string(KUTA_TEST_DATA_DIR) + "/continuation/bridge_reference.txt"))) {
    std::istringstream s(line);
    std::string key;
    if (!(s >> key) || key != name) continue;
    std::vector<double> values;
    for (double v; s >> v;) values.push_back(v);
    rows.push_back(values);
  }
  return rows;
}

int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Copies the repository's folder example into job and names the build's plug-in folder in its
// bridge file, as ./run.sh does with its scratch copy.
void copy_example(const std::string& example, const std::string& job) {
  ASSERT_EQ(
      run_shell("cp -r '" + std::string(KUTA_SOURCE_DIR) + "/" + example + "'/. '" + job + "'/"),
      0);
  // The bridge file ends with the count of plug-in folders, 0; the copy names one.
  std::string bridge = read_file(job + "/pexa_kuta.dat");
  while (!bridge.empty() && std::isspace(static_cast<unsigned char>(bridge.back())))
    bridge.pop_back();
  ASSERT_EQ(bridge.back(), '0');
  bridge.back() = '1';
  write_file(job + "/pexa_kuta.dat", bridge + "\n" + KUTA_PLUGIN_DIR + "\n");
}

TEST(BridgeExample, TankReactorRunsItsTwoStagesFromTheReadme) {
  const std::vector<std::string> commands = readme_commands();
  ASSERT_FALSE(commands.empty());
  // Stage 1: "./run.sh examples/NAME", which copies the example into a scratch folder, adds the
  // plug-in folder to its bridge file and runs pexa there.
  std::istringstream first(commands[0]);
  std::string run_sh, example;
  first >> run_sh >> example;
  ASSERT_EQ(run_sh, "./run.sh");
  ASSERT_EQ(example, "examples/tank_reactor");
  TempTree tree;
  const std::string job = tree.dir("job");
  copy_example(example, job);
  if (HasFatalFailure()) return;
  const std::string pexa = bridge_job::pexa_program();
  ASSERT_EQ(run_shell("cd '" + job + "' && '" + pexa + "' > stage1.txt 2>&1"), 0)
      << read_file(job + "/stage1.txt");

  ae_scenario::ProgramRun stage1;
  stage1.fort8 = read_file(job + "/fort.8");
  const std::vector<std::vector<double>> folds = reference("tank.fold");
  const std::vector<double> hopf = reference("tank.hopf").at(0);
  ASSERT_EQ(folds.size(), 2u);
  std::vector<double> fold_v;
  long hopf_label = 0;
  for (const ae_scenario::SolutionBlock& b : stage1.blocks()) {
    if (b.header[2] == 2) fold_v.push_back(b.par[0]);
    if (b.header[2] != 3) continue;
    EXPECT_EQ(hopf_label, 0) << "a second Hopf point";
    hopf_label = b.header[3];
    EXPECT_NEAR(b.par[0], hopf[0], 1e-6 * hopf[0]);
    EXPECT_NEAR(b.par[10], hopf[1], 1e-6 * hopf[1]);
  }
  ASSERT_EQ(fold_v.size(), 2u) << read_file(job + "/stage1.txt");
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(fold_v[i], folds[i][0], 1e-6 * folds[i][0]);
  // The second stage restarts from the Hopf label: orbits.2 names it as IRS, and the README
  // with it.
  std::istringstream orbits_constants(read_file(job + "/orbits.2"));
  long ndim = 0, ips = 0, irs = 0;
  orbits_constants >> ndim >> ips >> irs;
  EXPECT_EQ(irs, hopf_label);
  bool readme_names_it = false;
  for (const std::string& line : commands)
    if (line.find("IPS 2 from label " + std::to_string(hopf_label)) != std::string::npos)
      readme_names_it = true;
  EXPECT_TRUE(readme_names_it);

  // Stage 2: the README's commands after ./run.sh, the job folder in place of the one that ./run.sh
  // would print, run from the stand-in repository.
  const std::string root = tree.dir("repository/build/release/src/continuation");
  ASSERT_EQ(symlink(pexa.c_str(), (root + "/pexa").c_str()), 0);
  std::string script;
  for (size_t i = 1; i < commands.size(); ++i) {
    std::string line = commands[i];
    if (line.rfind("cd ", 0) == 0) line = "cd '" + job + "'";
    script += line + "\n";
  }
  EXPECT_NE(script.find("cp fort.8 fort.3"), std::string::npos) << script;
  write_file(tree.path("stage2.sh"), "set -e\n" + script);
  ASSERT_EQ(run_shell("cd '" + tree.path("repository") + "' && bash '" + tree.path("stage2.sh") +
                      "' > '" + job + "/stage2.txt' 2>&1"),
            0)
      << script << read_file(job + "/stage2.txt");

  bvp_scenario::ProgramRun stage2;
  stage2.fort8 = read_file(job + "/fort.8");
  const std::vector<bvp_scenario::SolutionBlock> orbits = stage2.blocks();
  ASSERT_GE(orbits.size(), 5u) << read_file(job + "/stage2.txt");
  // The family grows from the Hopf point as the volume falls, its period growing.
  EXPECT_NEAR(orbits.front().par[10], hopf[1], 0.02 * hopf[1]);
  for (const bvp_scenario::SolutionBlock& b : orbits) {
    EXPECT_GT(b.ntst(), 1);
    EXPECT_LT(b.par[0], hopf[0]);
  }
  EXPECT_GT(orbits.back().par[10], 1.5 * hopf[1]);
}

// The orbits of the second stage with NMX 80 and a user zero at V = 0.0895 m^3. In the step after
// the user zero the first attempt's Newton iterates diverge (V 0.0895, 0.093, 0.19, 0.92, 2.4,
// -10.4) until the model overflows and its mass matrix is not finite there: a failed attempt,
// whose step is cut as for any other, and the run goes on to NMX. The user zero's orbit has the
// period of the shooting reference (bridge_reference.py) to the accuracy of NTST 20.
TEST(BridgeExample, TankReactorOrbitsGoOnPastAFailedAttempt) {
  TempTree tree;
  const std::string job = tree.dir("job");
  copy_example("examples/tank_reactor", job);
  if (HasFatalFailure()) return;
  const std::string pexa = bridge_job::pexa_program();
  ASSERT_EQ(run_shell("cd '" + job + "' && '" + pexa + "' > stage1.txt 2>&1"), 0)
      << read_file(job + "/stage1.txt");
  write_file(job + "/fort.3", read_file(job + "/fort.8"));
  // orbits.2 with NMX 80 (the first number of its fourth line) and one user zero (its last line).
  std::vector<std::string> lines = lines_of(read_file(job + "/orbits.2"));
  ASSERT_EQ(lines.size(), 10u);
  ASSERT_EQ(lines[3].rfind("40 ", 0), 0u) << lines[3];
  lines[3] = "80" + lines[3].substr(2);
  ASSERT_EQ(lines[9].rfind("0 ", 0), 0u) << lines[9];
  lines[9] = "1\n0 0.0895";
  std::string constants;
  for (const std::string& line : lines) constants += line + "\n";
  write_file(job + "/fort.2", constants);
  ASSERT_EQ(run_shell("cd '" + job + "' && '" + pexa + "' > stage2.txt 2> stage2.err"), 0)
      << read_file(job + "/stage2.err");
  EXPECT_EQ(read_file(job + "/stage2.err"), "");
  const std::string fort9 = read_file(job + "/fort.9");
  EXPECT_NE(fort9.find("NOTE:Retrying step"), std::string::npos);

  bvp_scenario::ProgramRun stage2;
  stage2.fort8 = read_file(job + "/fort.8");
  const std::vector<double> hopf = reference("tank.hopf").at(0);
  const std::vector<double> orbit = reference("tank.orbit").at(0);
  int user_zeros = 0;
  long last_point = 0;
  for (const bvp_scenario::SolutionBlock& b : stage2.blocks()) {
    EXPECT_LT(b.par[0], hopf[0]);
    last_point = b.header[1];
    if (b.ty() != -4) continue;  // a user zero
    ++user_zeros;
    EXPECT_NEAR(b.par[0], orbit[0], 1e-5 * orbit[0]);
    // The period changes by 1.8e5 s per m^3 here: 1e-5 of V is 0.16 s of the 424.
    EXPECT_NEAR(b.par[10], orbit[1], 5e-4 * orbit[1]);
  }
  EXPECT_EQ(user_zeros, 1);
  EXPECT_EQ(last_point, 80);  // the run went on to NMX
}

}  // namespace
