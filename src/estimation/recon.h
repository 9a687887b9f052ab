// The nonlinear program of a data reconciliation.
#ifndef ESTIMATION_RECON_H
#define ESTIMATION_RECON_H

#include <sstream>
#include <string>
#include <vector>

#include <newmat/newmat.h>

#include "core/comm.h"
#include "core/smart_ptr.h"
#include "solver/nla_solver.h"
#include "solver/nlp.h"
#include "solver/sparsity_pattern.h"

namespace KUTA {

class EqNode;
class Matrix;
class ReconciliationFlowSheet;
class RunData;
class RunnableThread;

// Finds values of the FREE variables (scaled to [0, 1] by their bounds) that minimise a
// robust function of the standardized deviations between the measured variables and their
// filtered measurements, every other variable being computed from the steady-state equations
// by an inner NLA solve at each evaluation. One objective, no constraints of its own: the
// equation sets of the NLP base stay empty.
//
// Every failure that leaves the object is a std::string (evaluation errors and newmat's
// exceptions are turned into texts where they arise).
class RECON : public NLP {
public:
  // Reads the owner's lists and options, sizes the members and filters the measurements.
  // Invalid Filter or ObjectiveFunction values only clear filterValid or objectiveValid.
  explicit RECON(ReconciliationFlowSheet* owner);
  ~RECON() override;

  // x[i] in [0, 1] fixes FREE entry i at lower + x[i] (upper - lower); then evalObjective.
  void setVariables(const double* x) override;
  int numberOfVariables() override;
  int numberOfObjectives() override { return 1; }
  int numberOfEqualities() override { return 0; }
  int numberOfInequalities() override { return 0; }
  // Every FREE variable to its SPECIFY value (its default when that value is not a
  // constant), then the GUESS statements of the model, so that a FREE variable with a GUESS
  // starts there.
  void resetVariables() override;
  // (v - lower) / (upper - lower) of every FREE variable.
  void getVariables(double* x) override;
  // 0 and 1 for every FREE variable.
  void getBounds(double* lower, double* upper) override;
  // The objective of the last evaluation; nothing is evaluated.
  void evalObjectives(double* f) override;
  // The gradient scaled by (upper - lower) into row 0 of J: the analytic one for "Normal"
  // without NumJac, central differences otherwise. On a failure the row is set to NaN and
  // the text goes on.
  void objectiveJacobian(Matrix* J) override;
  SparsityPattern* objectivePattern() override { return pattern_.get(); }

  // Report nodes under results (when not null), then the inner NLA solver from the option
  // group "NLASolver". 0 when the solver was created; 1, after "NLASolver error: <message>"
  // on out, when the driver is not usable or reports an error.
  int setup(Comm& out, RunnableThread* task, RunData* results);
  // The steady-state variables back to their guesses, then the GuessFile, when one is named,
  // then the specified variables to their constant SPECIFY values (the free ones to the
  // values the program holds them at). Throws "Could not find <name>\n" or "Could not load
  // initial guess from <path>\n".
  void loadGuessFile();
  std::vector<std::string> reconciledVariables();
  std::vector<double> reconciledValues();
  // One more evaluation that also copies the measurement test's flags into the report.
  void evaluateFinal();
  // One evaluation: inner solve, deviations, objective, report sample and analytic gradient.
  // Throws "Internal NLA not converged!!" (guesses reloaded) when the inner solve fails.
  void evalObjective();
  // Evaluates the objective at the current values of the FREE variables (the start, after
  // resetVariables and setup), keeping the stored objective: "" where the model is solved,
  // else why not, with the FREE variables' values: "the model could not be solved at the
  // start, F1 = 100, F2 = 40: <the NLA solver's errors, joined by "; ">" ("could not be
  // evaluated" and the failure's text for a failure that is no solve's).
  std::string startFailure();
  // Central differences of the objective by each FREE entry's fixing value into row 0 of J;
  // the stored objective is kept.
  void numericalGradient(Matrix* J);
  bool hasNonRedundantVariables() const { return nonRedundant_; }

  // Which unmeasured variables the model equations (the steady-state NLA without its
  // SPECIFY equations) leave undetermined, from the LU factors of their Jacobian by the
  // unmeasured variables at the current values: ["All variables are measured."],
  // ["All unmeasured variables are redundant"] or ["The variables ", names..., " are not
  // redundant."]; only the last sets nonRedundant. Needs no setup. Throws std::string.
  std::vector<std::string> redundancyAnalysis();
  // Linearises the kept equations (those of the NLA but the SPECIFY equations of the FREE
  // variables) by the measured variables at the current point: A, V, H = A V A', W = V A' H+ A,
  // the residuals r = A (y - x) of the measurements y against the reconciled values x, the
  // adjustments e = V A' H+ r and one description per row of A. Where kept equations hold
  // unmeasured variables (other than those a kept SPECIFY equation gives), the rows of A are
  // the balances with those variables eliminated (Crowe, Garcia Campos and Hrymak, AIChE J.
  // 29(6), 1983): every kept equation without one as it is, and the rows of leftNullSpace of
  // the unmeasured variables' derivatives in those with one (each equation's divided by its
  // largest, the weights then put back on the equations as written and led by 1), each in the
  // place of its first equation; an equation in no such combination is left out, since the
  // unmeasured variables absorb whatever error it shows. Throws std::string.
  void prepareGrossErrorTests();
  // H+ here is a generalized inverse of H that does not depend on the units a balance is
  // written in (the pseudo-inverse of H scaled to a unit diagonal, scaled back), and its rank
  // the degrees of freedom: A, H and r are the balances as written.
  //
  // The chi-square test of r' H+ r with rank(H) degrees of freedom, the normal test of each
  // residual and the normal test of each adjustment (which also sets the measurement flags),
  // at the option Significance; a measurement that no balance checks (its column of A is 0 to
  // the rounding of the projection) has no adjustment and is never flagged. Each returns the
  // text to print; the nodal test's text ends with a line on the equations merged or left out
  // when there are any. Throws std::string.
  std::string globalTest();
  std::string nodalTest();
  std::string measurementTest();
  const NEWMAT::Matrix& getConstraintJacobian() const { return A_; }
  const NEWMAT::Matrix& getResidualCovariance() const { return H_; }
  const NEWMAT::Matrix& getAdjustmentMatrix() const { return W_; }
  const NEWMAT::ColumnVector& getResiduals() const { return r_; }
  const NEWMAT::ColumnVector& getAdjustments() const { return e_; }
  const std::vector<std::string>& getEquationDescriptions() const { return equationDescriptions_; }
  // The global test's statistic r' H+ r and its degrees of freedom.
  double getChiSquare() const { return chiSquare_; }
  int getDegreesOfFreedom() const { return degreesOfFreedom_; }

  // Read by the reconciliation task for its messages.
  bool filterValid;
  std::string filter;
  bool objectiveValid;
  std::string objectiveFunction;

  // What the evaluations leave, for reports and tests.
  double getObjective() const { return objective_; }
  const NEWMAT::RowVector& getGradient() const { return gradient_; }
  const NEWMAT::RowVector& getFilteredMeasurements() const { return y_; }
  const std::vector<std::string>& getFreeNames() const { return freeNames_; }
  const std::vector<std::string>& getDependentNames() const { return dependentNames_; }
  int getSampleRows() const { return sampleRows_; }
  NLASolver* getSolver() const { return solver_.get(); }
  bool isFinalReport() const { return finalReport_; }
  // One flag per reconciled variable, copied into the report by the final evaluation.
  std::vector<double>& getMeasurementFlags() { return measurementFlags_; }

private:
  // The FlowSheet variables that no RECONCILE entry measures, in registration order, each
  // named as the FREE section writes it.
  void unmeasuredVariables(std::vector<EqNode*>& nodes, std::vector<std::string>& names);
  // For the kept equations: the rows of the projection onto balances free of the unmeasured
  // variables (m columns), their descriptions and the line naming what was merged or left
  // out; false, with nothing set, when no kept equation holds an unmeasured variable. Perror
  // bounds the error of each weight of P (0 for an equation taken as it is).
  bool projectUnmeasured(const std::vector<EqNode*>& kept, const std::vector<bool>& specified, NEWMAT::Matrix& P,
                         NEWMAT::Matrix& Perror, std::vector<std::string>& descriptions, std::string& note);
  // The values of the results file named by the option GuessFile, when one is named.
  void restoreGuessFile();
  // Fills the Jacobians of the kept equations, the sensitivities and the gradient.
  void computeGradient();
  double lower(size_t i) const;
  double upper(size_t i) const;
  // The option Significance within (0, 1) and the two-sided normal bound it gives.
  double significance() const;
  double criticalValue() const;

  SmartPtr<NLASolver> solver_;
  // What the inner solver writes, and the lines "Error: ..." of its last failed solve (without
  // the prefix, joined by "; ").
  std::ostringstream nlaText_;
  Comm nlaOut_{nlaText_, 0};
  std::string nlaFailure_;
  SmartPtr<SparsityPattern> pattern_;
  bool numJac_;
  bool finalReport_;
  ReconciliationFlowSheet* owner_;
  NLA* nla_;
  int equations_;
  int freeCount_;
  int measurements_;
  int specifications_;
  int sampleRows_;
  std::vector<std::string> freeNames_;
  std::vector<std::string> dependentNames_;
  // The variables of the two name lists, and the SPECIFY equations of the free ones.
  std::vector<EqNode*> freeNodes_;
  std::vector<EqNode*> dependentNodes_;
  std::vector<EqNode*> freeSpecifications_;
  // For each reconciled variable: its 1-based position among the free names (positive) or
  // the dependent names (negative), 0 when in neither.
  std::vector<int> positions_;
  double objective_;
  NEWMAT::RowVector gradient_;
  NEWMAT::RowVector objectiveByDependent_;
  NEWMAT::RowVector objectiveByFree_;
  NEWMAT::Matrix sensitivity_;
  NEWMAT::Matrix jacobianOfFree_;
  NEWMAT::Matrix jacobianOfDependent_;
  NEWMAT::RowVector y_;
  // Gross-error tests: constraint Jacobian, measurement covariance, residual covariance,
  // adjustment matrix, residuals, adjustments and the descriptions of the kept equations.
  NEWMAT::Matrix A_;
  NEWMAT::Matrix V_;
  NEWMAT::Matrix H_;
  NEWMAT::Matrix W_;
  NEWMAT::ColumnVector r_;
  NEWMAT::ColumnVector e_;
  std::vector<std::string> equationDescriptions_;
  double chiSquare_;
  int degreesOfFreedom_;
  // Whether the rows of A are balances with unmeasured variables eliminated, and the nodal
  // test's line on the equations merged or left out for it.
  bool projected_;
  std::string projectionNote_;
  std::vector<double> measurementFlags_;
  bool nonRedundant_;
  RunData* results_;
};

}  // namespace KUTA

#endif
