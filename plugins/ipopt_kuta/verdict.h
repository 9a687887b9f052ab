// The verdict on the point a solve reached, measured as a distance to a local optimum.
#pragma once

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
  int worst = -1;           // the unknown of that distance
  bool bends = true;        // the objective bends up along that step and along no direction
                            // bends down (see bendsDown), or the step keeps to constraints
  bool saddle = false;      // some direction bends down beyond the second derivatives' error,
                            // or (flat) their error is as large as their largest eigenvalue
  bool flat = false;
  double lowest = 0.0;      // then the lowest eigenvalue of the second derivatives (unit diagonal)
  double lowestError = 0.0; // and the error it is measured against
  Limit limit = Limit::none;
  // The point stands as a solution: within the accuracy, or as near an optimum as a limit of the
  // evaluations lets it be where the objective bends up. A limit says how near an optimum a
  // point is; where the objective bends down there is none it can say that of.
  bool far = false;          // the gradient's error (its bound, where its noise could not be
                             // measured) places the point more than one size of an unknown from
                             // an optimum: no estimate, which no limit holds
  bool stands() const { return within || (limit != Limit::none && bends && !far); }
};

// Judges s.reached by the Newton step there and takes the steps that lead on, at most steps of
// them, each spending an iteration of the solve's budget (none: the point is judged as it
// stands); s.reached is left at the last point taken, with its multipliers and objective. Near an optimum of a problem held by its bounds alone, a round
// keeps the second derivatives of the round before while the steps halve.
Verdict assess(Solver& s, int steps);

// For a problem held by its bounds alone: a descent from s.reached by Coleman and Li's
// trust-region reflective method on the objective's differenced second derivatives (see
// verdict.cpp), at most the trials left of the solve's iterations (each spends one), until the Newton step is within 1e-3 of each
// unknown's own size where the objective bends up (that step is taken where it lowers the
// objective, and the verdict goes on from there), or a trial no longer moves any unknown by
// 1e-8 of its size; s.reached is left at the last point taken, an evaluation that fails on the
// way shrinking the trust region. A fit whose objective is close to a quadratic ends here in a
// step or two, a far start in tens.
Verdict descend(Solver& s);

// The status and message of a solve that Ipopt ended with result and assess judged.
void reportVerdict(const Solver& s, const Verdict& verdict, int result, int* status, char* message);

}  // namespace ipopt_kuta
