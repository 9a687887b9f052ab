// FlowSheet evaluation cost, as the continuation bridge uses it: a FlowSheet read from a
// generated model file, checked with "Dynamic" false, then DAE residuals and dF/dy into a
// SparseMatrixDirect.
//
// Tanks in series (level h and outflow q per tank, q = k sqrt(h), balances in a for loop)
// of N = 100, 1,000 and 10,000 equations, against a hand-written C++ function of the same
// residuals and CSR values in the same run: the ratio table and the time per equation.
//
// One equation y = sum(x) of 10^3, 10^4, 10^5 and 2 10^5 terms: the time to build and check the
// FlowSheet, to evaluate it, to take one derivative, to prepare the row derivatives, to fill its
// whole Jacobian row and to fill the whole Jacobian.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"
#include "case_processes.h"
#include "model_files.h"
#include "tanks_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/sym_equation.h"
#include "language/work_space.h"
#include "ratio_reporter.h"
#include "flowsheet/row_derivatives.h"
#include "solver/dae.h"
#include "solver/sparse_matrix_direct.h"

namespace {

const double kFlow = kTanksFlow;
const double kFeed = kTanksFeed;

std::string scratch() { return bench_scratch("flowsheet_bench"); }

std::string writeModel(const std::string& name, const std::string& text) {
  return bench_write_model("flowsheet_bench", name, text);
}

std::string sumModel(int terms) {
  const std::string n = std::to_string(terms);
  std::ostringstream m;
  m << "FlowSheet Sum\n  OPTIONS\n    Dynamic = false;\n  VARIABLES\n    x(" << n << ") as Real;\n    y as Real;\n"
    << "  EQUATIONS\n    \"total\" y = sum(x);\n    for i in 1:" << n << "\n      x(i) = i;\n    end\nend\n";
  return m.str();
}

// One checked FlowSheet with its workspace, as the bridge holds them.
struct Sheet {
  Sheet(const std::string& file, const char* model) : workspace(scratch().c_str(), "") {
    KUTA::File* f = workspace.getFile(file.c_str(), false);
    KUTA::Model* m = f ? f->findModel(model) : nullptr;
    if (!m) throw std::runtime_error("model " + std::string(model) + " not read");
    m->setAttribute("Dynamic", false);
    fs.reset(new KUTA::FlowSheet(m));
    std::ostringstream report;
    fs->checkConsistency(report);
    if (!fs->isOk() || !fs->getDAE()) throw std::runtime_error("FlowSheet " + std::string(model) + " not ok");
    dae = fs->getDAE();
  }
  KUTA::WorkSpace workspace;
  std::unique_ptr<KUTA::FlowSheet> fs;
  KUTA::DAE* dae;
};

// The tanks problem, checked, with its Jacobian matrix and the hand-written counterpart:
// for each tank the rows of its two equations and the CSR positions of their entries.
struct Tanks {
  explicit Tanks(int equations)
      : n(equations / 2), sheet(writeModel("tanks" + std::to_string(equations), tanksModel(equations / 2)), "Tanks"),
        jacobian(sheet.dae->patternY()) {
    KUTA::DAE* dae = sheet.dae;
    const int size = dae->numberOfVariables();
    if (size != 2 * n || dae->numberOfEquations() != 2 * n) throw std::runtime_error("tanks: wrong size");
    // Columns: h(i) and q(i) by node.
    std::unordered_map<KUTA::EqNode*, int> columnOf;
    for (int c = 0; c < size; ++c) columnOf[dae->getVariable(c)] = c;
    auto column = [&columnOf](KUTA::EqNode* variable) {
      const auto found = columnOf.find(variable);
      if (found == columnOf.end()) throw std::runtime_error("tanks: variable missing");
      return found->second;
    };
    std::vector<int> hColumn(static_cast<size_t>(n)), qColumn(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      hColumn[static_cast<size_t>(i)] = column(sheet.fs->getVariable(("h(" + std::to_string(i + 1) + ")").c_str()));
      qColumn[static_cast<size_t>(i)] = column(sheet.fs->getVariable(("q(" + std::to_string(i + 1) + ")").c_str()));
    }
    // Rows: outflows and balances in loop order.
    outflowRow.assign(static_cast<size_t>(n), -1);
    balanceRow.assign(static_cast<size_t>(n), -1);
    int outflows = 0, balances = 1;
    for (int r = 0; r < dae->numberOfEquations(); ++r) {
      const std::string name = dae->getEquation(r)->getEquation()->getName();
      if (name == "outflow") outflowRow[static_cast<size_t>(outflows++)] = r;
      if (name == "first") balanceRow[0] = r;
      if (name == "balance") balanceRow[static_cast<size_t>(balances++)] = r;
    }
    if (outflows != n || balances != n) throw std::runtime_error("tanks: rows not found");
    const std::vector<int>& starts = jacobian.getPattern()->getRowStarts();
    const std::vector<int>& columns = jacobian.getPattern()->getColumns();
    auto position = [&](int row, int col) {
      for (int k = starts[static_cast<size_t>(row)]; k < starts[static_cast<size_t>(row) + 1]; ++k) {
        if (columns[static_cast<size_t>(k)] == col) return k;
      }
      throw std::runtime_error("tanks: entry missing");
    };
    for (int i = 0; i < n; ++i) {
      const int o = outflowRow[static_cast<size_t>(i)];
      const int b = balanceRow[static_cast<size_t>(i)];
      outflowH.push_back(position(o, hColumn[static_cast<size_t>(i)]));
      outflowQ.push_back(position(o, qColumn[static_cast<size_t>(i)]));
      balanceQ.push_back(position(b, qColumn[static_cast<size_t>(i)]));
      balanceUp.push_back(i ? position(b, qColumn[static_cast<size_t>(i - 1)]) : -1);
    }
    // A point: h = 1 + i/n, q near k sqrt(h); h' = 0 as the bridge sets it.
    y.assign(static_cast<size_t>(size), 0.0);
    yp.assign(static_cast<size_t>(size), 0.0);
    h.resize(static_cast<size_t>(n));
    q.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      h[static_cast<size_t>(i)] = 1.0 + static_cast<double>(i) / n;
      q[static_cast<size_t>(i)] = kFlow * std::sqrt(h[static_cast<size_t>(i)]) * 1.01;
      y[static_cast<size_t>(hColumn[static_cast<size_t>(i)])] = h[static_cast<size_t>(i)];
      y[static_cast<size_t>(qColumn[static_cast<size_t>(i)])] = q[static_cast<size_t>(i)];
    }
    residuals.assign(static_cast<size_t>(size), 0.0);
    handResiduals.assign(static_cast<size_t>(size), 0.0);
    handValues.assign(static_cast<size_t>(jacobian.nonZeros()), 0.0);
    verify();
  }

  void engineResiduals() {
    const double t = 0.0;
    sheet.dae->setValues(&t, y.data(), yp.data());
    sheet.dae->getResiduals(residuals.data());
  }
  void engineJacobian() { sheet.dae->jacobianY(&jacobian); }

  // The hand-written counterparts over the same rows and CSR positions.
  void handResidual() {
    for (int i = 0; i < n; ++i) {
      const size_t s = static_cast<size_t>(i);
      handResiduals[static_cast<size_t>(outflowRow[s])] = q[s] - kFlow * std::sqrt(h[s]);
      handResiduals[static_cast<size_t>(balanceRow[s])] = 0.0 - ((i ? q[s - 1] : kFeed) - q[s]);
    }
  }
  void handJacobian() {
    double* v = handValues.data();
    for (int i = 0; i < n; ++i) {
      const size_t s = static_cast<size_t>(i);
      v[outflowQ[s]] = 1.0;
      v[outflowH[s]] = -kFlow * 0.5 / std::sqrt(h[s]);
      v[balanceQ[s]] = 1.0;
      if (i) v[balanceUp[s]] = -1.0;
    }
  }

  void verify() {
    engineResiduals();
    engineJacobian();
    handResidual();
    handJacobian();
    for (size_t r = 0; r < residuals.size(); ++r) {
      if (std::fabs(residuals[r] - handResiduals[r]) > 1e-12) throw std::runtime_error("tanks: residuals differ");
    }
    for (int k = 0; k < jacobian.nonZeros(); ++k) {
      if (std::fabs(jacobian.getValues()[k] - handValues[static_cast<size_t>(k)]) > 1e-12) {
        throw std::runtime_error("tanks: Jacobian differs");
      }
    }
  }

  int n;
  Sheet sheet;
  KUTA::SparseMatrixDirect jacobian;
  std::vector<int> outflowRow, balanceRow, outflowH, outflowQ, balanceQ, balanceUp;
  std::vector<double> y, yp, h, q, residuals, handResiduals, handValues;
};

Tanks& tanks(int equations) {
  static std::map<int, std::unique_ptr<Tanks>> made;
  std::unique_ptr<Tanks>& t = made[equations];
  if (!t) t.reset(new Tanks(equations));
  return *t;
}

void engineResiduals(benchmark::State& state, int n) {
  Tanks& t = tanks(n);
  for (auto _ : state) {
    t.engineResiduals();
    benchmark::DoNotOptimize(t.residuals.data());
  }
}
void engineJacobian(benchmark::State& state, int n) {
  Tanks& t = tanks(n);
  for (auto _ : state) {
    t.engineJacobian();
    benchmark::DoNotOptimize(t.jacobian.getValues());
  }
}
void handResiduals(benchmark::State& state, int n) {
  Tanks& t = tanks(n);
  for (auto _ : state) {
    t.handResidual();
    benchmark::DoNotOptimize(t.handResiduals.data());
    benchmark::ClobberMemory();
  }
}
void handJacobian(benchmark::State& state, int n) {
  Tanks& t = tanks(n);
  for (auto _ : state) {
    t.handJacobian();
    benchmark::DoNotOptimize(t.handValues.data());
    benchmark::ClobberMemory();
  }
}

// The long sum: the model file is written once per size.
std::string sumFile(int terms) {
  static std::map<int, std::string> written;
  std::string& f = written[terms];
  if (f.empty()) f = writeModel("sum" + std::to_string(terms), sumModel(terms));
  return f;
}

struct LongSum {
  explicit LongSum(int terms) : sheet(sumFile(terms), "Sum") {
    KUTA::DAE* dae = sheet.dae;
    for (int r = 0; r < dae->numberOfEquations(); ++r) {
      if (dae->getEquation(r)->getEquation()->getName() == "total") row = r;
    }
    y.assign(static_cast<size_t>(dae->numberOfVariables()), 0.0);
    for (size_t i = 0; i < y.size(); ++i) y[i] = 0.5 + static_cast<double>(i % 7);
    yp.assign(y.size(), 0.0);
    const double t = 0.0;
    dae->setValues(&t, y.data(), y.data());
    middle = sheet.fs->getVariable(("x(" + std::to_string(terms / 2) + ")").c_str());
  }
  Sheet sheet;
  int row = -1;
  std::vector<double> y, yp;
  KUTA::EqNode* middle = nullptr;
};

LongSum& longSum(int terms) {
  static std::map<int, std::unique_ptr<LongSum>> made;
  std::unique_ptr<LongSum>& s = made[terms];
  if (!s) s.reset(new LongSum(terms));
  return *s;
}

void sumBuild(benchmark::State& state, int terms) {
  const std::string file = sumFile(terms);
  for (auto _ : state) {
    Sheet s(file, "Sum");
    benchmark::DoNotOptimize(s.dae);
  }
}
void sumEvaluate(benchmark::State& state, int terms) {
  LongSum& s = longSum(terms);
  KUTA::EqNode* total = s.sheet.dae->getEquation(s.row);
  for (auto _ : state) benchmark::DoNotOptimize(total->update());
}
void sumDerivative(benchmark::State& state, int terms) {
  LongSum& s = longSum(terms);
  KUTA::EqNode* total = s.sheet.dae->getEquation(s.row);
  for (auto _ : state) benchmark::DoNotOptimize(total->derivative(s.middle));
}
// The long row alone as the Jacobians fill it: one preparation of the row derivatives, then
// the derivative for each column of the row in the pattern's order.
void sumRow(benchmark::State& state, int terms) {
  LongSum& s = longSum(terms);
  KUTA::DAE* dae = s.sheet.dae;
  KUTA::EqNode* total = dae->getEquation(s.row);
  KUTA::SparsityPattern* pattern = dae->patternY();
  std::vector<KUTA::EqNode*> variables;
  const std::vector<int>& starts = pattern->getRowStarts();
  for (int k = starts[static_cast<size_t>(s.row)]; k < starts[static_cast<size_t>(s.row) + 1]; ++k)
    variables.push_back(dae->getVariable(pattern->getColumns()[static_cast<size_t>(k)]));
  std::vector<double> values(variables.size());
  KUTA::RowDerivatives rows;
  for (auto _ : state) {
    if (!rows.prepare(total)) {
      state.SkipWithError("the row is not prepared");
      break;
    }
    for (size_t k = 0; k < variables.size(); ++k) values[k] = rows.derivative(variables[k]);
    benchmark::DoNotOptimize(values.data());
  }
}
// The preparation of the long row alone, the part of the row above that the columns do not ask.
void sumPrepare(benchmark::State& state, int terms) {
  LongSum& s = longSum(terms);
  KUTA::EqNode* total = s.sheet.dae->getEquation(s.row);
  KUTA::RowDerivatives rows;
  for (auto _ : state) {
    if (!rows.prepare(total)) {
      state.SkipWithError("the row is not prepared");
      break;
    }
  }
}
// The whole Jacobian: the long row and one short row per term.
void sumJacobian(benchmark::State& state, int terms) {
  LongSum& s = longSum(terms);
  KUTA::SparseMatrixDirect jacobian(s.sheet.dae->patternY());
  for (auto _ : state) {
    s.sheet.dae->jacobianY(&jacobian);
    benchmark::DoNotOptimize(jacobian.getValues());
  }
}

// The ratio tables, and the time per unit of size of one routine's cases (the runs' times are in
// microseconds, printed per unit in nanoseconds).
class Reporter : public RatioReporter {
public:
  void PrintPerUnit(const char* routine, const std::vector<std::string>& columns, const std::vector<int>& orders,
                    const char* title) const {
    std::printf("\n%s: %s\n%8s", routine, title, "n");
    for (const std::string& column : columns) std::printf(" %12s", column.c_str());
    std::printf("\n");
    for (int n : orders) {
      std::printf("%8d", n);
      for (const std::string& column : columns) {
        const auto a = times_.find(ratio_case_name(routine, column, n));
        if (a == times_.end()) {
          std::printf(" %12s", "-");
        } else {
          std::printf(" %12.2f", a->second * 1000.0 / n);
        }
      }
      std::printf("\n");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::vector<int> sizes = {100, 1000, 10000, 100000};
  const std::vector<int> terms = {1000, 10000, 100000, 200000};
  using Fn = void (*)(benchmark::State&, int);
  struct Routine {
    const char* name;
    const char* column;
    Fn fn;
  };
  const Routine tanksRoutines[] = {{"engine", "residuals", engineResiduals},
                                   {"engine", "jacobian", engineJacobian},
                                   {"hand", "residuals", handResiduals},
                                   {"hand", "jacobian", handJacobian}};
  for (int n : sizes) {
    for (const Routine& r : tanksRoutines) {
      benchmark::RegisterBenchmark(ratio_case_name(r.name, r.column, n).c_str(), r.fn, n)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  const Routine sumRoutines[] = {{"sum", "build", sumBuild},
                                 {"sum", "evaluate", sumEvaluate},
                                 {"sum", "derivative", sumDerivative},
                                 {"sum", "prepare", sumPrepare},
                                 {"sum", "row", sumRow},
                                 {"sum", "jacobian", sumJacobian}};
  for (int n : terms) {
    for (const Routine& r : sumRoutines) {
      benchmark::RegisterBenchmark(ratio_case_name(r.name, r.column, n).c_str(), r.fn, n)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  // Each case in a process of its own, which returns here.
  if (bench_run_case_processes(argv[0], args, reporter)) {
    benchmark::Shutdown();
    return 0;
  }
  reporter.PrintRatios("engine", "hand", {"residuals", "jacobian"}, sizes);
  reporter.PrintPerUnit("engine", {"residuals", "jacobian"}, sizes, "ns per equation");
  reporter.PrintPerUnit("sum", {"build", "evaluate", "derivative", "prepare", "row", "jacobian"}, terms, "ns per term");
  benchmark::Shutdown();
  return 0;
}
