// The state of one instance of the Ipopt plug-in and the operations its parts share.
//
// The parts: evaluation.cpp hands points to the engine and answers Ipopt's callbacks (values,
// first derivatives, the differenced Hessian); scaling.cpp scales the problem by the units of a
// point; verdict.cpp judges the point a solve reached by the Newton step there, takes that step
// and says how far the point is from an optimum; ipopt_nlp.cpp holds the entries, the options
// and the course of a solve.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <coin/IpStdCInterface.h>

#include "platform/plugin_api.h"

namespace ipopt_kuta {

// No bound: far beyond Ipopt's infinity (noBound, below).
constexpr double infinity = 1e300;

// A bound of this magnitude or more is none: the bounds of a variable that declares none
// (Lower = -1e30, Upper = 1e30). Ipopt is told so (nlp_lower_bound_inf and nlp_upper_bound_inf,
// whose own 1e19 would take a declared bound of 1e25 on a pre-exponential factor for none, and
// let the iterates run past it).
constexpr double noBound = 1e30;

// Where a solve stands: the point, the constraint multipliers there, and the objective there
// when it is known. Ipopt, the Newton steps after it and a new solve from the point change
// this and nothing else of the solve's results.
struct Reached {
  std::vector<double> point;
  std::vector<double> multipliers;
  double objective = 0.0;
  bool objectiveKnown = false;
};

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

  // Options.
  double constraintTolerance = 1e-4;  // AbsoluteAccuracy
  double tolerance = 1e-8;            // Ipopt's "tol", from RelativeAccuracy
  double relativeAccuracy = 1e-3;     // RelativeAccuracy
  int maxIterations = 3000;           // MaxIterations (Ipopt's "max_iter", whose default it is)
  // What is left of MaxIterations in the solve under way: one budget for the descent's steps,
  // Ipopt's iterations in each of its solves and the verdict's Newton steps, so that a solve that
  // cannot progress ends within the user's limit rather than after each part spent it afresh.
  int iterationsLeft = 0;
  int ipoptIterations = 0;  // the iterations of Ipopt's last solve, as its callback counted them
  // The engine's evaluations at new points since Ipopt's last iteration, and those of them that
  // failed; refused: Ipopt was stopped since every one of an iteration's failed (an engine asked
  // to stop refuses every evaluation, and Ipopt would spend its iterations on trials that fail).
  int movesSinceIteration = 0, failedSinceIteration = 0;
  bool refused = false;
  double boundPush = 1e-2, boundFrac = 1e-2;  // Ipopt's, or the user's "bound_push", "bound_frac"
  // GradientAccuracy: how far the objective's gradient the engine gives may be off in each
  // unknown, per square root of the objective's value (an estimation whose gradient is
  // differenced from simulations: the noise of its predictions enters through the residuals,
  // whose weighted sum of squares is the objective); empty where it is as exact as the engine's
  // evaluations.
  std::vector<double> gradientAccuracy;
  // "EngineMeasuresDistance": the engine measures the distance of the point handed back from the
  // optimum of its model itself (a dynamic estimation, by simulations at tighter tolerances), and
  // says it; a limit of the evaluations that a point stands with is then the engine's to state.
  bool engineMeasuresDistance = false;
  // Its error at a point of objective f, per unknown.
  double gradientError(int i, double f) const { return gradientAccuracy[static_cast<size_t>(i)] * std::sqrt(std::fabs(f)); }
  // UnknownNames: the names of the unknowns in the messages; empty where none were given.
  std::vector<std::string> names;
  // FreeUnknowns: the unknowns an optimisation leaves free (the others its equalities compute
  // from them), which a failure's distance is said in; empty where not given.
  std::vector<char> free;

  // The solve: the point it stands at, and for a problem held by its bounds alone the point of
  // the lowest objective any evaluation met (Ipopt may hand back an iterate it passed long
  // before, its last "acceptable" one).
  Reached reached, best;

  // The objective and its gradient at the start of the solve, as scaleAtTheStart read them:
  // Ipopt's first evaluations there take them rather than solve the model again.
  bool startKnown = false;
  std::vector<double> startPoint, startGradient;
  double startObjective = 0.0;
  bool atTheStart(const double* p) const;

  // The point of Ipopt's last gradient, its iterate, and whether onIteration stopped Ipopt
  // because that iterate left the units the problem was scaled in (see
  // ipoptFromTheReachedPoint).
  std::vector<double> iterate;
  bool unitsLeft = false;

  // A point whose objective can be evaluated but whose gradient cannot (a simulation of a
  // difference step beside it fails) is a failed trial, as one whose objective fails is: the
  // points found so (refusedPoints) are refused as failed evaluations from then on, and the
  // solve goes on from the last point whose objective gradient was read (derivedPoint).
  // Each is refused with the points within a thousandth of its step from the point gone back to
  // in each unknown (refusedReach): Ipopt started again from there takes the same step up to its
  // rounding, and cuts it back only where the trial fails.
  // underivedPoint: the last point whose gradient Ipopt asked for and could not have.
  std::vector<std::vector<double>> refusedPoints, refusedReach;
  std::vector<double> derivedPoint, underivedPoint;
  bool isRefused(const double* p) const;

  // The Hessian of the Lagrangian by forward differences of its gradient (see
  // differencedHessian): its lower-triangle coordinates, the groups of columns that one
  // difference recovers together and the group of each column, and each column's neighbours
  // (the columns that share a row of a Jacobian with it, itself included). Empty when Ipopt's
  // limited-memory approximation is used instead.
  std::vector<int> hessianRows, hessianColumns;
  std::vector<std::vector<int>> groups, neighbours;
  std::vector<int> groupOf;
  bool exactHessian = false;
  // For a problem held by its bounds alone: the columns hold the forward-differenced Hessian of
  // the objective at the start of the solve, as the scaling took it there (the descent's first
  // step and Ipopt's first Hessian take it rather than difference the gradient again).
  bool startHessian = false;

  // For a problem held by its bounds alone: the curvature of the objective along each unknown
  // (|d2f/dxi2|) and along each unknown with the others free to follow it (its profile, see
  // noteCurvatures) where its second derivatives were last formed, and the objective there;
  // empty before they are.
  std::vector<double> curvature, profileCurvature;
  double curvatureObjective = 0.0;
  double lowestCurvatureObjective = HUGE_VAL;  // the lowest |curvatureObjective| of the solve

  // The units of the unknowns at the start of a solve (typical sizes, see typicalSizes) and the
  // scale factors handed to Ipopt.
  std::vector<double> typical, xScaling, gScaling;
  double objectiveScaling = 1.0;

  IpoptProblem ipopt = nullptr;

  // Scratch arrays and the point the engine holds.
  std::vector<double> objectiveValues, objectiveEntries, lastPoint;
  std::vector<double> constraintEntries, baseGradient, stepGradient;
  std::vector<std::vector<double>> columnValues;
  bool evaluated = false;

  // The last objective and objective gradient read, and the points they were read at: the same
  // point asked for again (Ipopt's callbacks after the Hessian's differences moved the engine,
  // a trial point met twice) is answered without solving the model again.
  std::vector<double> objectivePoint, gradientPoint, lastGradient;
  double lastObjective = 0.0;
  // The point the entries of the objective Jacobian in objectiveEntries were read at, with the
  // engine there since; empty where that is not known. Ipopt asks for the Hessian at the point
  // whose gradient it has just read: its differences start from those entries.
  std::vector<double> entriesPoint;

  Solver() = default;
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;
  ~Solver();

  int constraintCount() const { return nEq + nIneq; }

  // Hands p to the engine unless the engine holds it already (newPoint false); false when the
  // engine failed.
  bool moveTo(const double* p, bool newPoint);
};

// The room of unknown i at value: its distance to the nearer of its finite bounds (a bound of
// noBound, and beyond is none), its magnitude where it has none.
double room(const Solver& s, int i, double value);

// The objective F that an unknown's size is measured by (see ownSizes): the objective where the
// second derivatives were last formed, no less than 1e-6 of the lowest such objective of the
// solve before the verdict's rounds (see noteCurvatures; a fit to exact data ends near an
// objective of 0); 0 before any second derivatives are formed.
double shownObjective(const Solver& s);

// For a problem held by its bounds alone: notes the curvatures of the dense second derivatives
// hessian (n by n) formed where the objective is objective. An unknown's profile curvature is
// 1 / (|H|^-1)_ii, the curvature along it where the others follow to their least objective
// (the Schur complement of the others), over the directions the differences resolve; 0 where it
// has none. Where lowers is set, objective may lower the floor of the objective the sizes are
// measured by (see shownObjective): the verdict's rounds after its first leave it where they
// found it, so that a fit to exact data, whose objective falls towards 0 with each of them, is
// measured in the sizes its objective showed where they began.
void noteCurvatures(Solver& s, const std::vector<double>& hessian, double objective, bool lowers);

// The size an unknown is measured in at p. For a problem held by its bounds alone (an
// estimation: the engine hands each parameter scaled to [0, 1] between its bounds, where neither
// its value nor its room to a bound says anything of its size) it is what the objective shows of
// it: the change that moves the objective by its own value F (see shownObjective) with the
// others free to follow, sqrt(F (|H|^-1)_ii), the marginal scale of a least-squares estimate (its
// standard error up to the square root of the data's degrees of freedom over 2; Bard, Nonlinear
// Parameter Estimation (1974), Section 7-5). It changes with neither the parameter's unit, nor
// its bounds, nor its sign: a D of 2.7e-17 between -1e-10 and 1e-10 sits at 0.5 in the engine's
// units, but a step of 1e-13 there moves the objective by orders of magnitude. A Newton step dx
// is then within r of each size where its fall is within about r^2 / 2 of the objective
// (|dx_i| <= sqrt((|H|^-1)_ii dx'|H|dx), Cauchy-Schwarz), whatever the correlation of the
// unknowns. It is never more than the unknown's room, the distance to its nearer bound (no less
// than a thousandth of its typical size at the start of the solve), which is its size where no
// curvature is known or where the curvature shows less than the bounds leave (a plateau where a
// reaction is dead, a parameter no prediction depends on). With constraints, its magnitude, no
// less than that thousandth.
std::vector<double> ownSizes(const Solver& s, const double* p);

// The unit of each unknown's difference steps at p: its own size, for a problem held by its
// bounds alone no more than the change that moves the objective by its own value along its own
// curvature, sqrt(F / |d2f/dxi2|), nor than its room (see ownSizes), and at the start of a
// solve, before any curvature is known, no more than the change that moves the objective by its
// own value along its slope.
std::vector<double> differenceUnits(const Solver& s, const double* p);

// The gradient of the objective: the column sums of the objective Jacobian's entries last read
// into s.objectiveEntries.
void objectiveGradient(const Solver& s, double* gradient);

// Writes the status and the message (cut to the buffer).
void report(int* status, char* message, int value, const char* text);

bool allFinite(const double* v, int count);

// Reads count values through a value callback; false on a failed callback or a value that is
// not finite.
bool readValues(ks_nlp_values_t callback, double* values, int count, void* user);

// Reads nnz Jacobian values; an entry the engine leaves unwritten fails the read.
bool readEntries(ks_nlp_jacobian_t callback, double* values, int nnz, void* user);

// The sum of the objectives at p, and the constraints there (equalities, then inequalities)
// when g is not null; false where the engine failed. Keeps the best point of a problem without
// constraints.
bool objectiveAt(Solver& s, const double* p, double& objective, double* g);

// The gradient of the objective (sigma 1) or of the Lagrangian sigma f + lambda' c at p into
// gradient; false when the engine failed there.
bool lagrangianGradient(Solver& s, const double* p, double sigma, const double* lambda, std::vector<double>& gradient,
                        bool newPoint);

// The Hessian of the Lagrangian at x by forward differences of its gradient (given at x in
// s.baseGradient), or by central differences of a larger step where central is set (twice the
// evaluations, but accurate to the rounding of a model solved to a modest accuracy), into
// s.columnValues; hessianEntry reads entry (i, j) of it for neighbours i and j.
void differencedHessian(Solver& s, const double* x, double sigma, const double* lambda, bool central);
double hessianEntry(const Solver& s, int i, int j);
// Half the difference of the two differences of entry (i, j), i != j, the one of column j and the
// one of column i: of an exact Hessian, which is symmetric, they are equal, so that it measures
// their error (Dennis & Schnabel, Numerical Methods for Unconstrained Optimization, Section 5.6,
// where a differenced Hessian is made symmetric); 0 where only one of them is formed.
double hessianAsymmetry(const Solver& s, int i, int j);

// The structure of the Hessian of the Lagrangian; false, with nothing built, above limit
// entries in its lower triangle.
bool buildHessianStructure(Solver& s, const std::vector<int>& objectiveRows, std::size_t limit);

// Ipopt's callbacks.
Bool evalF(Index, Number* x, Bool newX, Number* objective, UserDataPtr data);
Bool evalGradF(Index, Number* x, Bool newX, Number* gradient, UserDataPtr data);
Bool evalG(Index, Number* x, Bool newX, Index, Number* g, UserDataPtr data);
Bool evalJacG(Index, Number* x, Bool newX, Index, Index nnz, Index* rows, Index* columns, Number* values,
              UserDataPtr data);
Bool evalH(Index n, Number* x, Bool, Number sigma, Index, Number* lambda, Bool, Index nnz, Index* rows,
           Index* columns, Number* values, UserDataPtr data);

// Scales the problem by the units it has at p (see scaling.cpp); false where p cannot be
// evaluated, and the problem then stays unscaled.
bool scaleAt(Solver& s, const double* p);

// The verdict on the point s.reached after a solve that ended with Ipopt's status result (see
// verdict.cpp): the status and message of the solve.
void judge(Solver& s, int result, int* status, char* message);

// The name of unknown i in messages: its name where the engine gave names, else "unknown i".
std::string unknownName(const Solver& s, int i);

// Ipopt's name of a return status.
const char* statusName(int status);

}  // namespace ipopt_kuta
