// The NLP solver plug-in on Ipopt's C interface: an interior-point method whose function values
// and first derivatives are the engine's, with a limited-memory quasi-Newton Hessian.
//
// The program handed to Ipopt: minimise the sum of the engine's objectives over the n unknowns
// within their bounds, subject to the equalities g(x) = 0 and the inequalities h(x) >= 0 (the
// engine gives every inequality as the difference that is non-negative when it holds). Ipopt's
// constraint vector is the equalities followed by the inequalities; its objective gradient is
// the column sums of the engine's objective Jacobian. The sparsity of the three Jacobians is
// read once, at create, from the engine's entry counts and coordinates.
//
// Every evaluation first hands a new point to the engine (the variables callback), then reads
// the values or a Jacobian there. A failed callback, or a value that is not finite, is a failed
// evaluation for Ipopt. After a solve the engine is evaluated once more at Ipopt's final point,
// which is also copied into the engine's x.
//
// The final point the engine is evaluated at lies within the bounds of the unknowns as the
// engine gives them, and an unknown at its bound agrees with the unknowns the equalities compute
// from it (see finishWithinBounds).
//
// Options: "RelativeAccuracy" is Ipopt's relative convergence tolerance "tol",
// "AbsoluteAccuracy" its absolute tolerance on the constraint violation "constr_viol_tol",
// "MaxIterations" its "max_iter". Any other option is handed to Ipopt under its own name with
// its own kind (so "print_level" and "sb" turn Ipopt's printing and banner on; both are off by
// default); an option Ipopt does not take is a warning.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <coin/IpStdCInterface.h>

#include "platform/plugin_api.h"

namespace {

// No bound: far beyond Ipopt's infinity (nlp_upper_bound_inf, 1e19 unless an option raises it).
const double infinity = 1e300;

void report(int* status, char* message, int value, const char* text) {
  *status = value;
  std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "%s", text);
}

struct Solver {
  int n = 0, nObj = 0, nEq = 0, nIneq = 0;
  ks_nlp_values_t variables = nullptr;
  ks_nlp_values_t objectives = nullptr;
  ks_nlp_values_t equalities = nullptr;
  ks_nlp_values_t inequalities = nullptr;
  ks_nlp_jacobian_t objectiveJacobian = nullptr;
  ks_nlp_jacobian_t equalityJacobian = nullptr;
  ks_nlp_jacobian_t inequalityJacobian = nullptr;
  double* x = nullptr;  // the engine's unknowns: start point in, solution out
  void* user = nullptr;

  // Structure: the columns of the objective Jacobian's entries, and the coordinates of Ipopt's
  // constraint Jacobian (the equality entries, then the inequality entries with their rows
  // shifted by nEq). A constraint Jacobian without entries gets one zero entry, since Ipopt
  // takes none for a problem with constraints.
  int nnzObjective = 0, nnzEquality = 0, nnzInequality = 0;
  std::vector<int> objectiveColumns;
  std::vector<int> constraintRows, constraintColumns;

  std::vector<double> lower, upper;  // the bounds given to Ipopt, a missing array unbounded
  double constraintTolerance = 1e-4;
  bool boundRelaxationGiven = false;  // the option "bound_relax_factor" came from the model

  IpoptProblem ipopt = nullptr;

  // Scratch arrays and the point the engine holds.
  std::vector<double> objectiveValues, objectiveEntries, point, lastPoint;
  bool evaluated = false;

  ~Solver() {
    if (ipopt) FreeIpoptProblem(ipopt);
  }

  int constraintCount() const { return nEq + nIneq; }

  // Hands p to the engine unless the engine holds it already; false when the engine failed.
  bool moveTo(const double* p, bool newPoint) {
    size_t size = sizeof(double) * static_cast<size_t>(n);
    if (!newPoint && evaluated && std::memcmp(p, lastPoint.data(), size) == 0) return true;
    lastPoint.assign(p, p + n);
    int status = KUTA_STATUS_OK;
    variables(lastPoint.data(), user, &status);
    evaluated = status != KUTA_STATUS_ERROR;
    return evaluated;
  }
};

bool allFinite(const double* v, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Reads count values through a value callback; false on a failed callback or a value that is
// not finite.
bool readValues(ks_nlp_values_t callback, double* values, int count, void* user) {
  if (count == 0) return true;
  int status = KUTA_STATUS_OK;
  callback(values, user, &status);
  return status != KUTA_STATUS_ERROR && allFinite(values, count);
}

// Reads nnz Jacobian values. The Jacobian callbacks have no status: an entry the engine leaves
// unwritten stays NaN and fails the evaluation.
bool readEntries(ks_nlp_jacobian_t callback, double* values, int nnz, void* user) {
  if (nnz == 0) return true;
  std::fill(values, values + nnz, std::numeric_limits<double>::quiet_NaN());
  callback(nullptr, nullptr, nullptr, values, user);
  return allFinite(values, nnz);
}

Bool evalF(Index, Number* x, Bool newX, Number* objective, UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (!s.moveTo(x, newX)) return FALSE;
    if (!readValues(s.objectives, s.objectiveValues.data(), s.nObj, s.user)) return FALSE;
    double sum = 0.0;
    for (double f : s.objectiveValues) sum += f;
    *objective = sum;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

Bool evalGradF(Index, Number* x, Bool newX, Number* gradient, UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (!s.moveTo(x, newX)) return FALSE;
    if (!readEntries(s.objectiveJacobian, s.objectiveEntries.data(), s.nnzObjective, s.user)) return FALSE;
    std::fill(gradient, gradient + s.n, 0.0);
    for (int k = 0; k < s.nnzObjective; ++k) gradient[s.objectiveColumns[k]] += s.objectiveEntries[k];
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

Bool evalG(Index, Number* x, Bool newX, Index, Number* g, UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (!s.moveTo(x, newX)) return FALSE;
    if (!readValues(s.equalities, g, s.nEq, s.user)) return FALSE;
    return readValues(s.inequalities, g + s.nEq, s.nIneq, s.user) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

Bool evalJacG(Index, Number* x, Bool newX, Index, Index nnz, Index* rows, Index* columns, Number* values,
              UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (!values) {
      std::copy(s.constraintRows.begin(), s.constraintRows.end(), rows);
      std::copy(s.constraintColumns.begin(), s.constraintColumns.end(), columns);
      return TRUE;
    }
    if (!s.moveTo(x, newX)) return FALSE;
    std::fill(values, values + nnz, 0.0);
    if (!readEntries(s.equalityJacobian, values, s.nnzEquality, s.user)) return FALSE;
    return readEntries(s.inequalityJacobian, values + s.nnzEquality, s.nnzInequality, s.user) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

// The Hessian is approximated by Ipopt; it still wants a function here.
Bool evalH(Index, Number*, Bool, Number, Index, Number*, Bool, Index, Index*, Index*, Number*, UserDataPtr) {
  return FALSE;
}

// Reads the entry count and coordinates of one Jacobian of rowCount rows; false with the
// message when the callback answers something out of range.
bool readStructure(Solver& s, ks_nlp_jacobian_t callback, int rowCount, const char* what, int& nnz,
                   std::vector<int>& rows, std::vector<int>& columns, char* message) {
  nnz = 0;
  rows.clear();
  columns.clear();
  if (rowCount == 0 || s.n == 0) return true;
  callback(&nnz, nullptr, nullptr, nullptr, s.user);
  if (nnz < 0 || static_cast<long long>(nnz) > static_cast<long long>(rowCount) * s.n) {
    std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "Ipopt solver: the %s Jacobian has %d entries", what, nnz);
    return false;
  }
  rows.assign(static_cast<size_t>(nnz), -1);
  columns.assign(static_cast<size_t>(nnz), -1);
  if (nnz > 0) callback(nullptr, rows.data(), columns.data(), nullptr, s.user);
  for (int k = 0; k < nnz; ++k) {
    if (rows[k] < 0 || rows[k] >= rowCount || columns[k] < 0 || columns[k] >= s.n) {
      std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE,
                    "Ipopt solver: entry %d of the %s Jacobian is (%d, %d), outside its %d rows and %d columns", k,
                    what, rows[k], columns[k], rowCount, s.n);
      return false;
    }
  }
  return true;
}

bool addNumber(Solver& s, const char* name, double value) {
  return AddIpoptNumOption(s.ipopt, const_cast<char*>(name), value) != FALSE;
}
bool addInteger(Solver& s, const char* name, int value) {
  return AddIpoptIntOption(s.ipopt, const_cast<char*>(name), value) != FALSE;
}
bool addText(Solver& s, const char* name, const char* value) {
  return AddIpoptStrOption(s.ipopt, const_cast<char*>(name), const_cast<char*>(value)) != FALSE;
}

// Reads the structure and builds the Ipopt problem; false with the message on failure.
bool setUp(Solver& s, const double* lower, const double* upper, char* message) {
  std::vector<int> rows;
  if (!readStructure(s, s.objectiveJacobian, s.nObj, "objective", s.nnzObjective, rows, s.objectiveColumns,
                     message))
    return false;
  std::vector<int> eqRows, eqColumns, ineqRows, ineqColumns;
  if (!readStructure(s, s.equalityJacobian, s.nEq, "equality", s.nnzEquality, eqRows, eqColumns, message) ||
      !readStructure(s, s.inequalityJacobian, s.nIneq, "inequality", s.nnzInequality, ineqRows, ineqColumns,
                     message))
    return false;
  s.constraintRows = eqRows;
  s.constraintColumns = eqColumns;
  for (int k = 0; k < s.nnzInequality; ++k) {
    s.constraintRows.push_back(ineqRows[k] + s.nEq);
    s.constraintColumns.push_back(ineqColumns[k]);
  }
  int m = s.constraintCount();
  if (m > 0 && s.constraintRows.empty()) {
    s.constraintRows.push_back(0);
    s.constraintColumns.push_back(0);
  }

  s.lower.assign(static_cast<size_t>(s.n), -infinity);
  s.upper.assign(static_cast<size_t>(s.n), infinity);
  for (int i = 0; i < s.n; ++i) {
    if (lower) s.lower[i] = lower[i];
    if (upper) s.upper[i] = upper[i];
  }
  for (int i = 0; i < s.n; ++i) {
    if (s.lower[i] > s.upper[i]) {
      std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE,
                    "Ipopt solver: the lower bound %g of unknown %d lies above its upper bound %g", s.lower[i], i,
                    s.upper[i]);
      return false;
    }
  }
  s.objectiveValues.assign(static_cast<size_t>(s.nObj), 0.0);
  s.objectiveEntries.assign(static_cast<size_t>(s.nnzObjective), 0.0);
  if (s.n == 0) return true;  // nothing for Ipopt to do

  std::vector<double> gLower(static_cast<size_t>(m), 0.0), gUpper(static_cast<size_t>(m), 0.0);
  std::fill(gUpper.begin() + s.nEq, gUpper.end(), infinity);
  s.ipopt = CreateIpoptProblem(s.n, s.lower.data(), s.upper.data(), m, gLower.data(), gUpper.data(),
                               static_cast<Index>(s.constraintRows.size()), 0, 0, evalF, evalG, evalGradF, evalJacG,
                               evalH);
  if (!s.ipopt) {
    std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "%s", "Ipopt solver: Ipopt refused the problem's sizes");
    return false;
  }
  // The final point is put back within the bounds as given ("honor_original_bounds", whose
  // default Ipopt 3.14 turned to "no"); see finishWithinBounds for the unknowns computed from it.
  if (!addText(s, "hessian_approximation", "limited-memory") || !addInteger(s, "print_level", 0) ||
      !addText(s, "sb", "yes") || !addText(s, "honor_original_bounds", "yes")) {
    std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "%s", "Ipopt solver: Ipopt refused the default options");
    return false;
  }
  return true;
}

// Ipopt's name of a return status.
const char* statusName(int status) {
  switch (status) {
    case Solve_Succeeded: return "Solve_Succeeded";
    case Solved_To_Acceptable_Level: return "Solved_To_Acceptable_Level";
    case Infeasible_Problem_Detected: return "Infeasible_Problem_Detected";
    case Search_Direction_Becomes_Too_Small: return "Search_Direction_Becomes_Too_Small";
    case Diverging_Iterates: return "Diverging_Iterates";
    case User_Requested_Stop: return "User_Requested_Stop";
    case Feasible_Point_Found: return "Feasible_Point_Found";
    case Maximum_Iterations_Exceeded: return "Maximum_Iterations_Exceeded";
    case Restoration_Failed: return "Restoration_Failed";
    case Error_In_Step_Computation: return "Error_In_Step_Computation";
    case Maximum_CpuTime_Exceeded: return "Maximum_CpuTime_Exceeded";
    case Not_Enough_Degrees_Of_Freedom: return "Not_Enough_Degrees_Of_Freedom";
    case Invalid_Problem_Definition: return "Invalid_Problem_Definition";
    case Invalid_Option: return "Invalid_Option";
    case Invalid_Number_Detected: return "Invalid_Number_Detected";
    case Unrecoverable_Exception: return "Unrecoverable_Exception";
    case NonIpopt_Exception_Thrown: return "NonIpopt_Exception_Thrown";
    case Insufficient_Memory: return "Insufficient_Memory";
    case Internal_Error: return "Internal_Error";
    default: return "an unknown status";
  }
}

// Without unknowns there is nothing to optimise: the engine is evaluated once and the
// constraints are checked against the absolute accuracy.
void solveWithoutUnknowns(Solver& s, int* status, char* message) {
  int evaluated = KUTA_STATUS_OK;
  s.variables(s.x, s.user, &evaluated);
  if (evaluated == KUTA_STATUS_ERROR)
    return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: the problem could not be evaluated");
  std::vector<double> g(static_cast<size_t>(s.constraintCount()), 0.0);
  if (!readValues(s.equalities, g.data(), s.nEq, s.user) ||
      !readValues(s.inequalities, g.data() + s.nEq, s.nIneq, s.user))
    return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: the constraints could not be evaluated");
  for (int i = 0; i < s.constraintCount(); ++i) {
    double violation = i < s.nEq ? std::fabs(g[i]) : -g[i];
    if (violation > s.constraintTolerance)
      return report(status, message, KUTA_STATUS_ERROR,
                    "Ipopt solver: the problem has no unknowns and its constraints do not hold");
  }
  report(status, message, KUTA_STATUS_OK, "");
}

// True when an unknown of Ipopt's final point sits exactly on a bound of its own that is not
// also its other bound: where Ipopt, which widens every bound by 1e-8 of its size
// ("bound_relax_factor"), ended beyond the bound and the point was put back onto it.
bool atABound(const Solver& s) {
  for (int i = 0; i < s.n; ++i) {
    double v = s.point[i];
    if (s.lower[i] < s.upper[i] && (v == s.lower[i] || v == s.upper[i])) return true;
  }
  return false;
}

// The unknowns that the equalities compute from an unknown put back onto its bound were computed
// at its value beyond the bound. The solve is taken up again from the final point with the bounds
// as given, whose iterates stay within them, so that every unknown agrees with the bound one;
// its result stands when it succeeds, else the first. Not done when the model sets the widening.
int finishWithinBounds(Solver& s, int first) {
  if (s.boundRelaxationGiven) return first;
  std::vector<double> firstPoint = s.point;
  double objective = 0.0;
  int result = Internal_Error;
  if (addNumber(s, "bound_relax_factor", 0.0)) {
    result = IpoptSolve(s.ipopt, s.point.data(), nullptr, &objective, nullptr, nullptr, nullptr, &s);
    addNumber(s, "bound_relax_factor", 1e-8);
  }
  if (result == Solve_Succeeded || result == Solved_To_Acceptable_Level) return result;
  s.point = firstPoint;
  return first;
}

// Ipopt 3.11 with MUMPS is not safe for concurrent solves.
std::mutex ipoptMutex;

void solveWith(Solver& s, int* status, char* message) {
  std::lock_guard<std::mutex> lock(ipoptMutex);
  s.evaluated = false;
  if (s.n == 0) return solveWithoutUnknowns(s, status, message);
  s.point.assign(s.x, s.x + s.n);
  double objective = 0.0;
  int result = IpoptSolve(s.ipopt, s.point.data(), nullptr, &objective, nullptr, nullptr, nullptr, &s);
  if (atABound(s) && (result == Solve_Succeeded || result == Solved_To_Acceptable_Level))
    result = finishWithinBounds(s, result);
  // Below this Ipopt stopped before iterating and its point means nothing.
  bool iterated = result > Not_Enough_Degrees_Of_Freedom;
  if (iterated) {
    std::copy(s.point.begin(), s.point.end(), s.x);
    bool solved = result == Solve_Succeeded || result == Solved_To_Acceptable_Level ||
                  result == Search_Direction_Becomes_Too_Small || result == Feasible_Point_Found;
    if (!s.moveTo(s.point.data(), true) && solved)
      return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: the solution could not be evaluated");
  }
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  switch (result) {
    case Solve_Succeeded: return report(status, message, KUTA_STATUS_OK, "");
    case Solved_To_Acceptable_Level:
    case Search_Direction_Becomes_Too_Small:
    case Feasible_Point_Found:
      std::snprintf(text, sizeof text, "Ipopt stopped with %s (%d): the point may not be optimal",
                    statusName(result), result);
      return report(status, message, KUTA_STATUS_WARNING, text);
    default:
      std::snprintf(text, sizeof text, "Ipopt failed with %s (%d)", statusName(result), result);
      return report(status, message, KUTA_STATUS_ERROR, text);
  }
}

// The instances of this library, by handle.
std::mutex instancesMutex;
std::map<int, std::unique_ptr<Solver>> instances;
int lastHandle = 0;

Solver* find(const int* handle) {
  std::lock_guard<std::mutex> lock(instancesMutex);
  if (!handle) return nullptr;
  auto it = instances.find(*handle);
  return it == instances.end() ? nullptr : it->second.get();
}

void unknownHandle(const int* handle, int* status, char* message) {
  char text[64];
  std::snprintf(text, sizeof text, "Ipopt solver: unknown solver handle %d", handle ? *handle : 0);
  report(status, message, KUTA_STATUS_ERROR, text);
}

void setParameter(Solver& s, const std::string& key, int type, double value, const char* text, int* status,
                  char* message) {
  char out[KUTA_PLUGIN_MESSAGE_SIZE];
  bool number = type == KUTA_PARAMETER_REAL || type == KUTA_PARAMETER_INTEGER;
  if (!number && type != KUTA_PARAMETER_TEXT) {
    std::snprintf(out, sizeof out, "Ipopt solver: parameter '%s' has a value of unknown kind %d", key.c_str(), type);
    return report(status, message, KUTA_STATUS_ERROR, out);
  }
  bool integral = number && std::isfinite(value) && value == std::floor(value) && value >= INT_MIN && value <= INT_MAX;

  const char* ipoptName = nullptr;
  if (key == "RelativeAccuracy")
    ipoptName = "tol";
  else if (key == "AbsoluteAccuracy")
    ipoptName = "constr_viol_tol";
  else if (key == "MaxIterations")
    ipoptName = "max_iter";
  if (ipoptName) {
    if (!number) {
      std::snprintf(out, sizeof out, "Ipopt solver: parameter '%s' takes a number, not the text '%s'", key.c_str(),
                    text);
      return report(status, message, KUTA_STATUS_ERROR, out);
    }
    bool accepted = false;
    if (key == "MaxIterations")
      accepted = integral && value >= 0.0 && addInteger(s, ipoptName, static_cast<int>(value));
    else
      accepted = std::isfinite(value) && value > 0.0 && addNumber(s, ipoptName, value);
    if (!accepted) {
      std::snprintf(out, sizeof out, "Ipopt solver: parameter '%s' cannot be %g", key.c_str(), value);
      return report(status, message, KUTA_STATUS_ERROR, out);
    }
    if (key == "AbsoluteAccuracy") s.constraintTolerance = value;
    return report(status, message, KUTA_STATUS_OK, "");
  }

  // Ipopt's own options, by the kind of the value; an integer may also be a real option.
  if (key == "bound_relax_factor") s.boundRelaxationGiven = true;
  bool accepted = false;
  if (type == KUTA_PARAMETER_TEXT)
    accepted = addText(s, key.c_str(), text);
  else if (type == KUTA_PARAMETER_INTEGER && integral)
    accepted = addInteger(s, key.c_str(), static_cast<int>(value)) || addNumber(s, key.c_str(), value);
  else
    accepted = addNumber(s, key.c_str(), value);
  if (accepted) return report(status, message, KUTA_STATUS_OK, "");
  std::snprintf(out, sizeof out, "Ipopt solver: parameter '%s' is not an Ipopt option that takes the value given",
                key.c_str());
  report(status, message, KUTA_STATUS_WARNING, out);
}

}  // namespace

KUTA_PLUGIN_ENTRY void ks_nlp_create_(int* handle, int* n, int* nObj, int* nEq, int* nIneq, ks_nlp_values_t variables,
                                      ks_nlp_values_t objectives, ks_nlp_values_t equalities,
                                      ks_nlp_values_t inequalities, ks_nlp_jacobian_t objectiveJacobian,
                                      ks_nlp_jacobian_t equalityJacobian, ks_nlp_jacobian_t inequalityJacobian,
                                      double* x, double* lower, double* upper, void* user, int* status,
                                      char* message) {
  try {
    bool sizes = handle && n && nObj && nEq && nIneq && *n >= 0 && *nObj >= 0 && *nEq >= 0 && *nIneq >= 0;
    bool callbacks = sizes && variables && objectives && objectiveJacobian && (*nEq == 0 || equalities) &&
                     (*nEq == 0 || equalityJacobian) && (*nIneq == 0 || inequalities) &&
                     (*nIneq == 0 || inequalityJacobian);
    if (!callbacks || (*n > 0 && !x) || *nEq > INT_MAX - *nIneq)
      return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: invalid arguments to create");
    auto s = std::make_unique<Solver>();
    s->n = *n;
    s->nObj = *nObj;
    s->nEq = *nEq;
    s->nIneq = *nIneq;
    s->variables = variables;
    s->objectives = objectives;
    s->equalities = equalities;
    s->inequalities = inequalities;
    s->objectiveJacobian = objectiveJacobian;
    s->equalityJacobian = equalityJacobian;
    s->inequalityJacobian = inequalityJacobian;
    s->x = x;
    s->user = user;
    if (!setUp(*s, lower, upper, message)) {
      *status = KUTA_STATUS_ERROR;
      return;
    }
    std::lock_guard<std::mutex> lock(instancesMutex);
    *handle = ++lastHandle;
    instances[*handle] = std::move(s);
    report(status, message, KUTA_STATUS_OK, "");
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: create failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_nlp_solve_(int* handle, int* status, char* message) {
  try {
    Solver* s = find(handle);
    if (!s) return unknownHandle(handle, status, message);
    solveWith(*s, status, message);
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: solve failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_nlp_set_parameter_(int* handle, const char* name, int* type, double* value,
                                             const char* text, int* status, char* message) {
  try {
    Solver* s = find(handle);
    if (!s) return unknownHandle(handle, status, message);
    if (!name || !type || !value) return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: invalid parameter");
    setParameter(*s, name, *type, *value, text ? text : "", status, message);
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: set parameter failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_nlp_destroy_(int* handle, int* status, char* message) {
  try {
    std::unique_ptr<Solver> s;
    {
      std::lock_guard<std::mutex> lock(instancesMutex);
      auto it = handle ? instances.find(*handle) : instances.end();
      if (it != instances.end()) {
        s = std::move(it->second);
        instances.erase(it);
      }
    }
    report(status, message, KUTA_STATUS_OK, "");
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: destroy failed");
  }
}
