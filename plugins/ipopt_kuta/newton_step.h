// The local model and the Newton step at a point, which the verdict's rounds (verdict.cpp) and
// the descent before Ipopt (descent.cpp) both stand on.
#pragma once

#include <vector>

#include "solver.h"
#include "verdict.h"

namespace ipopt_kuta {

// The values and derivatives the Newton step takes at a point: the objective, its gradient,
// the constraints and their Jacobian (dense, m by n) and the Hessian of the Lagrangian with the
// multipliers given (dense, n by n), by central differences for the verdict, whose distance
// rests on it. With keepHessian, model.hessian stays as the last call left it. Where the caller
// read the objective at p already (known), it is taken rather than read again.
struct LocalModel {
  double objective = 0.0;
  std::vector<double> gradient, constraints, jacobian, hessian;
  std::vector<double> asymmetry;  // of each entry of hessian, its error (see hessianAsymmetry)
};

bool localModel(Solver& s, const std::vector<double>& p, const std::vector<double>& lambda, LocalModel& model,
                bool central, bool keepHessian = false, const double* known = nullptr);

// The Newton step at p: dx and the multipliers of the constraints with
//   H dx + A' lambda = -g,  A dx = -c
// over the equalities and the inequalities it holds, with the unknowns it holds on a bound
// moved onto it. The first bound or inequality the step would cross is held, and a bound or
// inequality whose multiplier pulls inside lets go, as a primal active-set method adds and drops
// constraints (Nocedal & Wright, Numerical Optimization, Algorithm 16.3), until the step keeps to
// them all: at most 2 (n + m) + 4 rounds, enough for each of the n + m bounds and inequalities to
// be held and let go once, the last half without letting go, so that the rounds end where a
// degenerate one would cycle. The system is solved in units of the unknowns' sizes.
struct NewtonStep {
  std::vector<double> dx, multipliers;
  std::vector<int> held;  // -1 on its lower bound, 1 on its upper bound, 0 free
  double distance = 0.0;  // max |dx_i| / size_i (an unknown held on a bound: its way there), for
                          // a problem held by its bounds alone no less than the step's joint
                          // distance (see jointDistance); infinite where the gradient has a part
                          // the second derivatives do not determine
  int worst = -1;         // the unknown of the largest ratio |dx_i| / size_i
  double own = 0.0;       // that ratio, the unknown's own distance
  double slope = 0.0;     // g' dx
  double curvature = 0.0; // dx' H dx
  bool constrained = false; // the step keeps to constraints (its curvature is not the test)
  // The fall of the objective along the step by the Newton model.
  double fall() const { return -(slope + 0.5 * curvature); }
};

NewtonStep newtonStep(const Solver& s, const LocalModel& model, const std::vector<double>& p,
                      const std::vector<double>& size);

// Each unknown's curvature |H_ii|, or where it has none the largest |H_ij| of its row (with all
// a row's entries nil, 0).
std::vector<double> curvatures(const Solver& s, const std::vector<double>& H, bool orRow);

// p + t dx within the bounds, an unknown held on a bound exactly on it.
std::vector<double> along(const Solver& s, const std::vector<double>& p, const NewtonStep& step, double t);

// The unknowns on a bound whose multiplier z_i (the gradient of the Lagrangian with the
// multipliers lambda; of the objective alone without constraints) pulls them inside, measured
// as firstOrderCheck says (g the objective's gradient, c each unknown's curvature
// |d2f/dxi2| where the one along it cannot be measured): the one pulled farthest where that is
// more than accuracy.
FirstOrder pullsInside(Solver& s, const std::vector<double>& p, const std::vector<double>& z,
                       const std::vector<double>& lambda, const std::vector<double>& g, const std::vector<double>& c,
                       double objective, bool objectiveKnown, double accuracy);

}  // namespace ipopt_kuta
