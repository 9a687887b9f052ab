// The estimation entry of the simulation task: the parameter estimation of an Estimation
// FlowSheet, its statistics report and closing line.
#include <ostream>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "estimation/estimation_flowsheet.h"
#include "estimation/ml.h"
#include "language/trace.h"
#include "tasks/nlp_entry.h"
#include "tasks/simulate.h"

namespace KUTA {

namespace {

void writeRows(std::ostream& out, const std::vector<std::vector<double>>& rows) {
  for (const std::vector<double>& row : rows) out << row << std::endl;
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
  entry.report = [&]() {
    *out << std::endl;
    *out << "Estimated Parameters: " << problem->estimatedParameters() << std::endl;
    *out << "Parameters Estimatives: " << problem->parameterEstimates() << std::endl;
    const bool fit = owner->groupBoolean("Statistics", "Fit", false);
    const bool parameter = owner->groupBoolean("Statistics", "Parameter", false);
    const bool prediction = owner->groupBoolean("Statistics", "Prediction", false);
    problem->computeStatistics(fit, parameter, prediction);
    if (parameter) {
      *out << "Parameters Confidences: " << problem->parameterConfidences() << std::endl;
      *out << "Parameters Significances: " << problem->parameterSignificances() << std::endl;
      *out << std::endl;
      *out << "Parameters Correlations: " << std::endl;
      writeRows(*out, problem->parameterCorrelations());
      *out << std::endl;
      *out << "Parameters Covariances: " << std::endl;
      writeRows(*out, problem->parameterCovariances());
    }
    if (fit) {
      *out << std::endl;
      *out << "Fitted Variables: " << problem->fittedVariables() << std::endl;
      *out << "Fits Explained Variabilities: " << problem->explainedVariabilities() << std::endl;
      *out << "Fits Significances: " << problem->fitSignificances() << std::endl;
    }
    if (prediction) {
      *out << std::endl;
      *out << "Prediction Errors Covariances: " << std::endl;
      writeRows(*out, problem->predictionErrorCovariances());
    }
    problem->evaluateFinal();
    *out << std::endl;
  };
  solveNLPEntry(fs, entry);
}

}  // namespace KUTA
