// Running an analytic test program of the algebraic continuation as a subprocess in a folder of
// its own (named after the current test) with a fort.2 made from Constants, and reading back its
// standard output, standard error, fort.7, fort.8 and fort.9.
#ifndef TESTS_CONTINUATION_AE_PROBLEMS_SCENARIO_RUN_H
#define TESTS_CONTINUATION_AE_PROBLEMS_SCENARIO_RUN_H

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "continuation/problems/test_support.h"

namespace ae_scenario {

using continuation_test::read_file;
using continuation_test::write_file;

// One constant set of fort.2, with the values the tests start from.
struct Constants {
  int ndim = 1, ips = 0, irs = 0, ilp = 0;
  std::vector<int> user_list = {0};
  int isp = 0, isw = 1, iplt = 0;
  int nmx = 40;
  double par_min = -10, par_max = 10, norm_min = -1e6, norm_max = 1e6;
  int npr = 1, mxbf = 0, iid = 2, itmx = 8, itnw = 5, jac = 1;
  double epsl = 1e-8, epsu = 1e-8, epss = 1e-6;
  double ds = 0.05, dsmin = 1e-4, dsmax = 0.2;
  int ds_adapt = 1;
  std::vector<std::pair<int, double>> user_zeros;  // (uzr_par, uzr_value)

  std::string text() const {
    std::ostringstream s;
    s << ndim << " " << ips << " " << irs << " " << ilp << "\n" << user_list.size();
    for (int p : user_list) s << " " << p;
    s << "\n0 0 0 " << isp << " " << isw << " " << iplt << " 0 0\n";
    s << nmx << " " << par_min << " " << par_max << " " << norm_min << " " << norm_max << "\n";
    s << npr << " " << mxbf << " " << iid << " " << itmx << " " << itnw << " 3 " << jac << "\n";
    s << epsl << " " << epsu << " " << epss << "\n";
    s << ds << " " << dsmin << " " << dsmax << " " << ds_adapt << "\n0\n0\n" << user_zeros.size()
      << "\n";
    for (const auto& z : user_zeros) s << z.first << " " << z.second << "\n";
    return s.str();
  }
};

// A line of fort.7 with a point.
struct DiagramPoint {
  int br, pt, ty, lab;
  std::vector<double> values;
};

// A block of fort.8.
struct SolutionBlock {
  long header[12];
  std::vector<double> u;
  std::vector<double> par;
};

struct ProgramRun {
  int exit_code = -1;
  std::string out, err, fort7, fort8, fort9;

  std::vector<DiagramPoint> points() const {
    std::vector<DiagramPoint> list;
    std::istringstream lines(fort7);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream s(line);
      DiagramPoint p;
      if (!(s >> p.br) || p.br == 0) continue;  // the constants and column headers
      s >> p.pt >> p.ty >> p.lab;
      for (double v; s >> v;) p.values.push_back(v);
      list.push_back(p);
    }
    return list;
  }

  std::vector<SolutionBlock> blocks() const {
    std::vector<SolutionBlock> list;
    std::istringstream s(fort8);
    SolutionBlock b;
    while (s >> b.header[0]) {
      for (int i = 1; i < 12; ++i) s >> b.header[i];
      double t;
      s >> t;
      b.u.assign(b.header[7] - 1, 0.0);
      for (double& v : b.u) s >> v;
      b.par.assign(b.header[11], 0.0);
      for (double& v : b.par) s >> v;
      list.push_back(b);
    }
    return list;
  }
};

// Runs the analytic program in a fresh folder named after the test, with fort.2, fort.3 and
// the extra environment given.
inline ProgramRun run_program(const std::string& program, const std::string& fort2,
                const std::string& fort3 = "", const std::string& env = "") {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = std::string("run_") + info->test_suite_name() + "_" + info->name();
  for (char& c : dir)
    if (c == '/') c = '_';
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  write_file(dir + "/fort.2", fort2);
  write_file(dir + "/fort.3", fort3);
  const char* program_dir = std::getenv("AE_PROGRAM_DIR");
  const std::string command = "cd '" + dir + "' && " + env + " '" +
                              std::string(program_dir ? program_dir : ".") + "/ae_" + program +
                              "' > stdout.txt 2> stderr.txt";
  return continuation_test::run_and_collect<ProgramRun>(dir, command);
}

inline int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace ae_scenario

#endif
