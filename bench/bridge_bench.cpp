// Benchmark of the bridge to the modelling engine: time per continuation point of the algebraic
// driver when the equations come from a FlowSheet through the bridge, against the same equations
// written out in C++ with analytic derivatives, for the stirred tank reactor of examples/cstr
// and the Bratu chain of ae_bench at NDIM 10, 50 and 200. The bridge holds one FlowSheet per
// process, so every case runs in a child process of its own (the program runs itself with
// BRIDGE_BENCH_CASE set); the parent prints the table of ratios bridge / analytic at the end.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "continuation/constants.h"
#include "continuation/drivers.h"
#include "continuation/problem_entries.h"
#include "continuation/unit_files.h"
#include "ae_run_records.h"

namespace {

constexpr int kPoints = 40;

struct Case {
  const char* name;
  int ndim;
};
const Case kCases[] = {{"reactor", 2}, {"bratu10", 10}, {"bratu50", 50}, {"bratu200", 200}};

// ---------------------------------------------------------------------------------------------
// The equations written out.

constexpr double B = 18.0, BETA = 2.0, GAMMA = 20.0;

// The steady-state equations of the reactor model below: the right-hand sides of its two diff
// equations with tau on the left. dfdu is column-major, so dfdu[1] is df1/dx1 and dfdu[2] is
// df0/dx2. Only PAR[0] (Da) enters, and dfdp holds just its column.
int reactor_rhs(int, const double* u, const double* PAR, int ijac, double* f, double* dfdu,
                double* dfdp) {
  const double x1 = u[0], x2 = u[1], Da = PAR[0];
  const double s = 1.0 + x2 / GAMMA;
  // de is the derivative of e = exp(x2/s) with respect to x2, because d/dx2 of x2/(1 + x2/GAMMA)
  // is 1/s².
  const double e = std::exp(x2 / s), de = e / (s * s);
  // r is the reaction term shared by both equations; the second equation takes it B times.
  const double r = Da * (1.0 - x1) * e;
  f[0] = -x1 + r;
  f[1] = -x2 + B * r - BETA * x2;
  // ijac 1 fills the state Jacobian, ijac 2 also the parameter column; ijac 0 leaves both arrays
  // untouched.
  if (ijac >= 1) {
    dfdu[0] = -1.0 - Da * e;
    dfdu[1] = -B * Da * e;
    dfdu[2] = Da * (1.0 - x1) * de;
    dfdu[3] = -1.0 - BETA + B * Da * (1.0 - x1) * de;
  }
  if (ijac >= 2) {
    dfdp[0] = (1.0 - x1) * e;
    dfdp[1] = B * (1.0 - x1) * e;
  }
  return 0;
}

// Central differences on a grid of ndim interior points with spacing h = 1/(ndim + 1) and u = 0 at
// both ends. For example, ndim 10 gives h = 1/11 and s = 121.
int bratu_rhs(int ndim, const double* u, const double* PAR, int ijac, double* f, double* dfdu,
              double* dfdp) {
  const double h = 1.0 / (ndim + 1);
  const double s = 1.0 / (h * h);
  const double p = PAR[0];
  for (int i = 0; i < ndim; ++i) {
    // The zero boundary values stand in for the missing neighbour of the first and last point.
    const double left = i > 0 ? u[i - 1] : 0.0;
    const double right = i + 1 < ndim ? u[i + 1] : 0.0;
    f[i] = s * (left - 2.0 * u[i] + right) + p * std::exp(u[i]);
  }
  if (ijac >= 1) {
    // The full ndim × ndim matrix is cleared on every call before the three bands are set, so each
    // Jacobian costs O(ndim²) even though it is tridiagonal.
    for (int k = 0; k < ndim * ndim; ++k) dfdu[k] = 0.0;
    for (int i = 0; i < ndim; ++i) {
      dfdu[i + ndim * i] = -2.0 * s + p * std::exp(u[i]);
      if (i > 0) dfdu[i + ndim * (i - 1)] = s;
      if (i + 1 < ndim) dfdu[i + ndim * (i + 1)] = s;
    }
  }
  // Only the column of p is written, because p is the one free parameter.
  if (ijac >= 2)
    for (int i = 0; i < ndim; ++i) dfdp[i] = std::exp(u[i]);
  return 0;
}

// g_case is set by run_case before any benchmark runs. analytic_rhs and run_branch choose the
// problem from it, and g_start_u and g_start_par hold the start point that the bridge solved.
const char* g_case = "";
std::vector<double> g_start_u;
double g_start_par = 0.0;

// The analytic problem as a table entry, shaped as the plain right-hand side is.
int analytic_rhs(int_constants*, real_constants*, int ndim, double* u, double*, int*, double* PAR,
                 int ijac, double* f, double* dfdu, double* dfdp) {
  std::vector<double> u_dot(static_cast<size_t>(ndim), 0.0);
  benchmark::DoNotOptimize(u_dot.data());
  // Every name other than "reactor" selects the Bratu chain.
  return std::strcmp(g_case, "reactor") == 0 ? reactor_rhs(ndim, u, PAR, ijac, f, dfdu, dfdp)
                                             : bratu_rhs(ndim, u, PAR, ijac, f, dfdu, dfdp);
}

// The analytic start: the bridge's start point (the steady state the engine solved).
int analytic_start(int_constants* ic, real_constants*, double* PAR, int*, double* u) {
  // Copying the bridge's start point makes both sides follow the branch from the same point.
  // ic->NDIM matches the size of g_start_u, because run_case sizes that vector to the case's ndim.
  for (int i = 0; i < ic->NDIM; ++i) u[i] = g_start_u[static_cast<size_t>(i)];
  PAR[0] = g_start_par;
  return 0;
}

// A parameter-output callback that writes nothing, given to both sides.
int no_output(int_constants*, real_constants*, double*, double*) { return 0; }

// ---------------------------------------------------------------------------------------------
// The models.

std::string reactor_model() {
  // The same equations as reactor_rhs, with Da = 0.05 as the start value and both states guessed
  // at 0.
  return "FlowSheet CSTR\n"
         "  OPTIONS\n    Dynamic = false;\n    NLASolver(File = \"sundials\");\n"
         "  PARAMETERS\n    tau as Real (Unit = 's', Default = 1);\n    Da as Real;\n"
         "    B as Real;\n    beta as Real;\n    gamma as Real;\n"
         "  VARIABLES\n    x1 as Real;\n    x2 as Real;\n"
         "  EQUATIONS\n"
         "    tau * diff(x1) = -x1 + Da * (1 - x1) * exp(x2 / (1 + x2 / gamma));\n"
         "    tau * diff(x2) = -x2 + B * Da * (1 - x1) * exp(x2 / (1 + x2 / gamma)) - beta * x2;\n"
         "  SET\n    Da = 0.05;\n    B = 18;\n    beta = 2;\n    gamma = 20;\n"
         "  GUESS\n    x1 = 0;\n    x2 = 0;\n"
         "end\n";
}

// s is printed with 17 significant digits so that the model's s reads back as the same double as
// 1/(h*h) in bratu_rhs. For example, n = 10 gives s = 121. The first and last equations drop the
// zero boundary neighbour, and the loop covers the points 2 to n - 1.
std::string bratu_model(int n) {
  const double h = 1.0 / (n + 1);
  char s[64];
  std::snprintf(s, sizeof s, "%.17g", 1.0 / (h * h));
  const std::string N = std::to_string(n), M = std::to_string(n - 1);
  return "FlowSheet Bratu\n"
         "  OPTIONS\n    Dynamic = false;\n    NLASolver(File = \"sundials\");\n"
         "  PARAMETERS\n    tau as Real (Unit = 's', Default = 1);\n    p as Real;\n    s as Real;\n"
         "  VARIABLES\n    u(" + N + ") as Real (Default = 0);\n"
         "  EQUATIONS\n"
         "    tau * diff(u(1)) = s * (-2 * u(1) + u(2)) + p * exp(u(1));\n"
         "    for i in 2:" + M + "\n"
         "      tau * diff(u(i)) = s * (u(i - 1) - 2 * u(i) + u(i + 1)) + p * exp(u(i));\n"
         "    end\n"
         "    tau * diff(u(" + N + ")) = s * (u(" + M + ") - 2 * u(" + N + ")) + p * exp(u(" + N + "));\n"
         "  SET\n    p = 0;\n    s = " + s + ";\n"
         "end\n";
}

// ---------------------------------------------------------------------------------------------
// One run of the algebraic driver over kPoints points.

struct RunRecords : AeRunRecords {
  // The reactor uses smaller steps (0.005, at most 0.02) than the Bratu chain (0.1, at most 1.0);
  // both use a minimum of 1e-6.
  RunRecords(int n, bool reactor)
      : AeRunRecords(n, kPoints, reactor ? 0.005 : 0.1, 1e-6, reactor ? 0.02 : 1.0) {}
};

// Both sides run the same driver with the same records. Only the right-hand side and start
// callbacks differ: the bridge side uses plain_rhs and ae_user_start, the analytic side
// analytic_rhs and analytic_start.
void run_branch(benchmark::State& state, bool bridge) {
  const int n = static_cast<int>(state.range(0));
  const bool reactor = std::strcmp(g_case, "reactor") == 0;
  // One branch; its number of points.
  auto branch = [&] {
    // The records are built afresh for every branch, so each timed run starts from the same
    // constants. Their construction lies inside the timed iteration.
    RunRecords r(n, reactor);
    QuietStdout quiet;
    if (bridge)
      run_ae_continuation(&r.ic, &r.rc, r.PAR, r.par_index, plain_rhs, ae_user_start, no_output,
                          r.par_weight.data(), r.u_weight.data(), nullptr, nullptr);
    else
      run_ae_continuation(&r.ic, &r.rc, r.PAR, r.par_index, analytic_rhs, analytic_start,
                          no_output, r.par_weight.data(), r.u_weight.data(), nullptr, nullptr);
    // PT is the number of points the run reached. It can be fewer than kPoints, which is why time
    // is divided by this count and not by kPoints.
    return r.ic.PT;
  };
  // One untimed branch first: a case that takes longer than the minimum time runs only once.
  branch();
  long points = 0;
  for (auto _ : state) points += branch();
  // The mean number of points per iteration; PointReporter divides the time per iteration by it.
  state.counters["points"] = benchmark::Counter(static_cast<double>(points) /
                                                static_cast<double>(state.iterations()));
}

// Registered under the names "bridge" and "analytic", which PointReporter and run_case use as
// keys.
void BM_Bridge(benchmark::State& state) { run_branch(state, true); }
void BM_Analytic(benchmark::State& state) { run_branch(state, false); }

// Console output as usual, and the time per point of every run kept by name.
class PointReporter : public benchmark::ConsoleReporter {
public:
  // Skips aggregate runs and failed runs. The key is the name up to its first '/', so "bridge/10"
  // becomes "bridge". The value is in the benchmark's unit, milliseconds here: 40 ms for 40 points
  // gives 1 ms per point.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto p = run.counters.find("points");
      // Without a "points" counter, kPoints is assumed; a count of zero is divided as 1.
      const double points = p == run.counters.end() ? kPoints : static_cast<double>(p->second);
      // A later run of the same name overwrites the earlier one.
      per_point_[run.benchmark_name().substr(0, run.benchmark_name().find('/'))] =
          run.GetAdjustedRealTime() / (points > 0 ? points : 1.0);
    }
    // The console output is left as Google Benchmark prints it.
    ConsoleReporter::ReportRuns(runs);
  }
  double per_point(const std::string& name) const {
    const auto it = per_point_.find(name);
    // A name that was never reported gives 0, which the parent's table shows as a ratio of 0.
    return it == per_point_.end() ? 0.0 : it->second;
  }

private:
  std::map<std::string, double> per_point_;
};

// The job folder of the case: model file and bridge file; pexa's files go there too.
bool enter_job(const Case& c) {
  // mkdtemp replaces the X's with a unique name. The chdir makes every relative file (the model,
  // the bridge file and the engine's own files) land in this folder.
  char dir[] = "/tmp/bridge_bench_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return false;
  const bool reactor = std::strcmp(c.name, "reactor") == 0;
  // The file's stem, cstr or bratu, is the first word of the bridge file below, and the FlowSheet
  // names match the second word.
  std::ofstream(reactor ? "cstr.ktl" : "bratu.ktl") << (reactor ? reactor_model() : bratu_model(c.ndim));
  // The bridge file names the model file's stem, the FlowSheet and the free parameter (Da or p),
  // and its last line gives KUTA_PLUGIN_DIR.
  std::ofstream("pexa_kuta.dat") << (reactor ? "cstr CSTR 1 Da" : "bratu Bratu 1 p") << "\n0\n1 "
                                 << KUTA_PLUGIN_DIR << "\n";
  // The unit files are anonymous temporary files, so a child leaves none of them behind.
  fort3_file = std::tmpfile();
  fort7_file = std::tmpfile();
  fort9_file = std::tmpfile();
  return true;
}

// The order matters. The job folder comes first, because the bridge reads its files from there.
// Then the start point is solved once, then both benchmarks are registered with ndim as their
// argument, and only then does Initialize read the flags.
int run_case(int argc, char** argv, const Case& c) {
  if (!enter_job(c)) {
    std::fprintf(stderr, "bridge_bench: no job folder\n");
    return 1;
  }
  g_case = c.name;
  // The start point through the bridge: the FlowSheet's steady state, solved once.
  g_start_u.assign(static_cast<size_t>(c.ndim), 0.0);
  double PAR[2 * NPARX] = {};
  int_constants ic{};
  ic.NDIM = c.ndim;
  // Only NDIM is set in ic, and the real constants and parameter index are passed as null.
  if (ae_user_start(&ic, nullptr, PAR, nullptr, g_start_u.data()) != 0) {
    std::fprintf(stderr, "bridge_bench: the bridge could not be set up for %s\n", c.name);
    return 1;
  }
  g_start_par = PAR[0];
  benchmark::RegisterBenchmark("bridge", BM_Bridge)->Arg(c.ndim)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("analytic", BM_Analytic)->Arg(c.ndim)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  PointReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The parent names the results file. Each child appends one line "name ndim bridge analytic",
  // which the parent reads back in order.
  const char* results = std::getenv("BRIDGE_BENCH_RESULTS");
  if (results)
    std::ofstream(results, std::ios::app) << c.name << ' ' << c.ndim << ' '
                                          << reporter.per_point("bridge") << ' '
                                          << reporter.per_point("analytic") << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  // Child mode: the variable names the one case to run, and an unknown name exits with status 1.
  if (const char* only = std::getenv("BRIDGE_BENCH_CASE")) {
    for (const Case& c : kCases)
      if (std::strcmp(c.name, only) == 0) return run_case(argc, argv, c);
    std::fprintf(stderr, "bridge_bench: no case %s\n", only);
    return 1;
  }
  // mkstemp creates the file, which is closed at once because the children open it by name to
  // append.
  char results[] = "/tmp/bridge_bench_results_XXXXXX";
  const int fd = mkstemp(results);
  if (fd < 0) return 1;
  close(fd);
  std::string self = argv[0];
  std::string args;
  // Each argument is wrapped in single quotes for the shell, so the benchmark flags given to the
  // parent reach every child.
  for (int i = 1; i < argc; ++i) args += std::string(" '") + argv[i] + "'";
  for (const Case& c : kCases) {
    std::fflush(stdout);
    // The variable assignments in front of the command apply to that one child only.
    const std::string command = std::string("BRIDGE_BENCH_CASE=") + c.name +
                                " BRIDGE_BENCH_RESULTS='" + results + "' '" + self + "'" + args;
    // std::system returns a wait status. A failed case is reported and skipped, and its row is
    // then missing from the table.
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      std::fprintf(stderr, "bridge_bench: case %s failed\n", c.name);
  }
  std::printf("\nTime per continuation point, bridge / analytic (target: within 3x)\n");
  std::printf("%-10s %6s %14s %14s %8s\n", "case", "NDIM", "bridge (ms)", "analytic (ms)", "ratio");
  std::ifstream in(results);
  std::string name;
  int ndim;
  double bridge, analytic;
  // For example, 2.4 ms through the bridge against 0.8 ms analytic prints a ratio of 3.00. A zero
  // analytic time prints 0.
  while (in >> name >> ndim >> bridge >> analytic)
    std::printf("%-10s %6d %14.4f %14.4f %8.2f\n", name.c_str(), ndim, bridge, analytic,
                analytic > 0 ? bridge / analytic : 0.0);
  // The results file is removed once the table is printed.
  std::remove(results);
  return 0;
}
