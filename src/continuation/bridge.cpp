// The bridge from the continuation code to the modelling engine: the user functions, supplied
// by the FlowSheet that the bridge file names.
#include "continuation/bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "continuation/bridge_file.h"
#include "continuation/constants.h"
#include "continuation/constants_file.h"
#include "continuation/mass_matrix.h"
#include "continuation/restart_file.h"
#include "continuation/run_check.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"
#include "core/comm.h"
#include "core/exception.h"
#include "core/smart_ptr.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "platform/failed_allocation.h"
#include "platform/settings.h"
#include "solver/dae.h"
#include "solver/matrix.h"
#include "solver/solver_drivers.h"
#include "solver/sparse_matrix_direct.h"
#include "solver/sparsity_pattern.h"
#include "tasks/simulate.h"

namespace {

// The process-wide state of the bridge. The engine objects are made once and never released
// before the process ends (they stay reachable through these pointers); the two matrix holders
// release their matrices at exit.
int bridge_needs_init = 1;
// The initialisation failed after the parameter names were read; it is not tried again.
bool bridge_failed = false;
// Everything is built: the user functions evaluate the FlowSheet.
bool bridge_ready = false;
int bridge_ndim = 0;
int bridge_npar = 1;
std::vector<std::string> bridge_par_names;
std::vector<KUTA::EqNode*> bridge_par_nodes;
std::string bridge_flowsheet_name;
KUTA::Comm* bridge_comm = nullptr;
KUTA::WorkSpace* bridge_workspace = nullptr;
KUTA::FlowSheet* bridge_flowsheet = nullptr;
KUTA::DAE* bridge_dae = nullptr;
SmartPtr<KUTA::Matrix> bridge_jac_x;
SmartPtr<KUTA::Matrix> bridge_jac_xdot;
std::vector<double> bridge_mass_storage;
std::vector<double> bridge_saved_u;
std::vector<double> bridge_saved_par;
std::vector<double> bridge_u_dot;
// The start point has been saved (by the steady state or by the first right-hand side).
bool bridge_start_saved = false;
// The current run needs the system as u' = f(u): a singular mass matrix fails its evaluations.
bool bridge_run_explicit = false;
// The current run follows only steady states and their folds: the user functions give f = -F
// as it stands, with the mass matrix of the current point, whatever B is.
bool bridge_run_implicit = false;

// Why the last evaluation returned USER_POINT_FAILED: printed only when that failure ends the
// run, as a Newton iterate that fails is only a step to cut.
std::string bridge_point_failure;

// How the time derivatives enter the equations, from the pattern of B = dF/dy'.
enum class TimeDerivatives {
  scaled_permutation,  // one entry in every row and every column: B is solved entry by entry
  general,             // B is factored by the sparse LU
  algebraic            // some equation has no time derivative: B is always singular
};
TimeDerivatives bridge_time_derivatives = TimeDerivatives::general;
// Scaled permutation: equation i holds the time derivative of variable bridge_yp_column[i],
// whose coefficient is the pattern entry bridge_yp_entry[i].
std::vector<int> bridge_yp_column;
std::vector<int> bridge_yp_entry;
// The equations without a time derivative (structurally algebraic), from the pattern of B.
int bridge_algebraic_rows = 0;
// Work storage of the explicit form: the residuals and a dense n by n matrix.
std::vector<double> bridge_residuals;
std::vector<double> bridge_dense;

// A line on standard error, after whatever the comm stream and standard output hold.
void error_line(const std::string& text) {
  std::cout.flush();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// The error and warning diagnostics of one holder, each with its file and line.
void print_error_diagnostics(const KUTA::ExceptionHolder& holder) {
  for (const SmartPtr<KUTA::Exception>& e : holder) {
    const int level = e->getLevel();
    if (level != KUTA::Exception::Error && level != KUTA::Exception::Warning) continue;
    const std::string place =
        e->getFile() ? e->getFile()->getName() + ":" + std::to_string(e->getLine()) + ": " : "";
    error_line(place + (level == KUTA::Exception::Error ? "error: " : "warning: ") +
               e->getMessage());
  }
}

// Every error and warning diagnostic of a model, its attributes and its declarations.
void print_errors(const KUTA::Model* model) {
  print_error_diagnostics(*model);
  for (auto a = model->attributesBegin(); a != model->attributesEnd(); ++a) print_errors(*a);
  for (auto d = model->declarationsBegin(); d != model->declarationsEnd(); ++d) print_errors(*d);
}

// Problem types give some PAR entries roles of their own (objective value, period, the extra
// unknowns of extended systems, time, rotation constant); a model parameter there is overwritten.
bool is_reserved_par(int index) { return (index >= 9 && index <= 13) || index == 18; }

// The text of whatever a call into the engine threw.
std::string exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text ? text : "unknown error";
  } catch (const SmartPtr<KUTA::Exception>& e) {
    return e ? e->getMessage() : "unknown error";
  } catch (...) {
    return "unknown exception";
  }
}

// Steps of the initialisation after the bridge file: each prints its failure and returns 1.

int load_model(const BridgeFileItems& items, const std::string& library_path,
               KUTA::Model** model_out) {
  KUTA::File* file = bridge_workspace->getFile(items.model_file.c_str(), false);
  if (!file) {
    error_line("File " + items.model_file + " could not be found in path " + library_path);
    return 1;
  }
  // The diagnostics of every file read (warnings too), before the run or its refusal.
  for (const KUTA::File* loaded : bridge_workspace->getFiles()) print_errors(loaded);
  if (file->hasErrors()) {
    error_line("File " + file->getName() + " contains syntax errors");
    return 1;
  }
  // Nor does a continuation start past an error in a file that the model file includes.
  for (const KUTA::File* loaded : bridge_workspace->getFiles()) {
    if (loaded->hasErrors()) {
      error_line("File " + loaded->getName() + " contains syntax errors");
      return 1;
    }
  }
  KUTA::Model* model = file->findModel(items.flowsheet_name);
  if (!model) {
    error_line("FlowSheet " + items.flowsheet_name + " not found in file " + file->getName());
    return 1;
  }
  if (model->hasErrors()) {
    error_line("FlowSheet " + items.flowsheet_name + " contains errors");
    return 1;
  }
  if (KUTA::Model* dynamic = model->getAttribute("Dynamic")) {
    const boost::any value = dynamic->getValue();
    const bool* on = boost::any_cast<bool>(&value);
    if (on && *on) {
      model->setAttribute("Dynamic", boost::any(false));
      *bridge_comm << "Dynamic mode set to false!" << std::endl;
    }
  }
  *model_out = model;
  return 0;
}

// The node of every continuation parameter, found once by its name.
int resolve_parameters() {
  const std::string& fs = bridge_flowsheet_name;
  bridge_par_nodes.clear();
  for (const std::string& name : bridge_par_names) {
    KUTA::EqNode* node = bridge_flowsheet->getVariable(name.c_str());
    if (!node || !node->getValuePtr()) {
      error_line("Parameter " + name + " not found in FlowSheet " + fs);
      return 1;
    }
    for (int j = 0; j < bridge_dae->numberOfVariables(); ++j) {
      if (bridge_dae->getVariable(j)->getValuePtr() == node->getValuePtr()) {
        error_line("Parameter " + name + " is a variable of FlowSheet " + fs +
                   "; only parameters can be continued");
        return 1;
      }
    }
    bridge_par_nodes.push_back(node);
  }
  return 0;
}

// Walks the structural entries of m as (equation, column, entry index), whether its pattern
// is stored by rows or by columns.
template <class F>
void for_each_entry(KUTA::Matrix* m, F visit) {
  KUTA::SparsityPattern* pattern = m->getPattern();
  const std::vector<int>& starts = pattern->getRowStarts();
  const std::vector<int>& columns = pattern->getColumns();
  const bool transposed = pattern->isTransposed();
  for (int r = 0; r < pattern->storedRows(); ++r) {
    for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k) {
      const int c = columns[static_cast<size_t>(k)];
      visit(transposed ? c : r, transposed ? r : c, k);
    }
  }
}

// The shape of B = dF/dy' from its pattern: an equation without a time derivative makes the
// system algebraic; one entry per row and per column makes B a scaled permutation.
void classify_time_derivatives(int ndim) {
  const size_t n = static_cast<size_t>(ndim);
  std::vector<int> row_count(n, 0), column_count(n, 0);
  bridge_yp_column.assign(n, -1);
  bridge_yp_entry.assign(n, -1);
  for_each_entry(bridge_jac_xdot.get(), [&](int i, int j, int k) {
    ++row_count[static_cast<size_t>(i)];
    ++column_count[static_cast<size_t>(j)];
    bridge_yp_column[static_cast<size_t>(i)] = j;
    bridge_yp_entry[static_cast<size_t>(i)] = k;
  });
  bool permutation = true;
  bridge_algebraic_rows = 0;
  for (size_t i = 0; i < n; ++i) {
    if (row_count[i] == 0) ++bridge_algebraic_rows;
    if (row_count[i] != 1 || column_count[i] != 1) permutation = false;
  }
  if (bridge_algebraic_rows > 0) {
    bridge_time_derivatives = TimeDerivatives::algebraic;
    return;
  }
  bridge_time_derivatives =
      permutation ? TimeDerivatives::scaled_permutation : TimeDerivatives::general;
  bridge_residuals.assign(n, 0.0);
  bridge_dense.assign(n * n, 0.0);
}

int build_flowsheet(int ndim, KUTA::Model* model) {
  KUTA::Comm& comm = *bridge_comm;
  const std::string& fs = bridge_flowsheet_name;
  bridge_flowsheet = new KUTA::FlowSheet(model);
  bridge_flowsheet->checkConsistency(comm);
  print_error_diagnostics(*bridge_flowsheet);
  if (!bridge_flowsheet->isOk() || !bridge_flowsheet->getDAE()) {
    error_line("FlowSheet " + fs + " contains consistency errors");
    return 1;
  }

  std::string nla_file;
  if (KUTA::Model* nla = model->getAttribute("NLASolver")) {
    if (KUTA::Model* file = nla->getAttribute("File")) {
      const boost::any value = file->getValue();
      if (const std::string* text = boost::any_cast<std::string>(&value)) nla_file = *text;
    }
  }
  // Memory that runs out while the plug-in is loaded is the loader's lack of it (the limit of
  // the address space reached where the plug-in or a library it needs was to be mapped).
  const bool ran_out_before = KUTA::memoryRanOut();
  KUTA::NLASolverDriver* driver = bridge_workspace->getNLASolver(nla_file);
  if (!driver->isValid()) {
    // The cause (a library not found, one the loader could not map and why) goes on the comm
    // stream and, as the run ends on it, on standard error; a plug-in that could not be mapped
    // for want of memory ends the run as memory that ran out.
    comm << "NLASolver error: " << driver->getMessage() << std::endl;
    if (!ran_out_before && KUTA::memoryRanOut())
      end_run_out_of_memory("out of memory: the NLA solver could not be loaded: %s", driver->getMessage());
    error_line(std::string("NLASolver error: ") + driver->getMessage());
    return 1;
  }

  bridge_dae = bridge_flowsheet->getDAE();
  // The explanation goes on the comm stream and, as the run ends on it, on standard error.
  if (ndim != bridge_dae->numberOfVariables()) {
    comm << "ndim = " << ndim << " differs from number of variable = "
         << bridge_dae->numberOfVariables() << std::endl;
    error_line("ndim = " + std::to_string(ndim) + " differs from number of variable = " +
               std::to_string(bridge_dae->numberOfVariables()));
    return 1;
  }
  if (ndim != bridge_dae->numberOfEquations()) {
    comm << "ndim = " << ndim << " differs from number of equations = "
         << bridge_dae->numberOfEquations() << std::endl;
    error_line("ndim = " + std::to_string(ndim) + " differs from number of equations = " +
               std::to_string(bridge_dae->numberOfEquations()));
    return 1;
  }
  if (resolve_parameters() != 0) return 1;

  comm << std::endl << "*** Variable names ***" << std::endl;
  for (int j = 0; j < ndim; ++j)
    comm << j << ": \t" << bridge_flowsheet->str(bridge_dae->getVariable(j)) << std::endl;
  comm << "*** Equation expressions ***" << std::endl;
  for (int j = 0; j < ndim; ++j)
    comm << j << ": \t" << bridge_flowsheet->str(bridge_dae->getEquation(j)) << std::endl;
  comm << std::endl;

  bridge_jac_x = new KUTA::SparseMatrixDirect(bridge_dae->patternY());
  bridge_jac_xdot = new KUTA::SparseMatrixDirect(bridge_dae->patternYp());
  bridge_mass_storage.assign(static_cast<size_t>(ndim) * static_cast<size_t>(ndim), 0.0);
  bridge_mass_matrix = bridge_mass_storage.data();
  bridge_u_dot.assign(static_cast<size_t>(ndim), 0.0);
  classify_time_derivatives(ndim);
  return 0;
}

// The steady state of the FlowSheet, solved by the simulation task, into u and PAR; 1 after
// the task's messages when it was not solved (there is then no start point).
int compute_start_point(int ndim, double* u, double* PAR) {
  bool solved = false;
  try {
    KUTA::Simulate task(bridge_flowsheet, 0.0, 0.0, 0.0, nullptr, bridge_comm, nullptr);
    task.task();
    solved = !task.hasError();
    bridge_dae->getValues(u, bridge_u_dot.data());
    for (size_t j = 0; j < bridge_par_nodes.size(); ++j)
      PAR[j] = *bridge_par_nodes[j]->getActiveValue();
  } catch (...) {
    error_line("Error:  " + exception_text());
    solved = false;
  }
  for (int j = 0; solved && j < ndim; ++j) solved = std::isfinite(u[j]);
  if (!solved) {
    error_line("Error:  the steady state of FlowSheet " + bridge_flowsheet_name +
               " was not solved; no start point");
    return 1;
  }
  return 0;
}

void print_start_point(int ndim, const double* u, const double* PAR) {
  KUTA::Comm& comm = *bridge_comm;
  comm << std::endl << "Variables and derivatives" << std::endl;
  for (int j = 0; j < ndim; ++j)
    comm << j << ": [" << u[j] << ", " << bridge_u_dot[static_cast<size_t>(j)] << "]" << std::endl;
  comm << std::endl << "Parameters" << std::endl;
  for (int j = 0; j < bridge_npar; ++j)
    comm << "par[" << j << "] = " << PAR[j] << " (" << bridge_par_names[static_cast<size_t>(j)]
         << ")" << std::endl;
  comm << std::endl;
}

// Scatters minus the structural entries of m (equation i, column j) into the dense
// column-major array out (ndim by ndim), which was zeroed; the pattern may be stored by rows
// or by columns.
void scatter_negated(KUTA::Matrix* m, int ndim, double* out) {
  KUTA::SparsityPattern* pattern = m->getPattern();
  const std::vector<int>& starts = pattern->getRowStarts();
  const std::vector<int>& columns = pattern->getColumns();
  const std::vector<double*>& elements = m->getElements();
  const bool transposed = pattern->isTransposed();
  for (int r = 0; r < pattern->storedRows(); ++r) {
    for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k) {
      const int c = columns[static_cast<size_t>(k)];
      const int i = transposed ? c : r;
      const int j = transposed ? r : c;
      out[i + static_cast<size_t>(ndim) * j] = -*elements[static_cast<size_t>(k)];
    }
  }
}

// The dimension the user functions were initialised for; a call with another one fails.
bool ndim_matches(int ndim) {
  if (ndim == bridge_ndim) return true;
  error_line("ndim = " + std::to_string(ndim) + " differs from number of variable = " +
             std::to_string(bridge_ndim));
  return false;
}

int unsupported(const char* what) {
  error_line(std::string("Error:  a FlowSheet supplies no ") + what +
             "; this problem type cannot run through the modelling engine");
  return 1;
}

// dF/dy' at the last evaluated point into bridge_jac_xdot, after the calc calls have left
// their partials (only jacobianY runs them).
void evaluate_time_derivative_jacobian() {
  if (bridge_dae->hasCalcCalls()) bridge_dae->jacobianY(bridge_jac_x.get());
  bridge_dae->jacobianYp(bridge_jac_xdot.get());
}

// Prepares solves with B = dF/dy' as bridge_jac_xdot holds it; false when B is singular here.
bool prepare_time_derivative_solves() {
  KUTA::Matrix* b = bridge_jac_xdot.get();
  switch (bridge_time_derivatives) {
    case TimeDerivatives::algebraic:
      return false;
    case TimeDerivatives::scaled_permutation:
      for (int k : bridge_yp_entry) {
        const double v = *b->getElements()[static_cast<size_t>(k)];
        if (v == 0.0 || !std::isfinite(v)) return false;
      }
      return true;
    case TimeDerivatives::general:
      return b->factor() == 0;
  }
  return false;
}

// x := B^-1 r for nrhs right-hand sides of n values each, stored one after another in two
// separate arrays. B as prepare_time_derivative_solves left it.
bool solve_time_derivatives(int n, const double* r, double* x, int nrhs) {
  const size_t ns = static_cast<size_t>(n);
  if (bridge_time_derivatives == TimeDerivatives::general)
    return bridge_jac_xdot->solve(r, x, nrhs) == 0;
  const std::vector<double*>& elements = bridge_jac_xdot->getElements();
  for (int c = 0; c < nrhs; ++c) {
    const double* rc = r + ns * static_cast<size_t>(c);
    double* xc = x + ns * static_cast<size_t>(c);
    for (size_t i = 0; i < ns; ++i)
      xc[bridge_yp_column[i]] = rc[i] / *elements[static_cast<size_t>(bridge_yp_entry[i])];
  }
  return true;
}

// out := -dF/dp for continuation parameter i at the last evaluated point (ndim values).
void negated_parameter_column(int i, int ndim, double* out) {
  KUTA::EqNode* node = bridge_par_nodes[static_cast<size_t>(i)];
  for (int j = 0; j < ndim; ++j) out[j] = -bridge_dae->getEquation(j)->derivative(node);
}

// The implicit form F(u, u_dot) = 0 as it stands: f := -F (already in f), dfdu := -dF/dy, the
// mass matrix := -dF/dy' at this point and dfdp := -dF/dp. For steady states, which need
// only f = 0, and for systems whose mass matrix is singular here.
void implicit_derivatives(int ndim, int ijac, double* dfdu, double* dfdp) {
  const size_t n = static_cast<size_t>(ndim);
  std::fill(dfdu, dfdu + n * n, 0.0);
  bridge_dae->jacobianY(bridge_jac_x.get());
  scatter_negated(bridge_jac_x.get(), ndim, dfdu);
  std::fill(bridge_mass_storage.begin(), bridge_mass_storage.end(), 0.0);
  bridge_dae->jacobianYp(bridge_jac_xdot.get());
  scatter_negated(bridge_jac_xdot.get(), ndim, bridge_mass_storage.data());
  bridge_mass_matrix = bridge_mass_storage.data();
  if (ijac == 1) return;
  std::fill(dfdp, dfdp + n * NPARX, 0.0);
  for (int i = 0; i < bridge_npar; ++i)
    negated_parameter_column(i, ndim, dfdp + n * static_cast<size_t>(i));
}

// The explicit form u' = g(u, p) of F(u, u', p) = B(u, p) u' + F0(u, p) = 0, where B =
// dF/dy' is nonsingular: on entry f holds -F at (u, u_dot) and B is prepared. f := g =
// u_dot + B^-1 (-F); the derivatives follow from F(u, g(u, p), p) = 0: dg/du = -B^-1 dF/dy
// and dg/dp = -B^-1 dF/dp, both taken at y' = g, where they carry the derivatives of B
// itself. The mass matrix of an explicit system is minus the identity. False when a solve
// fails.
bool explicit_form(int ndim, double* u, double* u_dot, int ijac, double* f, double* dfdu,
                   double* dfdp) {
  const size_t n = static_cast<size_t>(ndim);
  if (!solve_time_derivatives(ndim, f, bridge_residuals.data(), 1)) return false;
  for (size_t i = 0; i < n; ++i) f[i] = u_dot[i] + bridge_residuals[i];
  if (ijac == 0) return true;

  const double t = 0.0;
  bridge_dae->setValues(&t, u, f);
  std::fill(bridge_dense.begin(), bridge_dense.end(), 0.0);
  bridge_dae->jacobianY(bridge_jac_x.get());
  scatter_negated(bridge_jac_x.get(), ndim, bridge_dense.data());
  if (!solve_time_derivatives(ndim, bridge_dense.data(), dfdu, ndim)) return false;
  std::fill(bridge_mass_storage.begin(), bridge_mass_storage.end(), 0.0);
  for (size_t i = 0; i < n; ++i) bridge_mass_storage[i + n * i] = -1.0;
  bridge_mass_matrix = bridge_mass_storage.data();
  if (ijac == 1) return true;

  std::fill(dfdp, dfdp + n * NPARX, 0.0);
  for (int i = 0; i < bridge_npar; ++i) {
    negated_parameter_column(i, ndim, bridge_residuals.data());
    if (!solve_time_derivatives(ndim, bridge_residuals.data(), dfdp + n * static_cast<size_t>(i), 1))
      return false;
  }
  return true;
}

// The number of equations that the time derivatives do not determine at the point (u, PAR):
// n minus the rank of B = dF/dy' there, as the solves of the explicit form meet it (entry by
// entry for a scaled permutation, the nonzero pivots of the sparse LU otherwise), or the
// equations without a time derivative when B cannot be evaluated there.
int algebraic_equation_count(const double* u, const double* PAR) {
  const int n = bridge_ndim;
  const size_t ns = static_cast<size_t>(n);
  const int structural = bridge_algebraic_rows;
  try {
    for (int i = 0; i < bridge_npar; ++i) bridge_par_nodes[static_cast<size_t>(i)]->setValue(PAR[i]);
    const std::vector<double> yp(ns, 0.0);
    const double t = 0.0;
    bridge_dae->setValues(&t, u, yp.data());
    evaluate_time_derivative_jacobian();
  } catch (...) {
    return structural;
  }
  KUTA::Matrix* b = bridge_jac_xdot.get();
  for (const double* v : b->getElements())
    if (!std::isfinite(*v)) return structural;
  if (bridge_time_derivatives == TimeDerivatives::scaled_permutation) {
    int zeros = 0;
    for (int k : bridge_yp_entry)
      if (*b->getElements()[static_cast<size_t>(k)] == 0.0) ++zeros;
    return zeros;
  }
  if (b->factor() == 0) return 0;
  const int rank = static_cast<KUTA::SparseMatrixDirect*>(b)->nonzeroPivots();
  return rank < 0 ? std::max(structural, 1) : std::max(structural, n - rank);
}

// The start point of the run into u (bridge_ndim values) and PAR: the solution of the restart
// label, or the saved start point (the FlowSheet's steady state, solved now if it was not).
// Returns 0, or 1 after printing the reason.
int run_start_point(const run_requirements* run, double* u, double* PAR) {
  if (run->irs > 0) {
    if (read_restart_start_point(run->irs, bridge_ndim, u, PAR)) return 0;
    std::fflush(stdout);
    std::fprintf(stderr, "\nRestart label %4ld not found\n", static_cast<long>(run->irs));
    return 1;
  }
  if (!bridge_start_saved) return bridge_init(bridge_ndim, 0.0, u, PAR, 1);
  std::copy(bridge_saved_u.begin(), bridge_saved_u.end(), u);
  std::copy(bridge_saved_par.begin(), bridge_saved_par.end(), PAR);
  return 0;
}

// The setup of every run: the FlowSheet for its dimension, and the refusals of what a
// FlowSheet cannot give before any work of the run is done.
int bridge_run_check(const run_requirements* run) {
  if (bridge_failed) return 1;
  if (!bridge_ready) {
    if (bridge_setup(run->user_ndim) != 0) return 1;
  } else if (!ndim_matches(run->user_ndim)) {
    return 1;
  }
  check_bound_parameters(bridge_npar);  // PAR entries beyond the names are set by nothing
  if (run->ips == -1 && run->irs == 0) {
    error_line("Error:  a FlowSheet gives no fixed point of a map to start from; start IPS -1 "
               "from a restart label");
    return 1;
  }
  bridge_run_explicit = run->needs_time_derivatives != 0;
  bridge_run_implicit = !bridge_run_explicit && run->steady_states_only != 0;
  if (bridge_run_explicit) {
    std::vector<double> u(static_cast<size_t>(bridge_ndim), 0.0);
    double PAR[PAR_SIZE] = {};
    if (run_start_point(run, u.data(), PAR) != 0) return 1;
    const int algebraic = algebraic_equation_count(u.data(), PAR);
    if (algebraic > 0) {
      error_line("Error:  FlowSheet " + bridge_flowsheet_name + " has " +
                 std::to_string(algebraic) +
                 (algebraic == 1 ? " algebraic equation" : " algebraic equations") +
                 " (its mass matrix is singular); this problem type needs every variable to "
                 "have a time derivative");
      return 1;
    }
  }
  return 0;
}

// A point at which the FlowSheet cannot be evaluated, or B cannot be inverted where the run
// needs it: the reason is kept for the report, the status says the point failed.
int point_failed(const std::string& reason) {
  bridge_point_failure = reason;
  return USER_POINT_FAILED;
}

void report_point_failure() { error_line(bridge_point_failure); }

// Installs the run check and the report of failed points for the main program (the analytic
// problems have neither).
struct RunCheckInstaller {
  RunCheckInstaller() {
    user_run_check = bridge_run_check;
    user_point_failure_report = report_point_failure;
  }
} run_check_installer;

}  // namespace

int bridge_setup(int ndim) {
  std::string text, message;
  bool out_of_memory = false;
  if (!load_bridge_file(BRIDGE_FILE_NAME, &text, &message, &out_of_memory)) {
    if (out_of_memory) end_run_out_of_memory("out of memory: %s could not be read", BRIDGE_FILE_NAME);
    error_line(message);
    return 1;
  }
  BridgeFileResult read = read_bridge_file(text);
  if (!read.names_read) {
    error_line(read.message);
    return 1;
  }
  const BridgeFileItems& items = read.items;
  bridge_npar = static_cast<int>(items.par_names.size());
  bridge_par_names = items.par_names;
  bridge_flowsheet_name = items.flowsheet_name;
  bridge_needs_init = 0;
  bridge_failed = true;  // until the end is reached
  bridge_saved_par.assign(static_cast<size_t>(bridge_npar), 0.0);
  for (int i = 0; i < bridge_npar; ++i) {
    if (is_reserved_par(i))
      error_line("Warning:  parameter " + bridge_par_names[static_cast<size_t>(i)] + " is PAR(" +
                 std::to_string(i) + "), which some problem types overwrite");
  }

  KUTA::Settings settings;
  bridge_comm = new KUTA::Comm(std::cout, 2);
  if (!settings.error().empty()) {
    error_line(settings.error());
    return 1;
  }
  if (!settings.warning().empty()) error_line(settings.warning());
  if (!read.ok) {
    error_line(read.message);
    return 1;
  }
  const BridgeSearchPaths paths = compose_bridge_search_paths(settings, items);

  try {
    bridge_workspace = new KUTA::WorkSpace(paths.library_path.c_str(), paths.plugin_path.c_str());
    for (const BridgePlugin& plugin : read_bridge_plugins(settings))
      bridge_workspace->addCalcObjectDriver(plugin.name.c_str(), plugin.library_file.c_str());

    KUTA::Comm& comm = *bridge_comm;
    comm << "Library path = " << paths.library_path << std::endl;
    comm << "Plugin path = " << paths.plugin_path << std::endl;
    comm << "Filename = " << items.model_file << std::endl;
    comm << "FlowSheet name = " << items.flowsheet_name << std::endl;

    KUTA::Model* model = nullptr;
    if (load_model(items, paths.library_path, &model) != 0) return 1;
    if (build_flowsheet(ndim, model) != 0) return 1;
  } catch (...) {
    error_line("Error:  FlowSheet " + bridge_flowsheet_name +
               " could not be set up: " + exception_text());
    return 1;
  }
  bridge_saved_u.assign(static_cast<size_t>(ndim), 0.0);
  bridge_ndim = ndim;
  bridge_failed = false;
  bridge_ready = true;
  return 0;
}

int bridge_init(int ndim, double, double* u, double* PAR, int compute_start) {
  if (!bridge_ready) {
    if (bridge_setup(ndim) != 0) return 1;
  } else if (!ndim_matches(ndim)) {
    return 1;
  }
  if (compute_start && compute_start_point(ndim, u, PAR) != 0) {
    bridge_failed = true;
    return 1;
  }
  print_start_point(ndim, u, PAR);
  std::copy(u, u + ndim, bridge_saved_u.begin());
  std::copy(PAR, PAR + bridge_npar, bridge_saved_par.begin());
  bridge_start_saved = true;
  return 0;
}

int user_start_point(int ndim, double t, double* u, double* PAR) {
  if (bridge_failed) return 1;
  if (!bridge_start_saved) return bridge_init(ndim, t, u, PAR, 1);
  if (!ndim_matches(ndim)) return 1;
  std::copy(bridge_saved_u.begin(), bridge_saved_u.end(), u);
  std::copy(bridge_saved_par.begin(), bridge_saved_par.end(), PAR);
  return 0;
}

int user_rhs(int ndim, double* u, double* u_dot, int*, double* PAR, int ijac, double* f,
             double* dfdu, double* dfdp) {
  if (bridge_failed) return 1;
  if (!bridge_start_saved && bridge_init(ndim, 0.0, u, PAR, 0) != 0) return 1;
  if (!ndim_matches(ndim)) return 1;
  const size_t n = static_cast<size_t>(ndim);
  try {
    for (int i = 0; i < bridge_npar; ++i) bridge_par_nodes[static_cast<size_t>(i)]->setValue(PAR[i]);
    const double t = 0.0;
    if (!u_dot) {  // no time derivatives given: zeros
      static std::vector<double> zeros;
      zeros.assign(n, 0.0);
      u_dot = zeros.data();
    }
    bridge_dae->setValues(&t, u, u_dot);
    bridge_dae->getResiduals(f);
    for (size_t i = 0; i < n; ++i) f[i] = -f[i];

    const bool try_explicit =
        !bridge_run_implicit && bridge_time_derivatives != TimeDerivatives::algebraic;
    bool explicit_system = false;
    if (try_explicit) {
      evaluate_time_derivative_jacobian();
      explicit_system = prepare_time_derivative_solves();
    }
    if (explicit_system) {
      if (!explicit_form(ndim, u, u_dot, ijac, f, dfdu, dfdp)) explicit_system = false;
    }
    if (!explicit_system && bridge_run_explicit) {
      return point_failed("Error:  the mass matrix of FlowSheet " + bridge_flowsheet_name +
                          " is singular at this point; this problem type needs every variable "
                          "to have a time derivative");
    }
    if (!explicit_system && try_explicit) {
      // Back at the given point: the explicit attempt may have moved the derivatives.
      bridge_dae->setValues(&t, u, u_dot);
      bridge_dae->getResiduals(f);
      for (size_t i = 0; i < n; ++i) f[i] = -f[i];
    }
    if (!explicit_system && ijac != 0) implicit_derivatives(ndim, ijac, dfdu, dfdp);
  } catch (const KUTA::EqNodeException& e) {
    // An operation outside its domain at this point (ln of a negative value, a division by
    // zero), or a calculation object that failed there.
    return point_failed("Error:  evaluation of FlowSheet " + bridge_flowsheet_name +
                        " failed: " + e.what());
  } catch (...) {
    error_line("Error:  evaluation of FlowSheet " + bridge_flowsheet_name +
               " failed: " + exception_text());
    return 1;
  }
  return 0;
}

int user_boundary_conditions(int, double*, int*, int nbc, double*, double*, double*, int,
                             double*) {
  if (bridge_failed) return 1;
  return nbc > 0 ? unsupported("boundary conditions") : 0;
}

int user_integral_conditions(int, double*, int*, int nint, double*, double*, double*, double*,
                             double*, int, double*) {
  if (bridge_failed) return 1;
  return nint > 0 ? unsupported("integral conditions") : 0;
}

int user_objective(int, double*, int*, double*, int, double*, double*, double*) {
  if (bridge_failed) return 1;
  return unsupported("objective function");
}

int user_parameter_output(int, double*, double*) { return bridge_failed ? 1 : 0; }
