// The bridge from the continuation code to the modelling engine: the user functions, supplied
// by the FlowSheet that the bridge file names.
#include "continuation/bridge.h"

#include <algorithm>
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
#include "continuation/user_functions.h"
#include "core/comm.h"
#include "core/exception.h"
#include "core/smart_ptr.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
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

// A line on standard error, after whatever the comm stream and standard output hold.
void error_line(const std::string& text) {
  std::cout.flush();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// The error diagnostics of one holder, each with its file and line.
void print_error_diagnostics(const KUTA::ExceptionHolder& holder) {
  for (const SmartPtr<KUTA::Exception>& e : holder) {
    if (e->getLevel() != KUTA::Exception::Error) continue;
    const std::string place =
        e->getFile() ? e->getFile()->getName() + ":" + std::to_string(e->getLine()) + ": " : "";
    error_line(place + "error: " + e->getMessage());
  }
}

// Every error diagnostic of a model, its attributes and its declarations.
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
  if (file->hasErrors()) {
    for (const KUTA::File* loaded : bridge_workspace->getFiles()) print_errors(loaded);
    error_line("File " + file->getName() + " contains syntax errors");
    return 1;
  }
  KUTA::Model* model = file->findModel(items.flowsheet_name);
  if (!model) {
    error_line("FlowSheet " + items.flowsheet_name + " not found in file " + file->getName());
    return 1;
  }
  if (model->hasErrors()) {
    print_errors(model);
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

int build_flowsheet(int ndim, KUTA::Model* model) {
  KUTA::Comm& comm = *bridge_comm;
  const std::string& fs = bridge_flowsheet_name;
  bridge_flowsheet = new KUTA::FlowSheet(model);
  bridge_flowsheet->checkConsistency(comm);
  if (!bridge_flowsheet->isOk() || !bridge_flowsheet->getDAE()) {
    print_error_diagnostics(*bridge_flowsheet);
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
  KUTA::NLASolverDriver* driver = bridge_workspace->getNLASolver(nla_file);
  if (!driver->isValid()) {
    comm << "NLASolver error: " << driver->getMessage() << std::endl;
    return 1;
  }

  bridge_dae = bridge_flowsheet->getDAE();
  if (ndim != bridge_dae->numberOfVariables()) {
    comm << "ndim = " << ndim << " differs from number of variable = "
         << bridge_dae->numberOfVariables() << std::endl;
    return 1;
  }
  if (ndim != bridge_dae->numberOfEquations()) {
    comm << "ndim = " << ndim << " differs from number of equations = "
         << bridge_dae->numberOfEquations() << std::endl;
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
  return 0;
}

// The steady state of the FlowSheet, solved by the simulation task, into u and PAR.
void compute_start_point(double* u, double* PAR) {
  KUTA::Simulate task(bridge_flowsheet, 0.0, 0.0, 0.0, nullptr, bridge_comm, nullptr);
  task.task();
  if (task.hasError())
    error_line("Warning:  the steady state of FlowSheet " + bridge_flowsheet_name +
               " was not solved; the run starts from the values it holds");
  bridge_dae->getValues(u, bridge_u_dot.data());
  for (size_t j = 0; j < bridge_par_nodes.size(); ++j) PAR[j] = *bridge_par_nodes[j]->getActiveValue();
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

}  // namespace

int bridge_init(int ndim, double, double* u, double* PAR, int compute_start) {
  std::string text, message;
  if (!load_bridge_file(BRIDGE_FILE_NAME, &text, &message)) {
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
  bridge_saved_u.assign(static_cast<size_t>(std::max(ndim, 0)), 0.0);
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
    if (compute_start) compute_start_point(u, PAR);
  } catch (...) {
    error_line("Error:  FlowSheet " + bridge_flowsheet_name +
               " could not be set up: " + exception_text());
    return 1;
  }

  print_start_point(ndim, u, PAR);
  std::copy(u, u + ndim, bridge_saved_u.begin());
  std::copy(PAR, PAR + bridge_npar, bridge_saved_par.begin());
  bridge_ndim = ndim;
  bridge_failed = false;
  bridge_ready = true;
  return 0;
}

int user_start_point(int ndim, double t, double* u, double* PAR) {
  if (bridge_failed) return 1;
  if (bridge_needs_init) return bridge_init(ndim, t, u, PAR, 1);
  if (!ndim_matches(ndim)) return 1;
  std::copy(bridge_saved_u.begin(), bridge_saved_u.end(), u);
  std::copy(bridge_saved_par.begin(), bridge_saved_par.end(), PAR);
  return 0;
}

int user_rhs(int ndim, double* u, double* u_dot, int*, double* PAR, int ijac, double* f,
             double* dfdu, double* dfdp) {
  if (bridge_failed) return 1;
  if (bridge_needs_init && bridge_init(ndim, 0.0, u, PAR, 0) != 0) return 1;
  if (!ndim_matches(ndim)) return 1;
  check_bound_parameters(bridge_npar);  // PAR entries beyond the names are set by nothing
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
    if (ijac == 0) return 0;

    std::fill(dfdu, dfdu + n * n, 0.0);
    bridge_dae->jacobianY(bridge_jac_x.get());
    scatter_negated(bridge_jac_x.get(), ndim, dfdu);
    std::fill(bridge_mass_storage.begin(), bridge_mass_storage.end(), 0.0);
    bridge_dae->jacobianYp(bridge_jac_xdot.get());
    scatter_negated(bridge_jac_xdot.get(), ndim, bridge_mass_storage.data());
    bridge_mass_matrix = bridge_mass_storage.data();
    if (ijac == 1) return 0;

    std::fill(dfdp, dfdp + n * NPARX, 0.0);
    for (int i = 0; i < bridge_npar; ++i) {
      KUTA::EqNode* node = bridge_par_nodes[static_cast<size_t>(i)];
      for (int j = 0; j < ndim; ++j)
        dfdp[static_cast<size_t>(j) + n * static_cast<size_t>(i)] =
            -bridge_dae->getEquation(j)->derivative(node);
    }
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
