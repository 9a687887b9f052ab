// bridge-probe: calls the user functions of the bridge to the modelling engine directly, as a
// script on standard input asks, and prints what they return and write (lines starting with
// "probe: "), for the bridge tests to read. Commands, one per line:
//   rhs NDIM IJAC U... / PAR...   user_rhs at u, u' = 0 and PAR (36 entries, the rest 0), with
//                                 f, dfdu and dfdp (NDIM by 36) filled with a canary first; after
//                                 a successful call also the mass matrix; after a point that
//                                 failed (USER_POINT_FAILED) its reason on standard error
//   start NDIM                    user_start_point into canary-filled u and PAR
//   further                       the four further user functions, with and without conditions
//   plugins NAME...               whether the current workspace has a calculation-object driver
//                                 of each type name
//   write FILE WORD...            writes the words, one per line, into FILE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "continuation/mass_matrix.h"
#include "continuation/user_functions.h"
#include "language/work_space.h"

namespace {

constexpr double CANARY = -7777.25;
constexpr int NPAR = 36;

void print(const char* name, const std::vector<double>& values) {
  std::cout << "probe: " << name;
  char text[40];
  for (double v : values) {
    std::snprintf(text, sizeof text, " %.17g", v);
    std::cout << text;
  }
  std::cout << std::endl;
}

void rhs(std::istringstream& line) {
  int ndim = 0, ijac = 0;
  line >> ndim >> ijac;
  const size_t n = static_cast<size_t>(ndim);
  std::vector<double> u(n), u_dot(n, 0.0), PAR(NPAR, 0.0);
  for (double& v : u) line >> v;
  std::string slash;
  line >> slash;
  for (size_t i = 0; i < PAR.size() && line >> PAR[i]; ++i) {
  }
  std::vector<int> par_index(NPAR, 0);
  std::vector<double> f(n, CANARY), dfdu(n * n, CANARY), dfdp(n * NPAR, CANARY);
  const int status = user_rhs(ndim, u.data(), u_dot.data(), par_index.data(), PAR.data(), ijac,
                              f.data(), dfdu.data(), dfdp.data());
  std::cout << "probe: status " << status << std::endl;
  if (status == USER_POINT_FAILED && user_point_failure_report) user_point_failure_report();
  print("f", f);
  print("dfdu", dfdu);
  print("dfdp", dfdp);
  if (status == 0 && bridge_mass_matrix)
    print("mass", std::vector<double>(bridge_mass_matrix, bridge_mass_matrix + n * n));
}

void start(std::istringstream& line) {
  int ndim = 0;
  line >> ndim;
  std::vector<double> u(static_cast<size_t>(ndim), CANARY), PAR(NPAR, CANARY);
  const int status = user_start_point(ndim, 0.0, u.data(), PAR.data());
  std::cout << "probe: status " << status << std::endl;
  print("u", u);
  print("par", PAR);
}

void further() {
  std::vector<double> a(64, 0.0), b(64, 0.0), c(64, 0.0), d(64, 0.0), e(64, 0.0), f(64, 0.0);
  std::vector<double> PAR(NPAR, 0.0);
  std::vector<int> par_index(NPAR, 0);
  double value = 0.0;
  const int statuses[] = {
      user_boundary_conditions(1, PAR.data(), par_index.data(), 0, a.data(), b.data(), c.data(),
                               1, d.data()),
      user_boundary_conditions(1, PAR.data(), par_index.data(), 2, a.data(), b.data(), c.data(),
                               1, d.data()),
      user_integral_conditions(1, PAR.data(), par_index.data(), 0, a.data(), b.data(), c.data(),
                               d.data(), e.data(), 1, f.data()),
      user_integral_conditions(1, PAR.data(), par_index.data(), 1, a.data(), b.data(), c.data(),
                               d.data(), e.data(), 1, f.data()),
      user_objective(1, a.data(), par_index.data(), PAR.data(), 1, &value, b.data(), c.data()),
      user_parameter_output(1, a.data(), PAR.data()),
  };
  std::cout << "probe: further";
  for (int s : statuses) std::cout << ' ' << s;
  std::cout << std::endl;
}

void plugins(std::istringstream& line) {
  KUTA::WorkSpace* workspace = KUTA::WorkSpace::getCurrent();
  std::cout << "probe: plugins";
  for (std::string name; line >> name;)
    std::cout << ' ' << name << '=' << (workspace && workspace->findCalcObjectDriver(name) ? 1 : 0);
  std::cout << std::endl;
}

void write(std::istringstream& line) {
  std::string file;
  line >> file;
  std::ofstream out(file);
  for (std::string word; line >> word;) out << word << '\n';
}

}  // namespace

int main() {
  for (std::string text; std::getline(std::cin, text);) {
    std::istringstream line(text);
    std::string command;
    line >> command;
    if (command == "rhs") rhs(line);
    else if (command == "start") start(line);
    else if (command == "further") further();
    else if (command == "plugins") plugins(line);
    else if (command == "write") write(line);
    else if (!command.empty()) {
      std::cerr << "bridge-probe: unknown command " << command << '\n';
      return 2;
    }
  }
  return 0;
}
