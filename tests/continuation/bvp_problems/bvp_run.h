// Running an analytic boundary-value test program as a subprocess in a folder of its own
// (named after the current test) with a fort.2 made from Constants, and reading back its
// standard output, standard error, fort.7, fort.8 and fort.9.
#ifndef TESTS_CONTINUATION_BVP_PROBLEMS_BVP_RUN_H
#define TESTS_CONTINUATION_BVP_PROBLEMS_BVP_RUN_H

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "continuation/problems/test_support.h"

namespace bvp_scenario {

using continuation_test::read_file;
using continuation_test::write_file;

// One constant set of fort.2.
struct Constants {
  int ndim = 2, ips = 4, irs = 0, ilp = 1;
  std::vector<int> user_list = {0};
  int ntst = 20, ncol = 4, iad = 0, isp = 1, isw = 1, iplt = 0, nbc = 0, nint = 0;
  int nmx = 50;
  double par_min = -10, par_max = 10, norm_min = -1e6, norm_max = 1e6;
  int npr = 0, mxbf = 0, iid = 2, itmx = 8, itnw = 7, nwtn = 3, jac = 1;
  double epsl = 1e-9, epsu = 1e-9, epss = 1e-6;
  double ds = 0.1, dsmin = 1e-5, dsmax = 0.5;
  int ds_adapt = 1;
  std::vector<std::pair<int, double>> user_zeros;  // (uzr_par, uzr_value)

  std::string text() const {
    std::ostringstream s;
    s.precision(17);
    s << ndim << " " << ips << " " << irs << " " << ilp << "\n" << user_list.size();
    for (int p : user_list) s << " " << p;
    s << "\n"
      << ntst << " " << ncol << " " << iad << " " << isp << " " << isw << " " << iplt << " "
      << nbc << " " << nint << "\n";
    s << nmx << " " << par_min << " " << par_max << " " << norm_min << " " << norm_max << "\n";
    s << npr << " " << mxbf << " " << iid << " " << itmx << " " << itnw << " " << nwtn << " "
      << jac << "\n";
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

// A block of fort.8: the stored points (t, then the components), free parameters and PAR.
struct SolutionBlock {
  long header[12];
  std::vector<double> t;
  std::vector<std::vector<double>> u;
  std::vector<long> free_index;
  std::vector<double> par;
  long ty() const { return header[2]; }
  long lab() const { return header[3]; }
  long ntst() const { return header[9]; }
  long ncol() const { return header[10]; }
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
      const long stored = b.header[6], ndim = b.header[7] - 1, nfree = b.header[4];
      b.t.assign(stored, 0.0);
      b.u.assign(stored, std::vector<double>(ndim, 0.0));
      for (long k = 0; k < stored; ++k) {
        s >> b.t[k];
        for (double& v : b.u[k]) s >> v;
      }
      b.free_index.assign(nfree, 0);
      for (long& v : b.free_index) s >> v;
      double skip;
      for (long k = 0; k < nfree + stored * ndim; ++k) s >> skip;
      b.par.assign(b.header[11], 0.0);
      for (double& v : b.par) s >> v;
      list.push_back(b);
    }
    return list;
  }

  // The values of the fort.9 lines that contain key, the numbers after it.
  std::vector<std::vector<double>> lines_with(const std::string& key) const {
    std::vector<std::vector<double>> list;
    std::istringstream lines(fort9);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t at = line.find(key);
      if (at == std::string::npos) continue;
      std::istringstream s(line.substr(at + key.size()));
      std::vector<double> v;
      for (double x; s >> x;) v.push_back(x);
      list.push_back(v);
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
  const char* program_dir = std::getenv("BVP_PROGRAM_DIR");
  const std::string command = "cd '" + dir + "' && " + env + " '" +
                              std::string(program_dir ? program_dir : ".") + "/bvp_" + program +
                              "' > stdout.txt 2> stderr.txt";
  return continuation_test::run_and_collect<ProgramRun>(dir, command);
}

inline int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace bvp_scenario

#endif
