// Devices: construction of the instance tree, lookups, constant evaluation, registration
// and teardown.
#include "flowsheet/device.h"

#include <climits>
#include <cmath>
#include <vector>

#include "core/delete_all_and_clear.h"
#include "core/exception.h"
#include "flowsheet/any_node.h"
#include "flowsheet/flowsheet.h"
#include "language/calc_object.h"
#include "language/const_value.h"
#include "language/model.h"
#include "language/str_node.h"

namespace KUTA {

// Builds the whole instance subtree at construction: a base device when the base model's kind
// exceeds 0x8ffffu, one child per declaration, and one NODE_INTEGER counter per loop variable.
Device::Device(Model* model, Device* parent, FlowSheet* flowSheet, unsigned parentFlags)
    : Named(model->getName(), model->getFile(), model->getLine()),
      model_(model),
      flags_(model->getFlags()),
      base_(nullptr),
      parent_(parent),
      flowSheet_(flowSheet),
      outer_(nullptr),
      calcObject_(nullptr),
      expanded_(false),
      outerSearchFailed_(false) {
  // The parent's IN, OUT and PARAMETER flags are merged in, and the merged flags_ are passed on to
  // the base and the children. A flag set on any ancestor therefore reaches every descendant.
  if (parentFlags & Model::FLAG_IN) flags_ |= Model::FLAG_IN;
  if (parentFlags & Model::FLAG_OUT) flags_ |= Model::FLAG_OUT;
  if (parentFlags & Model::FLAG_PARAMETER) flags_ |= Model::FLAG_PARAMETER;
  Model* baseModel = model->getBase();
  if (baseModel && baseModel->getKind() > 0x8ffffu) {
    bool recursive = false;
    // Checks this device and every ancestor for one built from the base model. If one is found,
    // building the base would never end, so an error is recorded and base_ stays null. Without a
    // FlowSheet, the recursive base is skipped without any message.
    for (const Device* d = this; d && !recursive; d = d->parent_) recursive = d->model_ == baseModel;
    if (recursive) {
      if (flowSheet_) {
        static_cast<ExceptionHolder*>(flowSheet_)->addException(makeError(
            model->getFile(), model->getLine(), "recursive declaration of model '%s'", baseModel->getNameCStr()));
      }
    } else {
      base_ = new Device(baseModel, this, flowSheet, flags_);
    }
  }
  for (Model* const* d = model->declarationsBegin(); d != model->declarationsEnd(); ++d) {
    children_.push_back(new Device(*d, this, flowSheet, flags_));
  }
  for (size_t i = 0; i < model->loopVariables().size(); ++i) loopCounters_.push_back(new EqNode(NODE_INTEGER, true));
}

// clearEquations and clearVariables already recurse through the base and the children. The subtree
// is deleted only after that.
Device::~Device() {
  clearEquations();
  clearVariables();
  delete base_;
  base_ = nullptr;
  deleteAllAndClear(children_);
}

// Takes ownership of object: the previous object is deleted unless it is the same pointer, so
// setting the same object again does not free it.
void Device::setCalcObject(CalcObject* object) {
  if (object == calcObject_) return;
  delete calcObject_;
  calcObject_ = object;
}

namespace {

bool isArithmetic(int type) {
  return type == NODE_PLUS || type == NODE_MINUS || type == NODE_TIMES || type == NODE_DIVIDE || type == NODE_POWER;
}

// The operators that eval finishes from their left operand's value: a long sum is a chain
// of left operands, walked in a loop.
bool evaluatedOnSpine(const EqNode* node) {
  const int type = node->getType();
  return isArithmetic(type) || type == NODE_NEGATE || anyFunctionOfNode(type);
}

}  // namespace

// Each right operand is evaluated before its left one, from the top of the chain down, as
// the recursive form would; the operators are then applied from the bottom up.
boost::any Device::eval(EqNode* node) {
  // Walks the left spine in a loop, so long left-nested chains such as a+b+c+... do not recurse
  // deeply; only right operands recurse. Example: for (a-b)*c the loop evaluates c and then b,
  // evalLeaf gives a, and the bottom-up pass computes a-b and then multiplies by c.
  struct Frame {
    int type;
    boost::any right;
  };
  std::vector<Frame> spine;
  for (; node && evaluatedOnSpine(node); node = node->leftNode()) {
    Frame frame{node->getType(), boost::any()};
    if (isArithmetic(frame.type)) frame.right = eval(node->rightNode());
    spine.push_back(std::move(frame));
  }
  // The leaf is the first left operand that is not on the spine. It may be null, and evalLeaf then
  // throws.
  boost::any value = evalLeaf(node);
  for (size_t i = spine.size(); i-- > 0;) {
    const Frame& op = spine[i];
    switch (op.type) {
      case NODE_PLUS:
        value = anyAdd(value, op.right);
        break;
      case NODE_MINUS:
        value = anySubtract(value, op.right);
        break;
      case NODE_TIMES:
        value = anyMultiply(value, op.right);
        break;
      case NODE_DIVIDE:
        value = anyDivide(value, op.right);
        break;
      case NODE_POWER:
        value = anyPower(value, op.right);
        break;
      case NODE_NEGATE:
        value = anyNegate(value);
        break;
      default:
        // Any other frame type here passed evaluatedOnSpine through anyFunctionOfNode, which is
        // applied to the operand's value.
        value = anyFunctionOfNode(op.type)(value);
    }
  }
  return value;
}

boost::any Device::evalLeaf(EqNode* node) {
  if (!node) throw std::string("could not evaluate, default");
  switch (node->getType()) {
    case NODE_REAL:
    case NODE_METHOD:
    case NODE_PARENTHESES:
      return *node->getActiveValue();
    case NODE_TRUE:
      return true;
    case NODE_FALSE:
      return false;
    case NODE_INTEGER: {
      // Outside the int range (or NaN) the value the language stores for a failed
      // conversion to Integer.
      const double t = std::trunc(*node->getActiveValue());
      // Example: 3.7 truncates to 3 and -3.7 to -3. Both 3e10 and NaN fail the range test (NaN
      // compares false) and give INT_MIN.
      if (!(t >= INT_MIN && t <= INT_MAX)) return static_cast<int>(INT_MIN);
      return static_cast<int>(t);
    }
    case NODE_ANY:
      // A NODE_ANY node that is not an AnyNode evaluates to an empty any.
      if (const AnyNode* any = dynamic_cast<const AnyNode*>(node)) return any->getAny();
      return boost::any();
    case NODE_RANGE:
      return RangeAll();
    default:
      throw std::string("could not evaluate, default");
  }
}

void Device::registerEquations(FlowSheet* target) {
  // Registers the base first, then the children, then this device's own variables and equation
  // lists. The FlowSheet's lists therefore hold a device's inner parts before its own entries.
  if (base_) base_->registerEquations(target);
  for (Device* child : children_) child->registerEquations(target);
  for (long i = 0; i < values_.size(); ++i) target->addVariable(values_[static_cast<unsigned>(i)].get());
  auto appendAll = [](const Arrays& arrays, std::vector<EqNode*>& list) {
    for (const SmartPtr<EqNodeArray>& array : arrays) {
      if (!array) continue;
      SymEquation* owner = array->getEquation().get();
      for (long i = 0; i < array->getSize(); ++i) {
        EqNode* element = array->getElement(static_cast<int>(i));
        list.push_back(element);
        // Elements are appended even when null. Each non-null element is linked to the equation
        // that owns its array, when the array has one.
        if (owner && element) element->setEquation(owner);
      }
    }
  };
  appendAll(equations_, target->getEquationList());
  appendAll(specifications_, target->getSpecificationList());
  appendAll(initialConditions_, target->getInitialConditionList());
}

// Follows the reference chain through getLeft: a declaration index selects a child and a base step
// moves to base_. Any other node type ends the walk at the current device. An out-of-range index,
// or a base step where there is no base, gives null.
Device* Device::getSubDevice(const StrNode* reference) {
  Device* device = this;
  while (reference && device) {
    if (reference->getType() == NODE_DECLARATION) {
      const int index = reference->getIndex();
      if (index < 0 || static_cast<size_t>(index) >= device->children_.size()) return nullptr;
      device = device->children_[static_cast<size_t>(index)];
    } else if (reference->getType() == NODE_BASE) {
      device = device->base_;
    } else {
      return device;
    }
    reference = reference->getLeft();
  }
  return device;
}

Device* Device::findChild(const std::string& name) const {
  // Searches this device's children, then those of its base, its base's base and so on. The first
  // name match wins, so a child here hides a child of the same name in a base.
  for (const Device* d = this; d; d = d->base_) {
    for (Device* child : d->children_) {
      if (child->getName() == name) return child;
    }
  }
  return nullptr;
}

Device* Device::findChildByModel(const Model* model) const {
  for (const Device* d = this; d; d = d->base_) {
    for (Device* child : d->children_) {
      if (child->model_ == model) return child;
    }
  }
  return nullptr;
}

// Derivative nodes are searched in derivatives_ and all other nodes in values_. The base chain is
// searched first, then the children recursively.
bool Device::containsNode(const EqNode* node) const {
  if (!node) return false;
  if (base_ && base_->containsNode(node)) return true;
  const Nodes& own = node->getType() == NODE_DERIVATIVE ? derivatives_ : values_;
  for (long i = 0; i < own.size(); ++i) {
    if (own[static_cast<unsigned>(i)].get() == node) return true;
  }
  for (const Device* child : children_) {
    if (child->containsNode(node)) return true;
  }
  return false;
}

boost::any Device::getAttributeValue(const std::string& name) const {
  if (const Model* attribute = model_->getAttribute(name)) return attribute->getValue();
  return boost::any();
}

void Device::clearEquations() {
  equations_.clear();
  specifications_.clear();
  initialConditions_.clear();
  if (base_) base_->clearEquations();
  for (Device* child : children_) child->clearEquations();
}

void Device::clearVariables() {
  // The children and the base are cleared before this device. Left links of derivative nodes are
  // cut, as is the left link of a derivative attached as the right node of a variable, reference
  // or parenthesized value. This happens before the node lists are replaced.
  for (Device* child : children_) child->clearVariables();
  if (base_) base_->clearVariables();
  setCalcObject(nullptr);
  for (long i = 0; i < derivatives_.size(); ++i) {
    if (EqNode* d = derivatives_[static_cast<unsigned>(i)].get()) d->setLeft(nullptr);
  }
  for (long i = 0; i < values_.size(); ++i) {
    EqNode* v = values_[static_cast<unsigned>(i)].get();
    if (v && (v->getType() == NODE_VARIABLE || v->getType() == NODE_VARIABLE_REF || v->getType() == NODE_PARENTHESES)) {
      if (EqNode* d = v->rightNode()) {
        if (d->getType() == NODE_DERIVATIVE) d->setLeft(nullptr);
      }
    }
  }
  values_ = Nodes();
  derivatives_ = Nodes();
  dimensions_.clear();
  shape_.clear();
  // Returns expanded_, outer_ and outerSearchFailed_ to the values the constructor gives them.
  expanded_ = false;
  outer_ = nullptr;
  outerSearchFailed_ = false;
}

}  // namespace KUTA
