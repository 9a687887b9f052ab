// Devices: the instances of declared models in the instance tree of a FlowSheet.
#ifndef FLOWSHEET_DEVICE_H
#define FLOWSHEET_DEVICE_H

#include <deque>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/any.hpp>

#include "core/md_array.h"
#include "core/named.h"
#include "core/smart_ptr.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/eq_node_array.h"

namespace KUTA {

class CalcObject;
class FlowSheet;
class Model;
class NodePaths;
class StrNode;
class SymEquation;

// One instance of a declared Model: the root is the FlowSheet; every declaration of a
// model becomes a child device, and a model declared "as" another model gets a device of
// that base model (its base device) beside its children. The Named part holds the
// declaration's name, file and line.
//
// A device carries the flags word of its model with the bits inherited from its parent
// (every member of an "in" or "out" declaration is in or out, every member of a parameter
// a parameter), its evaluated dimensions and full shape, a value node per element, a
// derivative node per element of a variable, its model's expanded equation arrays, the
// counter nodes of its model's for loops, the target of an outer parameter and the
// calculation object of a Plugin device. The expansion fills these; the constructor builds
// only the tree.
//
// A device owns its base device, its children and its calculation object.
class Device : public Named {
public:
  using Nodes = MDArray::Array<SmartPtr<EqNode>>;
  using Arrays = std::vector<SmartPtr<EqNodeArray>>;

  // Builds the device of model and, recursively, its base device (for a base model that is
  // a model, not a type) and one child per declaration, in declaration order, and a
  // NODE_INTEGER counter node per for-loop variable of the model. A base model already on
  // the construction path gets no device: the error "recursive declaration of model '%s'"
  // goes to the FlowSheet's diagnostics at the declaration's file and line.
  Device(Model* model, Device* parent, FlowSheet* flowSheet, unsigned parentFlags);
  // Clears the equations and variables, then deletes the base device and the children.
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The value of a constant expression tree: a double for real constants, plug-in outputs
  // and real parameters (their active values), bool for true and false, an int (truncated)
  // for an integer constant, the held value of an any constant, RangeAll for a range
  // marker, and the value algebra over arithmetic operators and functions (the right
  // operand first). Anything else throws the std::string "could not evaluate, default";
  // the algebra's std::string errors pass through.
  // A long chain of operators is walked in a loop.
  virtual boost::any eval(EqNode* node);
  // Appends the tree's variables and equation, specification and initial-condition nodes
  // to target's lists: depth first, base device before children, a device's own entries
  // last. The elements of an array with an owner equation get that equation. Empty array
  // handles are skipped.
  virtual void registerEquations(FlowSheet* target);
  // The device a resolved reference leads to: a NODE_DECLARATION goes to the child at its
  // index (and on with its left child), a NODE_BASE to the base device (and on with its left
  // child); any other node, or a null one, gives this device. An index outside the children
  // gives null.
  virtual Device* getSubDevice(const StrNode* reference);

  // The child of that name (or model), searched among the own children, then the base
  // device's, then its base device's and so on; null when none.
  Device* findChild(const std::string& name) const;
  Device* findChildByModel(const Model* model) const;
  // Whether node is a value node (a NODE_DERIVATIVE node: a derivative node) of this
  // device, of its base device chain or of a descendant.
  bool containsNode(const EqNode* node) const;
  // The value of the model's attribute or option of that name (own, then up the base
  // chain); empty when there is none.
  boost::any getAttributeValue(const std::string& name) const;

  // Empties the three equation lists of this device, its base device and its children.
  void clearEquations();
  // Tears down the expansion results of the tree: children first, then the base device;
  // deletes the calculation object; releases the value and derivative nodes (cutting each
  // derivative node's link to its variable, so that the pair is freed); empties the
  // dimensions and shape; resets the expanded flag and the outer target.
  void clearVariables();
  // Nothing to check.
  void checkParameters() {}

  // Expansion of declarations and expressions (device_expand.cpp). Diagnostics go to the
  // FlowSheet's holder; failed expansions give empty handles.

  // Evaluates device's dimension expressions in its enclosing device (whose shape comes
  // first) and fixes its own dimensions ({1} when it declares none) and its full shape.
  // Done once: a filled shape is kept. A failure (or a shape of more than 10^7 elements)
  // is reported once and leaves the dimensions {1}.
  static void expandDimensions(Device* device);
  // Makes the value nodes of device and of its whole subtree: dimensions, base device,
  // children, then one node per element with its initial value, bounds and integer flag
  // (Reals scaled by the factor of their Unit), and a derivative node per element of a
  // variable. An outer parameter is instead matched to the declaration of that name in the
  // nearest enclosing device that has one which is not itself outer; a failed search is
  // reported once.
  static void expandVariables(Device* device);
  // For a Plugin device without one: its value nodes, then its own calculation object with
  // the driver of its model's Type (a missing driver throws SmartPtr<Exception>) and a new
  // plug-in instance.
  static void createCalcObject(Device* device);

  // Appends one range per index argument of reference, expanded and evaluated in this
  // (the context) device: a position for a positive integer, a whole range for ':', a
  // position list for several integers. Stops at the first failing argument.
  void evalIndex(const StrNode* reference, std::vector<MDArray::Range>& ranges);
  // Follows a reference path from this scope device, appending the ranges of every level
  // (index arguments evaluated in context, whole ranges for the rest of each device's
  // shape); the device reached, or null for a node that is no path or an outer parameter
  // without a target.
  Device* resolveReference(const StrNode* reference, Device* context, std::vector<MDArray::Range>& ranges);
  // The array of expression trees of one expression of the language, written in context,
  // with positions holding the ranges of the device instance it is expanded for.
  SmartPtr<EqNodeArray> expand(const StrNode* in, Device* context, std::vector<MDArray::Range> positions);
  // The constants of a range literal start:end or start:step:end. With allowEmpty a range
  // of no element gives an array of no element (a loop that runs zero times); otherwise
  // it is an error like a negative count.
  SmartPtr<EqNodeArray> expandRange(const StrNode* in, Device* context, std::vector<MDArray::Range> positions,
                                    bool allowEmpty);
  // The values of a range literal as expandRange makes them: count values from first by
  // step, ints, or doubles (real) each the one before plus step.
  struct RangeValues {
    long count = 0;
    bool real = false;
    long first = 0;
    long step = 1;
    double realFirst = 0.0;
    double realStep = 0.0;
  };
  // The values of the range literal in as expandRange would make them here (a range of no
  // element allowed), with the loop counters in slots set to the values given, but without
  // expanding anything that stays: nothing counts on the FlowSheet's total, nothing is
  // reported, the counters are put back. Only a range of integer and real literals, loop
  // counters, parentheses, arithmetic operators and functions and the parameters of this
  // device already expanded (named alone, or by element with indices of these kinds) is
  // valued; false for any other, and where expandRange would report an error or an array of
  // more than 10^7 elements.
  bool valueRange(const StrNode* in, const std::vector<MDArray::Range>& positions,
                  const std::vector<std::pair<int, long>>& counters, RangeValues* values);
  // The shape of the array that expand(in, this, positions) makes and the elements its
  // expansion counts on the FlowSheet's total, told without expanding or counting anything:
  // for integer and real literals, the time, loop counters, parentheses, the operators and
  // functions of one or two operands, and the variables and parameters of this device already
  // expanded, named alone or by indices made of integer literals, loop counters, ':' and
  // + - * on them. False for any other expression and where the expansion would refuse the
  // shapes it combines. Indices are not compared with the extents: an index outside them is
  // reported by the expansion, which then makes less.
  bool expansionSize(const StrNode* in, const std::vector<MDArray::Range>& positions, std::vector<long>* shape,
                     long* counted, int depth = 0) const;
  // One new node of in's code per element of the broadcast shape, left from a, right
  // from b; empty (with a diagnostic) for incompatible shapes or a multiple-output call.
  SmartPtr<EqNodeArray> checkDimensions(EqNodeArray* a, EqNodeArray* b, const StrNode* in);
  // One new node of in's code per element of a, with that element as left child.
  SmartPtr<EqNodeArray> expandUnary(EqNodeArray* a, const StrNode* in);

  // SET and GUESS statements (device_sets.cpp). evalSets applies the SET statements of
  // this device's subtree: those of its base devices (the deepest base first), then its own,
  // then those of the devices it and its bases declare, so that a derived model's SET stays
  // over its base's and the innermost SET over one written in a model that contains it;
  // evalGuesses the GUESS statements, inner devices and bases first (so the outermost GUESS
  // stays). A statement in the model of a device array runs once per element; ranges fixes
  // the elements of the enclosing devices.
  void evalSets(const std::vector<MDArray::Range>& ranges);
  void evalGuesses(const std::vector<MDArray::Range>& ranges);
  // Applies one statement: target is resolved from this device, its index arguments
  // evaluated in context (the device whose model holds the statement); value is the
  // expanded value expression, converted element by element to the kind the target holds.
  // Refusals and conversion faults go to the diagnostics; an array error selecting the
  // target throws SmartPtr<Exception>.
  void evalSet(const StrNode* target, Device* context, std::vector<MDArray::Range> ranges, EqNodeArray* value,
               bool guess);

  // Connections (device_connect.cpp). makeConnections links the inputs of this device's
  // subtree, inner devices and base devices first, then, with check, reports every input
  // left unconnected. makeConnection applies one statement of this holder's model.
  // connect links the input device (this) to out member by member and element by element:
  // an input element shares the output element's double and derivative double. A missing
  // output member, and an array error selecting the input, throw SmartPtr<Exception>.
  void makeConnections(bool check);
  void makeConnection(const StrNode* input, const StrNode* output, const std::vector<MDArray::Range>& ranges);
  void connect(Device* holder, const StrNode* input, std::vector<MDArray::Range> inputRanges, const StrNode* output,
               Device* out, std::vector<MDArray::Range> outputRanges);
  void checkConnections();

  // Equations (device_equations.cpp). expandEquations walks this device's subtree once per
  // element of its own dimensions (the first index fastest; the FlowSheet once), appending
  // one position per own dimension to positions: base device and children first, then the
  // model's equations, specifications and initial conditions (each array owned by the
  // model's own equation; failures dropped), then its for, if and switch contexts.
  // Variables, parameters, outer parameters and Plugin devices hold no equations.
  virtual void expandEquations(std::vector<MDArray::Range>& positions);
  // The array of NODE_EQUATION nodes of one equation, or an empty handle (reported). A
  // plug-in method with several outputs must stand alone on the right of an array literal
  // listing one target per output, each as long as its output.
  SmartPtr<EqNodeArray> expandEquation(SymEquation* equation, std::vector<MDArray::Range> positions);
  // Every scalar equation of a context's body, nested blocks included, in order, as one
  // flat array (never empty handle).
  SmartPtr<EqNodeArray> expandContext(Model* context, std::vector<MDArray::Range> positions);
  // Expands a for, if or switch context (by its kind) into target; other kinds add nothing.
  void expandEquationList(Model* context, Arrays& target, const std::vector<MDArray::Range>& positions);
  // A for loop: the body once per value of the one-dimensional range, the counter bound to
  // a new integer constant each time.
  void expandFor(Model* context, Arrays& target, const std::vector<MDArray::Range>& positions);
  // An if block: a selector on the FlowSheet's conditional nodes (value 1, then-branch) and
  // one array of if nodes pairing the flattened then and else branches by position.
  void expandIf(Model* context, Arrays& target, const std::vector<MDArray::Range>& positions);
  // A switch (its first case context): a chain of case selectors (the first on the
  // FlowSheet's conditional nodes, 1 for the Switcher's current value), the when
  // transitions under them, and one array of case chains over the cases' equations.
  void expandSwitch(Model* firstCase, Arrays& target, const std::vector<MDArray::Range>& positions);

  // One line of text for an expanded tree: variables and parameters by their path below
  // this device ("tank.level.", "tank.T.(2)", "tank.level.'"; "var(k)" when no device of
  // the tree holds them), constants by their value in the "C" locale, operators in the
  // language's syntax without parentheses. A null root throws the std::string
  // "\nUnexpected error in Device::str(StrNode *), null pointer"; a code an expanded tree
  // does not hold "... default switch". A null child prints as nothing.
  std::string str(EqNode* node);
  // The same text, with the paths looked up in paths (made from this device's tree as it
  // stands) instead of searched for in the tree; null paths: searched.
  std::string str(EqNode* node, const NodePaths* paths);
  // "(" the arguments of a function-like node separated by ", " ")": its left child when it
  // has one, then the left children along its right chain.
  void strArgs(std::ostream& out, EqNode* node, Device* device, const NodePaths* paths = nullptr);

  Model* getModel() const { return model_; }
  unsigned getFlags() const { return flags_; }
  unsigned getBasicType() const { return flags_ & 0xfu; }
  unsigned getKind() const { return flags_ & 0xf0000u; }
  bool isParameter() const { return (flags_ & 0xf0u) != 0; }
  bool isInput() const { return (flags_ & 0x200u) != 0; }
  bool isOutput() const { return (flags_ & 0x400u) != 0; }
  Device* getOuter() const { return outer_; }
  void setOuter(Device* outer) { outer_ = outer; }
  Device* getBase() const { return base_; }
  Device* getParent() const { return parent_; }
  FlowSheet* getFlowSheet() const { return flowSheet_; }
  std::vector<Device*>::const_iterator childrenBegin() const { return children_.begin(); }
  std::vector<Device*>::const_iterator childrenEnd() const { return children_.end(); }
  const std::vector<Device*>& getChildren() const { return children_; }
  Nodes& getValues() { return values_; }
  Nodes& getDerivatives() { return derivatives_; }
  std::vector<long> getDimensions() const { return dimensions_; }
  void setDimensions(const std::vector<long>& dimensions) { dimensions_ = dimensions; }
  const std::vector<long>& getShape() const { return shape_; }
  void setShape(const std::vector<long>& shape) { shape_ = shape; }
  Arrays& getEquations() { return equations_; }
  Arrays& getSpecifications() { return specifications_; }
  Arrays& getInitialConditions() { return initialConditions_; }
  std::vector<SmartPtr<EqNode>>& getLoopCounters() { return loopCounters_; }
  // A for loop whose passes are being expanded: where it is written, its passes, the pass
  // under way, whether all its passes make alike (its counter shapes nothing they make), and
  // the elements it made before its first pass (its range).
  struct LoopUnderway {
    const StrNode* loop;
    long passes;
    long pass;
    bool alike;
    long before;
  };
  CalcObject* getCalcObject() const { return calcObject_; }
  // Takes ownership of object, deleting the one held before.
  void setCalcObject(CalcObject* object);
  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded) { expanded_ = expanded; }

private:
  // The text of a leaf naming a variable, derivative or parameter, or false when no device
  // of this subtree holds it.
  bool pathOf(std::ostream& out, const EqNode* node);
  void print(std::ostream& out, EqNode* node, const NodePaths* paths);
  // The value of a node that eval does not build from operands.
  boost::any evalLeaf(EqNode* node);
  // Pieces of expand (device_expand.cpp).
  SmartPtr<EqNodeArray> expandNode(const StrNode* in, Device* context, std::vector<MDArray::Range>& positions);
  // Operators and functions of one operand; a left-deep chain of them is walked in a loop.
  SmartPtr<EqNodeArray> expandOperators(const StrNode* in, Device* context, const std::vector<MDArray::Range>& positions);
  SmartPtr<EqNodeArray> expandReference(const StrNode* in, Device* context, std::vector<MDArray::Range>& positions);
  SmartPtr<EqNodeArray> expandReduction(const StrNode* in, Device* context, std::vector<MDArray::Range>& positions);
  SmartPtr<EqNodeArray> expandArray(const StrNode* in, Device* context, std::vector<MDArray::Range>& positions);
  SmartPtr<EqNodeArray> expandMethod(const StrNode* in, Device* context, std::vector<MDArray::Range>& positions);
  void report(const StrNode* at, const std::string& message);
  // The values of a range literal written in context, as expandRange makes them; false when
  // it reports why there are none.
  bool rangeValues(const StrNode* in, Device* context, const std::vector<MDArray::Range>& positions, bool allowEmpty,
                   RangeValues* values);
  // Whether valueRange may value the expression: see there.
  bool valuedAlone(const StrNode* in, int depth) const;
  // The elements the expansion of an index of expansionSize's kinds counts; false for others.
  bool indexSize(const StrNode* in, long* counted, int depth) const;
  // The part of the SET walk a call makes: everything, the statements of the device and its
  // bases only, or the declared devices of the device and its bases only.
  enum class SetWalk { Whole, Own, Declared };
  // False when a value expression of this device's own statements did not expand (the walk
  // of this device then stops).
  bool evalStatements(const std::vector<MDArray::Range>& ranges, bool guess, SetWalk walk = SetWalk::Whole);

  Model* model_;
  unsigned flags_;
  Device* base_;
  std::vector<Device*> children_;
  Device* parent_;
  Arrays equations_;
  Arrays specifications_;
  Arrays initialConditions_;
  Nodes values_;
  Nodes derivatives_;
  FlowSheet* flowSheet_;
  std::vector<long> dimensions_;
  std::vector<long> shape_;
  std::vector<SmartPtr<EqNode>> loopCounters_;
  // The for loops of this device whose passes are being expanded, outermost first (expandFor
  // counts the rest of the nest ahead from the passes made).
  std::vector<LoopUnderway> loopsUnderway_;
  Device* outer_;
  CalcObject* calcObject_;
  bool expanded_;
  bool outerSearchFailed_;
};

// The texts Device::str gives the variable, derivative and parameter nodes of a device's tree,
// found by node in constant time: each search of the tree for a node costs the whole tree, and
// a message that names many nodes of a large FlowSheet would cost the tree as many times.
// Made once from the tree as it stands; value and derivative nodes replaced or added
// afterwards are not seen (a node it does not hold prints as "var(k)").
class NodePaths {
public:
  explicit NodePaths(const Device* root);
  NodePaths(const NodePaths&) = delete;
  NodePaths& operator=(const NodePaths&) = delete;
  // Writes the path of node below the root as Device::str does; false when no device of the
  // tree holds it.
  bool write(std::ostream& out, const EqNode* node) const;

private:
  // Where a node stands: the names down to its device ("tank.T."), then "(position)" unless
  // its array has one element, then "'" for a derivative node.
  struct Place {
    const std::string* prefix;
    long position;
    bool numbered;
    bool derivative;
  };
  void add(const Device* device, const std::string& prefix);
  std::deque<std::string> prefixes_;
  std::unordered_map<const EqNode*, Place> places_;
};

}  // namespace KUTA

#endif
