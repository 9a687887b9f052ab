// Benchmark of the dynamic simulation: a 1-D heat equation by lines (N = 1,000 and 10,000) and
// Robertson's kinetics as a DAE, run as models through Simulate::task and dasslc.so, against
// IDA called directly on the same equations with analytic Jacobians, the same solver shape
// (one step per call up to a stop time, an empty matrix shell, the iteration matrix
// dF/dy + cj dF/dy' factorised by UMFPACK and solved by a direct linear solver) and the same
// tolerances. Both sides make their iteration matrix, and so its symbolic analysis, anew in
// every run, as the task's solver front does. The model runs include the initial condition and
// the creation of the solvers, whose share is printed with the others; each case runs once
// untimed first (for the model, that builds the problem's patterns).
// Prints the time ratio and, for the model runs, the estimated shares of residual
// evaluation, Jacobians, factorisation and event checks (the solver's counts times the
// measured cost of one of each at the final point).
#include <benchmark/benchmark.h>

#include "bench_allocator.h"
#include "case_processes.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <ida/ida.h>
#include <ida/ida_ls.h>
#include <nvector/nvector_serial.h>

#include "core/comm.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "plugins/common/sundials_common.h"
#include "ratio_reporter.h"
#include "solver/dae.h"
#include "solver/sparse_matrix_direct.h"
#include "solver/sparsity_pattern.h"
#include "tasks/simulate.h"

namespace {

const double kPi = 3.141592653589793;
const double kHeatEnd = 0.1;
const double kRobertsonEnd = 40.0;

// The models, written to a scratch folder once.
std::string heatModel(int n) {
  std::ostringstream m;
  m << "FlowSheet Heat\n"
       "  OPTIONS\n"
       "    Dynamic = true;\n"
       "    SparseAlgebra = true;\n"
       "    DAESolver(RelativeAccuracy = 1e-6, AbsoluteAccuracy = 1e-8, MaxIterations = 1000000);\n"
       "  PARAMETERS\n"
       "    N as Integer;\n"
       "    dx as Real;\n"
       "  VARIABLES\n"
       "    u(N) as Real;\n"
       "  EQUATIONS\n"
       "    diff(u(1)) = (u(2) - 2 * u(1)) / dx^2;\n"
       "    for i in 2:N-1\n"
       "      diff(u(i)) = (u(i - 1) - 2 * u(i) + u(i + 1)) / dx^2;\n"
       "    end\n"
       "    diff(u(N)) = (u(N - 1) - 2 * u(N)) / dx^2;\n"
       "  SET\n"
       "    N = "
    << n << ";\n    dx = 1 / " << n + 1
    << ";\n"
       "  INITIAL\n"
       "    for i in 1:N\n"
       "      u(i) = sin(3.141592653589793 * i * dx);\n"
       "    end\n"
       "end\n";
  return m.str();
}

const char* robertsonModel =
    "FlowSheet Robertson\n"
    "  OPTIONS\n"
    "    Dynamic = true;\n"
    "    SparseAlgebra = true;\n"
    "    DAESolver(RelativeAccuracy = 1e-6, AbsoluteAccuracy = 1e-10, MaxIterations = 1000000);\n"
    "  VARIABLES\n"
    "    y1 as Real;\n"
    "    y2 as Real;\n"
    "    y3 as Real;\n"
    "  EQUATIONS\n"
    "    diff(y1) = -0.04 * y1 + 1e4 * y2 * y3;\n"
    "    diff(y2) = 0.04 * y1 - 1e4 * y2 * y3 - 3e7 * y2^2;\n"
    "    0 = y1 + y2 + y3 - 1;\n"
    "  INITIAL\n"
    "    y1 = 1;\n"
    "    y2 = 0;\n"
    "end\n";

std::string scratchFolder() {
  static std::string folder;
  if (folder.empty()) {
    char name[] = "/tmp/dae_bench_XXXXXX";
    if (!mkdtemp(name)) std::abort();
    folder = name;
    std::ofstream(folder + "/heat1000.ktl") << heatModel(1000);
    std::ofstream(folder + "/heat10000.ktl") << heatModel(10000);
    std::ofstream(folder + "/robertson.ktl") << robertsonModel;
  }
  return folder;
}

// One model's FlowSheet, checked once; the task re-solves the initial condition every run.
struct ModelRun {
  ModelRun(const std::string& file, const char* model, double end)
      : workspace(scratchFolder().c_str(), KUTA_PLUGIN_DIR), out(&KUTA::nullBuffer, 0),
        end(end) {
    KUTA::File* f = workspace.getFile(file.c_str(), false);
    flowSheet.reset(new KUTA::FlowSheet(f->findModel(model)));
    flowSheet->checkConsistency(out);
  }
  // The whole run, or with setUpOnly the initial condition and the solvers' creation alone.
  bool run(KUTA::Comm& stream, bool setUpOnly = false) {
    KUTA::Simulate task(flowSheet.get(), 0.0, end, setUpOnly ? 0.0 : end, nullptr, &stream, nullptr);
    task.task();
    return !task.hasError();
  }
  KUTA::WorkSpace workspace;
  KUTA::Comm out;
  double end;
  std::unique_ptr<KUTA::FlowSheet> flowSheet;
};

// A DAE written by hand: residuals, the iteration matrix over a fixed CSR pattern, and a
// consistent start.
struct Equations {
  int n = 0;
  std::vector<int> starts, columns;
  virtual ~Equations() = default;
  virtual void residuals(const double* y, const double* yp, double* r) const = 0;
  virtual void iterationMatrix(const double* y, double cj, double* values) const = 0;
  virtual void start(double* y, double* yp) const = 0;
};

struct Heat : Equations {
  explicit Heat(int size) : h2(1.0 / ((size + 1.0) * (size + 1.0))) {
    n = size;
    starts.push_back(0);
    for (int i = 0; i < n; ++i) {
      for (int j = i - 1; j <= i + 1; ++j)
        if (j >= 0 && j < n) columns.push_back(j);
      starts.push_back(static_cast<int>(columns.size()));
    }
  }
  double h2;
  void residuals(const double* y, const double* yp, double* r) const override {
    for (int i = 0; i < n; ++i) {
      const double left = i > 0 ? y[i - 1] : 0.0, right = i + 1 < n ? y[i + 1] : 0.0;
      r[i] = yp[i] - (left - 2.0 * y[i] + right) / h2;
    }
  }
  void iterationMatrix(const double*, double cj, double* values) const override {
    for (int i = 0, k = 0; i < n; ++i)
      for (int j = i - 1; j <= i + 1; ++j)
        if (j >= 0 && j < n) values[k++] = j == i ? 2.0 / h2 + cj : -1.0 / h2;
  }
  void start(double* y, double* yp) const override {
    const double dx = 1.0 / (n + 1.0);
    for (int i = 0; i < n; ++i) y[i] = std::sin(kPi * (i + 1) * dx);
    std::vector<double> zero(static_cast<size_t>(n), 0.0), r(static_cast<size_t>(n));
    residuals(y, zero.data(), r.data());
    for (int i = 0; i < n; ++i) yp[i] = -r[i];
  }
};

struct Robertson : Equations {
  Robertson() {
    n = 3;
    starts = {0, 3, 6, 9};
    columns = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  }
  void residuals(const double* y, const double* yp, double* r) const override {
    r[0] = yp[0] - (-0.04 * y[0] + 1e4 * y[1] * y[2]);
    r[1] = yp[1] - (0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1]);
    r[2] = -(y[0] + y[1] + y[2] - 1.0);
  }
  void iterationMatrix(const double* y, double cj, double* v) const override {
    v[0] = 0.04 + cj, v[1] = -1e4 * y[2], v[2] = -1e4 * y[1];
    v[3] = -0.04, v[4] = 1e4 * y[2] + 6e7 * y[1] + cj, v[5] = 1e4 * y[1];
    v[6] = -1.0, v[7] = -1.0, v[8] = -1.0;
  }
  void start(double* y, double* yp) const override {
    y[0] = 1.0, y[1] = 0.0, y[2] = 0.0;
    yp[0] = -0.04, yp[1] = 0.04, yp[2] = 0.0;
  }
};

// IDA over the hand-written equations, shaped like dasslc.so.
struct DirectRun {
  const Equations& eq;
  SmartPtr<KUTA::SparsityPattern> pattern;
  SmartPtr<KUTA::SparseMatrixDirect> matrix;

  explicit DirectRun(const Equations& e) : eq(e) { pattern = new KUTA::SparsityPattern(e.n, e.n, e.starts, e.columns); }

  static int residual(realtype, N_Vector y, N_Vector yp, N_Vector r, void* data) {
    const DirectRun& d = *static_cast<DirectRun*>(data);
    d.eq.residuals(N_VGetArrayPointer(y), N_VGetArrayPointer(yp), N_VGetArrayPointer(r));
    return 0;
  }
  static int jacobian(realtype, realtype cj, N_Vector y, N_Vector, N_Vector, SUNMatrix, void* data, N_Vector,
                      N_Vector, N_Vector) {
    DirectRun& d = *static_cast<DirectRun*>(data);
    d.matrix->reset(false);
    d.eq.iterationMatrix(N_VGetArrayPointer(y), cj, d.matrix->getValues());
    return d.matrix->factor() == 0 ? 0 : 1;
  }
  static bool solve(void* owner, double* x, double* b) {
    return static_cast<DirectRun*>(owner)->matrix->solve(b, x, 1) == 0;
  }

  // Integrates to end; the number of steps. The iteration matrix, with its symbolic analysis,
  // is made anew for each run, as each task makes its solver front's.
  long run(double end, double rtol, double atol) {
    matrix = new KUTA::SparseMatrixDirect(pattern.get());
    SUNContext context;
    SUNContext_Create(nullptr, &context);
    N_Vector y = N_VNew_Serial(eq.n, context), yp = N_VNew_Serial(eq.n, context);
    eq.start(N_VGetArrayPointer(y), N_VGetArrayPointer(yp));
    SUNMatrix shell = sundials_plugin::newShellMatrix(context);
    SUNLinearSolver ls = sundials_plugin::newEngineSolver(context, solve, this);
    void* ida = IDACreate(context);
    IDAInit(ida, residual, 0.0, y, yp);
    IDASetUserData(ida, this);
    IDASStolerances(ida, rtol, atol);
    IDASetLinearSolver(ida, ls, shell);
    IDASetJacFn(ida, jacobian);
    IDASetStopTime(ida, end);
    double t = 0.0;
    long steps = 0;
    while (t < end) {
      const int flag = IDASolve(ida, end, &t, y, yp, IDA_ONE_STEP);
      if (flag < 0) std::abort();
      ++steps;
    }
    IDAFree(&ida);
    SUNLinSolFree(ls);
    SUNMatDestroy(shell);
    N_VDestroy(y);
    N_VDestroy(yp);
    SUNContext_Free(&context);
    return steps;
  }
};

struct Case {
  const char* column;
  int n;
  std::string file;
  const char* model;
  double end;
  double rtol, atol;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {{"heat", 1000, "heat1000", "Heat", kHeatEnd, 1e-6, 1e-8},
                                        {"heat", 10000, "heat10000", "Heat", kHeatEnd, 1e-6, 1e-8},
                                        {"robertson", 3, "robertson", "Robertson", kRobertsonEnd, 1e-6, 1e-10}};
  return all;
}

void runModel(benchmark::State& state, const Case& c) {
  ModelRun m(c.file, c.model, c.end);
  // The problem's patterns are built at its first use, once per model: not part of a run.
  if (!m.run(m.out)) state.SkipWithError("the task failed");
  for (auto _ : state) {
    if (!m.run(m.out)) state.SkipWithError("the task failed");
  }
}

void runDirect(benchmark::State& state, const Case& c) {
  std::unique_ptr<Equations> eq;
  if (c.column == std::string("heat"))
    eq.reset(new Heat(c.n));
  else
    eq.reset(new Robertson());
  DirectRun d(*eq);
  // An untimed run first, as for the model.
  long steps = d.run(c.end, c.rtol, c.atol);
  for (auto _ : state) steps = d.run(c.end, c.rtol, c.atol);
  state.counters["steps"] = static_cast<double>(steps);
}

// The counts of one model run (from its level-2 statistics) times the cost of one of each
// piece of work measured at the final point, as shares of the whole run.
void printShares(const Case& c) {
  ModelRun m(c.file, c.model, c.end);
  std::ostringstream text;
  KUTA::Comm stats(text, 2);
  m.run(stats);
  auto seconds = [](int reps, auto&& work) {
    const auto s = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count() / reps;
  };
  const int reps = c.n > 5000 ? 2 : 10;
  const double total = seconds(reps, [&] { m.run(m.out); });
  const double setUp = seconds(reps, [&] { m.run(m.out, true); });
  auto count = [&](const char* key) {
    const std::string all = text.str();
    const size_t at = all.rfind(key);
    return at == std::string::npos ? 0.0 : std::atof(all.c_str() + at + std::string(key).size());
  };
  const double points = count("Time-points: "), updates = count("Linear system updates: "),
               factorizations = count("Linear system factorizations: ");
  // The statistics count the front's own point after each step too, which sets the state for
  // the event and bound checks without evaluating the equations (event trials too: none here).
  const double evaluations = count("Residuals evaluation: ") - points;

  KUTA::DAE* dae = m.flowSheet->getIntegrationDAE();
  const int n = dae->numberOfVariables();
  std::vector<double> y(static_cast<size_t>(n)), yp(static_cast<size_t>(n)), r(static_cast<size_t>(n));
  dae->getValues(y.data(), yp.data());
  const double t = dae->getTimeValue();
  const double evaluation = seconds(20, [&] {
    dae->setValues(&t, y.data(), yp.data());
    dae->getResiduals(r.data());
  });
  SmartPtr<KUTA::Matrix> jy = new KUTA::SparseMatrixDirect(dae->patternY());
  SmartPtr<KUTA::Matrix> jyp = new KUTA::SparseMatrixDirect(dae->patternYp());
  const double jacobian = seconds(10, [&] {
    dae->jacobianY(jy.get());
    dae->jacobianYp(jyp.get());
  });
  // An iteration matrix dF/dy + 1000 dF/dy' at the final point, factorised again and again.
  SmartPtr<KUTA::Matrix> it = new KUTA::SparseMatrixDirect(dae->patternUnion());
  dae->jacobianY(jy.get());
  dae->jacobianYp(jyp.get());
  KUTA::SparsityPattern* u = dae->patternUnion();
  for (int row = 0; row < u->storedRows(); ++row)
    for (int k = u->getRowStarts()[static_cast<size_t>(row)]; k < u->getRowStarts()[static_cast<size_t>(row) + 1]; ++k) {
      const int col = u->getColumns()[static_cast<size_t>(k)];
      *it->getElements()[static_cast<size_t>(k)] = jy->element(row, col) + 1000.0 * jyp->element(row, col);
    }
  const double factor = seconds(10, [&] {
    it->reset(false);
    it->factor();
  });
  const double event = seconds(100, [&] { dae->conditionalsChanged(); });
  std::printf("%s n=%d: %.0f time points, %.0f evaluations, %.0f Jacobian updates (pairs: %.0f), %.0f factorizations;"
              " shares of %.4f s: initial condition and solver creation %.1f%%, evaluation %.1f%%, Jacobians %.1f%%,"
              " factorisation %.1f%%, event checks %.1f%%\n",
              c.column, c.n, points, evaluations, updates, updates / 2, factorizations, total, 100 * setUp / total,
              100 * evaluations * evaluation / total, 100 * (updates / 2) * jacobian / total,
              100 * factorizations * factor / total, 100 * points * event / total);
}

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const Case& c : cases()) {
    benchmark::RegisterBenchmark(ratio_case_name("model", c.column, c.n).c_str(), runModel, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(ratio_case_name("ida", c.column, c.n).c_str(), runDirect, c)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  // Each case in a process of its own, which returns here.
  if (bench_run_case_processes(argv[0], args, reporter)) {
    benchmark::Shutdown();
    return 0;
  }
  reporter.PrintRatios("model", "ida", {"heat"}, {1000, 10000});
  reporter.PrintRatios("model", "ida", {"robertson"}, {3});
  std::printf("\n");
  for (const Case& c : cases()) printShares(c);
  benchmark::Shutdown();
  return 0;
}
