// The status and message of a solve the verdict judged (see reportVerdict in verdict.h).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "verdict.h"

namespace ipopt_kuta {

namespace {

// A distance printed as a bound ("within %.1e") raised to the two significant digits printed:
// printed to the nearest, 1.44e-08 would read "within 1.4e-08", less than the distance it bounds.
double printedAbove(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1e", x);
  const double shown = std::strtod(text, nullptr);
  return shown >= x || !std::isfinite(x) ? shown : shown + std::pow(10.0, std::floor(std::log10(shown)) - 1.0);
}

}  // namespace

void reportInfeasible(const Solver& s, double worst, int result, int* status, char* message) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  const bool ranOut = result == Maximum_Iterations_Exceeded || result == Maximum_CpuTime_Exceeded;
  std::snprintf(text, sizeof text,
                "Ipopt solver: the point reached is infeasible: its constraints are violated by up to %.1e, more "
                "than AbsoluteAccuracy %g; the solve found no feasible point %s (Ipopt ended with %s)",
                worst, s.constraintTolerance, ranOut ? "within its iterations" : "from this start",
                statusName(result));
  report(status, message, KUTA_STATUS_ERROR, text);
}

void reportUnbounded(const Solver& s, int i, int* status, char* message) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(text, sizeof text,
                "Ipopt solver: the program is unbounded: its objective improves without end where its constraints "
                "hold, and %s reached %.1e, beyond any bound",
                unknownName(s, i).c_str(), s.reached.point[static_cast<size_t>(i)]);
  report(status, message, KUTA_STATUS_ERROR, text);
}

namespace {

void verdictText(const Solver& s, const Verdict& verdict, int result, int* status, char* message) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  // The final first-order check decides before any stage: a point it fails is no optimum, and
  // one it cannot be made at is vouched for by nothing.
  if (verdict.unchecked) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached cannot be checked: the objective's first derivatives could not be "
                  "evaluated there (Ipopt ended with %s)",
                  statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (verdict.pulled >= 0) {
    const std::string name = unknownName(s, verdict.pulled);
    char far[96] = "";
    if (std::isfinite(verdict.pull) && s.constraintCount() == 0)
      std::snprintf(far, sizeof far, ", its Newton step along it alone %.1e of its own unit", verdict.pull);
    else if (s.constraintCount() == 0)
      std::snprintf(far, sizeof far, " where the objective does not bend up along it");
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: %s sits on its %s bound, where the %s's slope, "
                  "%.2e, pulls it inside%s (Ipopt ended with %s)",
                  name.c_str(), verdict.upperBound ? "upper" : "lower",
                  s.constraintCount() > 0 ? "Lagrangian" : "objective", verdict.pullSlope, far, statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  // A point whose constraints do not hold is no optimum of the program whatever its step or a
  // limit of its evaluations, and its distance is not what it is known by.
  if (s.constraintCount() > 0 && verdict.violation > s.constraintTolerance)
    return reportInfeasible(s, verdict.violation, result, status, message);
  // Constraints violated beyond AbsoluteAccuracy by no more than the unknowns' rounding leaves:
  // the point stands, and the warning says by how much.
  char rounded[320] = "";
  if (verdict.roundingViolation > 0.0)
    std::snprintf(rounded, sizeof rounded,
                  "AbsoluteAccuracy %g asks for more than the rounding of the unknowns allows: the constraints are "
                  "violated by up to %.1e at the point, which a move of the unknowns within their rounding clears",
                  s.constraintTolerance, printedAbove(verdict.roundingViolation));
  const bool roundedOnly = verdict.within || (verdict.stands() && s.engineMeasuresDistance);
  if (roundedOnly && rounded[0]) {
    std::snprintf(text, sizeof text, "Ipopt solver: %s", rounded);
    return report(status, message, KUTA_STATUS_WARNING, text);
  }
  if (verdict.within) return report(status, message, KUTA_STATUS_OK, "");
  // Where the engine measures the point's distance from the optimum of its model itself (a
  // dynamic estimation, by simulations at tighter tolerances at the point), it says it: the limit
  // these evaluations meet is that of the simulations' noise along the path the solve took.
  if (verdict.stands() && s.engineMeasuresDistance) return report(status, message, KUTA_STATUS_OK, "");
  const std::string also = rounded[0] ? std::string("; ") + rounded : std::string();
  if (verdict.stands()) switch (verdict.limit) {
    case Limit::rounding:
      std::snprintf(text, sizeof text,
                    "Ipopt solver: RelativeAccuracy %g asks for more than the rounding of this problem's evaluations "
                    "allows; the point is within %.1e of an optimum in the size of each unknown%s",
                    s.relativeAccuracy, printedAbove(verdict.distance), also.c_str());
      return report(status, message, KUTA_STATUS_WARNING, text);
    case Limit::derivatives:
      std::snprintf(text, sizeof text,
                    "Ipopt solver: RelativeAccuracy %g asks for more than the accuracy of this problem's first "
                    "derivatives allows (the step of their differences, where the model takes them by differences); "
                    "the point is within %.1e of an optimum in the size of each unknown%s",
                    s.relativeAccuracy, printedAbove(verdict.distance), also.c_str());
      return report(status, message, KUTA_STATUS_WARNING, text);
    case Limit::none: break;
  }
  if (verdict.far && verdict.bends) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the accuracy of this problem's first derivatives (the step of their differences, "
                  "where the model takes them by differences) places the point reached only within %.1e of an "
                  "optimum in the size of each unknown, more than one size: it is no estimate (Ipopt ended with %s)",
                  printedAbove(verdict.distance), statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (!std::isfinite(verdict.distance)) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: the objective's slope there is more than its second "
                  "derivatives balance (Ipopt ended with %s)",
                  statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (verdict.flat) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: the objective's second derivatives there, "
                  "scaled to a unit diagonal, are no larger than their error, %.1e: a plateau, along which it may "
                  "still fall (Ipopt ended with %s)",
                  verdict.lowestError, statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (verdict.saddle) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: the objective bends down along a direction there "
                  "(its second derivatives, scaled to a unit diagonal, have an eigenvalue of %.1e, beyond their "
                  "error %.1e), a saddle or a maximum (Ipopt ended with %s)",
                  verdict.lowest, verdict.lowestError, statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  const std::string worst = unknownName(s, verdict.worst);
  // An optimisation's free variables, where they are given, are what the step is said in: the
  // others are computed from them.
  const bool inFree = verdict.freeWorst >= 0;
  const std::string freeWorst = inFree ? unknownName(s, verdict.freeWorst) : worst;
  if (!verdict.bends) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: the objective bends down along the Newton step "
                  "there, which moves %s by %.1e of its size and heads for a saddle or a maximum (Ipopt ended "
                  "with %s)",
                  freeWorst.c_str(), inFree ? verdict.freeOwn : verdict.own, statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  // Where the step's quadratic model does not hold, its length measures nothing: how much the
  // objective still falls is what the point is known by.
  if (!verdict.modelHolds()) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum, and the Newton step there does not measure how far "
                  "one is: the objective %s by %.1e of its value at the step's end, where the step's quadratic "
                  "model foretells a fall of %.1e (Ipopt ended with %s)",
                  verdict.fell >= 0.0 ? "falls" : "rises", std::fabs(verdict.fell), verdict.foretold,
                  statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (verdict.distance > verdict.own)
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is %.1e from an optimum in the unknowns' sizes jointly (the "
                  "Newton step's decrement; %s, the farthest alone, is %.1e of its size from it), more than "
                  "RelativeAccuracy %g (Ipopt ended with %s)",
                  verdict.distance, worst.c_str(), verdict.own, s.relativeAccuracy, statusName(result));
  else if (inFree && (verdict.freeOwn > s.relativeAccuracy || verdict.freeWorst == verdict.worst))
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is %.1e of the size of %s from an optimum, more than "
                  "RelativeAccuracy %g (Ipopt ended with %s)",
                  verdict.freeOwn, freeWorst.c_str(), s.relativeAccuracy, statusName(result));
  else if (inFree)
    // The free variables' own steps are short here, and say nothing of how far the point is: the
    // step moves the variable they compute, which is named, as one the free variables compute.
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is %.1e of the size of %s from an optimum, more than "
                  "RelativeAccuracy %g; %s is computed from the free variables, whose own steps are shorter "
                  "(Ipopt ended with %s)",
                  verdict.own, worst.c_str(), s.relativeAccuracy, worst.c_str(), statusName(result));
  else
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is %.1e of the size of %s from an optimum, more than "
                  "RelativeAccuracy %g (Ipopt ended with %s)",
                  verdict.own, worst.c_str(), s.relativeAccuracy, statusName(result));
  report(status, message, KUTA_STATUS_ERROR, text);
}

}  // namespace

// A failure where the solve's MaxIterations ran out says so first, then where the point stands.
void reportVerdict(const Solver& s, const Verdict& verdict, int result, int* status, char* message) {
  verdictText(s, verdict, result, status, message);
  const std::string prefix = "Ipopt solver: ";
  const std::string said(message);
  if (*status != KUTA_STATUS_ERROR || result != Maximum_Iterations_Exceeded || said.compare(0, prefix.size(), prefix) != 0)
    return;
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(text, sizeof text, "Ipopt solver: MaxIterations %d was reached before an optimum: %s", s.maxIterations,
                said.c_str() + prefix.size());
  report(status, message, KUTA_STATUS_ERROR, text);
}

}  // namespace ipopt_kuta
