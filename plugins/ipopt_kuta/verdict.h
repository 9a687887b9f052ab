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
  bool progressed = false;  // a step was taken
  double distance = 0.0;    // of the last Newton step, in each free unknown's own size
  int worst = -1;           // the unknown of that distance
  Limit limit = Limit::none;
};

// The size an unknown's distance is measured in at p: its magnitude, but no less than a
// thousandth of its typical size at the start of the solve.
std::vector<double> ownSizes(const Solver& s, const std::vector<double>& p);

// Judges s.reached by the Newton step there and takes the steps that lead on, at most steps of
// them; s.reached is left at the last point taken, with its multipliers and objective.
Verdict assess(Solver& s, int steps);

// The status and message of a solve that Ipopt ended with result and assess judged.
void reportVerdict(const Solver& s, const Verdict& verdict, int result, int* status, char* message);

}  // namespace ipopt_kuta
