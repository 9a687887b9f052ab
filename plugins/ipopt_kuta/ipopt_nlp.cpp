// The NLP solver plug-in on Ipopt's C interface: an interior-point method whose function values
// and first derivatives are the engine's, with the Hessian of the Lagrangian by differences of
// its gradient (Ipopt's limited-memory approximation where that Hessian would be too large).
//
// The program handed to Ipopt: minimise the sum of the engine's objectives over the n unknowns
// within their bounds, subject to the equalities g(x) = 0 and the inequalities h(x) >= 0 (the
// engine gives every inequality as the difference that is non-negative when it holds). Ipopt's
// constraint vector is the equalities followed by the inequalities; its objective gradient is
// the column sums of the engine's objective Jacobian. The sparsity of the three Jacobians is
// read once, at create, from the engine's entry counts and coordinates.
//
// A solve: the problem is scaled by the units of its start (scaling.cpp) and Ipopt solves it
// from there; the point it stands at then (Ipopt's final point, or for a problem held by its
// bounds alone the lowest objective an evaluation met, where that is lower) is judged by the
// Newton step there (verdict.cpp). A point within RelativeAccuracy of an optimum in the size of
// each unknown is the solution; one that is not is taken on by Newton steps, and where they do
// not lead on, Ipopt solves again from it, scaled there. A point that is still not within says
// how far it is: as a warning where the evaluations' rounding or the accuracy of the first
// derivatives is what holds it there, else as an error. The engine is evaluated last at the
// point handed back, which is also copied into the engine's x.
//
// Options: "RelativeAccuracy" is the accuracy of the verdict and sets Ipopt's convergence
// tolerance "tol" on the scaled problem (see ipoptTolerance), "AbsoluteAccuracy" its absolute
// tolerance on the constraint violation "constr_viol_tol", "MaxIterations" its "max_iter". Any
// other option is handed to Ipopt under its own name with its own kind (so "print_level" and
// "sb" turn Ipopt's printing and banner on, both off by default, and "hessian_approximation" or
// "nlp_scaling_method" replace the plug-in's choices); an option Ipopt does not take is a
// warning. "GradientAccuracy" is the plug-in's own: how far the engine's objective gradient may
// be off in each unknown, which the verdict measures the derivatives' limit by; so is
// "UnknownNames", the names the messages give the unknowns (else "unknown 0", "unknown 1", ...).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "solver.h"
#include "verdict.h"

namespace ipopt_kuta {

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

std::string unknownName(const Solver& s, int i) {
  if (i >= 0 && i < static_cast<int>(s.names.size())) return s.names[static_cast<size_t>(i)];
  return "unknown " + std::to_string(i);
}

}  // namespace ipopt_kuta

namespace {

using namespace ipopt_kuta;

// The line-search trials after which a problem held by its bounds alone takes its last trial
// point (Ipopt's "accept_after_max_steps").
const int lineSearchTrials = 6;

// Whether Ipopt's iterate has left the units the problem was scaled in: an unknown that moved
// thirty times its typical size (for a problem held by its bounds alone the size the objective
// showed of it there, see ownSizes; with constraints its magnitude) from the point of the
// scaling. From a far start (a rate constant a thousand times too large) the scaling, the steps
// of the differenced Hessian and the tolerance read at the start say nothing of the optimum's
// neighbourhood: a difference step of a tenth of the optimum's size, a gradient that rounding
// hides. (At ten times, a start ten times off is scaled again near its optimum, whose
// differenced Hessian then steps a ten-thousandth of the unknowns' own sizes and is too coarse
// for an Antoine fit.) With constraints, a start at (1, 1) of a program whose optimum lies at
// 1e5 took steps of 1e-4 of their length for 300 iterations in the units of its start.
bool leftTheUnits(const Solver& s) {
  if (!s.startKnown || static_cast<int>(s.iterate.size()) != s.n) return false;
  for (int i = 0; i < s.n; ++i)
    if (std::fabs(s.iterate[i] - s.startPoint[i]) > 30.0 * s.typical[i]) return true;
  return false;
}

// Stops the solve where the iterate left the units the problem was scaled in (see
// ipoptFromTheReachedPoint).
Bool onIteration(Index phase, Index iteration, Number, Number, Number, Number, Number, Number, Number, Number, Index,
                 UserDataPtr data) {
  Solver& s = *static_cast<Solver*>(data);
  s.ipoptIterations = iteration;
  // An iteration whose every evaluation at a new point failed made no progress, and the next
  // would make none either where the engine refuses every evaluation (a stop asked for): Ipopt
  // stops, and the solve fails at its point.
  const bool refused = s.movesSinceIteration > 0 && s.failedSinceIteration == s.movesSinceIteration;
  s.movesSinceIteration = s.failedSinceIteration = 0;
  if (refused) {
    s.refused = true;
    return FALSE;
  }
  if (phase != 0) return TRUE;
  s.unitsLeft = leftTheUnits(s);
  return s.unitsLeft ? FALSE : TRUE;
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

// Ipopt's options; a problem without unknowns has no Ipopt problem, and its options have
// nothing to act on.
bool addNumber(Solver& s, const char* name, double value) {
  return !s.ipopt || AddIpoptNumOption(s.ipopt, const_cast<char*>(name), value) != FALSE;
}
bool addInteger(Solver& s, const char* name, int value) {
  return !s.ipopt || AddIpoptIntOption(s.ipopt, const_cast<char*>(name), value) != FALSE;
}
bool addText(Solver& s, const char* name, const char* value) {
  return !s.ipopt || AddIpoptStrOption(s.ipopt, const_cast<char*>(name), const_cast<char*>(value)) != FALSE;
}

// Above this many entries in the lower triangle of the Hessian of the Lagrangian (a dense one
// of 2,000 unknowns) the Hessian is Ipopt's limited-memory approximation.
const size_t hessianLimit = 2001000;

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
  s.constraintEntries.assign(s.constraintRows.size(), 0.0);
  s.baseGradient.assign(static_cast<size_t>(s.n), 0.0);
  s.stepGradient.assign(static_cast<size_t>(s.n), 0.0);
  if (s.n == 0) return true;  // nothing for Ipopt to do
  s.exactHessian = buildHessianStructure(s, rows, hessianLimit);

  std::vector<double> gLower(static_cast<size_t>(m), 0.0), gUpper(static_cast<size_t>(m), 0.0);
  std::fill(gUpper.begin() + s.nEq, gUpper.end(), infinity);
  s.ipopt = CreateIpoptProblem(s.n, s.lower.data(), s.upper.data(), m, gLower.data(), gUpper.data(),
                               static_cast<Index>(s.constraintRows.size()),
                               static_cast<Index>(s.hessianRows.size()), 0, evalF, evalG, evalGradF, evalJacG, evalH);
  if (!s.ipopt) {
    std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "%s", "Ipopt solver: Ipopt refused the problem's sizes");
    return false;
  }
  SetIntermediateCallback(s.ipopt, onIteration);
  // Every evaluation of a problem held by its bounds alone lies within the bounds as given
  // (with constraints, the relaxation keeps an unknown that a constraint fixes on its bound
  // from closing the interior): Ipopt would otherwise relax each bound by
  // 1e-8 of the scaled range ("bound_relax_factor"), which for a rate constant bounded below by
  // 100 with a typical size of 1e12 is a negative rate constant, and a model with no solution
  // there. The final point is put back within the bounds as given ("honor_original_bounds", whose
  // default Ipopt 3.14 turned to "no"); the verdict's Newton step brings the unknowns the
  // equalities compute from an unknown put back onto its bound into agreement with it.
  // A problem held by its bounds alone (an estimation) starts its barrier at 1e-6 of the scaled
  // objective's unit, not Ipopt's 0.1: its pull on an interior optimum, about the barrier over
  // the curvature along the least curved direction of the unknowns, would otherwise carry the
  // first iterates far from a start near the optimum of a fit whose parameters are strongly
  // correlated (a rate constant and its activation energy), to come back only as the barrier
  // falls. For the same reason the barrier falls at every iteration (its subproblem counts as
  // solved at an error of 1e6 times the barrier) and ends far below the tolerance, not a tenth
  // of it: the pull of what is left would move the optimum of such a fit by more than the
  // accuracy asked for. Its line search takes the point of its last trial after
  // lineSearchTrials rather than halve the step twenty times in the noise of the evaluations.
  // Where constraints are to be restored, Ipopt's barrier keeps the iterates off the bounds
  // meanwhile.
  // The problem is scaled by the units of its own start (see scaling.cpp), and converged
  // when the scaled problem is: Ipopt's tests of the dual infeasibility and the complementarity
  // in the model's own units are left out, since they depend on those units.
  if (!addText(s, "hessian_approximation", s.exactHessian ? "exact" : "limited-memory") ||
      !addInteger(s, "print_level", 0) || !addText(s, "sb", "yes") || !addText(s, "honor_original_bounds", "yes") ||
      (m == 0 && !addNumber(s, "bound_relax_factor", 0.0)) ||
      !addNumber(s, "nlp_lower_bound_inf", -noBound) || !addNumber(s, "nlp_upper_bound_inf", noBound) ||
      !addText(s, "nlp_scaling_method", "user-scaling") || !addNumber(s, "dual_inf_tol", 1e300) ||
      !addNumber(s, "compl_inf_tol", 1e300) || !addNumber(s, "acceptable_compl_inf_tol", 1e300) ||
      (m == 0 && (!addNumber(s, "mu_init", 1e-6) || !addNumber(s, "mu_min", 1e-16) ||
                  !addNumber(s, "barrier_tol_factor", 1e6) ||
                  !addInteger(s, "accept_after_max_steps", lineSearchTrials)))) {
    std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "%s", "Ipopt solver: Ipopt refused the default options");
    return false;
  }
  return true;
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
  if (constraintViolation(s, g) > s.constraintTolerance)
    return report(status, message, KUTA_STATUS_ERROR,
                  "Ipopt solver: the problem has no unknowns and its constraints do not hold");
  report(status, message, KUTA_STATUS_OK, "");
}


// Ipopt 3.11 with MUMPS is not safe for concurrent solves.
std::mutex ipoptMutex;

// Ipopt's endings at a point that the verdict judges and goes on from; the others (an
// infeasible problem, a stop request, a failed evaluation, a limit) are failures at Ipopt's last
// point, which ranOut judges without going on.
bool judgeable(const Solver& s, int result) {
  switch (result) {
    case Solve_Succeeded:
    case Solved_To_Acceptable_Level:
    case Search_Direction_Becomes_Too_Small:
    case Feasible_Point_Found:
    case Restoration_Failed:
    case Error_In_Step_Computation: return true;
    case User_Requested_Stop: return s.unitsLeft;
    default: return false;
  }
}

// Ipopt ran out of the iterations or the time it was given: its last point is judged, and the
// solve goes no farther than the user's limit.
bool ranOut(int result) { return result == Maximum_Iterations_Exceeded || result == Maximum_CpuTime_Exceeded; }

// The unknown of the point reached farthest beyond 1e19 in magnitude on a side it declares no
// bound on (see noBound), -1 where none is: an iterate that left that magnitude where the
// objective still improves has left every optimum it could represent. A point that stands as an
// optimum there (ln(x / 3e20) squared, at 3e20) is none of these.
int divergedUnknown(const Solver& s) {
  int worst = -1;
  for (int i = 0; i < s.n && i < static_cast<int>(s.reached.point.size()); ++i) {
    const double x = s.reached.point[i];
    const bool beyond = (x > 1e19 && !(s.upper[i] < noBound)) || (x < -1e19 && !(s.lower[i] > -noBound));
    if ((beyond || !std::isfinite(x)) && (worst < 0 || !(std::fabs(x) <= std::fabs(s.reached.point[worst]))))
      worst = i;
  }
  return worst;
}

// Times a solve is scaled again where its iterate left the units of the last scaling.
const int rescalings = 6;

// Points refused in one solve (see refuse): each costs a new start of Ipopt, with the scaling
// and the differenced Hessian at the point gone back to. A van 't Hoff fit whose trial points
// leave its initial state unsolvable ended after 30 (ten in each of Ipopt's solves) with 712
// evaluations where it had ended after 49 with Ipopt's invalid number.
const int refusals = 3;

// p, whose objective was evaluated but whose gradient could not be (a simulation of a difference
// step beside it failed), becomes a failed trial, as Ipopt's line search takes any evaluation
// that fails (Ipopt ends with an invalid number where the gradient of a point it accepted fails):
// the solve goes back to the last point whose gradient was read, from where Ipopt cuts back any
// step that leads to p again. False where there is no such point to go back to.
bool refuse(Solver& s, const std::vector<double>& p) {
  if (static_cast<int>(s.refusedPoints.size()) >= refusals || static_cast<int>(p.size()) != s.n || static_cast<int>(s.derivedPoint.size()) != s.n ||
      s.derivedPoint == p)
    return false;
  s.refusedPoints.push_back(p);
  std::vector<double> reach(static_cast<size_t>(s.n));
  for (int i = 0; i < s.n; ++i) reach[i] = 1e-3 * std::fabs(p[i] - s.derivedPoint[i]);
  s.refusedReach.push_back(reach);
  if (s.best.point == p) s.best.objectiveKnown = false;
  s.reached.point = s.derivedPoint;
  s.reached.objectiveKnown = false;
  return true;
}

// Ipopt from s.reached, scaled there; its final point and multipliers are where the solve
// stands then. Where the iterate leaves the units the problem was scaled in (onIteration), the
// problem is scaled again at the iterate and Ipopt goes on from there. Each solve is given what
// is left of MaxIterations, and none is started where nothing is.
int ipoptFromTheReachedPoint(Solver& s) {
  int result = Solve_Succeeded;
  for (int scaling = 0; scaling <= rescalings; ++scaling) {
    if (s.iterationsLeft <= 0) return Maximum_Iterations_Exceeded;
    if (!addInteger(s, "max_iter", s.iterationsLeft)) return Invalid_Option;
    scaleAt(s, s.reached.point.data());
    if (s.startKnown) {
      s.derivedPoint = s.reached.point;
    } else if (s.constraintCount() == 0 && refuse(s, s.reached.point)) {
      --scaling;
      continue;
    }
    s.unitsLeft = false;
    s.underivedPoint.clear();
    s.iterate.clear();
    double objective = 0.0;
    s.reached.multipliers.resize(static_cast<size_t>(s.constraintCount()), 0.0);
    std::vector<double> from = s.reached.point;
    s.ipoptIterations = 0;
    s.movesSinceIteration = s.failedSinceIteration = 0;
    result = IpoptSolve(s.ipopt, s.reached.point.data(), nullptr, &objective, s.reached.multipliers.data(), nullptr,
                        nullptr, &s);
    s.iterationsLeft -= s.ipoptIterations;
    s.reached.objective = objective;
    s.reached.objectiveKnown = std::isfinite(objective);
    if (result == Invalid_Number_Detected && s.constraintCount() == 0 && refuse(s, s.underivedPoint)) {
      --scaling;
      continue;
    }
    if (!(result == User_Requested_Stop && s.unitsLeft)) break;
    // Ipopt hands back its start where it is stopped: the iterate is where its last gradient was.
    s.reached.point = s.iterate;
    s.reached.objectiveKnown = false;
    if (scaling == rescalings || s.reached.point == from || divergedUnknown(s) >= 0) break;
  }
  return result;
}

// For a problem held by its bounds alone: the best point an evaluation met, within the bounds,
// where its objective is lower than that of the point reached.
void takeTheBest(Solver& s) {
  if (s.constraintCount() > 0 || !s.best.objectiveKnown) return;
  if (s.reached.objectiveKnown && !(s.best.objective < s.reached.objective)) return;
  s.reached.point = s.best.point;
  for (int i = 0; i < s.n; ++i) s.reached.point[i] = std::min(s.upper[i], std::max(s.lower[i], s.reached.point[i]));
  s.reached.objective = s.best.objective;
  s.reached.objectiveKnown = true;
}

// Where the verdict cannot be formed. A problem too large for its dense step (or whose Hessian
// is Ipopt's limited-memory approximation) is solved where Ipopt measured its scaled first-order
// error within its tolerance (Solve_Succeeded) and not otherwise: any other ending measured
// nothing about the point. A point the engine cannot evaluate with its neighbours is not judged,
// and no status of Ipopt stands in for the verdict.
void reportIpoptsStatus(const Solver& s, int result, int* status, char* message, bool attempted) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  const bool tooLarge = !s.exactHessian || s.n + s.constraintCount() > verdictLimit;
  if (result == Solve_Succeeded && tooLarge) return report(status, message, KUTA_STATUS_OK, "");
  if (!tooLarge && attempted) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached cannot be judged: the objective's derivatives could not be "
                  "evaluated beside it (Ipopt ended with %s)",
                  statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (s.refused)
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the model could not be evaluated at any point an iteration tried, and the solve "
                  "stopped (Ipopt ended with %s)",
                  statusName(result));
  else if (result == Invalid_Number_Detected && !s.refusedPoints.empty())
    std::snprintf(text, sizeof text,
                  "Ipopt failed with %s (%d): the model's values or derivatives could not be evaluated at the point "
                  "it stood at, after the solve had gone back from %d points whose gradient could not be evaluated",
                  statusName(result), result, static_cast<int>(s.refusedPoints.size()));
  else if (result == Invalid_Number_Detected)
    std::snprintf(text, sizeof text,
                  "Ipopt failed with %s (%d): the model's values or derivatives could not be evaluated at the point "
                  "it stood at, and no point whose derivatives were read was there to go back to",
                  statusName(result), result);
  else
    std::snprintf(text, sizeof text, "Ipopt failed with %s (%d)", statusName(result), result);
  report(status, message, KUTA_STATUS_ERROR, text);
}

// Newton steps the verdict takes from a point before Ipopt solves again from where they end:
// from the 1e-3 of each unknown's size a limit needs (see limitOf), steps that halve the distance,
// the least the rounds accept (see assess), reach 1e-6 in ten.
const int newtonSteps = 10;

void solveWith(Solver& s, int* status, char* message) {
  std::lock_guard<std::mutex> lock(ipoptMutex);
  s.evaluated = false;
  s.objectivePoint.clear();
  s.gradientPoint.clear();
  s.entriesPoint.clear();
  if (s.n == 0) return solveWithoutUnknowns(s, status, message);
  s.best = Reached();
  s.reached = Reached();
  s.curvature.clear();
  s.profileCurvature.clear();
  s.lowestCurvatureObjective = HUGE_VAL;
  s.reached.point.assign(s.x, s.x + s.n);
  s.iterationsLeft = s.maxIterations;
  s.refused = false;
  s.refusedPoints.clear();
  s.refusedReach.clear();
  s.derivedPoint.clear();
  s.underivedPoint.clear();
  Verdict verdict;
  if (s.constraintCount() == 0) {
    scaleAt(s, s.reached.point.data());
    if (s.startKnown) s.derivedPoint = s.reached.point;
    verdict = descend(s);
  } else if (s.iterationsLeft <= 0) {
    // No Ipopt solve, which scales the problem, is started: the verdict at the start measures
    // in the units of the start (it read the constraints' scales and the unknowns' sizes before
    // any scaling and crashed).
    scaleAt(s, s.reached.point.data());
  }
  // Ipopt, unless the descent ended near an optimum.
  int result = Solve_Succeeded;
  if (!(verdict.judged && verdict.distance <= 1e-3)) result = ipoptFromTheReachedPoint(s);
  // An evaluation the engine failed inside Ipopt's iterations (a gradient or Hessian at a
  // point where the model could not be solved) ends Ipopt with an invalid number; the verdict
  // starts from the point Ipopt stood at, where it can be judged. Where Ipopt ran out of its
  // iterations or time, its point is judged and no step is taken.
  auto startsTheVerdict = [&s](int ended) {
    return judgeable(s, ended) || ended == Invalid_Number_Detected || ranOut(ended);
  };
  for (int solves = 1; !verdict.within && startsTheVerdict(result); ++solves) {
    takeTheBest(s);
    verdict = assess(s, ranOut(result) ? 0 : std::min(newtonSteps, s.iterationsLeft));
    // Whatever the stages decided, a point that stands passes the final first-order check, or
    // it is no optimum and Ipopt solves again from it (which moves an unknown off the bound that
    // its multiplier pulls it away from).
    if (verdict.judged && verdict.stands()) {
      const double said = verdict.within ? s.relativeAccuracy : std::max(s.relativeAccuracy, verdict.distance);
      const FirstOrder check = firstOrderCheck(s, said);
      if (!check.checked) {
        // The gradient could not be read at the point handed back: nothing vouches for it.
        verdict.within = false;
        verdict.limit = Limit::none;
        verdict.unchecked = true;
      } else if (!check.holds) {
        verdict.within = false;
        verdict.limit = Limit::none;
        verdict.pulled = check.worst;
        verdict.pull = check.pull;
        verdict.pullSlope = check.slope;
        verdict.upperBound = check.upper;
      }
    }
    // A point whose neighbours could not be evaluated (a simulation that failed once beside it)
    // is not judged, and Ipopt goes on from it as from a point that does not lead on.
    // Iterates beyond 1e19 with no bound there end the solve only where the step measures no
    // optimum ahead of them; a finite one (an optimum at 3e25) is solved for again from there.
    const bool diverged = divergedUnknown(s) >= 0 && !(verdict.judged && std::isfinite(verdict.distance));
    if (verdict.within || verdict.limit != Limit::none || solves == 3 || ranOut(result) || diverged) break;
    if (!verdict.judged && (!s.exactHessian || s.n + s.constraintCount() > verdictLimit)) break;
    result = ipoptFromTheReachedPoint(s);
  }
  // Below this Ipopt stopped before iterating and its point means nothing.
  if (result <= Not_Enough_Degrees_Of_Freedom && !verdict.judged)
    return reportIpoptsStatus(s, result, status, message, false);
  std::copy(s.reached.point.begin(), s.reached.point.end(), s.x);
  bool solved = verdict.judged ? verdict.stands() : result == Solve_Succeeded;
  // The constraints at the point handed back, where the verdict measured them at the round's
  // point before its last step.
  if (verdict.judged && s.constraintCount() > 0) {
    std::vector<double> c(static_cast<size_t>(s.constraintCount()), 0.0);
    double f = 0.0;
    if (objectiveAt(s, s.x, f, c.data())) verdict.violation = std::max(verdict.violation, constraintViolation(s, c));
  }
  if (!s.moveTo(s.x, true) && solved)
    return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: the solution could not be evaluated");
  // Iterates that left every finite magnitude where the constraints hold, to what rounding
  // leaves of them there, and the objective still improves (the point is no optimum): the program
  // is unbounded.
  const int diverged = solved ? -1 : divergedUnknown(s);
  if (diverged >= 0 && (verdict.judged ? constraintsHoldToTheirRounding(s, s.x) : result == Diverging_Iterates))
    return reportUnbounded(s, diverged, status, message);
  // A violation that a move of the unknowns within their own rounding removes is one that no
  // representable point could be rid of: the constraints hold as far as the point can say, and
  // the run says by how much they are violated (a balance of 7e5 W, whose rounding is 1.2e-10 W,
  // held to AbsoluteAccuracy 1e-10).
  if (verdict.judged && verdict.violation > s.constraintTolerance && constraintsHoldToTheirRounding(s, s.x)) {
    verdict.roundingViolation = verdict.violation;
    verdict.violation = 0.0;
  }
  if (verdict.judged && startsTheVerdict(result)) return reportVerdict(s, verdict, result, status, message);
  // Ipopt found the problem locally infeasible: the point it stopped at says by how much.
  if (result == Infeasible_Problem_Detected && s.constraintCount() > 0 && s.evaluated) {
    std::vector<double> c(static_cast<size_t>(s.constraintCount()), 0.0);
    if (readValues(s.equalities, c.data(), s.nEq, s.user) &&
        readValues(s.inequalities, c.data() + s.nEq, s.nIneq, s.user) &&
        constraintViolation(s, c) > s.constraintTolerance)
      return reportInfeasible(s, constraintViolation(s, c), result, status, message);
  }
  reportIpoptsStatus(s, result, status, message, startsTheVerdict(result));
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

// Ipopt's tolerance for a RelativeAccuracy r. Ipopt's test is on the first-order optimality of
// the scaled problem, whose objective changes by about 1 over a typical size of the unknowns at
// the start: a gradient of r there leaves the unknowns about r of their typical sizes from the
// optimum. The test also takes in the complementarity of the bounds, which the barrier keeps
// near its last parameter, a tenth of the tolerance, and whose pull moves an interior optimum
// by about that parameter over the scaled distance to the bound: so the test asks for a
// hundredth of r^2, which the Newton steps of the exact Hessian reach in an iteration or two
// more, but not for less than 1e-14 (nor less than r), near what the rounding of a gradient
// allows.
double ipoptTolerance(double relative) {
  return std::max(0.01 * relative * relative, std::min(relative, 1e-10));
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

  // EngineMeasuresDistance: 1 or 0, as a number or a text.
  if (key == "EngineMeasuresDistance") {
    const std::string word = number ? std::string() : std::string(text ? text : "");
    const bool on = number ? value == 1.0 : word == "1", off = number ? value == 0.0 : word == "0";
    if (!on && !off)
      return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: parameter 'EngineMeasuresDistance' takes 1 or 0");
    s.engineMeasuresDistance = on;
    return report(status, message, KUTA_STATUS_OK, "");
  }

  // GradientAccuracy: one number for every unknown, or a text of one number per unknown, each
  // finite and not negative.
  if (key == "GradientAccuracy") {
    std::vector<double> accuracy;
    if (number) {
      accuracy.assign(static_cast<size_t>(s.n), value);
    } else {
      std::istringstream in(text);
      double v = 0.0;
      while (in >> v) accuracy.push_back(v);
      if (!in.eof()) accuracy.clear();
    }
    bool valid = static_cast<int>(accuracy.size()) == s.n;
    for (double v : accuracy) valid = valid && std::isfinite(v) && v >= 0.0;
    if (!valid) {
      std::snprintf(out, sizeof out,
                    "Ipopt solver: parameter 'GradientAccuracy' takes a number not below 0, or %d of them in a text",
                    s.n);
      return report(status, message, KUTA_STATUS_ERROR, out);
    }
    s.gradientAccuracy = accuracy;
    return report(status, message, KUTA_STATUS_OK, "");
  }

  // UnknownNames: a text of one name per unknown, apart by blanks, which the messages name the
  // unknowns by.
  if (key == "UnknownNames") {
    std::vector<std::string> names;
    if (!number) {
      std::istringstream in(text);
      for (std::string name; in >> name;) names.push_back(name);
    }
    if (static_cast<int>(names.size()) != s.n) {
      std::snprintf(out, sizeof out, "Ipopt solver: parameter 'UnknownNames' takes a text of %d names", s.n);
      return report(status, message, KUTA_STATUS_ERROR, out);
    }
    s.names = names;
    return report(status, message, KUTA_STATUS_OK, "");
  }

  // FreeUnknowns: a text of the places (0 to n - 1) of the unknowns left free, apart by blanks.
  if (key == "FreeUnknowns") {
    std::vector<char> free(static_cast<size_t>(s.n), 0);
    bool valid = !number;
    int any = 0;
    if (valid) {
      std::istringstream in(text);
      std::string word;
      while (valid && in >> word) {
        char* end = nullptr;
        const long k = std::strtol(word.c_str(), &end, 10);
        valid = *end == '\0' && k >= 0 && k < s.n;
        if (valid) free[static_cast<size_t>(k)] = 1, ++any;
      }
    }
    if (!valid || any == 0) {
      std::snprintf(out, sizeof out,
                    "Ipopt solver: parameter 'FreeUnknowns' takes a text of places from 0 to %d, apart by blanks",
                    s.n - 1);
      return report(status, message, KUTA_STATUS_ERROR, out);
    }
    s.free = free;
    return report(status, message, KUTA_STATUS_OK, "");
  }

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
    else if (key == "RelativeAccuracy")
      accepted = std::isfinite(value) && value > 0.0 && addNumber(s, ipoptName, ipoptTolerance(value));
    else
      accepted = std::isfinite(value) && value > 0.0 && addNumber(s, ipoptName, value);
    if (!accepted) {
      std::snprintf(out, sizeof out, "Ipopt solver: parameter '%s' cannot be %g", key.c_str(), value);
      return report(status, message, KUTA_STATUS_ERROR, out);
    }
    if (key == "AbsoluteAccuracy") s.constraintTolerance = value;
    if (key == "MaxIterations") s.maxIterations = static_cast<int>(value);
    if (key == "RelativeAccuracy") {
      s.tolerance = ipoptTolerance(value);
      s.relativeAccuracy = value;
    }
    return report(status, message, KUTA_STATUS_OK, "");
  }

  // Ipopt's own options, by the kind of the value; an integer may also be a real option.
  bool accepted = false;
  if (type == KUTA_PARAMETER_TEXT)
    accepted = addText(s, key.c_str(), text);
  else if (type == KUTA_PARAMETER_INTEGER && integral)
    accepted = addInteger(s, key.c_str(), static_cast<int>(value)) || addNumber(s, key.c_str(), value);
  else
    accepted = addNumber(s, key.c_str(), value);
  if (accepted && key == "bound_push") s.boundPush = value;
  if (accepted && key == "bound_frac") s.boundFrac = value;
  if (accepted && key == "max_iter" && integral && value >= 0.0) s.maxIterations = static_cast<int>(value);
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

