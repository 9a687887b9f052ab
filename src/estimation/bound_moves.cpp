// Moves across the bounds: what tells a parameter, or a combination of parameters, that the
// predictions do not depend on from a plateau the optimiser stopped on. Both look the same to the
// derivatives at the point (a column of them that vanishes, or columns that are linearly
// dependent), so the test is not local: the parameters are moved along each such direction across
// their bounds. A direction has no effect only where every move leaves every prediction unchanged
// (y = a·b·x along a·b = const); where a move lowers the objective the point is no optimum and the
// solve goes on from the lowest point met (1 - exp(-k·t^n) with k·t^n so large that every
// prediction is 1: a decade less of n lowers it); where the predictions change in proportion to
// the nearest moves, the direction has an effect at the point that the derivatives did not
// resolve; where moves change the predictions only farther off and lower nothing, the point is a
// plateau.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "estimation/estimation_flowsheet.h"
#include "estimation/estimation_statistics.h"
#include "estimation/ml.h"
#include "flowsheet/eq_node.h"

namespace KUTA {

// Along a direction u (in the parameters' units) a parameter whose bounds are of one sign moves by
// its logarithm, ln p += s·u/p, so that a move along a product's flat direction keeps the product
// (a·10^t, b·10^-t), and one whose bounds hold 0 by its value, p += s·u, so that a move keeps a
// sum. On each side the moves go from the current values to the first bound met: across the
// whole way in steps of at most a decade of every parameter moved by its logarithm and no fewer
// than four (a box narrower than a decade, or one that holds 0, is crossed at its quarters), and
// from the bound back towards the current values a decade of the way at a time, down to the step
// of the parameters' differences (stepOf), at which the derivatives found no effect: an effect
// that a quarter of a wide box moves past (a prediction exp(A + ...) that a quarter of A's room
// overflows) shows between the two.
std::vector<ML::Move> ML::movesAlong(const std::vector<double>& direction) {
  const std::vector<double> start = parameterEstimates();
  const size_t p = start.size();
  std::vector<double> lower(p), upper(p), rate(p, 0.0);
  std::vector<bool> logarithmic(p, false);
  for (size_t i = 0; i < p; ++i) {
    const VarNode* node = owner_->getParameters()[i].node;
    lower[i] = node->getLower(), upper[i] = node->getUpper();
    logarithmic[i] = ((lower[i] > 0.0 && start[i] > 0.0) || (upper[i] < 0.0 && start[i] < 0.0)) &&
                     std::isfinite(lower[i]) && std::isfinite(upper[i]);
    rate[i] = logarithmic[i] ? direction[i] / start[i] : direction[i];
  }
  // The step s at which parameter i reaches its bound on the side `sign` of s (infinite where it
  // does not move).
  auto reach = [&](size_t i, double sign) {
    const double r = sign * rate[i];
    if (!(r != 0.0) || !std::isfinite(r)) return HUGE_VAL;
    const double bound = r > 0.0 ? upper[i] : lower[i];
    const double room = logarithmic[i] ? std::log(bound / start[i]) : bound - start[i];
    return std::isfinite(room) ? std::max(0.0, room / r) : HUGE_VAL;
  };
  // The step s at which the first parameter to move has moved by its difference step.
  double least = HUGE_VAL;
  for (size_t i = 0; i < p; ++i) {
    if (!(rate[i] != 0.0) || !std::isfinite(rate[i])) continue;
    const double h = stepOf(static_cast<int>(i), start[i]);
    least = std::min(least, (logarithmic[i] ? std::log1p(h / std::fabs(start[i])) : h) / std::fabs(rate[i]));
  }
  auto at = [&](double s) {
    std::vector<double> point(start);
    for (size_t i = 0; i < p; ++i) {
      const double v = logarithmic[i] ? start[i] * std::exp(s * rate[i]) : start[i] + s * rate[i];
      point[i] = std::min(upper[i], std::max(lower[i], v));
    }
    return point;
  };
  std::vector<Move> moves;
  for (const double sign : {1.0, -1.0}) {
    double room = HUGE_VAL;
    for (size_t i = 0; i < p; ++i) room = std::min(room, reach(i, sign));
    if (!(room > 0.0) || !std::isfinite(room)) continue;
    double decades = 0.0;
    for (size_t i = 0; i < p; ++i)
      if (logarithmic[i]) decades = std::max(decades, std::fabs(rate[i]) * room / std::log(10.0));
    const int steps = std::max(4, static_cast<int>(std::ceil(decades)));
    std::vector<std::pair<double, int>> lengths;  // the length, and its decade below the room (0: none)
    for (int j = 1; j <= steps; ++j) lengths.push_back({room * j / steps, 0});
    // Moves below the rounding of the way itself move nothing.
    const double shortest = std::max(least, room * std::numeric_limits<double>::epsilon());
    int decade = 1;
    for (double s = 0.1 * room; s >= shortest; s *= 0.1) lengths.push_back({s, decade++});
    std::sort(lengths.begin(), lengths.end());
    for (const std::pair<double, int>& l : lengths) {
      const std::vector<double> point = at(sign * l.first);
      if (point == start || (!moves.empty() && point == moves.back().point)) continue;
      moves.push_back({point, sign > 0.0 ? 1 : -1, l.second});
    }
  }
  return moves;
}

// From the current values, the least squares of the objective over every parameter but `held`,
// within the bounds, by Levenberg and Marquardt's method (Marquardt, J. SIAM 11(2), 1963: the
// damping scaled by the diagonal of the information matrix, so that no parameter's unit matters;
// a step that leaves the bounds is cut back to them). Steady estimations only: their first
// derivatives come with the solves. It ends where `done` holds for the terms reached, where no
// step lowers the objective, or after 50 evaluations, with the parameters at the lowest point
// and its terms in *terms; false where the model cannot be solved at the start.
bool ML::refitWithout(int held, const std::function<bool(const std::vector<ObjectiveTerm>&)>& done,
                      std::vector<ObjectiveTerm>* terms) {
  const size_t p = static_cast<size_t>(nParameters_);
  std::vector<size_t> free;
  for (size_t i = 0; i < p; ++i)
    if (static_cast<int>(i) != held) free.push_back(i);
  try {
    *terms = objectiveTerms();
  } catch (...) {
    return false;
  }
  if (free.empty()) return true;
  const int k = static_cast<int>(free.size());
  std::vector<double> point = parameterEstimates();
  double objective = objective_, lambda = 1e-3;
  for (int evaluation = 0; evaluation < 50 && !done(*terms);) {
    NEWMAT::Matrix A(k, k);
    A = 0.0;
    NEWMAT::ColumnVector b(k);
    b = 0.0;
    for (const ObjectiveTerm& t : *terms) {
      if (t.solved.size() != p) continue;
      const double w = t.weight / (t.spread * t.spread);
      for (int a = 0; a < k; ++a) {
        // solved holds -dy/dp (see addSampleGradient).
        const double ja = -t.solved[free[static_cast<size_t>(a)]];
        b(a + 1) -= w * ja * (t.predicted - t.measured);
        for (int c = 0; c < k; ++c) A(a + 1, c + 1) += w * ja * -t.solved[free[static_cast<size_t>(c)]];
      }
    }
    bool lowered = false;
    while (!lowered && evaluation < 50 && lambda < 1e16) {
      NEWMAT::Matrix damped = A;
      for (int a = 1; a <= k; ++a) damped(a, a) += lambda * (A(a, a) > 0.0 ? A(a, a) : 1.0);
      std::vector<double> trial = point;
      try {
        const NEWMAT::ColumnVector step = damped.i() * b;
        for (int a = 0; a < k; ++a) {
          const size_t i = free[static_cast<size_t>(a)];
          const VarNode* node = owner_->getParameters()[i].node;
          trial[i] = std::min(node->getUpper(), std::max(node->getLower(), point[i] + step(a + 1)));
        }
      } catch (NEWMAT::BaseException&) {
        lambda *= 10.0;
        continue;
      }
      if (trial == point) break;
      ++evaluation;
      std::vector<ObjectiveTerm> tried;
      try {
        for (size_t i = 0; i < p; ++i) setParameter(static_cast<int>(i), trial[i]);
        tried = objectiveTerms();
      } catch (...) {
        lambda *= 10.0;
        continue;
      }
      if (objective_ < objective) {
        point = trial, objective = objective_, *terms = std::move(tried);
        lambda = std::max(lambda / 10.0, 1e-12);
        lowered = true;
      } else {
        lambda *= 10.0;
      }
    }
    if (!lowered) break;
  }
  for (size_t i = 0; i < p; ++i) setParameter(static_cast<int>(i), point[i]);
  objective_ = objective;
  return true;
}

ML::BoundMoves ML::moveAcrossBounds(double accuracy) {
  BoundMoves result;
  bool unresolved = false;
  const FlatDirections flat = flatAtCurrentValues(&unresolved);
  if (flat.alone.empty() && flat.combinations == 0) return result;
  const std::vector<double> start = parameterEstimates();
  const size_t p = start.size();
  std::vector<std::vector<double>> directions;
  std::vector<std::vector<int>> members;
  for (int i : flat.alone) {
    directions.emplace_back(p, 0.0);
    directions.back()[static_cast<size_t>(i)] = std::fabs(start[static_cast<size_t>(i)]) > 0.0
                                                    ? std::fabs(start[static_cast<size_t>(i)])
                                                    : 1.0;
    members.push_back({i});
  }
  for (const std::vector<double>& d : flat.directions) {
    directions.push_back(d);
    members.push_back(flat.combined);
  }
  result.flat = flat.alone;
  result.flat.insert(result.flat.end(), flat.combined.begin(), flat.combined.end());
  std::sort(result.flat.begin(), result.flat.end());
  const std::vector<double> gradientBefore = gradient_;
  std::vector<ObjectiveTerm> here;
  try {
    here = objectiveTerms();
  } catch (...) {
    gradient_ = gradientBefore;
    return result;
  }
  const double objective = objective_;
  result.before = result.after = objective;
  // A steady prediction is as exact as the solve of its sample, a dynamic one as the simulation:
  // a move changes a prediction where the two differ by more than both are off by, and changes
  // the predictions where, besides, the objective that data at the current predictions would
  // have at the moved ones, D² = Σ c·((y' - y)/s)², is more than a point within `accuracy` of an
  // optimum in the parameters' sizes may be off by: a Newton step of r sizes foretells a fall of
  // r²/2 of the objective, and below that (or below the rounding of its sum, or what the
  // simulations' noise makes of it) a move lowers nothing either.
  const double relative = std::fabs(owner_->groupReal("NLASolver", "RelativeAccuracy", 1e-4));
  const double absolute = std::fabs(owner_->groupReal("NLASolver", "AbsoluteAccuracy", 1e-6));
  auto resolution = [&](double y) {
    return owner_->isDynamic() ? simulationNoise(y) : relative * std::fabs(y) + absolute;
  };
  const double rounding = roundingResolution(static_cast<int>(here.size()), 1) * objective;
  const double unseen = std::max(0.5 * accuracy * accuracy * objective, rounding);
  std::vector<double> lowest;
  double best = objective;
  // Whether the predictions `moved` differ from `from` (the same terms) by more than their noise
  // times `noise`, with D² of the two in `squares`.
  auto differ = [&](const std::vector<ObjectiveTerm>& from, const std::vector<ObjectiveTerm>& moved, double noise,
                    double* squares) {
    std::map<std::pair<const MeasuredVariable*, int>, const ObjectiveTerm*> index;
    for (const ObjectiveTerm& t : moved) index[{t.series, t.sample}] = &t;
    bool beyond = moved.size() != from.size();
    *squares = 0.0;
    for (const ObjectiveTerm& t : from) {
      const auto found = index.find({t.series, t.sample});
      if (found == index.end()) {
        beyond = true;
        continue;
      }
      const double change = found->second->predicted - t.predicted;
      *squares += t.weight * (change / t.spread) * (change / t.spread);
      if (std::fabs(change) > noise * (resolution(t.predicted) + resolution(found->second->predicted)) +
                                  4.0 * std::numeric_limits<double>::epsilon() * std::fabs(t.predicted))
        beyond = true;
    }
    return beyond;
  };
  std::vector<bool> changes(directions.size(), false), local(directions.size(), false);
  // A steady direction whose nearest move that changes the predictions, on a side, is brought
  // back to them by a fit of the other parameters (refitWithout, the one moved most held) follows
  // a valley of optima, straight or curved, from the point on that side: the objective there is
  // the least about the point, and the predictions do not depend on the direction along the
  // valley. Where on some side it is not brought back (`leaves`), the change is the direction's.
  std::vector<bool> leaves(directions.size(), false), followed(directions.size(), false);
  // The moves of each direction that changed the predictions.
  std::vector<std::vector<std::vector<double>>> changedAt(directions.size());
  // Every move starts from the current values: they are all laid out before any is evaluated.
  std::vector<std::vector<Move>> moves;
  for (const std::vector<double>& d : directions) moves.push_back(movesAlong(d));
  for (size_t k = 0; k < directions.size(); ++k) {
    // D of the two moves nearest the point a decade apart, on each side.
    std::map<int, std::map<int, double>> nearest;
    std::map<int, bool> decided;
    for (const Move& move : moves[k]) {
      std::vector<ObjectiveTerm> moved;
      try {
        for (size_t i = 0; i < p; ++i) setParameter(static_cast<int>(i), move.point[i]);
        moved = objectiveTerms();
      } catch (...) {
        // A move whose model cannot be solved tells nothing of the direction.
        continue;
      }
      double squares = 0.0;
      const bool changed = differ(here, moved, 1.0, &squares) && squares > unseen;
      changes[k] = changes[k] || changed;
      if (changed) changedAt[k].push_back(move.point);
      if (move.decade > 0 && std::isfinite(squares)) nearest[move.side][move.decade] = std::sqrt(squares);
      const double noise = moved.size() == here.size() ? objectiveNoise(moved, &here) : 0.0;
      if (changed && objective_ < best && objective - objective_ > std::max(unseen, noise))
        best = objective_, lowest = move.point;
      if (!changed || owner_->isDynamic()) continue;
      // The parameter moved most in its own measure (its logarithm where its bounds are of one
      // sign, else its value against its own size) is held where the move put it.
      int held = 0;
      double most = -1.0;
      for (size_t i = 0; i < p; ++i) {
        const VarNode* node = owner_->getParameters()[i].node;
        const double a = start[i], b = move.point[i];
        const double moved = (node->getLower() > 0.0 || node->getUpper() < 0.0) && a != 0.0 && b / a > 0.0
                                 ? std::fabs(std::log(b / a))
                                 : std::fabs(b - a) / std::max(std::fabs(a), std::numeric_limits<double>::min());
        if (moved > most) most = moved, held = static_cast<int>(i);
      }
      std::vector<ObjectiveTerm> refitted;
      auto back = [&](const std::vector<ObjectiveTerm>& terms) {
        double squares = 0.0;
        return !(differ(here, terms, 1.0, &squares) && squares > unseen);
      };
      const bool solved = refitWithout(held, back, &refitted);
      const bool returned = solved && back(refitted);
      if (solved && refitted.size() == here.size() && objective_ < best &&
          objective - objective_ > std::max(unseen, objectiveNoise(refitted, &here)))
        best = objective_, lowest = parameterEstimates();
      if (decided.count(move.side)) continue;
      decided[move.side] = true;
      if (returned)
        followed[k] = true;
      else
        leaves[k] = true;
    }
    // Where the predictions move in proportion to the move from the nearest moves on (a tenfold
    // move changes them between 10^0.5 and 10^1.5 times as much, the geometric middles between a
    // change of the first order and those of orders 0 and 2), the direction has an effect at the
    // point that the differences' step left below their noise (a rate held at its bound of 0 by
    // the objective's slope), not a plateau: a simulation's error, which the step could not see
    // past, changes with the parameters as smoothly as the solution does.
    for (const auto& side : nearest) {
      const std::map<int, double>& d = side.second;
      if (d.empty()) continue;
      const auto nearer = d.rbegin();
      const auto tenfold = d.find(nearer->first - 1);
      if (tenfold == d.end() || !(nearer->second > 0.0)) continue;
      const double ratio = tenfold->second / nearer->second;
      if (ratio >= std::sqrt(10.0) && ratio <= std::pow(10.0, 1.5)) local[k] = true;
    }
  }
  // A change of a simulation's predictions holds the integrator's error, which the run's
  // tolerances bound for each step but not over the whole way: a parameter that drives only a
  // state no data set measures changes the steps the error control of that state takes, and the
  // compared predictions move by a few times their noise. Where no move lowered the objective, a
  // direction's changes are measured again on simulations `tighterIntegrator` times tighter,
  // whose error is a hundredth as large, against the run's noise: an effect of the parameters
  // keeps its size there, the integrator's error does not. A simulation that fails at the
  // tighter tolerances leaves the move's change as the run measured it.
  if (lowest.empty() && owner_->isDynamic() && tighterWithin(1.0)) {
    for (size_t k = 0; k < directions.size(); ++k) {
      if (!changes[k] || local[k]) continue;
      Tightened scope(*this, tighterIntegrator);
      std::vector<ObjectiveTerm> tight;
      try {
        for (size_t i = 0; i < p; ++i) setParameter(static_cast<int>(i), start[i]);
        tight = objectiveTerms();
      } catch (...) {
        continue;
      }
      bool changed = false;
      for (const std::vector<double>& point : changedAt[k]) {
        double squares = 0.0;
        try {
          for (size_t i = 0; i < p; ++i) setParameter(static_cast<int>(i), point[i]);
          changed = differ(tight, objectiveTerms(), 1.0 / tighterIntegrator, &squares) && squares > unseen;
        } catch (...) {
          changed = true;
        }
        if (changed) break;
      }
      changes[k] = changed;
    }
  }
  // The parameters stand at the lowest point, or where they were, and the model with them.
  const std::vector<double>& end = lowest.empty() ? start : lowest;
  for (size_t i = 0; i < p; ++i) setParameter(static_cast<int>(i), end[i]);
  haveDerivatives_ = false;
  try {
    objectiveTerms();
  } catch (...) {
    // Each point was evaluated before; one that fails now leaves the next evaluation to say so.
  }
  gradient_ = gradientBefore;
  objective_ = best;
  result.after = best;
  result.lowered = !lowest.empty();
  for (size_t k = 0; k < directions.size() && !result.lowered; ++k) {
    if (!changes[k] || local[k] || (followed[k] && !leaves[k])) continue;
    result.plateau = true;
    for (int i : members[k])
      if (std::find(result.changing.begin(), result.changing.end(), i) == result.changing.end())
        result.changing.push_back(i);
  }
  std::sort(result.changing.begin(), result.changing.end());
  return result;
}

}  // namespace KUTA
