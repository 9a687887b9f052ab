// The FlowSheet of an Estimation entity: the estimated parameters, the measured variables and
// the declared data sets, the problems an estimation solves and its problem object.
#ifndef KUTA_ESTIMATION_ESTIMATION_FLOWSHEET_H
#define KUTA_ESTIMATION_ESTIMATION_FLOWSHEET_H

#include <ostream>
#include <string>
#include <vector>

#include "core/smart_ptr.h"
#include "estimation/experiment.h"
#include "flowsheet/flowsheet.h"

namespace KUTA {

class DAE;
class ML;
class NLA;
class StrNode;
class VarNode;

// One estimated parameter: its node (start value, bounds) and the name it is reported by.
struct EstimatedParameter {
  VarNode* node = nullptr;
  std::string name;
};

// Holds the parameter list, the declared measured variables (one per column of the first data
// set, bound to the model's value storage), the declared data sets in declaration order, the
// problems an evaluation solves (the steady-state or initial-condition NLA, the
// re-initialisation NLA and the DAE of a dynamic estimation, none owned) and the problem object
// built from all of them, which it owns.
class EstimationFlowSheet : public FlowSheet {
public:
  explicit EstimationFlowSheet(Model* model);
  ~EstimationFlowSheet() override;

  // Expands the FlowSheet when it is not, checks it as any FlowSheet and then, for an
  // Estimation model without error, binds the estimation (below). A second check does
  // nothing once the problem exists.
  void checkConsistency(std::ostream& out) override;
  // On an expanded and checked FlowSheet: the ESTIMATE entries become the parameter list
  // (their start values and bounds, in base units, the parameters' own), the EXPERIMENTS
  // entries' data files the declared data sets, the columns of the first data set the
  // measured variables (an input column writes a parameter or the constant of a variable's
  // SPECIFY equation, a fitted column reads any variable; in a dynamic estimation the first
  // column of every data set is the time, and the fit data sets must hold a row after the first;
  // the first data set must have a fitted column), and the problem object is built. Each refusal is
  // an error diagnostic at the entry's file and line; then there is no problem. True when the
  // problem was built.
  bool bindEstimation();

  std::vector<EstimatedParameter>& getParameters() { return parameters_; }
  std::vector<SmartPtr<MeasuredVariable>>& getMeasuredVariables() { return measured_; }
  std::vector<SmartPtr<Experiment>>& getExperiments() { return experiments_; }

  bool isDynamic() const { return dynamic_; }
  void setDynamic(bool dynamic) { dynamic_ = dynamic; }
  // The problems of an evaluation; the reinitialisation NLA and the DAE are those of a dynamic
  // estimation (null otherwise).
  void setProblems(NLA* steady, NLA* reinitialization, DAE* dae);
  NLA* getSteadyNLA() const { return steady_; }
  NLA* getReinitializationNLA() const { return reinitialization_; }
  DAE* getEstimationDAE() const { return dae_; }
  // The FlowSheet's time, written by the estimation (sample time or sample number).
  EqNode* getTimeVariable() const { return getTime(); }

  // Options of the entity: the value when it holds that kind, else the fallback.
  bool booleanOption(const char* name, bool fallback) const;
  double realOption(const char* name, double fallback) const;
  std::string textOption(const char* name) const;
  // A member of an option group of the model ("File" of "NLASolver"); empty when absent.
  std::string groupText(const char* group, const char* member) const;
  bool groupBoolean(const char* group, const char* member, bool fallback) const;
  double groupReal(const char* group, const char* member, double fallback) const;
  // The option group itself (null when absent), handed to the solver fronts.
  Model* optionGroup(const char* group) const;
  // The directory of the model file that declares the entity ("" for the current one).
  std::string modelDirectory() const;

  // The checks that the declared data sets must pass before they are combined: every series of
  // a set as long as the set's first series, every set with the columns (names and kinds) of
  // the first set, each series in one unit and with the first set's variance, no fitted series
  // of variance 0. The first refusal's text, "" when all pass; `failing` is then the index of
  // the set it concerns.
  static std::string checkDataSets(const std::vector<SmartPtr<Experiment>>& sets, size_t& failing);
  // An ESTIMATE entry (the reference with its start, lower and upper values and their unit
  // chained as right children) applied to the parameter node it names: the given values, in
  // base units, become the parameter's default and bounds; the missing ones stay. The refusal
  // of a node that is not a parameter, of bounds that are not finite with lower < upper, or of
  // a start outside the bounds (naming the start and the bounds in the entry's unit), "" when
  // none. The unit is that of the entry, computed in `model`.
  static std::string applyEstimate(Model* model, const StrNode* entry, VarNode* node, const std::string& owner);

  // Builds the problem object from the lists (replacing an earlier one) and returns it.
  ML* buildML();
  ML* getML() const { return ml_; }

private:
  // An error diagnostic at the entry (the model when null); always false.
  bool refuse(const StrNode* at, const std::string& message);
  bool bindParameters();
  bool bindColumns(const std::vector<const StrNode*>& entries);

  std::vector<EstimatedParameter> parameters_;
  std::vector<SmartPtr<MeasuredVariable>> measured_;
  std::vector<SmartPtr<Experiment>> experiments_;
  bool dynamic_ = false;
  NLA* steady_ = nullptr;
  NLA* reinitialization_ = nullptr;
  DAE* dae_ = nullptr;
  ML* ml_ = nullptr;
};

}  // namespace KUTA

#endif
