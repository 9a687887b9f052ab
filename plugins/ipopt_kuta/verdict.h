// The verdict on the point a solve reached, measured as a distance to a local optimum.
//
// Before Ipopt, a problem held by its bounds alone descends from its start (descend: Coleman
// and Li's trust-region reflective method, SIAM J. Optim. 6 (1996) 418-445) until its Newton step
// is within 1e-3 of each unknown's size. After Ipopt, assess judges the point in rounds; each
// round, at the point p it stands at, goes through these stages in order, and the first that
// decides ends the verdict:
//
// 1. The Newton step (newtonStep, in measure). The second derivatives at p are central
//    differences of the gradient (the round after a short whole step keeps the last ones, see
//    6). The Newton step solves the KKT system of the unknowns and constraints that no active
//    bound or inequality holds, the bounds and inequalities held or let go as a primal
//    active-set method does (Nocedal & Wright, Numerical Optimization, Algorithm 16.3). A slope
//    the second derivatives do not balance leaves no distance (infinite): no optimum, and Ipopt
//    solves again. For a problem held by its bounds alone, where the objective bends down along
//    no direction (3), an eigenvector of the second derivatives (unit diagonal) whose eigenvalue
//    is within their measured error is differenced again along itself, by gradients a tenth of
//    its own size apart (a Hessian-vector product, Nocedal & Wright, Section 8.1), and the step
//    is that of the second derivatives so measured: along such a valley the differences at the
//    unknowns' own steps measure nothing, and their step said "within" a hundredth of a size
//    off.
// 2. Its distance (measure): the largest |dx_i| over unknown i's own size (the marginal scale of
//    a least-squares estimate, Bard, Nonlinear Parameter Estimation, Section 7-5), for a problem
//    held by its bounds alone no less than the step's Newton decrement relative to the objective
//    (Boyd & Vandenberghe, Convex Optimization, Section 9.5.1). Within RelativeAccuracy, where
//    the objective bends up (3), the point is within: exit 0 (after the steps of 5).
// 3. Saddle and plateau (bendsDown), for a problem held by its bounds alone: an eigenvalue of
//    the second derivatives (unit diagonal) below minus the norm of their measured error (Weyl's
//    inequality, Golub & Van Loan, Matrix Computations, Section 8.1), and below the eps^(2/3)
//    rounding of a central difference (an error measured as exactly zero is no measurement), is
//    a saddle or a maximum; an error as large as the largest eigenvalue a plateau. Either is a
//    failure whatever the distance. With constraints, a step along which the objective bends
//    down is.
// 4. The limits of the evaluations' first derivatives (derivativesReach, in measure): where the
//    engine gives its gradient's error (GradientAccuracy), what that error can move the step's
//    end by is added to the distance; a step no longer than it (or than the accuracy) is the
//    derivatives' limit: a warning with the distance, or, beyond one size, a failure ("no
//    estimate"). Where that bound would place the point beyond one size, the gradient's noise is
//    measured at the point instead (More & Wild, SIAM J. Sci. Comput. 33 (2011) 1292-1314) where
//    it is less.
// 5. The step taken (backtrack): whole, or a half or a quarter of it, where it lowers the
//    objective (with constraints, an l1 merit; Nocedal & Wright, Algorithm 3.1 and Theorem
//    17.3). Within the accuracy the rounds go on until a step is a hundredth of it or stops
//    halving.
// 6. Confirmation (confirmation): a whole step that does not lead on, or whole steps that no
//    longer halve, are what the evaluations allow where the values along the step measure their
//    rounding (More & Wild's noise, above) or disagree with the first derivatives (see limitOf):
//    a warning with the distance, for the rounding no less than what the unknowns'
//    representation leaves (Gill, Murray & Wright, Practical Optimization, Section 8.2.2; see
//    unknownsRounding), since the gradient is that of a point the rounding of the unknowns moves
//    by as much. A limit met on second derivatives kept from the round before is confirmed by a
//    round that differences them afresh, and a limit of the derivatives by one more step, judged
//    at its end. Where the evaluations show no limit, the point is where the steps left it:
//    Ipopt solves again from there, or the run fails with the distance, quoted only where the
//    step's quadratic model holds over it (see Verdict::modelHolds), else with how far the
//    objective still falls.
// 7. Bounds (newtonStep): an unknown within 1e-6 of its own size of a bound starts held on it,
//    and is let go where its multiplier pulls inside (1); the estimation names the estimates its
//    bounds hold.
// 8. The final first-order check (firstOrderCheck, after assess), which every point that stands
//    must pass, whatever the stages above decided: at the point handed back, with a gradient
//    read there, no unknown on a bound may have a multiplier that pulls it inside where the
//    objective does not bend up along it, nor, where it does, by a Newton step along it of more
//    than the accuracy said (the distance a warning names, else
//    RelativeAccuracy). A point that fails it is no optimum: Ipopt solves again from there, and
//    where that does not pass it either the run fails naming the unknown, its bound and the
//    slope. A stage may turn a pass into a warning or a failure, never a failure of this check
//    into a solution.
#pragma once

#include <cmath>
#include <vector>

#include "solver.h"

namespace ipopt_kuta {

// Above this many unknowns and constraints the Newton step's dense system is not formed, and
// Ipopt's status is the verdict.
constexpr int verdictLimit = 400;

// What keeps a point from coming closer to an optimum than it is.
enum class Limit {
  none,         // nothing the evaluations show: the point is where the steps left it
  rounding,     // the objective's values no longer tell the point from the step's end
  derivatives,  // the objective's values disagree with the first derivatives the engine gives
};

struct Verdict {
  bool judged = false;      // false where the step could not be formed (s.reached unchanged)
  bool within = false;      // the point is within RelativeAccuracy of an optimum
  double distance = 0.0;    // of the last Newton step, in each unknown's own size
  int worst = -1;           // the unknown farthest from the step's end in its own size
  double own = 0.0;         // and its own distance, |dx_i| / size_i (distance is no less: for a
                            // problem held by its bounds alone it is also the step's joint one)
  int freeWorst = -1;       // the same over the unknowns an optimisation leaves free (see
  double freeOwn = 0.0;     // Solver::free), -1 where they are not given
  // The fall of the objective along that step, in parts of the objective: as its quadratic
  // model foretells it, and as the values give it at its end (NaN where not evaluated).
  double foretold = 0.0;
  double fell = NAN;
  bool bends = true;        // the objective bends up along that step and along no direction
                            // bends down (see bendsDown), or the step keeps to constraints
  bool saddle = false;      // some direction bends down beyond the second derivatives' error,
                            // or (flat) their error is as large as their largest eigenvalue
  bool flat = false;
  double lowest = 0.0;      // then the lowest eigenvalue of the second derivatives (unit diagonal)
  double lowestError = 0.0; // and the error it is measured against
  Limit limit = Limit::none;
  // With constraints, their largest violation at the point the verdict measured, in their own
  // units: beyond AbsoluteAccuracy the point is infeasible, and no distance to an optimum is
  // what it is known by.
  double violation = 0.0;
  // A violation beyond AbsoluteAccuracy that a move of the unknowns within their own rounding
  // clears (see constraintsHoldToTheirRounding): the point stands, with a warning of it; 0 where
  // there is none.
  double roundingViolation = 0.0;
  // The final first-order check failed (see firstOrderCheck): pulled is the unknown on a bound
  // whose multiplier pulls it inside, -1 where none does.
  int pulled = -1;
  double pull = 0.0;        // how far, in its own unit (see FirstOrder::pull)
  double pullSlope = 0.0;   // the slope that pulls it (of the Lagrangian, with constraints)
  bool upperBound = false;  // the bound it sits on
  bool unchecked = false;   // the check could not be made: no gradient could be read at the point
  // The point stands as a solution: within the accuracy, or as near an optimum as a limit of the
  // evaluations lets it be where the objective bends up. A limit says how near an optimum a
  // point is; where the objective bends down there is none it can say that of.
  bool far = false;          // the gradient's error (its bound, where its noise could not be
                             // measured) places the point more than one size of an unknown from
                             // an optimum: no estimate, which no limit holds
  bool stands() const { return pulled < 0 && !unchecked && (within || (limit != Limit::none && bends && !far)); }
  // Whether the step's quadratic model holds over it, so that its distance measures how far an
  // optimum is: the values' fall at its end within a factor of 2 of the foretold one, or a
  // foretold fall below 1e-8 of the objective (a step within about 1e-4 of each unknown's size,
  // where a smooth objective is its quadratic model to the rounding of its values), or the step
  // not evaluated.
  bool modelHolds() const {
    return !(foretold > 1e-8) || std::isnan(fell) || (fell >= 0.5 * foretold && fell <= 2.0 * foretold);
  }
};

// Judges s.reached by the Newton step there and takes the steps that lead on, at most steps of
// them, each spending an iteration of the solve's budget (none: the point is judged as it
// stands); s.reached is left at the last point taken, with its multipliers and objective. Near an optimum of a problem held by its bounds alone, a round
// keeps the second derivatives of the round before while the steps halve.
Verdict assess(Solver& s, int steps);

// For a problem held by its bounds alone: a descent from s.reached by Coleman and Li's
// trust-region reflective method on the objective's differenced second derivatives (see
// descent.cpp), each step taken spending an iteration of the solve's budget (the trials a step
// rejects are its search, no more of them in a row than the budget holds), until the Newton step
// is within 1e-3 of each unknown's own size where the objective bends up and no unknown on a
// bound is pulled inside (as firstOrderCheck measures it; that step is taken where it lowers the
// objective, and the verdict goes on from there), or a trial no longer moves any unknown by 1e-8
// of its size; s.reached is left at the last point taken, an evaluation that fails on the way
// shrinking the trust region. A fit whose objective is close to a quadratic ends here in a step
// or two, a far start in tens.
Verdict descend(Solver& s);

// The final first-order check at s.reached.point (stage 8 above). The gradient of the Lagrangian
// there (of the objective alone for a problem held by its bounds alone), read afresh, is each
// bound's multiplier for an unknown on a bound (within 1e-6 of its own size of it, as the Newton
// step holds it): on its lower bound it must not be negative, on its upper bound not positive.
// A multiplier of the wrong sign is measured by the move it asks for: for a problem held by its
// bounds alone, where the objective bends up along the unknown (its
// curvature c_i read from the same values), the one-dimensional Newton step |z_i| / c_i in the
// unit sqrt(F / c_i) of the unknown's own size; where it does not bend up no step along it ends
// the fall, and the point is no optimum whatever its objective. With constraints the move is
// |z_i| size_i over the largest |g_j| size_j of the objective's gradient. Beyond the accuracy
// given, the check fails.
struct FirstOrder {
  bool holds = true;
  bool checked = false;  // false where the gradient could not be read: nothing is known
  int worst = -1;        // the unknown pulled farthest, and how far
  double pull = 0.0;
  double slope = 0.0;
  bool upper = false;
};
FirstOrder firstOrderCheck(Solver& s, double accuracy);

// The largest violation of the constraints whose values are c (the equalities' first), in their
// own units.
double constraintViolation(const Solver& s, const std::vector<double>& c);

// Whether the constraints hold at p (where the engine stands) to what the rounding of p leaves
// of them: whether a move of each unknown within roundingMultiple units of the unit roundoff
// times its magnitude makes their linearisation there hold to AbsoluteAccuracy. Where the
// iterates left every finite magnitude (near 1e20, an equality of such unknowns cannot be met
// closer than some 1e4 in its own units), a constraint is met no closer than that, and no closer
// is asked; constraints that contradict one another (x - y <= 1 and x - y >= 2) hold at no such
// move however large their terms. False where the constraints or their Jacobian cannot be read.
bool constraintsHoldToTheirRounding(Solver& s, const double* p);

// The failure of a solve whose point reached violates its constraints by up to worst, more
// than AbsoluteAccuracy: however Ipopt ended (of itself, out of its iterations, or finding the
// problem locally infeasible), the point is infeasible, and no distance to an optimum is what it
// is known by.
void reportInfeasible(const Solver& s, double worst, int result, int* status, char* message);

// The failure of a solve whose iterates left every finite magnitude (unknown i beyond 1e19, no
// declared bound on that side) where the constraints hold and the point is no optimum: the
// program is unbounded.
void reportUnbounded(const Solver& s, int i, int* status, char* message);

// The status and message of a solve that Ipopt ended with result and assess judged.
void reportVerdict(const Solver& s, const Verdict& verdict, int result, int* status, char* message);

}  // namespace ipopt_kuta
