// The tanks in series of the FlowSheet benchmarks: per tank a level h and an outflow q with
// q = k sqrt(h) and a balance diff(h(i)) = q(i - 1) - q(i), both in for loops; two equations
// per tank.
#ifndef BENCH_TANKS_MODEL_H
#define BENCH_TANKS_MODEL_H

#include <sstream>
#include <string>

const double kTanksFlow = 0.5;  // k of q = k sqrt(h)
const double kTanksFeed = 1.0;

inline std::string tanksModel(int tanks) {
  const std::string n = std::to_string(tanks);
  std::ostringstream m;
  m << "FlowSheet Tanks\n  OPTIONS\n    Dynamic = false;\n  PARAMETERS\n"
    << "    k as Real (Default = " << kTanksFlow << ");\n    feed as Real (Default = " << kTanksFeed << ");\n"
    << "  VARIABLES\n    h(" << n << ") as Real (Default = 1);\n    q(" << n << ") as Real (Default = 1);\n"
    << "  EQUATIONS\n"
    << "    for i in 1:" << n << "\n      \"outflow\" q(i) = k * sqrt(h(i));\n    end\n"
    << "    \"first\" diff(h(1)) = feed - q(1);\n"
    << "    for i in 2:" << n << "\n      \"balance\" diff(h(i)) = q(i - 1) - q(i);\n    end\nend\n";
  return m.str();
}

#endif
