// The estimation entry of the simulation task: the parameter estimation of an Estimation
// FlowSheet, its statistics report and closing line.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "core/exception.h"
#include "estimation/estimation_flowsheet.h"
#include "estimation/ml.h"
#include "language/trace.h"
#include "tasks/nlp_entry.h"
#include "tasks/simulate.h"

namespace KUTA {

namespace {

// A distance printed as a bound ("within %.1e"): raised to the two significant digits printed,
// where printing to the nearest would show less than the distance (1.44e-07 as 1.4e-07).
std::string boundText(double x) {
  const std::string nearest = formatText("%.1e", x);
  const double shown = std::strtod(nearest.c_str(), nullptr);
  if (shown >= x || !std::isfinite(x)) return nearest;
  return formatText("%.1e", shown + std::pow(10.0, std::floor(std::log10(shown)) - 1.0));
}

// The parameter farthest from the optimum among distances in their sizes (the first of equals);
// 0 for none.
size_t farthestOf(const std::vector<double>& reach) {
  return reach.empty() ? 0 : static_cast<size_t>(std::max_element(reach.begin(), reach.end()) - reach.begin());
}

void writeRows(std::ostream& out, const std::vector<std::vector<double>>& rows) {
  for (const std::vector<double>& row : rows) out << row << std::endl;
}

bool allFinite(const std::vector<double>& values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool allFinite(const std::vector<std::vector<double>>& rows) {
  for (const std::vector<double>& row : rows) {
    if (!allFinite(row)) return false;
  }
  return true;
}

void write(std::ostream& out, const char* head, const std::vector<double>& values) {
  out << head << values << std::endl;
}

void write(std::ostream& out, const char* head, const std::vector<std::vector<double>>& rows) {
  out << head << std::endl;
  writeRows(out, rows);
}

// head and the statistic that compute gives: a list on the line, or rows on the lines after it.
// A statistic that cannot be computed (compute throws the reason) or that holds a number that
// is not finite gets, instead, the one line head + "not computed: " + the reason; false then.
template <class Compute>
bool writeStatistic(std::ostream& out, const char* head, Compute compute) {
  std::string reason;
  try {
    const auto values = compute();
    if (allFinite(values)) {
      write(out, head, values);
      return true;
    }
    reason = "not every value is a finite number";
  } catch (const std::string& text) {
    reason = text;
  }
  out << head << "not computed: " << reason << std::endl;
  return false;
}

}  // namespace

void Simulate::task_est(FlowSheet* fs) {
  trace(2, "Simulate::task_est for %s\n", fs->getName().c_str());
  EstimationFlowSheet* owner = dynamic_cast<EstimationFlowSheet*>(fs);
  ML* problem = owner ? owner->getML() : nullptr;
  if (!problem) {
    entryFailed("Estimation of '" + fs->getName() + "': the FlowSheet holds no estimation problem");
    return;
  }
  if (!problem->hasFitData()) {
    *out << std::endl;
    *out << "ERROR: There are no fit data sets in EXPERIMENTS section." << std::endl;
    entryFailed("Please insert one or more fit data sets in EXPERIMENTS section and run the estimation problem again.");
    return;
  }
  if (owner->booleanOption("RunTests", false) && !problem->hasTestData()) {
    *out << std::endl;
    *out << "ERROR: RunTests flag is setted as 'true' and there are no test data sets in EXPERIMENTS section."
         << std::endl;
    entryFailed(
        "Please insert one or more test data sets in EXPERIMENTS section or change RunTests flag to 'false'.");
    return;
  }
  problem->resetVariables();
  if (problem->setup(*out, this, results) != 0) {
    error = true;
    return;
  }
  setProgress(1);
  if (observer) observer->totalSteps = 2;
  setProgress(0);

  NLPEntry entry;
  entry.kind = NLPEntry::ESTIMATION;
  entry.problem = problem;
  // A start at which the model cannot be solved gives the solver nothing to start from: the
  // entry says so, with the parameters' values and the solver's reason, and ends.
  // A solve that a stop request ended is no failure of the model's: the solve's road says that
  // the entry stopped.
  entry.beforeSolve = [&]() {
    const std::string failure = problem->startFailure();
    if (failure.empty() || stopRequested) return true;
    entryFailed("Estimation of '" + fs->getName() + "': " + failure);
    return false;
  };
  // The parameters' names and values where the problem stands: "k = 0.01, n = 10".
  auto pointText = [&]() {
    const std::vector<std::string> names = problem->estimatedParameters();
    const std::vector<double> values = problem->parameterEstimates();
    std::ostringstream text;
    text.precision(12);
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
      text << (i ? ", " : "") << names[i] << " = " << values[i];
    return text.str();
  };
  // A stop request leaves the parameters where the solve had them: the stop's line follows
  // their names and values there.
  entry.stopped = [&]() { *out << "Parameters at the point reached: " << pointText() << std::endl; };
  // A solve that failed leaves the parameters at the point the solver stopped at: their names
  // and values there say where that is.
  entry.failed = [&]() {
    *out << "Parameters at the point reached: " << pointText() << std::endl;
    // Where the model cannot be solved there (the solver stopped at a trial point it could not
    // evaluate), the cause.
    const std::string failure = problem->startFailure("at the point reached");
    if (!failure.empty() && !stopRequested) *out << "Cause: " << failure << std::endl;
  };
  // A dynamic estimation whose solver failed at a point it judged on simulations at the
  // integrator's tolerances gets the same final check of its point as one whose solver succeeded
  // (ML::settle, then the report's verdict): one point, one verdict, whichever way the solve came
  // to it. The solver's text is said as its verdict on those simulations, not as an error. Only
  // where the tighter simulations cannot measure the point does the solver's failure stand.
  const double accuracy = owner->groupReal("NLPSolver", "RelativeAccuracy", 1e-3);
  bool settledAlready = false;
  ML::Settled rescued;
  if (owner->isDynamic()) {
    entry.rescue = [&](const std::string& failure) {
      rescued = problem->settle(accuracy);
      if (rescued.reach.empty()) return false;
      *out << "The solver's verdict on simulations at " << problem->integratorOption() << ": " << failure
           << "; the estimation measures the point on tighter ones" << std::endl;
      settledAlready = true;
      return true;
    };
  }
  // Where the predictions do not depend on a parameter, or a combination of them, at the point
  // the solver reached, moves of it across its bounds tell a parameter without effect (named in
  // the report's warning) from a point that is no optimum (ML::moveAcrossBounds): where a move
  // lowers the objective the solve goes on from the lowest point met, up to as many solves again
  // as the optimiser's own verdict gives one start (three), so that a run costs a few solves at
  // most; where moves change the predictions but lower nothing the point is a plateau, and the
  // entry fails with it.
  const int resumes = 3;
  int resumed = 0;
  entry.resume = [&]() {
    const std::string from = pointText();
    const ML::BoundMoves moves = problem->moveAcrossBounds(accuracy);
    const std::vector<std::string> names = problem->estimatedParameters();
    auto list = [&names](const std::vector<int>& which) {
      std::string text;
      for (size_t i = 0; i < which.size(); ++i)
        text += (i == 0 ? "" : i + 1 == which.size() ? " and " : ", ") + names[static_cast<size_t>(which[i])];
      return text;
    };
    if (moves.lowered && resumed < resumes) {
      ++resumed;
      settledAlready = false;
      *out << "At the point reached (" << from << ") the derivatives show no effect of " << list(moves.flat)
           << ", but a move across the bounds lowers the objective from " << formatText("%.6g", moves.before) << " to "
           << formatText("%.6g", moves.after) << ": the solve goes on from " << pointText() << std::endl;
      return true;
    }
    if (!moves.lowered && !moves.plateau) return false;
    problem->evaluateFinal();
    if (moves.lowered)
      throw "Error: the point reached is no optimum: the derivatives there show no effect of " + list(moves.flat) +
          ", but a move across the bounds still lowers the objective from " + formatText("%.6g", moves.before) +
          " to " + formatText("%.6g", moves.after) + " after " + std::to_string(resumes) +
          " solves again from such moves\nParameters at the point reached: " + from;
    const std::string flat = problem->withoutEffectWarning();
    const std::string warned = "Warning: at the point reached the predictions do not depend on ";
    const std::string which =
        flat.compare(0, warned.size(), warned) == 0 ? flat.substr(warned.size()) : list(moves.flat);
    throw "Error: the point reached is a plateau: the predictions do not depend on " + which +
        " there, but moving " + list(moves.changing) + " across " + (moves.changing.size() == 1 ? "its" : "their") +
        " bounds changes them, and no move lowers the objective\nParameters at the point reached: " + from;
  };
  entry.report = [&]() {
    // The gradient of a dynamic estimation is exact only to what the integrator's tolerances let
    // the simulations make of its differences, and the optimiser finds the optimum of those
    // simulations. Before the report the estimation checks the point on simulations accurate
    // enough for the accuracy asked for (ML::settle): it measures the estimates' distance from
    // the optimum of the model at the point, in each estimate's own size (the unit of the
    // accuracy), by simulations at a hundredth of the tolerances, and where that is beyond the
    // accuracy it goes on with the steps and tolerances of tighter simulations, as far as the
    // integrator goes. The estimates reported are those of the simulations it ended on.
    const ML::Settled settled = settledAlready ? rescued : problem->settle(accuracy);
    // A stop that ended the settling leaves nothing to report but the stop.
    if (checkPoint()) throw std::string("stopped");
    *out << std::endl;
    *out << "Estimated Parameters: " << problem->estimatedParameters() << std::endl;
    *out << "Parameters Estimatives: " << problem->parameterEstimates() << std::endl;
    const std::vector<double>& reach = settled.reach;
    const std::vector<double> bound = problem->estimateAccuracy(accuracy);
    const std::vector<std::string> names = problem->estimatedParameters();
    const std::vector<double> values = problem->parameterEstimates();
    const double level = settled.tightening;
    // Where the run's own tolerances left an estimate beyond the accuracy and tighter ones were
    // taken, a line says by how much the run's tolerances limit it and which simulations the
    // estimates are of.
    if (level < 1.0) {
      for (size_t i = 0; i < values.size() && i < settled.runReach.size(); ++i) {
        if (!(settled.runReach[i] > accuracy)) continue;
        *out << "Warning: the integrator's tolerances limit the estimate of " << names[i] << ": simulations at "
             << problem->integratorOption() << " left it " << boundText(settled.runReach[i])
             << " of its size from the optimum of the model, more than RelativeAccuracy " << accuracy
             << "; the estimates are those of simulations at " << problem->integratorOption(level) << std::endl;
      }
    }
    // A point farther from an optimum of the tighter simulations than the accuracy, not by their
    // tolerances' doing, from which no step of theirs leads on, is no optimum of the model: the
    // entry ends with an error that says how far, with the objective's slope there.
    if (settled.off) {
      const size_t worst = farthestOf(reach);
      std::ostringstream slope;
      slope.precision(3);
      for (size_t i = 0; i < names.size() && i < settled.slope.size(); ++i)
        slope << (i ? ", " : "") << names[i] << " " << settled.slope[i];
      problem->evaluateFinal();
      throw "Error: the point reached is no optimum of the model: simulations at " +
            problem->integratorOption(level * ML::tighterIntegrator) + " place the estimate of " + names[worst] +
            " " + boundText(reach[worst]) + " of its size from one, more than RelativeAccuracy " +
            formatText("%g", accuracy) + ", and no step of theirs lowers the objective; its slope there: " +
            slope.str();
    }
    // Where the tightest tolerances taken still leave an estimate beyond the accuracy, a warning
    // says how far, measured by simulations a hundred times tighter than those, which the option
    // then needs to be. Where those cannot be had, the bound on the differences' error that the
    // tolerances give, relative to the estimate (ML::estimateAccuracy), says it.
    const std::string tighten = "; tighten " + problem->integratorOption(level * ML::tighterIntegrator);
    const std::string measured = "simulations at a hundredth of the integrator's tolerances place it";
    const std::string bounded = "differences of simulations at the integrator's tolerances place it";
    auto relativeBound = [&](size_t i) {
      return i >= bound.size() ? 0.0 : values[i] == 0.0 ? bound[i] : bound[i] / std::fabs(values[i]);
    };
    for (size_t i = 0; i < values.size(); ++i) {
      const bool byReach = !reach.empty();
      const double relative = byReach ? reach[i] : relativeBound(i);
      if (!(relative > accuracy)) continue;
      *out << "Warning: the integrator's tolerances limit the estimate of " << names[i] << ": "
           << (byReach ? measured : bounded) << " within " << boundText(relative)
           << (byReach ? " of its size" : " of its value") << " of the optimum of the model, more than RelativeAccuracy "
           << accuracy << tighten << std::endl;
    }
    // Where either leaves an estimate farther from the optimum than its size (or than its value,
    // by the bound), it is no estimate: the entry ends with an error after the report's
    // evaluation. The bound is kept for that even where the simulations at tighter tolerances
    // measure the distance: at a point where a parameter has no effect left (a rate run to its
    // bound) its size is unbounded and no step measures a distance in it.
    std::string farthest, by, unit;
    double farthestRelative = 1.0;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i < reach.size() && reach[i] > farthestRelative)
        farthestRelative = reach[i], farthest = names[i], by = measured, unit = " of its size";
      if (relativeBound(i) > farthestRelative)
        farthestRelative = relativeBound(i), farthest = names[i], by = bounded, unit = " of its value";
    }
    if (!farthest.empty()) {
      problem->evaluateFinal();
      throw "Error: the estimate of " + farthest + " is no estimate: " + by + " only within " +
            boundText(farthestRelative) + unit + " of the optimum of the model, more than" + unit.substr(3) +
            tighten;
    }
    const bool fit = owner->groupBoolean("Statistics", "Fit", false);
    const bool parameter = owner->groupBoolean("Statistics", "Parameter", false);
    const bool prediction = owner->groupBoolean("Statistics", "Prediction", false);
    // Parameters or combinations of them that no prediction depends on at the point reached (a
    // reaction whose activation energy left it at exp(-1000)) are named; the parameter and
    // prediction statistics, which need them determined, name them in their refusal instead.
    if (!parameter && !prediction) {
      const std::string flat = problem->withoutEffectWarning();
      if (!flat.empty()) *out << flat << std::endl;
    }
    // An estimate held by a bound is no stationary point of the objective, which the statistics
    // take it to be. It is told from an interior one by the NLP solver's accuracy relative to
    // the sizes of the bound and of the estimate, and by the Gauss-Newton step of the objective,
    // which reaches the bound where the bound holds the estimate (see ML::parametersOnBounds).
    if (fit || parameter || prediction) {
      const std::vector<std::string> held =
          problem->parametersOnBounds(owner->groupReal("NLPSolver", "RelativeAccuracy", 1e-3));
      if (!held.empty()) {
        *out << (held.size() == 1 ? "Estimate on a bound: " : "Estimates on a bound: ");
        for (size_t i = 0; i < held.size(); ++i) *out << (i > 0 ? ", " : "") << held[i];
        *out << (held.size() == 1 ? "; its statistics assume" : "; their statistics assume") << " an interior optimum"
             << std::endl;
      }
    }
    // Statistics that were asked for and could not be computed say why, and the entry then ends
    // with an error after the report.
    if (fit || parameter || prediction) {
      const std::string refusal = problem->statisticsRefusal();
      if (!refusal.empty()) {
        problem->evaluateFinal();
        throw refusal;
      }
    }
    // Parameters that the data do not determine leave no statistic of theirs to compute: the one
    // line thrown names them, after the report's evaluation.
    try {
      problem->computeStatistics(fit, parameter, prediction);
    } catch (const std::string&) {
      if (!problem->undeterminedParameters().empty()) problem->evaluateFinal();
      throw;
    }
    bool complete = true;
    // Statistics that the integrator's tolerances may leave off by more than a tenth say by how
    // much: the factor from the standard errors and Hessians of the last two tolerances compared
    // (ML::statisticsErrorFactor).
    const double limit = problem->statisticsLimit();
    if ((parameter || prediction) && limit > 1.1) {
      *out << "Warning: the integrator's tolerances limit the statistics: compared with simulations at "
           << problem->integratorOption(problem->statisticsCompared())
           << ", those at a hundredth of them leave the standard errors uncertain ";
      if (std::isfinite(limit))
        *out << "by a factor of up to " << formatText("%.2g", limit);
      else
        *out << "without bound (a standard error is 0 or not finite, or the Hessian's error may make it singular)";
      *out << "; the statistics printed, of the latter, may be off by as much" << std::endl;
    }
    if (parameter) {
      complete &= writeStatistic(*out, "Parameters Confidences: ", [&] { return problem->parameterConfidences(); });
      complete &= writeStatistic(*out, "Parameters Significances: ", [&] { return problem->parameterSignificances(); });
      *out << std::endl;
      complete &= writeStatistic(*out, "Parameters Correlations: ", [&] { return problem->parameterCorrelations(); });
      *out << std::endl;
      complete &= writeStatistic(*out, "Parameters Covariances: ", [&] { return problem->parameterCovariances(); });
    }
    if (fit) {
      *out << std::endl;
      *out << "Fitted Variables: " << problem->fittedVariables() << std::endl;
      complete &= writeStatistic(*out, "Fits Explained Variabilities: ",
                                 [&] { return problem->explainedVariabilities(); });
      // The F test compares the variation that the fit explains, on p - 1 degrees of freedom,
      // with the residual one: with a single parameter it has nothing to test.
      if (problem->numberOfVariables() == 1) {
        *out << "Fits Significances: not applicable: the F test of the fit does not apply with one estimated "
                "parameter (its numerator has p - 1 = 0 degrees of freedom)"
             << std::endl;
      } else {
        complete &= writeStatistic(*out, "Fits Significances: ", [&] { return problem->fitSignificances(); });
      }
    }
    if (prediction) {
      *out << std::endl;
      complete &= writeStatistic(*out, "Prediction Errors Covariances: ",
                                 [&] { return problem->predictionErrorCovariances(); });
    }
    problem->evaluateFinal();
    if (!complete) throw std::string("Some estimation statistics that were asked for were not computed");
    *out << std::endl;
  };
  solveNLPEntry(fs, entry);
}

}  // namespace KUTA
