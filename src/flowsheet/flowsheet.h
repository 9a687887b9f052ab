// The FlowSheet: root of one expanded model instance and its flat lists of equations.
#ifndef FLOWSHEET_FLOWSHEET_H
#define FLOWSHEET_FLOWSHEET_H

#include <map>
#include <set>
#include <tuple>
#include <vector>
#include <ostream>
#include <string>

#include "core/exception.h"
#include "core/smart_ptr.h"
#include "flowsheet/calc_call.h"
#include "flowsheet/device.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/var_node.h"
#include "flowsheet/analysis_host.h"

namespace Mensura {
class Unit;
}

namespace KUTA {

class DAE;
class DAEStateSpace;
class DAEVertex;
class EqTape;
class NLA;
class Model;
class StrNode;

// The root device of the instance tree of a FlowSheet model (its own owner FlowSheet),
// the diagnostics of its expansion, its time node and the flat lists that registration
// fills: specification, initial-condition and equation nodes and variables (plain
// pointers into nodes the devices hold), and the handle lists of conditional nodes,
// differentiated equations, derivative definitions, state equations, derivative variables
// and calculation-object calls.
//
// The FlowSheet owns the problem objects that checkConsistency builds (the main DAE, the
// integration DAE, the initial-condition and re-initialisation NLAs, the per-variable index
// array) and every DAE made by createDAE; clear and destruction delete each object once,
// the integration DAE and the initial-condition NLA being allowed to be the main DAE and the
// re-initialisation NLA. As the host of the structural analyses it takes their errors at its
// model's file and line.
class FlowSheet : public ExceptionHolder, public Device, public AnalysisHost {
public:
  // Builds the whole device tree (errors go to this holder); a NODE_TIME node with a value
  // of its own; empty lists; not expanded.
  explicit FlowSheet(Model* model);
  // clear, then the device tree.
  ~FlowSheet() override;

  // The expansion pipeline (flowsheet_expand.cpp): SET statements, value nodes,
  // connections (checked), equations, then registration of the device tree's equations,
  // specifications, initial conditions and variables on this FlowSheet. Does nothing once
  // expanded or when the holder holds an error. A thrown diagnostic, array error, text or
  // other exception ends the expansion as an error in the holder (at the model's file and
  // line when it carries no place), without registration.
  virtual void expand();
  using Device::expand;
  // The node of a single variable (NODE_VARIABLE) or real parameter named by a reference
  // path of the model's language (members, base hops, integer-literal indexes); null for
  // anything else. The node belongs to its device, so the same path gives the same node.
  EqNode* getVariable(const char* name);
  EqNode* getVariableFromNode(const StrNode* path);
  // The SPECIFY equation node of the named variable, or null.
  EqNode* findSpecification(const char* name);
  // Puts a new real constant 0 on the right of the named variable's SPECIFY equation and
  // returns it (or its value pointer); a later call returns the constant already in
  // place. Null when there is no such specification.
  EqNode* getSpecificationNode(const char* name);
  double* getSpecificationValue(const char* name);
  // The unit of an expression read in the FlowSheet's model; a failure is the result's
  // error text.
  Mensura::Unit unit(const char* expression);

  // Expanded and no error in the holder.
  bool isOk() const { return isExpanded() && !hasErrors(); }
  // Appends a NODE_VARIABLE node to the variables; ignores every other node.
  void addVariable(EqNode* node);
  // Whether the tree holds a plug-in output (NODE_METHOD); variables, inputs and derivative
  // nodes are not looked into.
  static bool hasPluginCall(EqNode* node);
  // Writes into the constant of every state equation x = c the active value of x.
  void copyStateValues();
  // The value of a tree built only of numbers, parameters and the arithmetic and functions
  // of them (with atCurrentTime, of the time too, at the time node's value), evaluated now;
  // false (value untouched) for a tree that reads a variable, the time (without
  // atCurrentTime), a derivative, a plug-in output or a selection, or whose evaluation fails
  // or is not finite.
  static bool constantValue(EqNode* tree, double* value, bool atCurrentTime = false);
  // Every variable whose SPECIFY value is constant or reads only the time besides (a ramp
  // P0 + rate * time) takes that value at the current time, so that the iteration of a steady
  // state or an initial condition starts where its specification holds; the others keep
  // theirs.
  void startAtSpecifiedValues();
  // The symbolic time derivative of a tree, sharing its leaves; an empty handle is zero.
  // Throws the std::string "cannot differentiate a calculation object method" for a
  // plug-in output and "Internal Error in FlowSheet::diff(EqNode*), default" for a code
  // without a rule; the exponent evaluation's EqNodeException passes through.
  SmartPtr<EqNode> diff(EqNode* node);
  // Releases the expansion results and the problem objects: the lists, the DAEs, NLAs and
  // index array, the equations and variables of the device tree, the derivative variables
  // (cutting their pairs) and the calc calls; not expanded.
  void clear();

  // The most elements that the expansion of one FlowSheet makes in all: value nodes,
  // range elements, operator and function nodes, plug-in outputs and passes of for loops.
  static constexpr long kMaxExpandedElements = 10000000;
  // Counts n more expanded elements. The first count past kMaxExpandedElements reports
  // "more than 10000000 elements expanded in FlowSheet '%s'" at file and line; from then
  // on (until clear) every count returns false and the expansion makes nothing more. The
  // figure in the message is the total in force (setMaxExpandedElements).
  bool countExpanded(long n, File* file, int line);
  bool expansionTooLarge() const { return expansionTooLarge_; }
  // The elements that may still be counted before the total is passed (0 once it is).
  long expansionRoom() const { return expansionTooLarge_ ? 0 : maxExpandedElements_ - expandedElements_; }
  // While set, countExpanded counts nothing (and returns true) and the expansion reports
  // nothing: the ranges of a loop nest are valued so that the nest is counted before it is
  // expanded (Device::valueRange), and what that makes is dropped again.
  void setValuing(bool valuing) { valuing_ = valuing; }
  bool isValuing() const { return valuing_; }
  // The loop nests whose passes are being expanded: between the first enterLoopPasses and the
  // last leaveLoopPasses, addExpansionDiagnostic says each diagnostic once (a pass that
  // repeats the fault of the one before it says nothing new).
  void enterLoopPasses() { ++loopPasses_; }
  void leaveLoopPasses() {
    if (--loopPasses_ == 0) saidInLoops_.clear();
  }
  // Adds a diagnostic of the expansion, unless the passes of the loop nest under way have said
  // the same (its level, file, line and text) already.
  void addExpansionDiagnostic(const SmartPtr<Exception>& e);
  // A smaller total for a host with less memory than the default's worst case (some
  // hundred bytes per element); at most kMaxExpandedElements.
  void setMaxExpandedElements(long limit) {
    maxExpandedElements_ = limit < 0 ? 0 : (limit < kMaxExpandedElements ? limit : kMaxExpandedElements);
  }

  EqNode* getTime() const { return time_.get(); }
  std::vector<EqNode*>& getSpecificationList() { return specifications_; }
  std::vector<EqNode*>& getInitialConditionList() { return initialConditions_; }
  std::vector<EqNode*>& getEquationList() { return equations_; }
  std::vector<EqNode*>& getVariableList() { return variables_; }
  std::vector<SmartPtr<EqNode>>& getConditionalNodes() { return conditionalNodes_; }
  std::vector<SmartPtr<EqNode>>& getDifferentiatedEquations() { return differentiatedEquations_; }
  std::vector<SmartPtr<EqNode>>& getDerivativeDefinitions() { return derivativeDefinitions_; }
  std::vector<SmartPtr<EqNode>>& getStateEquations() { return stateEquations_; }
  std::vector<SmartPtr<VarNode>>& getDerivativeVariables() { return derivativeVariables_; }
  std::vector<SmartPtr<CalcCall>>& getCalcCalls() { return calcCalls_; }

  // Builds the main DAE from the registered lists, writes the degrees-of-freedom report to
  // out and builds the problems that the solvers use: for a steady-state FlowSheet (option
  // "Dynamic" false) the NLA of its equations and specifications; for a dynamic one the
  // index analysis and reduction, the differentiated equations, the integration DAE and
  // the initial-condition and re-initialisation NLAs. The initial-condition problem is then
  // checked for a structural matching (the unmatched variables are listed on standard
  // output; surplus initial conditions are dropped with a warning). Faults are diagnostics
  // of this holder. Runs once: a second call, also after an early end, does nothing.
  // Derived FlowSheets extend it, calling this first.
  virtual void checkConsistency(std::ostream& out);

  // The problem objects; null until checkConsistency has built them.
  DAE* getDAE() const { return dae_; }
  DAE* getIntegrationDAE() const { return integrationDAE_; }
  NLA* getNLA() const { return nla_; }
  NLA* getReinitNLA() const { return reinitNLA_; }
  // The per-variable index array handed to the main DAE (empty when the index is below 2).
  const std::vector<int>& getVariableIndex() const { return variableIndex_; }
  // A new DAE of the variables and the equations (without the specifications), with the
  // calc calls and the conditional nodes. The FlowSheet keeps it until clear or
  // destruction; each call makes another one.
  DAE* createDAE();
  // A new state-space DAE of the variables and the equations, whose inputs are the
  // specified variables, told the states by the main DAE. The caller owns it.
  DAEStateSpace* createDAEStateSpace();
  // Writes what the compiled problems evaluated into the expression nodes, oldest first
  // (extra: a tape of a problem the FlowSheet does not hold), so that a walk of the trees
  // finds what the last evaluation left.
  void syncTrees(EqTape* extra = nullptr);

  // The structural analyses' view of the FlowSheet.
  std::string analysisName() const override;
  ExceptionHolder& analysisDiagnostics() override { return *this; }
  File* analysisFile() const override;
  int analysisLine() const override;
  // Device::str of the node; an empty text for a null node.
  std::string nodeText(EqNode* node) const override;

private:
  // The problem objects are built and deleted in solver/flowsheet_problems.cpp, which
  // keeps this folder free of the solver's headers.
  struct Graph;
  void addError(const char* format, const std::string& text = std::string());
  void addWarning(const char* format, const std::string& text);
  // The option's value of the given kind; false, with an error, when it holds another.
  template <class T>
  bool readOption(const char* name, T& value);
  bool checkDynamic(std::ostream& out);
  void checkInitialConditions();
  // Compiles the equations of the checked problems (DAEs and NLAs) into their tapes; the
  // equations changed, compiles them again.
  void compileProblems();
  void recompileProblems();
  void makeDerivativeVariables(Graph& graph, int nv);
  bool makeDifferentiatedEquations(Graph& graph, int count);
  bool makeIntegrationDAE(Graph& graph, const std::string& mode, int nv);
  bool makeStateEquations(Graph& graph);
  NLA* newNLA(bool withDerivatives);
  void deleteProblems();

  DAE* dae_;
  DAE* integrationDAE_;
  NLA* nla_;
  NLA* reinitNLA_;
  std::vector<DAE*> createdDAEs_;
  std::vector<int> variableIndex_;
  SmartPtr<EqNode> time_;
  std::vector<EqNode*> specifications_;
  std::vector<EqNode*> initialConditions_;
  std::vector<EqNode*> equations_;
  std::vector<SmartPtr<EqNode>> conditionalNodes_;
  std::vector<EqNode*> variables_;
  std::vector<SmartPtr<EqNode>> differentiatedEquations_;
  std::vector<SmartPtr<EqNode>> derivativeDefinitions_;
  std::vector<SmartPtr<EqNode>> stateEquations_;
  std::vector<SmartPtr<VarNode>> derivativeVariables_;
  std::vector<SmartPtr<CalcCall>> calcCalls_;
  // The constants put on the right of specifications, by specification.
  std::map<const EqNode*, SmartPtr<EqNode>> specificationConstants_;
  long expandedElements_ = 0;
  long maxExpandedElements_ = kMaxExpandedElements;
  bool expansionTooLarge_ = false;
  bool valuing_ = false;
  int loopPasses_ = 0;
  std::set<std::tuple<int, const File*, int, std::string>> saidInLoops_;
};

}  // namespace KUTA

#endif
