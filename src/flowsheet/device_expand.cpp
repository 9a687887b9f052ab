// Expansion of a device tree: dimensions, value nodes, calculation objects, index ranges,
// reference paths and expressions.
#include <cmath>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/exception.h"
#include "core/md_array.h"
#include "core/md_array_ref.h"
#include "core/md_base.h"
#include "core/md_error.h"
#include "core/md_shape.h"
#include "flowsheet/any_node.h"
#include "flowsheet/calc_call.h"
#include "flowsheet/device.h"
#include "flowsheet/flowsheet.h"
#include "flowsheet/var_node.h"
#include "language/calc_method.h"
#include "language/calc_object.h"
#include "language/const_evaluation.h"
#include "language/const_value.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/work_space.h"
#include "units/unit.h"
#include "units/unit_table.h"

namespace KUTA {

namespace {

using Ranges = std::vector<MDArray::Range>;

// The largest number of elements of one array: a device's full shape, a range literal.
constexpr long kMaxElements = 10000000;
// The single %s is filled in by formatted() in this file, not by printf, with the source text of
// the array that is too large.
const char* const kTooLarge = "array of more than 10000000 elements in: %s";

// Whether the product of the extents exceeds kMaxElements (an overflowing product does).
bool tooLarge(const std::vector<long>& shape) {
  long n = 1;
  for (long extent : shape) {
    // A zero or negative extent makes the shape count as not too large, whatever the other extents
    // are.
    if (extent <= 0) return false;
    // Dividing before multiplying keeps n from overflowing: for {5000, 3000}, n becomes 5000, then
    // 5000 > 10000000 / 3000 = 3333, so the result is true without computing 15000000.
    if (n > kMaxElements / extent) return true;
    n *= extent;
  }
  return n > kMaxElements;
}

// Once the FlowSheet's total of expanded elements is passed, the expansion makes nothing
// more, and what that leaves missing is not reported.
void addError(Device* device, File* file, int line, const std::string& message) {
  // Without a FlowSheet nothing is recorded.
  if (FlowSheet* f = device->getFlowSheet()) {
    // While valueRange is valuing a range ahead of expansion, the FlowSheet is flagged as valuing,
    // so a trial that fails adds no diagnostic.
    if (f->expansionTooLarge() || f->isValuing()) return;
    f->addExpansionDiagnostic(makeError(file, line, "%s", message.c_str()));
  }
}

// Replaces every "%s" in format with a and copies all other characters, including other %
// sequences, as they are; a itself is not scanned, so a name holding "%s" is not expanded again.
// For example, formatted("'%s' x", "M") gives "'M' x".
std::string formatted(const char* format, const std::string& a) {
  std::string out;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += a;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// For the shape {2, 3} this gives "[ 2 3 ]"; an empty shape gives "[ ]".
std::string shapeText(const std::vector<long>& shape) {
  std::string text = "[ ";
  for (long extent : shape) text += std::to_string(extent) + " ";
  return text + "]";
}

// These are exact type tests, so a held long, float or bool matches neither.
bool holdsInt(const boost::any& value) { return value.type() == typeid(int); }
bool holdsDouble(const boost::any& value) { return value.type() == typeid(double); }

// An int widens to double; an empty value, a text or any other type gives the fallback.
double asDouble(const boost::any& value, double fallback) {
  if (holdsDouble(value)) return boost::any_cast<double>(value);
  if (holdsInt(value)) return boost::any_cast<int>(value);
  return fallback;
}

// A double is truncated toward zero, so 2.9 gives 2 and -2.9 gives -2; other types give the
// fallback.
int asInt(const boost::any& value, int fallback) {
  if (holdsInt(value)) return boost::any_cast<int>(value);
  if (holdsDouble(value)) return static_cast<int>(boost::any_cast<double>(value));
  return fallback;
}

// A range that selects the single absolute index n; evalIndex passes only values of at least 1
// here.
MDArray::Range position(long n) { return MDArray::Range(MDArray::Index(MDArray::Index::Absolute, 0, n)); }

// An array of shape {1} holding one node.
SmartPtr<EqNodeArray> single(EqNode* node, const StrNode* source) {
  SmartPtr<EqNodeArray> array(new EqNodeArray(std::vector<long>{1}, source, nullptr, nullptr));
  array->setElement(0, node);
  return array;
}

// A null handle and an array of no elements count alike as empty.
bool empty(const SmartPtr<EqNodeArray>& array) { return !array || array->getSize() == 0; }

// Counts n new elements made for the node at on the FlowSheet's total (see
// FlowSheet::countExpanded); false once the total is passed.
bool count(Device* device, long n, const StrNode* at) {
  FlowSheet* flowSheet = device->getFlowSheet();
  // Without a FlowSheet there is no limit; with one, the node's file and line, or null and 0, go
  // with the count so the FlowSheet can say where the total was passed.
  return !flowSheet || flowSheet->countExpanded(n, at ? at->getFile() : nullptr, at ? at->getLine() : 0);
}

// The enclosing device in which an outer search found target, and the number of base
// hops between it and target's parent.
Device* scopeOfTarget(Device* target, int* hops) {
  Device* scope = target->getParent();
  *hops = 0;
  // The walk climbs while the current scope is the base of its own parent. For example, if
  // target's parent P is the base of Q, and Q is not the base of its parent, the result is Q with
  // one hop. It stops at a device without a parent and returns null only when target has no
  // parent.
  while (scope && scope->getParent() && scope->getParent()->getBase() == scope) {
    ++*hops;
    scope = scope->getParent();
  }
  return scope;
}

// The ranges that select an outer target from positions: those fixing the enclosing
// device that declares it, a whole range per base hop, then (left to the caller) the
// target's own dimensions.
void outerRanges(Device* target, Ranges& ranges) {
  int hops = 0;
  Device* scope = scopeOfTarget(target, &hops);
  size_t keep = 0;
  if (scope) {
    // The scope's shape already begins with the shapes of all its parents, so its size is the
    // number of leading ranges to keep.
    Device::expandDimensions(scope);
    keep = scope->getShape().size();
  }
  // Ranges built for the referencing device are cut or padded to the scope's rank. For example,
  // three ranges with a scope of rank 2 keep the first two, and one base hop then appends a single
  // whole range.
  if (ranges.size() > keep) ranges.resize(keep);
  while (ranges.size() < keep) ranges.push_back(MDArray::all());
  for (int i = 0; i < hops; ++i) ranges.push_back(MDArray::all());
}

bool isBinary(int code) {
  // Relies on the order of the node codes: every code from NODE_AND to NODE_EQUAL and from
  // NODE_PLUS to NODE_POWER is taken as a two-operand operator.
  return code == NODE_EQUATION || (code >= NODE_AND && code <= NODE_EQUAL) || (code >= NODE_PLUS && code <= NODE_POWER);
}

bool isUnary(int code) {
  // Unary codes are the listed ones plus every code from NODE_ABS to NODE_COTH; expandOperators,
  // expansionSize and expandNode all classify operators through these two tests.
  return code == NODE_NOT || code == NODE_NEGATE || code == NODE_SIGN || code == NODE_ROUND ||
         (code >= NODE_ABS && code <= NODE_COTH);
}

}  // namespace

void Device::report(const StrNode* at, const std::string& message) {
  // Errors go through addError, so they are dropped while the FlowSheet's total is passed or while
  // it is valuing.
  addError(this, at ? at->getFile() : nullptr, at ? at->getLine() : 0, message);
}

// ---------------------------------------------------------------------------------------
// Dimensions and value nodes

void Device::expandDimensions(Device* device) {
  // A device that already has a shape is done, and a device without a parent keeps an empty shape,
  // which every child's shape then starts from.
  if (!device || !device->shape_.empty() || !device->parent_) return;
  // Own dimensions without a shape mark a device whose dimensions are being evaluated: a
  // dimension that names the device itself, directly or through another, finds it empty.
  if (!device->dimensions_.empty()) return;
  // The placeholder {0} is what a re-entrant call sees; the real dimensions replace it at the end
  // of this call.
  device->dimensions_.assign(1, 0);
  Device* parent = device->parent_;
  // The parent is shaped first because its shape is the prefix of this device's shape.
  expandDimensions(parent);
  std::vector<long> dimensions;
  bool failed = false;
  const std::vector<SmartPtr<StrNode>>* expressions = device->model_->getDimensions();
  for (size_t i = 0; expressions && i < expressions->size() && !failed; ++i) {
    const StrNode* expression = (*expressions)[i].get();
    auto fail = [&](const std::string& message) {
      device->report(expression, message);
      failed = true;
    };
    // Each dimension expression is expanded in the parent's scope with no positions, so the names
    // in it resolve among the parent's children.
    SmartPtr<EqNodeArray> value = parent->expand(expression, parent, Ranges());
    if (!value || value->getSize() != 1) {
      fail("a dimension must be a scalar value");
      continue;
    }
    boost::any extent;
    try {
      // eval throws a std::string on failure, and that text is reported.
      extent = parent->eval(value->getElement(0));
    } catch (const std::string& text) {
      fail("eval error, " + text);
      continue;
    }
    if (!holdsInt(extent)) {
      fail(std::string("a dimension must be an integer, but received a ") + anyTypeName(extent));
    } else if (boost::any_cast<int>(extent) < 1) {
      fail("a dimension must be a positive integer");
    } else {
      dimensions.push_back(boost::any_cast<int>(extent));
    }
  }
  // Any failing dimension, or having none, gives a single extent of 1. For example, a parent of
  // shape [3] with dimensions (2, 4) gives [3, 2, 4], while a failing dimension gives [3, 1].
  if (failed || dimensions.empty()) dimensions.assign(1, 1);
  std::vector<long> shape = parent->shape_;
  shape.insert(shape.end(), dimensions.begin(), dimensions.end());
  // The message names the device with its dimension texts, as in "X(N, M)", and the device falls
  // back to a single extent of 1 so that later expansion still has a valid shape.
  if (tooLarge(shape)) {
    std::string text = device->getName();
    if (expressions && !expressions->empty()) {
      text += "(";
      for (size_t i = 0; i < expressions->size(); ++i) {
        text += (i ? ", " : "") + parent->model_->str((*expressions)[i].get());
      }
      text += ")";
    }
    addError(device, device->getFile(), device->getLine(), formatted(kTooLarge, text));
    dimensions.assign(1, 1);
    shape = parent->shape_;
    shape.push_back(1);
  }
  device->dimensions_ = dimensions;
  device->shape_ = shape;
}

void Device::expandVariables(Device* device) {
  // expanded_ makes this run once. A resolved outer device has outer_ set and never makes values
  // of its own; references go to the matched device instead.
  if (!device || device->expanded_ || device->outer_) return;
  if (device->flags_ & Model::FLAG_OUTER) {
    if (device->outerSearchFailed_) return;
    const std::string& name = device->model_->getName();
    // The search goes outward through every enclosing device and takes the first child with the
    // same name that is not itself outer. A match that is not a parameter is still bound, but it
    // is reported.
    for (Device* scope = device->parent_; scope; scope = scope->parent_) {
      Device* match = scope->findChild(name);
      if (!match || (match->flags_ & Model::FLAG_OUTER)) continue;
      device->outer_ = match;
      if (!match->isParameter()) {
        addError(device, match->model_->getFile(), match->model_->getLine(),
                 formatted("matched outer '%s' not declared as a parameter here", name));
      }
      return;
    }
    // A failed search is remembered, so the error is reported once and later calls return at once.
    device->outerSearchFailed_ = true;
    addError(device, device->model_->getFile(), device->model_->getLine(),
             formatted("outer parameter '%s' not found", name));
    return;
  }

  // The flag is set before the recursion, so a cycle through bases or children stops here instead
  // of recursing without end.
  device->expanded_ = true;
  expandDimensions(device);
  const unsigned type = device->getBasicType();
  // A device with no basic type holds no values itself. Its base and all its children are
  // expanded, and then it returns.
  if (type == 0 && device->base_) expandVariables(device->base_);
  for (Device* child : device->children_) expandVariables(child);
  if (type == 0) return;

  const boost::any initial = device->getAttributeValue("Default");
  const bool parameter = device->isParameter();
  double value = 0.0, lower = -1e30, upper = 1e30;
  if (type == Model::VALUE_REAL) {
    double factor = 1.0;
    const boost::any unit = device->getAttributeValue("Unit");
    if (unit.type() == typeid(Mensura::Unit)) factor = boost::any_cast<Mensura::Unit>(unit).getFactor();
    // Default, Lower and Upper are all scaled by the factor of the Unit attribute, and a missing
    // Default counts as 1.0. For example, a Default of 2 with a unit factor of 1000 gives a value
    // of 2000.
    value = asDouble(initial, 1.0) * factor;
    lower = asDouble(device->getAttributeValue("Lower"), -1e30) * factor;
    upper = asDouble(device->getAttributeValue("Upper"), 1e30) * factor;
  } else if (type == Model::VALUE_INTEGER && !parameter) {
    // Integer variables default to 1 with bounds of -10000 and 10000; integer parameters skip this
    // and get raw AnyNodes below.
    value = asInt(initial, 1);
    lower = asInt(device->getAttributeValue("Lower"), -10000);
    upper = asInt(device->getAttributeValue("Upper"), 10000);
  }

  if (FlowSheet* flowSheet = device->flowSheet_) {
    long n = 1;
    for (long extent : device->shape_) n *= extent;
    // The element count is the product of the full shape. When the FlowSheet's total is passed, no
    // value nodes are made and values_ stays as it was.
    if (!flowSheet->countExpanded(n, device->getFile(), device->getLine())) return;
  }
  device->values_ = Nodes(device->shape_);
  // Derivative nodes exist only for non-parameters, and each sits at the same position as its
  // variable in values_.
  if (!parameter) device->derivatives_ = Nodes(device->shape_);
  const long n = device->values_.size();
  for (long i = 0; i < n; ++i) {
    const unsigned at = static_cast<unsigned>(i);
    if (!parameter) {
      VarNode* variable = device->isInput() ? VarNode::makeInput() : VarNode::makeVariable();
      device->values_[at] = variable;
      device->derivatives_[at] = variable->getDerivative();
      if (type == Model::VALUE_REAL || type == Model::VALUE_INTEGER) {
        // An input gets a default and bounds but its value is not set here.
        if (!device->isInput()) variable->setValue(value);
        variable->setDefault(value);
        variable->setLower(lower);
        variable->setUpper(upper);
        if (type == Model::VALUE_INTEGER) variable->setInteger(true);
      }
    } else if (type == Model::VALUE_REAL) {
      VarNode* node = VarNode::makeParameter();
      device->values_[at] = node;
      if (!device->isInput()) node->setValue(value);
      node->setDefault(value);
      node->setLower(lower);
      node->setUpper(upper);
    } else {
      // Parameters that are not real, such as integers and texts, hold the raw Default as an
      // AnyNode; each element gets its own node with the same value.
      device->values_[at] = new AnyNode(initial);
    }
  }
}

void Device::createCalcObject(Device* device) {
  // Only plug-in devices get a calculation object, and only once. Its variables are expanded
  // first, and the object is attached to the device before its driver is loaded and it is created.
  if (!device || device->getKind() != Model::TYPE_PLUGIN || device->calcObject_) return;
  expandVariables(device);
  CalcObject* object = new CalcObject(device->model_);
  device->setCalcObject(object);
  object->loadDriver();
  object->create();
}

// ---------------------------------------------------------------------------------------
// Index ranges and reference paths

void Device::evalIndex(const StrNode* reference, Ranges& ranges) {
  if (!reference) return;
  for (const SmartPtr<StrNode>& argument : reference->getArguments()) {
    const StrNode* in = argument.get();
    // Each argument is expanded in this device's scope, which resolveReference and expandReference
    // make the referencing context. An empty expansion stops the loop without a report of its own.
    SmartPtr<EqNodeArray> index = expand(in, this, Ranges());
    if (empty(index)) return;
    try {
      // A scalar int adds one position and a RangeAll adds a whole range. An array of ints becomes
      // a list of positions; for example, M([1, 3]) adds the list {1, 3}. The first bad argument
      // stops the loop and leaves the ranges partly filled.
      if (index->getSize() == 1) {
        const boost::any value = eval(index->getElement(0));
        if (holdsInt(value)) {
          const int n = boost::any_cast<int>(value);
          if (n <= 0) {
            report(in, formatted("'%s' is not a positive value", model_->str(in)));
            return;
          }
          ranges.push_back(position(n));
        } else if (value.type() == typeid(RangeAll)) {
          ranges.push_back(MDArray::all());
        } else {
          // The bad value is printed through the FlowSheet, and the text is empty when there is
          // none.
          const std::string text = flowSheet_ ? static_cast<Device*>(flowSheet_)->str(index->getElement(0)) : "";
          report(in, formatted("'%s' is not a valid array index", text));
          return;
        }
      } else {
        std::vector<long> positions;
        for (long i = 0; i < index->getSize(); ++i) {
          const boost::any value = eval(index->getElement(static_cast<int>(i)));
          if (!holdsInt(value)) {
            report(in, formatted("'%s' is not a valid array index", model_->str(in)));
            return;
          }
          if (boost::any_cast<int>(value) <= 0) {
            report(in, formatted("'%s' is not a positive value", model_->str(in)));
            return;
          }
          positions.push_back(boost::any_cast<int>(value));
        }
        ranges.push_back(MDArray::Range(positions));
      }
    } catch (const std::string& text) {
      // eval throws std::string, and the text is reported with the written index.
      report(in, "eval error in '" + model_->str(in) + "': " + text);
      return;
    }
  }
}

Device* Device::resolveReference(const StrNode* reference, Device* context, Ranges& ranges) {
  if (!reference) return nullptr;
  if (reference->getType() == NODE_DECLARATION) {
    const int index = reference->getIndex();
    // Walks a written path of declarations. Each step picks a child by its index, evaluates the
    // written indices in context, and pads the ranges to that child's rank, so the next step's
    // ranges line up after them. A bad index gives null.
    if (index < 0 || static_cast<size_t>(index) >= children_.size()) return nullptr;
    Device* device = children_[static_cast<size_t>(index)];
    if (device->flags_ & Model::FLAG_OUTER) {
      expandVariables(device);
      // An outer reference whose search failed resolves to nothing; a matched one switches to the
      // target, and outerRanges realigns the ranges to the target's declaring scope.
      if (!device->outer_) return nullptr;
      device = device->outer_;
      outerRanges(device, ranges);
    }
    context->evalIndex(reference, ranges);
    expandDimensions(device);
    while (ranges.size() < device->shape_.size()) ranges.push_back(MDArray::all());
    if (reference->getLeft()) return device->resolveReference(reference->getLeft(), context, ranges);
    return device;
  }
  if (reference->getType() == NODE_BASE) {
    if (!base_) return nullptr;
    // The base level takes one whole range, just as expandNode does for NODE_BASE.
    ranges.push_back(MDArray::all());
    return base_->resolveReference(reference->getLeft(), context, ranges);
  }
  // Any node other than a declaration or a base ends the path with null.
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Expressions

SmartPtr<EqNodeArray> Device::expand(const StrNode* in, Device* context, Ranges positions) {
  // Nothing is built once the FlowSheet's total is passed. positions is taken by value, so ranges
  // added while expanding one operand do not reach the caller's list.
  if (!in || (flowSheet_ && flowSheet_->expansionTooLarge())) return SmartPtr<EqNodeArray>();
  if (!context) context = this;
  try {
    return expandNode(in, context, positions);
  } catch (const MDArray::Error& e) {
    // Array errors from the MDArray layer are reported with the source text of the node being
    // expanded, and they yield an empty handle.
    report(in, std::string(e.what()) + " in " + model_->str(in));
    return SmartPtr<EqNodeArray>();
  }
}

SmartPtr<EqNodeArray> Device::expandNode(const StrNode* in, Device* context, Ranges& positions) {
  const int code = in->getType();
  switch (code) {
    case NODE_REAL:
      // The text is converted by strtod without an error check; text that does not parse gives 0.
      return single(EqNode::makeReal(std::strtod(in->getText().c_str(), nullptr)).get(), in);
    case NODE_INTEGER: {
      int value = 0;
      switch (integerLiteralValue(in->getText(), &value)) {
        case IntegerLiteral::Valid:
          return single(EqNode::makeInteger(value).get(), in);
        case IntegerLiteral::OutOfRange:
          report(in, formatted("integer literal '%s' is out of range", in->getText()));
          return SmartPtr<EqNodeArray>();
        default:
          report(in, formatted("invalid integer literal '%s'", in->getText()));
          return SmartPtr<EqNodeArray>();
      }
    }
    case NODE_TRUE:
    case NODE_FALSE:
      // The bool is held in an AnyNode, not in a numeric node.
      return single(new AnyNode(code == NODE_TRUE), in);
    case NODE_TEXT:
      return single(new AnyNode(in->getText()), in);
    case NODE_UNIT: {
      WorkSpace* workspace = WorkSpace::getCurrent();
      Mensura::Unit unit;
      // Units are parsed with the current WorkSpace's table, and having no WorkSpace is reported
      // the same way as an unknown unit.
      if (workspace) unit = workspace->getUnits().parse(in->getText());
      if (!workspace || !unit.isValid()) {
        report(in, formatted("'%s' is not a valid Unit of measurement", in->getText()));
        return SmartPtr<EqNodeArray>();
      }
      return single(new AnyNode(unit), in);
    }
    case NODE_METHOD:
      return expandMethod(in, context, positions);
    case NODE_DECLARATION:
      return expandReference(in, context, positions);
    case NODE_BASE: {
      // The left side is expanded in the base's scope with one more whole range. The result is
      // re-sourced to this node so that later dimension errors quote the full reference.
      if (!base_) break;
      positions.push_back(MDArray::all());
      SmartPtr<EqNodeArray> result = base_->expand(in->getLeft(), context, positions);
      if (result) result->setSource(in);
      return result;
    }
    case NODE_TIME:
      if (!flowSheet_) break;
      return single(flowSheet_->getTime(), in);
    case NODE_LOOP_VARIABLE: {
      // Loop counters are taken from the context device, not from this one, so a loop variable
      // refers to the loop around the referencing expression.
      std::vector<SmartPtr<EqNode>>& counters = context->loopCounters_;
      const int index = in->getIndex();
      if (index < 0 || static_cast<size_t>(index) >= counters.size()) break;
      return single(counters[static_cast<size_t>(index)].get(), in);
    }
    case NODE_PARENTHESES:
      return expand(in->getLeft(), context, positions);
    case NODE_DIFF: {
      SmartPtr<EqNodeArray> operand = expand(in->getLeft(), context, positions);
      // The operand's size is counted, because one derivative node is made per element; without a
      // FlowSheet there is nothing to differentiate with.
      if (empty(operand) || !flowSheet_ || !count(this, operand->getSize(), in)) return SmartPtr<EqNodeArray>();
      SmartPtr<EqNodeArray> result(new EqNodeArray(operand->getShape(), operand->getSource(), operand.get(), nullptr));
      try {
        for (long i = 0; i < operand->getSize(); ++i) {
          // The derivative of a constant is the empty handle; the array holds a zero node.
          SmartPtr<EqNode> derivative = flowSheet_->diff(operand->getElement(static_cast<int>(i)));
          if (!derivative) derivative = EqNode::makeReal(0.0);
          result->setElement(static_cast<int>(i), derivative.get());
        }
      } catch (const std::string& text) {
        report(in, text);
        return SmartPtr<EqNodeArray>();
      } catch (const EqNodeException& e) {
        report(in, e.what());
        return SmartPtr<EqNodeArray>();
      }
      return result;
    }
    case NODE_SUM:
    case NODE_PROD:
    case NODE_MIN:
    case NODE_MAX:
    case NODE_SUMT:
    case NODE_PRODT:
      return expandReduction(in, context, positions);
    case NODE_TRANSP: {
      SmartPtr<EqNodeArray> operand = expand(in->getLeft(), context, positions);
      if (empty(operand)) return SmartPtr<EqNodeArray>();
      // The operand's data is transposed in place and the same array is returned; no new nodes are
      // made.
      operand->getElements().getData()->transpose();
      return operand;
    }
    case NODE_ARRAY:
      return expandArray(in, context, positions);
    case NODE_RANGE:
      // A bare range with no start is the ':' marker, which evalIndex reads as a whole dimension;
      // otherwise it is a range literal.
      if (!in->getLeft()) return single(new EqNode(NODE_RANGE, true), in);
      return expandRange(in, context, positions, false);
    default:
      if (isBinary(code) || isUnary(code)) return expandOperators(in, context, positions);
      break;
  }
  // The NODE_BASE, NODE_TIME and NODE_LOOP_VARIABLE cases break here when their target is missing,
  // and they are reported the same way as an unknown code.
  report(in, "internal error in Device::expand(const StrNode *in), default");
  return SmartPtr<EqNodeArray>();
}

// The reader builds a long sum or product as a chain of left operands, so the chain is
// walked down in a loop and its operators built on the way back up, in the order of the
// recursive form: an operand before the operator's right side, except for an equation,
// whose right side comes first. Each operator reports an array error raised while it is
// built, as the expansion of that node would.
SmartPtr<EqNodeArray> Device::expandOperators(const StrNode* in, Device* context, const Ranges& positions) {
  struct Frame {
    const StrNode* node;
    SmartPtr<EqNodeArray> right;
  };
  // For a+b+c, read as (a+b)+c, the spine is [the + with c, the + with b] and the walk ends at a.
  // It is then rebuilt as a+b and then (a+b)+c. An equation's right side is expanded on the way
  // down, so it comes before its left operand.
  std::vector<Frame> spine;
  const StrNode* node = in;
  for (; node && (isBinary(node->getType()) || isUnary(node->getType())); node = node->getLeft()) {
    Frame frame{node, SmartPtr<EqNodeArray>()};
    if (node->getType() == NODE_EQUATION) frame.right = expand(node->getRight(), context, positions);
    spine.push_back(frame);
  }
  SmartPtr<EqNodeArray> result = expand(node, context, positions);
  for (size_t i = spine.size(); i-- > 0;) {
    const StrNode* op = spine[i].node;
    try {
      if (isUnary(op->getType())) {
        // Once a step fails, result is empty, and each later operator returns empty without a new
        // report, because checkDimensions and expandUnary return early on null input; right sides
        // are still expanded and may report.
        result = expandUnary(result.get(), op);
      } else {
        SmartPtr<EqNodeArray> right =
            op->getType() == NODE_EQUATION ? spine[i].right : expand(op->getRight(), context, positions);
        result = checkDimensions(result.get(), right.get(), op);
      }
    } catch (const MDArray::Error& e) {
      report(op, std::string(e.what()) + " in " + model_->str(op));
      result = SmartPtr<EqNodeArray>();
    }
  }
  return result;
}

SmartPtr<EqNodeArray> Device::expandReference(const StrNode* in, Device* context, Ranges& positions) {
  const int index = in->getIndex();
  // An index outside the device's children gets the same internal error text as an unknown node.
  if (index < 0 || static_cast<size_t>(index) >= children_.size()) {
    report(in, "internal error in Device::expand(const StrNode *in), default");
    return SmartPtr<EqNodeArray>();
  }
  Device* device = children_[static_cast<size_t>(index)];
  if (device->flags_ & Model::FLAG_OUTER) {
    // An outer parameter is addressed only as a whole; its positions are rebuilt from the matched
    // device's scope instead.
    if (!in->getArguments().empty()) {
      report(in, formatted("cannot specify an array index for the outer parameter %s", device->model_->getName()));
      return SmartPtr<EqNodeArray>();
    }
    expandVariables(device);
    if (!device->outer_) return SmartPtr<EqNodeArray>();
    device = device->outer_;
    outerRanges(device, positions);
    expandDimensions(device);
    while (positions.size() < device->shape_.size()) positions.push_back(MDArray::all());
  } else if (in->getArguments().empty()) {
    // With no indices written, each declared dimension is selected whole. A device with no
    // dimension expressions gets one whole range, matching the single extent of 1 that
    // expandDimensions gives it.
    const size_t count = device->model_->getDimensions()->size();
    for (size_t i = 0; i < (count ? count : 1); ++i) positions.push_back(MDArray::all());
  } else {
    context->evalIndex(in, positions);
  }

  // A longer path continues in the child's scope, with the ranges gathered so far, and the result
  // is re-sourced to the whole reference.
  if (in->getLeft()) {
    SmartPtr<EqNodeArray> result = device->expand(in->getLeft(), context, positions);
    if (result) result->setSource(in);
    return result;
  }
  expandVariables(device);
  // Only devices whose basic type is at most VALUE_TEXT hold value nodes that can be viewed.
  if (device->getBasicType() > Model::VALUE_TEXT) {
    report(in, formatted("%s is not a variable or parameter", model_->str(in)));
    return SmartPtr<EqNodeArray>();
  }
  while (positions.size() > device->shape_.size()) positions.pop_back();
  // Ranges beyond the device's rank have been dropped above, so the view gets at most one range
  // per dimension of values_.
  MDArray::ArrayRef<SmartPtr<EqNode>> view(device->values_, positions);
  return SmartPtr<EqNodeArray>(new EqNodeArray(view, in));
}

SmartPtr<EqNodeArray> Device::checkDimensions(EqNodeArray* a, EqNodeArray* b, const StrNode* in) {
  // An empty operand gives an empty result with no report, so a failure is reported once, where it
  // happened.
  if (!a || !b || a->getSize() == 0 || b->getSize() == 0) return SmartPtr<EqNodeArray>();
  // Outputs of a plug-in method with several outputs are marked by expandMethod and cannot be
  // combined element by element.
  if (a->getMethod() || b->getMethod()) {
    report(in, "invalid use of plug-in method with multiple outputs");
    return SmartPtr<EqNodeArray>();
  }
  if (!a->getElements().compatible(b->getElements())) {
    const std::string aText = a->getSource() ? model_->str(a->getSource()) : std::string();
    const std::string bText = b->getSource() ? model_->str(b->getSource()) : std::string();
    report(in, "incompatible array dimensions between " + aText + shapeText(a->getShape()) + " and " + bText +
                   shapeText(b->getShape()));
    return SmartPtr<EqNodeArray>();
  }
  // The result takes the shape of the larger operand, and only that many nodes are counted.
  EqNodeArray* larger = a->getSize() > b->getSize() ? a : b;
  if (!count(this, larger->getSize(), in)) return SmartPtr<EqNodeArray>();
  const std::vector<long> shape = larger->getShape();
  SmartPtr<EqNodeArray> result(new EqNodeArray(shape, in, a, b));
  const long n = larger->getSize();
  // Equal shapes pair elements by position. Otherwise the smaller operand is spread to the larger
  // shape; for example, {3} with {1} repeats the single element three times. The new nodes always
  // keep a on the left and b on the right.
  if (a->getShape() == b->getShape()) {
    for (long i = 0; i < n; ++i) {
      const int at = static_cast<int>(i);
      result->setElement(at, new EqNode(in, a->getElement(at), b->getElement(at)));
    }
    return result;
  }
  EqNodeArray* smaller = larger == a ? b : a;
  MDArray::ArrayRef<SmartPtr<EqNode>> spread = smaller->getElements().expand(shape);
  for (long i = 0; i < n; ++i) {
    const unsigned at = static_cast<unsigned>(i);
    EqNode* own = larger->getElement(static_cast<int>(i));
    EqNode* other = spread[at].get();
    result->setElement(static_cast<int>(i), larger == a ? new EqNode(in, own, other) : new EqNode(in, other, own));
  }
  return result;
}

SmartPtr<EqNodeArray> Device::expandUnary(EqNodeArray* a, const StrNode* in) {
  // An empty operand or a passed total gives an empty result; each new node has the element as its
  // left operand and no right one.
  if (!a || a->getSize() == 0 || !count(this, a->getSize(), in)) return SmartPtr<EqNodeArray>();
  SmartPtr<EqNodeArray> result(new EqNodeArray(a->getShape(), in, a, nullptr));
  for (long i = 0; i < a->getSize(); ++i) {
    const int at = static_cast<int>(i);
    result->setElement(at, new EqNode(in, a->getElement(at), nullptr));
  }
  return result;
}

SmartPtr<EqNodeArray> Device::expandReduction(const StrNode* in, Device* context, Ranges& positions) {
  SmartPtr<EqNodeArray> operand = expand(in->getLeft(), context, positions);
  if (empty(operand)) return SmartPtr<EqNodeArray>();
  const int code = in->getType();
  // For the transposed forms, the operand's own data is transposed in place before reducing.
  if (code == NODE_SUMT || code == NODE_PRODT) operand->getElements().getData()->transpose();
  // A single element is returned as it is, so reducing a scalar adds no node.
  if (operand->getSize() == 1) return operand;
  if (operand->getMethod()) {
    report(in, "invalid use of plug-in method with multiple outputs");
    return SmartPtr<EqNodeArray>();
  }
  // Each element of the result heads a chain over the first dimension, from its last
  // slice down to slice 0; the chains are built here in one loop, so a long vector does
  // not nest intermediate arrays.
  if (!count(this, operand->getSize(), in)) return SmartPtr<EqNodeArray>();
  const std::vector<long> shape = operand->getShape();
  // Storage treats the first dimension as the outermost one, so element (j, p) is at j * width +
  // p. For example, shape {3, 2} gives two results, and result 0 is op(x[4], op(x[2], op(x[0],
  // null))). A shape {4} gives rest {1} and one chain over all four elements.
  const long slices = shape.front();
  const long width = operand->getSize() / slices;
  std::vector<long> rest(shape.begin() + 1, shape.end());
  if (rest.empty()) rest.push_back(1);
  SmartPtr<EqNodeArray> result(new EqNodeArray(rest, in, operand.get(), nullptr));
  for (long p = 0; p < width; ++p) {
    SmartPtr<EqNode> chain(new EqNode(in, operand->getElement(static_cast<int>(p)), nullptr));
    for (long j = 1; j < slices; ++j) {
      chain = new EqNode(in, operand->getElement(static_cast<int>(j * width + p)), chain.get());
    }
    result->setElement(static_cast<int>(p), chain.get());
  }
  return result;
}

SmartPtr<EqNodeArray> Device::expandArray(const StrNode* in, Device* context, Ranges& positions) {
  // A list literal is a chain of links through right children. Each element's data is concatenated
  // onto the first element's array in place. An element that expands to nothing is skipped, and an
  // empty first element makes the whole list empty.
  SmartPtr<EqNodeArray> result = expand(in->getLeft(), context, positions);
  if (empty(result)) return SmartPtr<EqNodeArray>();
  for (const StrNode* link = in->getRight(); link; link = link->getRight()) {
    SmartPtr<EqNodeArray> element = expand(link->getLeft(), context, positions);
    if (empty(element)) continue;
    result->getElements().getData()->concatenate(element->getElements());
  }
  return result;
}

bool Device::rangeValues(const StrNode* in, Device* context, const Ranges& positions, bool allowEmpty,
                         RangeValues* values) {
  if (!in) return false;
  if (!context) context = this;
  auto text = [&] { return context->model_->str(in); };
  auto invalid = [&] { report(in, formatted("invalid array in: %s", text())); };
  const StrNode* startNode = in->getLeft();
  const StrNode* stepNode = nullptr;
  const StrNode* endNode = in->getRight();
  // "a:s:b" is read as a range whose right side is another range holding the step on its left. For
  // example, 1:2:9 has start 1, step 2 and end 9; a nested range without a start is taken as a
  // plain end.
  if (endNode && endNode->getType() == NODE_RANGE && endNode->getLeft()) {
    stepNode = endNode->getLeft();
    endNode = endNode->getRight();
  }
  SmartPtr<EqNodeArray> start = expand(startNode, context, positions);
  SmartPtr<EqNodeArray> step = stepNode ? expand(stepNode, context, positions) : SmartPtr<EqNodeArray>();
  SmartPtr<EqNodeArray> end = expand(endNode, context, positions);
  // Start, step and end must each expand to exactly one element.
  if (!start || start->getSize() != 1 || !end || end->getSize() != 1 || (step && step->getSize() != 1)) {
    invalid();
    return false;
  }
  boost::any first, last, increment(1);
  try {
    first = context->eval(start->getElement(0));
    if (step) increment = context->eval(step->getElement(0));
    last = context->eval(end->getElement(0));
  } catch (const std::string& thrown) {
    report(in, "'" + text() + "': " + thrown);
    return false;
  }
  // One double among the three turns any int among them into a double, so 1:0.5:3 is a real range.
  if (holdsDouble(first) || holdsDouble(last) || holdsDouble(increment)) {
    for (boost::any* value : {&first, &last, &increment}) {
      if (holdsInt(*value)) *value = static_cast<double>(boost::any_cast<int>(*value));
    }
  }
  // A step left out is the int 1 and takes no part in the type check: a range of two
  // texts is no valid range rather than one of mixed types.
  if (first.type() != last.type() || (step && first.type() != increment.type())) {
    report(in, "all elements of an array should be of the same type");
    return false;
  }
  double count = 0.0;
  if (holdsInt(first)) {
    // The difference is taken in long long, so int extremes do not overflow, and the division
    // truncates toward zero. For example, 1:2:9 gives 8/2+1 = 5 elements, 1:2:8 gives 3+1 = 4, and
    // 1:1:0 gives 0, which is accepted only when allowEmpty is set.
    const long long a = boost::any_cast<int>(first), b = boost::any_cast<int>(last), s = boost::any_cast<int>(increment);
    if (s == 0) {
      invalid();
      return false;
    }
    count = static_cast<double>((b - a) / s) + 1.0;
  } else if (holdsDouble(first)) {
    const double s = boost::any_cast<double>(increment);
    // A real count rounds the quotient to the nearest integer; for example, 0:0.1:1 gives q = 10,
    // so 11 elements. A zero or non-finite step, and any type that is neither int nor double, such
    // as a text, yield NaN, which is rejected below.
    const double q = (boost::any_cast<double>(last) - boost::any_cast<double>(first)) / s;
    count = std::floor(q + 0.5) + 1.0;
    if (s == 0.0 || !std::isfinite(s)) count = NAN;
  } else {
    count = NAN;
  }
  // A negative count, such as 5:1:1 giving -3, is invalid, as is any count that is not finite.
  if (!std::isfinite(count) || count < 0.0 || (count == 0.0 && !allowEmpty)) {
    invalid();
    return false;
  }
  if (count > static_cast<double>(kMaxElements)) {
    report(in, formatted(kTooLarge, text()));
    return false;
  }
  *values = RangeValues();
  values->count = static_cast<long>(count);
  values->real = holdsDouble(first);
  if (values->real) {
    values->realFirst = boost::any_cast<double>(first);
    values->realStep = boost::any_cast<double>(increment);
  } else {
    values->first = boost::any_cast<int>(first);
    values->step = boost::any_cast<int>(increment);
  }
  return true;
}

SmartPtr<EqNodeArray> Device::expandRange(const StrNode* in, Device* context, Ranges positions, bool allowEmpty) {
  RangeValues values;
  if (!rangeValues(in, context, positions, allowEmpty, &values)) return SmartPtr<EqNodeArray>();
  const long n = values.count;
  // Qualified so that the counting function of this file is called.
  if (!KUTA::count(this, n, in)) return SmartPtr<EqNodeArray>();
  SmartPtr<EqNodeArray> result(new EqNodeArray(std::vector<long>{n}, in, nullptr, nullptr));
  if (!values.real) {
    const long long a = values.first, s = values.step;
    for (long i = 0; i < n; ++i) {
      // Each integer element is computed as first + i * step in long long and then narrowed to
      // int.
      result->setElement(static_cast<int>(i), EqNode::makeInteger(static_cast<int>(a + i * s)).get());
    }
  } else {
    double value = values.realFirst;
    const double s = values.realStep;
    for (long i = 0; i < n; ++i) {
      result->setElement(static_cast<int>(i), EqNode::makeReal(value).get());
      // Each real element is the previous one plus the step, not first + i * step.
      value += s;
    }
  }
  return result;
}

bool Device::valuedAlone(const StrNode* in, int depth) const {
  // Tells whether an expression can be given a value from nodes that already exist. That covers
  // literals, loop variables, arithmetic and unary math over them, and already expanded, non-outer
  // parameters indexed by such expressions. Nesting deeper than 64 levels counts as not.
  if (!in || depth > 64) return false;
  const int code = in->getType();
  switch (code) {
    case NODE_INTEGER:
    case NODE_REAL:
    case NODE_LOOP_VARIABLE:
      return true;
    case NODE_PARENTHESES:
      return valuedAlone(in->getLeft(), depth + 1);
    case NODE_DECLARATION: {
      // A parameter named alone or by element (M(i), M(2*i, 1)): its value nodes are there, and
      // the reference makes no node beyond a view of them and the values of its indices.
      const int index = in->getIndex();
      // A reference with a further path, or with a bad child index, is never valued alone.
      if (in->getLeft() || index < 0 || static_cast<size_t>(index) >= children_.size()) return false;
      for (const SmartPtr<StrNode>& argument : in->getArguments()) {
        if (!valuedAlone(argument.get(), depth + 1)) return false;
      }
      const Device* device = children_[static_cast<size_t>(index)];
      return !(device->flags_ & Model::FLAG_OUTER) && device->isParameter() && device->getBasicType() != 0 &&
             device->getBasicType() <= Model::VALUE_TEXT && device->expanded_ && device->values_.size() > 0;
    }
    default:
      break;
  }
  // Only the operators from NODE_PLUS to NODE_POWER pass here; comparisons, logic and equations do
  // not.
  if ((code >= NODE_PLUS && code <= NODE_POWER)) {
    return valuedAlone(in->getLeft(), depth + 1) && valuedAlone(in->getRight(), depth + 1);
  }
  if (code == NODE_NEGATE || (code >= NODE_ABS && code <= NODE_COTH)) return valuedAlone(in->getLeft(), depth + 1);
  return false;
}

bool Device::indexSize(const StrNode* in, long* counted, int depth) const {
  // Counts the nodes an index expression adds when expanded. Literals and loop variables add 0, a
  // negation adds 1 plus its operand, and +, - and * add 1 plus both sides. For example, 2*i+1
  // gives 1 for the product, then 1+0+1 = 2. Any other form, or depth beyond 64, fails.
  if (!in || depth > 64) return false;
  long a = 0, b = 0;
  switch (in->getType()) {
    case NODE_INTEGER: {
      int value = 0;
      *counted = 0;
      return integerLiteralValue(in->getText(), &value) == IntegerLiteral::Valid;
    }
    case NODE_LOOP_VARIABLE:
      *counted = 0;
      // A loop variable counts only if this device has a counter at its index.
      return in->getIndex() >= 0 && static_cast<size_t>(in->getIndex()) < loopCounters_.size();
    case NODE_PARENTHESES:
      return indexSize(in->getLeft(), counted, depth + 1);
    case NODE_NEGATE:
      if (!indexSize(in->getLeft(), &a, depth + 1)) return false;
      *counted = a + 1;
      return true;
    case NODE_PLUS:
    case NODE_MINUS:
    case NODE_TIMES:
      if (!indexSize(in->getLeft(), &a, depth + 1) || !indexSize(in->getRight(), &b, depth + 1)) return false;
      *counted = a + b + 1;
      return true;
    default:
      return false;
  }
}

bool Device::expansionSize(const StrNode* in, const Ranges& positions, std::vector<long>* shape, long* counted,
                           int depth) const {
  if (!in || depth > 64) return false;
  const int code = in->getType();
  switch (code) {
    case NODE_REAL:
    case NODE_INTEGER:
    case NODE_LOOP_VARIABLE:
      // A real literal is accepted even though indexSize rejects it; every literal and loop
      // variable adds no counted node.
      if (!indexSize(in, counted, depth) && code != NODE_REAL) return false;
      *shape = {1};
      *counted = 0;
      return true;
    case NODE_TIME:
      if (!flowSheet_) return false;
      *shape = {1};
      *counted = 0;
      return true;
    case NODE_PARENTHESES:
      return expansionSize(in->getLeft(), positions, shape, counted, depth + 1);
    case NODE_DECLARATION: {
      const int index = in->getIndex();
      // Only a direct reference to an expanded, non-outer value device can be sized; a path or an
      // outer reference fails, and so does an unexpanded device or one without value nodes.
      if (in->getLeft() || index < 0 || static_cast<size_t>(index) >= children_.size()) return false;
      const Device* device = children_[static_cast<size_t>(index)];
      if ((device->flags_ & Model::FLAG_OUTER) || device->getBasicType() == 0 ||
          device->getBasicType() > Model::VALUE_TEXT || !device->expanded_ || device->values_.size() == 0) {
        return false;
      }
      // The extent each range selects, -1 for a whole dimension: the device's positions, then
      // the indices.
      std::vector<long> selected;
      for (const MDArray::Range& range : positions) {
        // Only list ranges have a known size here, and a whole range among the positions fails.
        if (range.state != MDArray::Range::List) return false;
        selected.push_back(static_cast<long>(range.size()));
      }
      *counted = 0;
      // Mirrors expandReference: with no indices, each declared dimension is selected whole, or
      // one whole dimension when there are none.
      if (in->getArguments().empty()) {
        const size_t count = device->model_->getDimensions()->size();
        selected.insert(selected.end(), count ? count : 1, -1);
      }
      for (const SmartPtr<StrNode>& argument : in->getArguments()) {
        long n = 0;
        // A bare ':' selects a whole dimension, and a scalar index selects one position and adds
        // its own node count. An array or any other index cannot be sized.
        if (argument->getType() == NODE_RANGE && !argument->getLeft()) {
          selected.push_back(-1);
        } else if (indexSize(argument.get(), &n, depth + 1)) {
          *counted += n;
          selected.push_back(1);
        } else {
          return false;
        }
      }
      const std::vector<long>& full = device->shape_;
      // Selections are cut or padded to the device's rank, and extents of 1 are dropped. For
      // example, device shape [3, 4] with M(2, :) selects [1, -1] and gives {4}, while M alone
      // gives {3, 4}. A shape left empty becomes {1}.
      if (selected.size() > full.size()) selected.resize(full.size());
      selected.resize(full.size(), -1);
      shape->clear();
      for (size_t k = 0; k < full.size(); ++k) {
        if (full[k] < 1) return false;
        const long extent = selected[k] < 0 ? full[k] : selected[k];
        if (extent != 1) shape->push_back(extent);
      }
      if (shape->empty()) shape->push_back(1);
      return true;
    }
    default:
      break;
  }
  auto size = [](const std::vector<long>& s) {
    long n = 1;
    // The product saturates at kMaxElements + 1 instead of overflowing, so a huge predicted size
    // stays above the limit.
    for (long extent : s) n = n > kMaxElements / extent ? kMaxElements + 1 : n * extent;
    return n;
  };
  if (isUnary(code)) {
    if (!expansionSize(in->getLeft(), positions, shape, counted, depth + 1)) return false;
    *counted += size(*shape);
    return true;
  }
  if (isBinary(code)) {
    std::vector<long> left, right;
    long a = 0, b = 0;
    if (!expansionSize(in->getLeft(), positions, &left, &a, depth + 1) ||
        !expansionSize(in->getRight(), positions, &right, &b, depth + 1) || !MDArray::compatibleShapes(left, right)) {
      return false;
    }
    *shape = size(left) > size(right) ? left : right;
    *counted = a + b + size(*shape);
    return true;
  }
  return false;
}

bool Device::valueRange(const StrNode* in, const Ranges& positions, const std::vector<std::pair<int, long>>& counters,
                        RangeValues* values) {
  // Values a range for given loop counter values without expanding the loop body. It requires a
  // FlowSheet whose total is not passed, and a range with a start.
  if (!flowSheet_ || flowSheet_->expansionTooLarge() || !in || in->getType() != NODE_RANGE || !in->getLeft()) {
    return false;
  }
  const StrNode* end = in->getRight();
  const StrNode* step = nullptr;
  if (end && end->getType() == NODE_RANGE && end->getLeft()) {
    step = end->getLeft();
    end = end->getRight();
  }
  // Every part must be valued alone, so evaluating it adds no expanded nodes and fails only on
  // values.
  if (!valuedAlone(in->getLeft(), 0) || !valuedAlone(end, 0) || (step && !valuedAlone(step, 0))) return false;
  // The counters as the passes would set them, and back as they were afterwards.
  struct Restore {
    std::vector<SmartPtr<EqNode>>& counters;
    std::vector<SmartPtr<EqNode>> saved;
    FlowSheet* flowSheet;
    ~Restore() {
      counters = saved;
      flowSheet->setValuing(false);
    }
  } restore{loopCounters_, loopCounters_, flowSheet_};
  for (const std::pair<int, long>& counter : counters) {
    if (counter.first < 0 || static_cast<size_t>(counter.first) >= loopCounters_.size()) return false;
    // Each listed counter is replaced by an integer node holding the given value. For example,
    // {(0, 3)} makes loop variable 0 read 3, so 1:i values to a count of 3.
    SmartPtr<EqNode> node(new EqNode(NODE_INTEGER, true));
    node->setValue(static_cast<double>(counter.second));
    loopCounters_[static_cast<size_t>(counter.first)] = node;
  }
  // While valuing, addError drops every report, so a range that cannot be valued fails without a
  // diagnostic; an empty range is allowed here.
  flowSheet_->setValuing(true);
  return rangeValues(in, this, positions, true, values);
}

SmartPtr<EqNodeArray> Device::expandMethod(const StrNode* in, Device* context, Ranges& positions) {
  // The calculation object is made on first use, for plug-in devices only; any other device gets
  // the internal error.
  createCalcObject(this);
  if (!calcObject_) {
    report(in, "internal error in Device::expand(const StrNode *in), default");
    return SmartPtr<EqNodeArray>();
  }
  SmartPtr<CalcMethod> method = calcObject_->getMethod(in->getText());
  WorkSpace* workspace = WorkSpace::getCurrent();
  // The method is checked against the current WorkSpace's units when there is one, and a method
  // that has not passed the check is reported with the object's message.
  if (workspace) method->check(workspace->getUnits());
  if (!method->isChecked()) {
    report(in, "error in external routine '" + method->getName() + "': " + calcObject_->getMessage());
    return SmartPtr<EqNodeArray>();
  }
  const std::string& name = method->getName();
  // Input scalars in argument order, each argument's elements flat in storage order.
  std::vector<EqNode*> inputs;
  std::vector<SmartPtr<EqNodeArray>> arguments;
  const std::vector<SmartPtr<StrNode>>& written = in->getArguments();
  for (size_t i = 0; i < written.size(); ++i) {
    // Arguments are expanded in the context device's scope. Each non-empty one is kept alive in
    // arguments, and its elements are appended to inputs.
    SmartPtr<EqNodeArray> argument = context->expand(written[i].get(), context, positions);
    if (!empty(argument)) {
      arguments.push_back(argument);
      for (long k = 0; k < argument->getSize(); ++k) inputs.push_back(argument->getElement(static_cast<int>(k)));
    }
    // The count of inputs is checked before the length, so an extra argument fails as too many
    // inputs. An argument that expands to nothing then fails the length check.
    if (method->getNumInputs() <= static_cast<int>(i)) {
      report(in, "error in external routine '" + name + "', too many input arguments");
      return SmartPtr<EqNodeArray>();
    }
    const int length = method->getInputLength(static_cast<int>(i));
    if (empty(argument) || argument->getSize() != length) {
      report(in, "error in external routine '" + name + "' input argument " + std::to_string(i + 1) +
                     " expects for length " + std::to_string(length));
      return SmartPtr<EqNodeArray>();
    }
  }
  if (static_cast<int>(written.size()) != method->getNumInputs()) {
    report(in, "error in external routine '" + name + "', waiting for " + std::to_string(method->getNumInputs()) +
                   " inputs but received " + std::to_string(written.size()));
    return SmartPtr<EqNodeArray>();
  }

  const long inputSize = static_cast<long>(inputs.size());
  const long outputSize = method->getOutputSize();
  // Counts the outputs plus one partial derivative per output and input. For example, two inputs
  // of length 3 and two outputs give 2 * (6 + 1) = 14 nodes.
  if (!count(this, outputSize * (inputSize + 1), in)) return SmartPtr<EqNodeArray>();
  SmartPtr<EqNodeArray> inputArray(new EqNodeArray(std::vector<long>{inputSize}, in, nullptr, nullptr));
  for (long k = 0; k < inputSize; ++k) inputArray->setElement(static_cast<int>(k), inputs[static_cast<size_t>(k)]);
  SmartPtr<EqNodeArray> outputs(new EqNodeArray(std::vector<long>{outputSize}, in->getLeft(), nullptr, nullptr));
  // Marking the outputs of a method with several outputs makes checkDimensions and expandReduction
  // refuse them.
  if (method->getNumOutputs() > 1) outputs->setMethod(method.get());
  SmartPtr<EqNodeArray> partials(
      new EqNodeArray(std::vector<long>{inputSize * outputSize}, nullptr, nullptr, nullptr));
  // Each output node heads a chain, through right links, of its partial derivative nodes, one per
  // input in order. Each partial has its input on the left and is stored at j * inputSize + k in
  // partials.
  for (long j = 0; j < outputSize; ++j) {
    EqNode* output = new EqNode(NODE_METHOD, true);
    outputs->setElement(static_cast<int>(j), output);
    EqNode* previous = output;
    for (long k = 0; k < inputSize; ++k) {
      EqNode* partial = new EqNode(NODE_METHOD_DERIVATIVE, true);
      previous->setRight(partial);
      partials->setElement(static_cast<int>(j * inputSize + k), partial);
      partial->setLeft(inputs[static_cast<size_t>(k)]);
      previous = partial;
    }
  }
  SmartPtr<CalcCall> call(new CalcCall(method.get(), inputArray.get(), outputs.get(), partials.get(), in));
  // The call is registered with the FlowSheet, which holds it for later evaluation.
  if (flowSheet_) flowSheet_->getCalcCalls().push_back(call);
  // A method without arguments depends on no nodes, so it is evaluated once here, and its errors
  // are reported at this node.
  if (written.empty()) {
    try {
      call->evaluate(false);
    } catch (const EqNodeException& e) {
      report(in, e.what());
    } catch (const std::string& text) {
      report(in, text);
    }
  }
  return outputs;
}

}  // namespace KUTA
