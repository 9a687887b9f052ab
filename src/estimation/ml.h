// The parameter-estimation problem: a nonlinear program over the estimated parameters, each
// scaled to [0, 1] between its bounds, whose single objective is the weighted mean of the
// squared standardised deviations of the predictions from the measurements of the fit data
// sets. Every evaluation re-solves the FlowSheet: one algebraic solve per sample for a
// steady-state model, a simulation through the sample times for a dynamic one. The gradient is
// analytic for steady-state models (sensitivities through the factored Jacobian of the
// FlowSheet's equations) and by extrapolated central differences otherwise (see gradientRow).
#ifndef KUTA_ESTIMATION_ML_H
#define KUTA_ESTIMATION_ML_H

#include <newmat/newmatap.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/comm.h"
#include "core/smart_ptr.h"
#include "estimation/experiment.h"
#include "solver/nlp.h"

namespace KUTA {

class DAESolver;
class DAESolverDriver;
struct FlatDirections;
class EstimationFlowSheet;
class NLASolver;
class RunData;
class RunnableThread;

// Every failure that leaves the object is a std::string text: solver and simulation
// failures, evaluation errors of the equations and matrix failures alike. One exception: in a
// dynamic estimation, setVariables (the NLP solver's evaluation) takes a failed simulation of
// the trial parameters for a failed evaluation: the objective is then NaN, which the solver
// plug-in refuses as it would a failed callback, and the first such failure of a run is
// written once, with its reason, to the stream given to setup (at verbosity 1 and above).
class ML : public NLP {
public:
  // Combines the owner's declared data sets into the "fit" and "test" sets.
  explicit ML(EstimationFlowSheet* owner);
  ~ML() override;

  // Slots of the nonlinear program.
  void setVariables(const double* x) override;
  int numberOfVariables() override { return nParameters_; }
  void resetVariables() override;
  void getVariables(double* x) override;
  void getBounds(double* lower, double* upper) override;
  void evalObjectives(double* f) override { f[0] = objective_; }
  // On a failure the row is NaN before the text goes on.
  void objectiveJacobian(Matrix* J) override;
  SparsityPattern* objectivePattern() override { return pattern_.get(); }

  // The solvers and, with a results root, the report nodes. 1 after a solver-driver error
  // written to out, else 0. out also receives the one note on failed simulations.
  int setup(std::ostream& out, RunnableThread* task, RunData* results);
  // Guesses (and for a dynamic estimation the initial condition) before a data set.
  void loadExperimentFiles();
  // Integrates to the time of sample `sample` of the set.
  void simulateExperiment(int sample, Experiment* set);
  // The failed simulations that setVariables took for failed evaluations since setup.
  int numberOfFailedSimulations() const { return failedSimulations_; }
  // Adds one data set's terms to the objective (and to the gradient); with matrices the set's
  // inputs, measurements and predictions are kept. Always 0. Before setup (no solver) it throws
  // "NLASolver error: the estimation has no solver: its setup has not run or did not succeed",
  // and so do the statistics and every other evaluation.
  int evalObjective(Experiment* set, bool withMatrices);
  // Differences of the objective by the unscaled parameters into J's row (see gradientRow).
  void numericalGradient(Matrix* J);
  // How far the last objectiveJacobian may be off, per unknown in the optimiser's units (the
  // parameters scaled to [0, 1] between their bounds): in a dynamic estimation, what the
  // integrator's tolerances let the simulations make of its differences (see gradientRow); 0
  // for the sensitivities of a steady one, which are as exact as its solves. A point whose
  // gradient is within these of 0 is as near an optimum as these derivatives can tell.
  const std::vector<double>& objectiveJacobianAccuracy() const { return jacobianError_; }
  // A dynamic estimation gives its NLP solver "GradientAccuracy": for each parameter, what its
  // differenced gradient may be off by in the optimiser's units per square root of the
  // objective (see ML::solverParameters in ml.cpp); the solver's verdict measures by it how near
  // an optimum of the simulations the derivatives can tell a point; and "EngineMeasuresDistance"
  // 1: the report measures the estimates' distance from the optimum of the model and says it
  // (integratorReach), where the solver would say how near the simulations' noise let it come.
  // Nothing where the gradient is as exact as the solves (a steady estimation) or the start
  // cannot be evaluated. Every estimation gives "UnknownNames", the parameters' names, which the
  // solver's messages name its unknowns by.
  std::vector<std::pair<std::string, std::string>> solverParameters() override;
  // The report evaluation of the fit set (of the test set with RunTests).
  void evaluateFinal();
  // Evaluates the objective at the current parameter values (the start, after resetVariables):
  // "" where the model is solved at every sample, else why not, with the parameters' values: "the
  // model could not be solved at the start, k = 40, De = 1.2e-08: sample 1 of data set 'a.dat'
  // could not be solved: <the solver's error>" ("could not be evaluated" and the failure's text
  // for a failure that is no solve's). where names the point ("at the start" by default).
  std::string startFailure(const char* where = "at the start");

  // Results and statistics.
  std::vector<std::string> estimatedParameters();
  std::vector<double> parameterEstimates();
  // Each estimated parameter that the optimiser left on a bound, named with the bound: "UA
  // (upper bound 20)". An estimate is on its bound when its distance from the bound is within
  // `tolerance` of the bound's size or of its own, or when the Newton step of the objective from
  // the estimates (-H⁻¹·g over the estimates not on a bound, H the objective's Hessian and g its
  // gradient, each parameter's own -g/H where the data do not determine them all or the objective
  // does not bend up along every direction) takes it to the bound or past it: the optimum of the
  // objective's local model lies beyond the bound. The estimates on a bound are held there while
  // the others' step is taken, and the bound a step crosses first joins them before the step is
  // taken again (see ml.cpp). Neither depends on the width of the bounds, the parameters' units or their
  // signs. The model is the objective's own, as the optimiser's verdict takes it: at an interior
  // optimum where large residuals bend the objective (predictions that all but vanish, a fit
  // whose model cannot reach its data), the Gauss-Newton model of the information matrix alone
  // puts an optimum beyond every bound. Empty when every estimate is interior.
  std::vector<std::string> parametersOnBounds(double tolerance);
  // For each parameter, -1 where it is on its lower bound by that test, 1 on its upper, else 0.
  std::vector<int> boundSides(double tolerance);
  // How far each estimate may lie from the optimum of the simulations for all that the
  // differences of the objective can tell, in the parameter's unit: |I⁻¹|·e, I the information
  // matrix of the compared predictions and e what gradientRow's entries may be off by at the
  // current values. Empty in a steady-state estimation (its gradient is as exact as its solves)
  // and where the derivatives cannot be taken or the data do not determine the parameters. An
  // estimate on a bound (see parametersOnBounds, at that tolerance) whose gradient pulls it out
  // of the bounds is held by it, and reaches 0; the others' reach is over the information matrix
  // of the others alone.
  std::vector<double> estimateAccuracy(double tolerance);
  // A dynamic estimation's distance from the optimum of the model's exact simulations, measured
  // at the current values: for each parameter, in its own size (the change that moves the
  // objective F by its own value with the others free to follow, sqrt(F·(H⁻¹)_pp)), the Newton
  // step -H⁻¹·g of the gradient and Hessian of simulations at integrator tolerances
  // `tighterIntegrator` times the current ones, plus how far that step moves from the one of the
  // current tolerances: what is left of the integrator's error at the tighter tolerances, taking
  // it no more than that change, i.e. to halve at least where the tolerances fall a hundredfold (a
  // saturating rate's error fell only sixfold there), plus what the error of the differences'
  // steps in the tighter gradient makes of the step (see gradientRow(truncation)); error holds
  // both. A parameter whose step would cross a bound
  // is held on it, at its distance to it; one whose effect the tighter simulations do not resolve
  // either (idle) is held where it is, at a distance of 0, and the others are measured alone.
  // distance is empty in a steady estimation, where the simulations at the tighter tolerances
  // fail (failed), where the data do not determine the others (determined false) or where the
  // objective does not bend up along every direction there.
  struct Reach {
    std::vector<double> distance;  // per parameter, in its size
    std::vector<double> step;      // the Newton step of the tighter simulations, in its unit
    std::vector<double> error;     // the part of the distance that is the current tolerances'
    std::vector<double> size;      // each parameter's size, in its unit (0 for an idle one)
    std::vector<int> idle;
    std::vector<double> slope;     // the gradient of the tighter simulations, unscaled
    NEWMAT::Matrix information;    // and their information matrix
    bool determined = true;
    bool failed = false;
    // No distance measured: the per-parameter measures emptied.
    void clearMeasures() { distance.clear(), step.clear(), error.clear(), size.clear(); }
  };
  Reach measureReach();
  std::vector<double> integratorReach();
  // The final check of a dynamic estimation's point, which the engine makes on simulations
  // accurate enough for it: in rounds, the point is measured (measureReach) at the current
  // tolerances; beyond `accuracy` it takes the Newton step of the tighter simulations where that
  // lowers their objective, and where the tolerances themselves account for the distance or leave
  // the parameters unresolved the rounds go on at tolerances a hundred times tighter, to 1e-12 of
  // the predictions at most; where the Newton step does not lower the objective, a
  // Levenberg-Marquardt step of the information matrix does. The tolerances reached stay for the
  // statistics and the report.
  struct Settled {
    // The distances of the run's own point: where steps of tighter simulations moved it, how far
    // they moved it in the sizes last measured, else as measured at the run's tolerances (empty:
    // not measured).
    std::vector<double> runReach;
    std::vector<double> reach;     // at the tolerances the rounds ended at
    std::vector<int> idle;         // parameters no tolerance tried resolves
    std::vector<double> slope;     // the gradient there, at a hundredth of them
    double tightening = 1.0;       // those tolerances over the run's
    bool moved = false;            // the estimates were moved by steps of tighter simulations
    bool off = false;              // the point is farther than the accuracy from an optimum, and
                                   // not by the tolerances' doing: no step leads on from it
  };
  Settled settle(double accuracy);
  // Whether tolerances `factor` times the current ones are within what the engine asks of the
  // integrator.
  bool tighterWithin(double factor) const;
  // The integrator's tolerances `factor` times the run's, as the model language spells the option
  // that sets them: "DAESolver(RelativeAccuracy = 0.0001, AbsoluteAccuracy = 1e-06)", with the
  // step limit they are given where it is more than the run's (stepLimit): "...,
  // MaxIterations = 1000)".
  std::string integratorOption(double factor = 1.0) const;
  // The integrator's step limit towards a sample for tolerances `factor` times the run's (their
  // absolute one also absoluteScale_ times): the run's DAESolver MaxIterations, set for the run's
  // tolerances, times sqrt(1/factor), never less than the run's.
  long stepLimit(double factor) const;
  // The tolerances of the current simulations over the run's own.
  double tightening() const { return tightening_; }
  // The warning on parameters that the predictions do not depend on at the current values, ""
  // where they depend on every parameter and every combination of them (or where the derivatives
  // cannot be taken): "Warning: at the point reached the predictions do not depend on k2 and E2"
  // for parameters without effect of their own, "... do not depend on a combination of A and B"
  // or "... on 3 combinations of A, B, C and D" for the flat directions of the information matrix
  // in the units of its diagonal, at the resolution of its derivatives (undeterminedOfInformation).
  std::string withoutEffectWarning();
  // Where the predictions do not depend on a parameter or a combination of them at the current
  // values (withoutEffectWarning's directions), the parameters are moved along each such
  // direction across their bounds (see bound_moves.cpp): a direction has no effect only where its
  // moves leave every prediction unchanged, and an effect at the point where the predictions
  // change in proportion to the nearest moves. `lowered`: a move lowered the objective by more than
  // `accuracy` lets an optimum's neighbourhood fall, and the parameters now stand at the lowest
  // point the moves met, with what the objective was and is. `plateau`: no move lowered it, but
  // moves along `changing` (the parameters of those directions) change the predictions: the
  // point is a plateau. Neither where every direction is without effect or has an effect at the
  // point, or there is none; the parameters are then where they were.
  struct BoundMoves {
    std::vector<int> flat;  // the parameters of the directions moved along
    bool lowered = false;
    bool plateau = false;
    std::vector<int> changing;
    double before = 0.0;
    double after = 0.0;
  };
  BoundMoves moveAcrossBounds(double accuracy);
  // Why no statistic can be computed, "" when they can: they compare the predictions of the
  // fitted variables with their measurements, and need more compared samples than estimated
  // parameters (N - p > 0 degrees of freedom).
  std::string statisticsRefusal() const;
  // Throws the refusal, when there is one, before any parameter or prediction statistic. With
  // parameter or prediction statistics it throws one line that names the parameters the data
  // do not determine, when there are any, after the Hessian.
  void computeStatistics(const bool& fit, const bool& parameter, const bool& prediction);
  // The tolerances of the simulations that tell a dynamic estimation's derivatives from the
  // integrator's noise, and that measure its distance from the optimum of the model, relative to
  // the run's own: where a parameter's effect on the predictions is below the noise of the run's
  // simulations, or the run's simulations leave the point farther from the model's optimum than
  // the accuracy asked for, the estimation takes them at these tolerances.
  static constexpr double tighterIntegrator = 1e-2;
  // The estimated parameters that the data do not determine, as the last computeStatistics with
  // parameter or prediction statistics found them: those of a combination of parameters that
  // changes no compared prediction (KUTA::undeterminedParameters of the information matrix
  // Σ 2c/s²·∂y/∂p·∂y/∂pᵀ), or that no prediction depends on. Empty when they are all determined.
  const std::vector<std::string>& undeterminedParameters() const { return undetermined_; }
  // A dynamic estimation's parameter statistics are of simulations at a hundredth of the
  // tolerances of its point where the integrator goes that far, and a hundred times tighter again
  // while that changes a standard error by more than a tenth: the largest factor between a
  // standard error of the last two, either way up (at least 1; 1 where none were compared;
  // infinite where one is 0 or not finite), which bounds what the tolerances leave of the
  // statistics, and the coarser of those two, over the run's own.
  double statisticsLimit() const { return statisticsLimit_; }
  // The statistics at the optimum that Newton steps of the current simulations lead to from the
  // estimates (covariance_ and statisticsLimit_), the estimates left as they are; hessianAt is
  // the Hessian at the estimates (see ml.cpp).
  void polishStatistics(NEWMAT::Matrix hessianAt);
  // The compared samples' inputs, measurements, predictions and residuals at the current values.
  void evaluateComparedSets();
  // The factor the standard errors of `after` (with Hessian hessianAfter) may be off by, from
  // those of `before`, at tolerances 1/ratio times looser where ratio > 0 (see ml.cpp).
  double statisticsErrorFactor(const NEWMAT::Matrix& before, const NEWMAT::Matrix& after,
                               const NEWMAT::Matrix& hessianBefore, const NEWMAT::Matrix& hessianAfter,
                               double ratio) const;
  double statisticsCompared() const { return statisticsCompared_; }
  std::vector<double> parameterConfidences();
  std::vector<double> parameterSignificances();
  std::vector<std::vector<double>> parameterCorrelations() const;
  std::vector<std::vector<double>> parameterCovariances() const;
  std::vector<std::string> fittedVariables();
  std::vector<double> explainedVariabilities();
  std::vector<double> fitSignificances();
  std::vector<std::vector<double>> predictionErrorCovariances() const;
  // The Hessian of the objective by the unscaled parameters, from the derivatives of the
  // predictions (see termDerivatives): Σ 2c/s²·(∂y/∂p·∂y/∂pᵀ - (m - y)·∂²y/∂p²) over the compared
  // terms.
  NEWMAT::Matrix hessian();
  // The derivatives of the objective gradient by every compared measurement in base units, one
  // column each: -2c/s²·∂y/∂p.
  NEWMAT::Matrix dataDerivatives();
  NEWMAT::Matrix sensitivityMatrix();
  // The gradient of the objective by the unscaled parameters: for each parameter, central
  // differences of the objective with the steps h = differenceStep(v) and 2h extrapolated to
  // (4·D(h) - D(2h))/3, whose error of the steps is of order h⁴ rather than h², so that a dynamic
  // fit's optimiser can approach the optimum of its simulations to a tight accuracy.
  NEWMAT::RowVector gradientRow();
  // The same, measured for the verdict of a dynamic point where `truncation` is given: the steps
  // 4h and 8h too, each entry extrapolated once more to (16·E(h) - E(2h))/15, of error h⁶, and
  // `truncation` what the steps' error leaves of it, |R(h) - R(2h)|/63 (0 where the longer steps'
  // simulations fail, the entry then that of gradientRow()).
  NEWMAT::RowVector gradientRow(std::vector<double>* truncation);

  double getObjective() const { return objective_; }
  const std::vector<double>& getGradient() const { return gradient_; }
  Experiment* getFitSet() const { return fitSet_.get(); }
  Experiment* getTestSet() const { return testSet_.get(); }
  bool hasFitData() const { return hasFitData_; }
  bool hasTestData() const { return hasTestData_; }
  int numberOfFitSamples() const { return nFitSamples_; }
  // The samples that the statistics compare: all fit samples of a steady-state estimation,
  // without the initial state of every fit set of a dynamic one.
  int numberOfComparedSamples() const;
  const NEWMAT::Matrix& getMeasured() const { return measuredAll_; }
  const NEWMAT::Matrix& getPredicted() const { return predictedAll_; }
  const NEWMAT::Matrix& getResiduals() const { return residuals_; }
  const NEWMAT::Matrix& getCovariance() const { return covariance_; }
  const NEWMAT::Matrix& getCorrelation() const { return correlation_; }
  const NEWMAT::Matrix& getPredictionCovariance() const { return predictionCovariance_; }

private:
  // One term c·((m - y)/s)² of the objective as the data derivatives need it: a measurement
  // enters the objective only through its own term, and the prediction y does not depend on it.
  struct ObjectiveTerm {
    const MeasuredVariable* series;  // the fitted series of the evaluated data set
    int sample;                      // the sample of the series that the term compares
    double predicted;                // y, in base units
    double measured;                 // m, in base units
    double weight;                   // c, the set's weight over N
    double spread;                   // s, in base units
    int position;                    // steady state: the series' variable among the NLA's, else -1
    std::vector<double> solved;      // steady state: per parameter, the solved sensitivity there
  };
  // The terms of the objective over every declared fit set at the current parameter values.
  std::vector<ObjectiveTerm> objectiveTerms();
  // The terms at the current parameter values, each with the first and second derivatives of
  // its prediction by the parameters.
  struct TermDerivatives {
    std::vector<ObjectiveTerm> terms;
    std::vector<std::vector<double>> first;   // per term, ∂y/∂p_r
    std::vector<std::vector<double>> second;  // per term, ∂²y/∂p_r∂p_q at r·p + q
    std::vector<double> values;               // the parameter values they were taken at
    std::vector<double> steps;                // the differences' step of each parameter
    // A dynamic estimation's differences as taken, before those below the simulations' noise
    // are set to 0 (empty for a steady one): the statistics' matrices (see computeStatistics).
    std::vector<std::vector<double>> takenFirst, takenSecond;
  };
  // Steady state: the first derivatives are the solved sensitivities, the second ones their
  // central differences. Otherwise both are differences of the predictions (see ml.cpp).
  TermDerivatives termDerivatives();
  // The step of parameter j's differences in a dynamic estimation where h, stepOf's, is its
  // floor rather than 1e-3 of its value: 1e-3 of the change that moves the predictions by their
  // own size (see ml.cpp); up and down, the terms at ±h, are then those of the returned step, and
  // up2 and down2 those at ±2 times it (left as they are where the step stays h).
  double effectStep(int j, const TermDerivatives& d, std::vector<ObjectiveTerm>* up,
                    std::vector<ObjectiveTerm>* down, std::vector<ObjectiveTerm>* up2,
                    std::vector<ObjectiveTerm>* down2, double h);
  // The terms at the current values, with a steady estimation's first derivatives (the solved
  // sensitivities; a dynamic one's are left 0) and no second ones.
  TermDerivatives currentTerms();
  // While set, objectiveHessian and differenceDataDerivatives take a dynamic estimation's
  // differences as taken rather than with those below the noise set to 0.
  bool takenDifferences_ = false;
  // A steady estimation's currentTerms (no solve at stepped parameters); a dynamic one's
  // termDerivatives.
  TermDerivatives firstDerivatives();
  // termDerivatives, taken again only where the parameters have moved since the last one that
  // computeStatistics has not discarded.
  const TermDerivatives& derivativesAtCurrentValues();
  // The terms at the current parameter values moved by the given steps (parameter, step), in the
  // order of `like`; the parameters are set back.
  std::vector<ObjectiveTerm> shiftedTerms(const std::vector<std::pair<int, double>>& steps,
                                          const std::vector<ObjectiveTerm>& like);
  // Σ 2c/s²·∂y/∂p·∂y/∂pᵀ over the compared terms (of d, or at the current values).
  static NEWMAT::Matrix informationMatrix(const TermDerivatives& d);
  NEWMAT::Matrix informationMatrix();
  // The parameters (0-based) that informationMatrix() does not determine, at the resolution of
  // its derivatives (see ml.cpp).
  std::vector<int> undeterminedOfInformation(const NEWMAT::Matrix& information);
  // The least eigenvalue of the information matrix in the units of its diagonal that its
  // derivatives resolve (see ml.cpp).
  double informationResolution(const TermDerivatives& d);
  double informationResolution();
  // -H⁻¹·g over the parameters that `held` does not hold, at the current values, 0 for the held
  // ones (see boundSides); empty where the derivatives cannot be taken there.
  std::vector<double> newtonStep(const std::vector<bool>& held);
  // Σ 2c/s²·(∂y/∂p·∂y/∂pᵀ - (m - y)·∂²y/∂p²) over the compared terms.
  NEWMAT::Matrix objectiveHessian();
  // The error a simulation may have in a prediction of size y: the integrator's relative
  // tolerance of |y| plus its absolute one (0 in a steady-state estimation).
  double simulationNoise(double y) const;
  // A dynamic estimation's absolute tolerance is kept below the predictions' own size: where
  // the terms' largest prediction times the relative tolerance is below the absolute one
  // (predictions of 6.5e-7 under AbsoluteAccuracy 1e-6), absoluteScale_ falls to make them equal,
  // for every simulation from then on. True where it fell (the terms are then of the old one).
  // It is set at the start of a solve (solverParameters), so that the objective the optimiser
  // sees keeps one definition throughout, and again where the point is judged (settle).
  bool scaleAbsoluteTolerance(const std::vector<ObjectiveTerm>& terms);
  // How far the objective moves where each prediction y of the terms is off by its noise e(y)
  // (see simulationNoise): Σ 2c/s²·|m - y|·e(y), y the mean of the two sets' predictions where
  // a second set of the same terms is given. Four such objectives make at most 1.5/h times this
  // of gradientRow's extrapolated difference with the step h.
  double objectiveNoise(const std::vector<ObjectiveTerm>& terms, const std::vector<ObjectiveTerm>* other) const;
  // The directions the predictions do not depend on at the current values: the information
  // matrix's at the resolution of its derivatives, a dynamic estimation's taken again at
  // `tighterIntegrator` times the tolerances where the run's show any (unresolved: some
  // parameter still has no effect there). None where the derivatives cannot be taken.
  FlatDirections flatAtCurrentValues(bool* unresolved);
  // The points that moves along `direction` (in the parameters' units) from the current values
  // pass across the bounds (see bound_moves.cpp), each with its side (1 or -1) and, for one a
  // decade of the way at a time from the bound, how many decades below the whole way it is (0
  // for the others).
  struct Move {
    std::vector<double> point;
    int side;
    int decade;
  };
  std::vector<Move> movesAlong(const std::vector<double>& direction);
  // A steady estimation's least squares over every parameter but `held` from the current values,
  // within the bounds, until `done` holds for the terms reached (see bound_moves.cpp); the
  // parameters stand at the lowest point met, its terms in *terms. False where the model cannot
  // be solved at the current values.
  bool refitWithout(int held, const std::function<bool(const std::vector<ObjectiveTerm>&)>& done,
                    std::vector<ObjectiveTerm>* terms);
  // The line that names undetermined_.
  std::string undeterminedText() const;
  // The fit data sets (test = 0) of the owner, in declaration order.
  std::vector<Experiment*> declaredFitSets() const;
  // objective := 0 and the steady-state work vectors zeroed and sized.
  void resetAccumulators();
  // Before an evaluation: throws when setup has not made the solvers, and sizes the
  // steady-state work vectors where no evaluation has sized them yet.
  void requireEvaluation();
  // The objective over every declared fit set.
  void evaluateFitSets(bool withMatrices);
  // One stretch of samples [first, end) of a set, starting from a fresh initial state.
  void evaluateBlock(Experiment* set, int first, int end, bool withMatrices, double c);
  // The sensitivities of the sample just solved (steady state).
  void addSampleGradient();
  // The compared rows of the set's matrices (without the initial state of a dynamic set).
  NEWMAT::Matrix comparedRows(const NEWMAT::Matrix& set) const;
  // hessian, dataDerivatives and sensitivityMatrix (the last by forward differences).
  NEWMAT::Matrix differenceHessian();
  NEWMAT::Matrix differenceDataDerivatives(bool dump = true);
  NEWMAT::Matrix differenceSensitivities();
  void setParameter(int i, double value);
  // setParameter with the value brought within the parameter's bounds.
  void setParameterWithin(int i, double value);
  // The difference step of parameter i at the value v: differenceStep(v), in a dynamic estimation
  // no less than 1e-9 of the room between its bounds.
  double stepOf(int i, double v) const;
  // At simulations `tighterIntegrator` times the current ones: moves the parameters to
  // start + fraction·step (held within their bounds) for the first fraction of 1, 1/2 and 1/4
  // that lowers the objective by more than its noise allows, or (levenberg) to the step
  // -(I + λ·diag I)⁻¹·g of m's information matrix and slope for the first λ of 1e-3, 1e-2, ...
  // 1e6 that lowers it (Marquardt, J. SIAM 11 (1963) 431-441); true where it moved them.
  bool stepAtTighter(const std::vector<double>& step);
  bool levenbergAtTighter(const Reach& m);
  double parameterValue(int i) const;
  // The text of the exception being handled.
  std::string failureText();
  // A new integrator of the owner's DAE, at the state the DAE holds: nothing that an earlier
  // simulation left behind (a plug-in status, events) reaches the next one.
  void freshIntegrator();
  // What the integrator said about its failure: its last message and the plug-in's.
  std::string integratorFailure() const;
  // The matrices of the statistics (H, G, the sensitivities, the measured and predicted values)
  // go to standard output as diagnostics at verbosity 3 and above only.
  bool dumpsMatrices() const { return noteLevel_ > 2; }
  // The note on a failed simulation of the trial parameters: once a run, at verbosity 1.
  void noteFailedSimulation(const std::string& text);

  SmartPtr<NLASolver> nlaSolver_;
  SmartPtr<NLASolver> reinitSolver_;
  SmartPtr<DAESolver> daeSolver_;
  SmartPtr<SparsityPattern> pattern_;
  bool numJac_ = false;
  bool runTests_ = false;
  bool hasFitData_ = false;
  bool hasTestData_ = false;
  bool finalReport_ = false;
  EstimationFlowSheet* owner_;
  int nEquations_ = 0;
  int nParameters_ = 0;
  int nFitSamples_ = 0;
  int nInputs_ = 0;
  int nFitted_ = 0;
  double objective_ = 0.0;
  std::vector<double> gradient_;
  std::vector<double> seed_;
  std::vector<double> solved_;
  std::vector<double> dFdp_;
  NEWMAT::Matrix inputsAll_, inputsSet_;
  NEWMAT::Matrix measuredAll_, measuredSet_;
  NEWMAT::Matrix predictedAll_, predictedSet_;
  NEWMAT::Matrix residuals_;
  NEWMAT::Matrix covariance_;
  NEWMAT::Matrix correlation_;
  NEWMAT::Matrix predictionCovariance_;
  std::vector<std::string> undetermined_;
  // The names in undetermined_ are parameters that no compared prediction depends on.
  bool withoutEffect_ = false;
  double statisticsLimit_ = 1.0;
  double statisticsCompared_ = 1.0;
  TermDerivatives derivatives_;
  // The integrator's relative and absolute tolerances (dynamic estimations).
  double integratorRelative_ = 0.0;
  double integratorAbsolute_ = 0.0;
  // The factor on those tolerances of the integrators made from now on (1: the run's own), and
  // on the noise that simulationNoise gives; set through Tightened.
  double tightening_ = 1.0;
  // The factor on the absolute tolerance alone that keeps it below the predictions' own size
  // (see scaleAbsoluteTolerance); it only falls.
  double absoluteScale_ = 1.0;
  // The last trial point the solver gave held a value that is no number (see setVariables).
  bool notANumber_ = false;
  // The least factor tightening_ has had since setup: the tightest simulations tried.
  double tightestTried_ = 1.0;
  // Simulations at tolerances `factor` times the run's while it lives; the derivatives kept for
  // the current values are taken anew on both sides of it.
  struct Tightened {
    Tightened(ML& ml, double factor);
    ~Tightened();
    Tightened(const Tightened&) = delete;
    Tightened& operator=(const Tightened&) = delete;
    ML& ml;
    double before;
  };
  // The clause of a dynamic estimation on parameters whose effect no simulation resolves, at the
  // run's tolerances nor at `tighterIntegrator` times them.
  std::string unresolvedClause() const;
  // What gradientRow's entries may be off by, unscaled, and the last objectiveJacobian's, scaled.
  std::vector<double> gradientError_;
  std::vector<double> jacobianError_;
  bool haveDerivatives_ = false;
  RunData* results_ = nullptr;
  SmartPtr<Experiment> fitSet_;
  SmartPtr<Experiment> testSet_;
  // Where each contributing data set starts inside the combined sets, and its sample count.
  std::vector<std::pair<int, int>> fitBlocks_, testBlocks_;
  // Position of each NLA variable, by its value storage: where a fitted series enters the
  // gradient seed.
  std::map<const double*, int> nlaPositions_;
  // The integrator's plug-in and settings, for a fresh integrator before every simulation.
  DAESolverDriver* daeDriver_ = nullptr;
  bool sparse_ = true;
  RunnableThread* task_ = nullptr;
  // What the integrators write (their failures), kept to tell why a simulation failed.
  std::ostringstream integratorText_;
  Comm integratorOut_{integratorText_, 0};
  // What the NLA solvers wrote in their last solve (their errors), kept to tell why it failed.
  std::ostringstream nlaText_;
  Comm nlaOut_{nlaText_, 0};
  // The errors the NLA solvers wrote in their last solve, on one line.
  std::string nlaFailure() const;
  // The reason of the solve or simulation failure being thrown, "" for other failures.
  std::string simulationFailure_;
  // simulationFailure_ is that of a sample that solved but whose derivatives are no numbers (an
  // overflow on the way); reset with the accumulators.
  bool derivativesFailed_ = false;
  // The first of `count` equations whose tree holds a value that is not finite, named with its
  // innermost such term ("equation 1 (...) overflows: exp(...) is infinite there"); "" for none.
  std::string overflowText(EqNode** equations, int count);
  // The stream and verbosity of the note on failed simulations, and the failures counted.
  std::ostream* note_ = nullptr;
  int noteLevel_ = 0;
  int failedSimulations_ = 0;
  // While not null, every objective term evaluated is appended to it.
  std::vector<ObjectiveTerm>* terms_ = nullptr;
};

}  // namespace KUTA

#endif
