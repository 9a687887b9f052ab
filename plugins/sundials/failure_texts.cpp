// The failure texts of the steady solver: what a failed solve names. None of the functions here
// changes what a solve returns; each works from a point a try reached and says where it stopped
// (the equation whose residual is furthest above its limits, or the block whose own Jacobian is
// singular there, found by LU factorisation with partial pivoting of its dense Jacobian, Golub
// and Van Loan, "Matrix Computations", section 3.4), what was tried (the whole system, the
// blocks, the Defaults) and how each try ended (KINSOL's flag and its meaning).
#include "plugins/sundials/failure_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace sundials_plugin {

// The text of a failure KINSOL ends with at a point it could not evaluate or where the
// Jacobian is singular, or with its own text.
std::string failureText(const Solver& s, int flag) {
  std::string text = "KINSOL failed with " + flagName(flag);
  const bool refused = flag == KIN_FIRST_SYSFUNC_ERR || flag == KIN_SYSFUNC_FAIL || flag == KIN_REPTD_SYSFUNC_ERR ||
                       flag == KIN_LINESEARCH_NONCONV;
  if (refused && s.refusal != Refusal::none) {
    const std::string where = s.refusedAtStart ? "at the start point" : "at a point the iteration tried";
    char line[KUTA_PLUGIN_MESSAGE_SIZE];
    if (s.refusal == Refusal::evaluation)
      std::snprintf(line, sizeof line, ": the equations could not be evaluated %s", where.c_str());
    else if (std::isfinite(s.refusedValue))
      std::snprintf(line, sizeof line, ": the residual of equation %d is %g %s, too large to be measured",
                    s.refusedRow, s.refusedValue, where.c_str());
    else
      std::snprintf(line, sizeof line, ": the residual of equation %d is not finite (%g) %s", s.refusedRow,
                    s.refusedValue, where.c_str());
    return text + line;
  }
  if (flag == KIN_LSETUP_FAIL && s.jacobianRefused)
    return text + ": the Jacobian could not be evaluated at the point reached";
  if (flag == KIN_LSOLVE_FAIL || flag == KIN_LSETUP_FAIL || (flag == KIN_LINESEARCH_NONCONV && s.singular))
    return text + ": the Jacobian is singular at the point reached";
  if (flag == KIN_MAXITER_REACHED)
    return text + ": the " + std::to_string(s.maxIterations) +
           " Newton iterations that MaxIterations allows ran out before a solution was reached";
  if (!s.lastError.empty()) text += ": " + s.lastError;
  return text;
}

// The text of a block the block by block solve could not solve: which it is, by its first
// equation and first unknown, where it stands, and how its solve ended.
std::string blockFailureText(const Block& b, int index, int count) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  const char* plural = b.m == 1 ? "" : "s";
  int at = 0;
  if (b.ran && b.singularAtStart)
    at = std::snprintf(text, sizeof text,
                       "KINSOL found the block of equation %d and variable %d (block %d of %d, %d equation%s) "
                       "singular, solved block by block from the start after the whole system failed from there: its "
                       "Jacobian is singular where its solve stopped, its equations leaving its unknowns free (no "
                       "equation of the block fixes the direction they may move along together); the block ended "
                       "with %s",
                       firstRowOf(b), firstColOf(b), index + 1, count, b.m, plural, flagName(b.flag).c_str());
  else
    at = std::snprintf(text, sizeof text,
                       "KINSOL found no root of the block of equation %d and variable %d (block %d of %d, %d "
                       "equation%s), solved block by block from the start after the whole system failed from "
                       "there; the block %s%s",
                       firstRowOf(b), firstColOf(b), index + 1, count, b.m, plural,
                       b.ran ? "ended with " : "could not be evaluated at its start point",
                       b.ran ? flagName(b.flag).c_str() : "");
  if (b.worstRow >= 0 && at > 0 && static_cast<size_t>(at) < sizeof text)
    at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at),
                        ", its residual furthest above its limit equation %d's, %g", b.worstRow + 1, b.worstResidual);
  if (b.ran && at > 0 && static_cast<size_t>(at) < sizeof text)
    std::snprintf(text + at, sizeof text - static_cast<size_t>(at),
                  "; tried from its start by KINSOL's line search and by full Newton steps%s",
                  b.triedWhole ? ", then as a system of its own by every try of the whole system (with the signs its "
                                 "bounds keep, without them, and by projected Newton), which failed too"
                               : "");
  return text;
}

// A residual that a block solved to within rounding of its terms does not leave: above the
// absolute accuracy and above this share of the size of its equation's terms. A branch its
// condition selects anew changes a residual by a share of its terms that is no rounding.
constexpr double heldShare = 1e-3;

// The first block of order (its index) that does not hold at the engine's current point, by the
// whole system's residuals there and the sizes of their terms, with its equation (0-based)
// whose residual is furthest above heldShare of its terms and that residual; -1 when every
// block holds, -2 when the point could not be evaluated, its residuals read or its Jacobian had.
int firstBlockAway(Solver& s, const BlockOrder& order, int& worstRow, double& worstResidual) {
  const size_t n = static_cast<size_t>(s.n);
  std::vector<double> r(n, 0.0), values, size(n, 0.0);
  s.evaluated = false;
  s.jacobianKept = false;
  if (!s.evaluateAt(s.x)) return -2;
  int status = KUTA_STATUS_OK;
  s.residuals(r.data(), s.user, &status);
  if (status == KUTA_STATUS_ERROR) {
    s.stopRequested = true;
    return -2;
  }
  if (!s.jacobianValuesAt(s.x, values)) return -2;
  addTermSizes(s, values, size);
  for (int index = 0; index < order.count(); ++index) {
    double worst = 1.0;
    worstRow = -1;
    for (int k = order.starts[static_cast<size_t>(index)]; k < order.starts[static_cast<size_t>(index) + 1]; ++k) {
      const size_t i = static_cast<size_t>(order.rows[static_cast<size_t>(k)]);
      const double over = std::fabs(r[i]) / std::max(s.functionTolerance, heldShare * size[i]);
      if (!(over <= worst)) {
        worst = over;
        worstRow = static_cast<int>(i);
        worstResidual = r[i];
      }
    }
    if (worstRow >= 0) return index;
  }
  return -1;
}

// How often the blocks are solved again from the first that no longer holds.
constexpr int blockPasses = 3;

// Where the whole system fails from the point the blocks reached, solved one after another, the
// equations of a block may select among branches by conditions on unknowns of
// blocks solved after it (the only way a later unknown reaches an earlier block), and those
// unknowns, once solved, may select another branch than the one it was solved on. From the
// first block that so no longer holds, the blocks are solved again, up to blockPasses times;
// a block that is the first to no longer hold twice in a row was solved on one branch and then
// on the other, and the blocks after it moved each time to where its conditions select the one
// it was not solved on: neither branch holds at the point reached. The text names that block,
// else the last that no longer held (a block solved only roughly from a far start may be the
// first), else a block that could not be solved again; empty when every block holds, or the
// point cannot be had. The engine is left anywhere.
std::string inconsistentBlockText(Solver& s, const std::vector<double>& reached) {
  std::copy(reached.begin(), reached.end(), s.x);
  if (!s.blockOrder() || s.order.count() < 2) return "";
  const BlockOrder& order = s.order;
  BlockSolve blocks(s);
  Block& b = blocks.b;
  int worstRow = -1;
  double worstResidual = 0.0;
  int away = firstBlockAway(s, order, worstRow, worstResidual);
  if (away < 0) return "";
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  for (int pass = 1; pass <= blockPasses; ++pass) {
    const int from = away;
    for (int index = from; index < order.count(); ++index) {
      const bool solved = solveInOrder(b, order, index);
      if (b.stopped) return "";
      if (solved) continue;
      placeInOrder(b, order, from);
      std::snprintf(text, sizeof text, "; solved again from the block of equation %d and variable %d, which no "
                    "longer held at the point the blocks reached", firstRowOf(b), firstColOf(b));
      placeInOrder(b, order, index);
      return blockFailureText(b, index, order.count()) + text;
    }
    away = firstBlockAway(s, order, worstRow, worstResidual);
    if (away < 0) return "";
    if (away != from) continue;
    placeInOrder(b, order, away);
    std::snprintf(text, sizeof text,
                  "KINSOL found no consistent branch of the block of equation %d and variable %d (block %d of %d, %d "
                  "equation%s), solved block by block from the start after the whole system failed from there: "
                  "neither branch of its conditions holds at the point reached, the root of each lying where its "
                  "condition selects the other; its residual furthest above its limit equation %d's, %g",
                  firstRowOf(b), firstColOf(b), away + 1, order.count(), b.m, b.m == 1 ? "" : "s", worstRow + 1,
                  worstResidual);
    return text;
  }
  placeInOrder(b, order, away);
  std::snprintf(text, sizeof text,
                "KINSOL found the block of equation %d and variable %d (block %d of %d, %d equation%s), solved block "
                "by block from the start after the whole system failed from there, held no longer where the blocks "
                "after it were solved, its conditions selecting another branch there; its residual furthest above its "
                "limit equation %d's, %g",
                firstRowOf(b), firstColOf(b), away + 1, order.count(), b.m, b.m == 1 ? "" : "s", worstRow + 1,
                worstResidual);
  return text;
}

// Whether the LU factorisation with partial pivoting of the dense m by m matrix a (row after
// row) meets a pivot within rounding of nothing: at most m times the unit roundoff times the
// largest entry.
bool denseSingular(std::vector<double>& a, int m) {
  double largest = 0.0;
  for (double v : a) largest = std::max(largest, std::fabs(v));
  const double tiny = m * std::numeric_limits<double>::epsilon() * largest;
  const size_t w = static_cast<size_t>(m);
  for (size_t k = 0; k < w; ++k) {
    size_t pivot = k;
    for (size_t i = k + 1; i < w; ++i)
      if (std::fabs(a[i * w + k]) > std::fabs(a[pivot * w + k])) pivot = i;
    if (!(std::fabs(a[pivot * w + k]) > tiny)) return true;
    if (pivot != k)
      for (size_t j = 0; j < w; ++j) std::swap(a[k * w + j], a[pivot * w + j]);
    for (size_t i = k + 1; i < w; ++i) {
      const double f = a[i * w + k] / a[k * w + k];
      if (f == 0.0) continue;
      for (size_t j = k; j < w; ++j) a[i * w + j] -= f * a[k * w + j];
    }
  }
  return false;
}

// Largest block whose Jacobian singularBlockText factorises: m^2 values, m^3 / 3 operations.
constexpr int largestSingularTest = 1000;

bool blockValuesSingular(const Block& b) {
  if (!b.valuesHad || b.m > largestSingularTest || !b.colAt || !b.entries) return false;
  const size_t m = static_cast<size_t>(b.m);
  std::vector<double> a(m * m, 0.0);
  bool complete = true;
  // The block's columns are marked while it is solved (solveInOrder); left so when they are.
  const bool marked = (*b.colAt)[static_cast<size_t>(b.cols[0])] == 0;
  std::unique_ptr<ColumnsMarked> marks(marked ? nullptr : new ColumnsMarked(b));
  forBlockEntries(b, [&](int i, size_t at, size_t k) {
    if (at >= b.values.size()) {
      complete = false;
      return;
    }
    const int j = blockColumnOf(b, k);
    if (j >= 0) a[static_cast<size_t>(i) * m + static_cast<size_t>(j)] += b.values[at];
  });
  marks.reset();
  for (double v : a)
    if (!std::isfinite(v)) complete = false;
  return complete && denseSingular(a, b.m);
}

// Where the Jacobian is singular at the engine's current point, the first block (in the
// block-triangular order) whose own Jacobian is: "; singular there is the block of ..."; the
// Jacobian of the whole is singular where one of its diagonal blocks is: where none of the
// blocks of up to largestSingularTest equations is, the one larger block, if there is one and
// the whole is known to be singular (wholeSingular). Empty otherwise, or when the Jacobian
// cannot be had. The point is evaluated again only when the engine holds another.
std::string singularBlockText(Solver& s, bool wholeSingular) {
  std::vector<double> values;
  if (!s.jacobianValuesAt(s.x, values) || !s.blockOrder()) return "";
  const BlockOrder& order = s.order;
  BlockSolve blocks(s);
  Block& b = blocks.b;
  std::vector<double> a;
  int untested = -1, untestedCount = 0;
  auto named = [&](int index) {
    placeInOrder(b, order, index);
    char text[KUTA_PLUGIN_MESSAGE_SIZE];
    std::snprintf(text, sizeof text,
                  "; singular there is the block of equation %d and variable %d (block %d of %d, %d equation%s)",
                  firstRowOf(b), firstColOf(b), index + 1, order.count(), b.m, b.m == 1 ? "" : "s");
    return std::string(text);
  };
  for (int index = 0; index < order.count(); ++index) {
    placeInOrder(b, order, index);
    if (b.m > largestSingularTest) {
      untested = index;
      ++untestedCount;
      continue;
    }
    const size_t m = static_cast<size_t>(b.m);
    a.assign(m * m, 0.0);
    {
      const ColumnsMarked marked(b);
      forBlockEntries(b, [&](int i, size_t, size_t k) {
        const int j = blockColumnOf(b, k);
        if (j >= 0) a[static_cast<size_t>(i) * m + static_cast<size_t>(j)] += values[k];
      });
    }
    if (denseSingular(a, b.m)) return named(index);
  }
  // The whole is singular: where every other block is not, the one block too large to be tested
  // is.
  return wholeSingular && untestedCount == 1 ? named(untested) : "";
}

// At the engine's current point, evaluated again, the equation whose residual is furthest above
// its limits (furthestRow, beyond 1) and the block that holds it: "; furthest above its limits there is equation E's
// residual, r, in the block of ..."; empty where every residual is within its limits or the
// point cannot be had.
std::string furthestBlockText(Solver& s) {
  if (!s.blockOrder()) return "";
  const size_t n = static_cast<size_t>(s.n);
  std::vector<double> r(n, 0.0), values;
  s.evaluated = false;
  s.jacobianKept = false;
  if (!s.evaluateAt(s.x)) return "";
  int status = KUTA_STATUS_OK;
  s.residuals(r.data(), s.user, &status);
  if (status == KUTA_STATUS_ERROR) {
    s.stopRequested = true;
    return "";
  }
  if (!s.jacobianValuesAt(s.x, values)) return "";
  const int row = furthestRow(s, r, values, 1.0).row;
  if (row < 0) return "";
  const BlockOrder& order = s.order;
  int index = 0;
  for (int k = 0; k < s.n; ++k) {
    if (order.rows[static_cast<size_t>(k)] != row) continue;
    while (order.starts[static_cast<size_t>(index) + 1] <= k) ++index;
    break;
  }
  Block b;
  placeInOrder(b, order, index);
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(text, sizeof text,
                "; furthest above its limits there is equation %d's residual, %g, in the block of equation %d and "
                "variable %d (block %d of %d, %d equation%s)",
                row + 1, r[static_cast<size_t>(row)], firstRowOf(b), firstColOf(b), index + 1, order.count(), b.m,
                b.m == 1 ? "" : "s");
  return text;
}

// Where every block was solved and the whole system failed from the point they reached, with
// failure, at point: the failure, after where the blocks were solved, and the block it stopped
// in: the block whose own Jacobian is singular there where the failure is a singular Jacobian,
// else the block of the residual furthest above its limits. Empty where no block can be named.
// The engine is left at point.
std::string afterBlocksText(Solver& s, const std::vector<double>& point, const std::string& failure, bool singular) {
  std::copy(point.begin(), point.end(), s.x);
  s.evaluated = false;
  s.jacobianKept = false;
  if (!s.evaluateAt(s.x)) return "";
  std::string where = singular ? singularBlockText(s) : "";
  if (where.empty() && !s.stopRequested) where = furthestBlockText(s);
  if (where.empty()) return "";
  return "KINSOL solved every block, block by block from the start after the whole system failed from there, but "
         "not the whole system from the point they reached: " +
         failure + where;
}

// Where the start lies outside the bounds the model declares: "; the start lies outside ...",
// with the first variable outside them, its start and the bound, and how many more are; empty
// when the start is within them.
std::string startOutsideText(const Solver& s, const std::vector<double>& start) {
  int first = -1, more = 0;
  const char* side = nullptr;
  double bound = 0.0;
  for (int i = 0; i < s.n; ++i) {
    const double v = start[static_cast<size_t>(i)];
    const bool below = s.lower && (std::isnan(v) || v < s.lower[i]);
    const bool above = s.upper && v > s.upper[i];
    if (!below && !above) continue;
    if (first >= 0) {
      ++more;
      continue;
    }
    first = i;
    side = below ? "below its lower bound" : "above its upper bound";
    bound = below ? s.lower[i] : s.upper[i];
  }
  if (first < 0) return "";
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  int at = std::snprintf(text, sizeof text,
                         "; the start lies outside the bounds the model declares: variable %d starts at %.12g, %s %.12g",
                         first + 1, start[static_cast<size_t>(first)], side, bound);
  if (more > 0 && at > 0 && static_cast<size_t>(at) < sizeof text)
    std::snprintf(text + at, sizeof text - static_cast<size_t>(at), ", and %d more variable%s start%s outside theirs",
                  more, more == 1 ? "" : "s", more == 1 ? "s" : "");
  return text;
}

// The first failure of a try over the whole system that spent its budget and handed over to
// the blocks: the iterations it took from the start.
std::string handedOverText(const Solver& s) {
  return "KINSOL reached no solution of the whole system from the start in the iterations it takes before the "
         "blocks (" + std::to_string(wholeSystemBudget(s)) + " Jacobians, then on to its first damped step)";
}

}  // namespace sundials_plugin
