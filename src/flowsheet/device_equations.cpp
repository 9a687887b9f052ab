// Expansion of the equations of a device tree: plain equations, specifications and initial
// conditions, for loops, if blocks and switch blocks.
#include <algorithm>
#include <climits>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/any.hpp>

#include "core/exception.h"
#include "core/md_array.h"
#include "core/md_array_ref.h"
#include "core/md_error.h"
#include "flowsheet/any_node.h"
#include "flowsheet/device.h"
#include "flowsheet/flowsheet.h"
#include "language/calc_method.h"
#include "language/const_evaluation.h"
#include "language/const_value.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/sym_equation.h"
#include "language/text_utils.h"

namespace KUTA {

namespace {

using Ranges = std::vector<MDArray::Range>;
using Arrays = Device::Arrays;

// Nothing is reported once the expansion has passed its total of elements (what it left
// unexpanded would be reported as faults).
void add(Device* device, const SmartPtr<Exception>& e) {
  FlowSheet* f = device->getFlowSheet();
  if (f && !f->expansionTooLarge() && !f->isValuing()) f->addExpansionDiagnostic(e);
}

void error(Device* device, File* file, int line, const std::string& message) {
  add(device, makeError(file, line, "%s", message.c_str()));
}

void error(Device* device, const StrNode* at, const std::string& message) {
  error(device, at ? at->getFile() : nullptr, at ? at->getLine() : 0, message);
}

void error(Device* device, const Model* at, const std::string& message) {
  error(device, at->getFile(), at->getLine(), message);
}

// Counts of elements saturate here, above any total the expansion may make.
constexpr long kManyElements = FlowSheet::kMaxExpandedElements + 1;

long saturatedSum(long a, long b) { return a > kManyElements - b ? kManyElements : a + b; }

long saturatedProduct(long a, long b) {
  if (a == 0 || b == 0) return 0;
  return a > kManyElements / b ? kManyElements : a * b;
}

// The values of the loop counters while a loop nest of a device is counted before it is
// expanded: the counters of the loops being expanded, as their passes set them, and in their
// place those of the loops whose passes are counted (each pass's value, or none where it is not
// known).
class LoopValues {
public:
  LoopValues(Device* device, const Ranges& positions)
      : device_(device), positions_(positions), expanding_(device->getLoopCounters()) {}
  void push(int slot, bool known, long value) { counted_.push_back(Counted{slot, known, value}); }
  void pop() { counted_.pop_back(); }
  // The value of the counter in slot; false when it is not known.
  bool value(int slot, long* value) const {
    for (auto c = counted_.rbegin(); c != counted_.rend(); ++c) {
      if (c->slot != slot) continue;
      *value = c->value;
      return c->known;
    }
    if (slot < 0 || static_cast<size_t>(slot) >= expanding_.size() || !expanding_[static_cast<size_t>(slot)])
      return false;
    const double* v = expanding_[static_cast<size_t>(slot)]->getActiveValue();
    if (!v || !(*v >= INT_MIN && *v <= INT_MAX)) return false;
    *value = static_cast<long>(*v);
    return true;
  }

  // The values of a range literal as the expansion of the device would make them with the
  // counters at these values (Device::valueRange); false where a counter it names is not known
  // or where it is not valued so.
  bool range(const StrNode* in, Device::RangeValues* values) const {
    std::vector<std::pair<int, long>> counters;
    std::vector<const StrNode*> pending{in};
    while (!pending.empty()) {
      const StrNode* n = pending.back();
      pending.pop_back();
      if (!n) continue;
      if (n->getType() == NODE_LOOP_VARIABLE) {
        long v = 0;
        if (!value(n->getIndex(), &v)) return false;
        counters.emplace_back(n->getIndex(), v);
      }
      pending.push_back(n->getLeft());
      pending.push_back(n->getRight());
      // The indices of a parameter's element (M(i)).
      for (const SmartPtr<StrNode>& argument : n->getArguments()) pending.push_back(argument.get());
    }
    return device_->valueRange(in, positions_, counters, values);
  }

  Device* device() const { return device_; }
  const Ranges& positions() const { return positions_; }

private:
  struct Counted {
    int slot;
    bool known;
    long value;
  };
  Device* device_;
  const Ranges& positions_;
  const std::vector<SmartPtr<EqNode>>& expanding_;
  std::vector<Counted> counted_;
};

// Deeper expressions are not valued here; the expansion values them.
constexpr int kMaxValuedDepth = 64;

// The int value of an expression made of integer literals, loop counters, parentheses, unary
// minus and + - * / on ints, as the expansion values it (a division that leaves a remainder
// makes a Real); false for any other expression, for a value outside the int range (an error
// of the expansion) and for a counter whose value is not known.
bool integerValue(const StrNode* node, const LoopValues& values, long* value, int depth = 0) {
  if (!node || depth > kMaxValuedDepth) return false;
  long a = 0, b = 0;
  switch (node->getType()) {
    case NODE_INTEGER: {
      int literal = 0;
      if (integerLiteralValue(node->getText(), &literal) != IntegerLiteral::Valid) return false;
      *value = literal;
      return true;
    }
    case NODE_LOOP_VARIABLE:
      return values.value(node->getIndex(), value);
    case NODE_PARENTHESES:
      return integerValue(node->getLeft(), values, value, depth + 1);
    case NODE_NEGATE:
      if (!integerValue(node->getLeft(), values, &a, depth + 1)) return false;
      *value = -a;
      break;
    case NODE_PLUS:
    case NODE_MINUS:
    case NODE_TIMES:
    case NODE_DIVIDE:
      if (!integerValue(node->getLeft(), values, &a, depth + 1) ||
          !integerValue(node->getRight(), values, &b, depth + 1)) {
        return false;
      }
      if (node->getType() == NODE_PLUS) {
        *value = a + b;
      } else if (node->getType() == NODE_MINUS) {
        *value = a - b;
      } else if (node->getType() == NODE_TIMES) {
        *value = a * b;  // both within the int range: the product fits a long
      } else {
        if (b == 0 || a % b != 0) return false;
        *value = a / b;
      }
      break;
    default:
      return false;
  }
  return *value >= INT_MIN && *value <= INT_MAX;
}

// The first value, the step and the number of values of a range start:end or start:step:end
// whose ends and step integerValue values, as the expansion of the range makes them; false for
// any other range, whose values are known only once it is expanded, and for one the expansion
// refuses.
bool integerRange(const StrNode* range, const LoopValues& values, long* first, long* step, long* count) {
  if (!range || range->getType() != NODE_RANGE || !range->getLeft()) return false;
  const StrNode* end = range->getRight();
  const StrNode* stepNode = nullptr;
  if (end && end->getType() == NODE_RANGE && end->getLeft()) {
    stepNode = end->getLeft();
    end = end->getRight();
  }
  long last = 0;
  *step = 1;
  if (!integerValue(range->getLeft(), values, first) || !integerValue(end, values, &last) ||
      (stepNode && !integerValue(stepNode, values, step)) || *step == 0) {
    return false;
  }
  *count = (last - *first) / *step + 1;
  return *count >= 0;
}

// Whether an expression names the loop counter in slot.
bool namesCounter(const StrNode* node, int slot) {
  std::vector<const StrNode*> pending{node};
  while (!pending.empty()) {
    const StrNode* n = pending.back();
    pending.pop_back();
    if (!n) continue;
    if (n->getType() == NODE_LOOP_VARIABLE && n->getIndex() == slot) return true;
    pending.push_back(n->getLeft());
    pending.push_back(n->getRight());
    for (const SmartPtr<StrNode>& argument : n->getArguments()) pending.push_back(argument.get());
  }
  return false;
}

// Whether the range of a loop nested in a context (in the branches of its if blocks, at any
// depth) names the loop counter in slot, so that the loops inside count differently in each
// pass of that loop.
bool nestNamesCounter(const Model* context, int slot) {
  for (Model* const* c = context->contextsBegin(); c != context->contextsEnd(); ++c) {
    if ((*c)->getKind() == Model::TYPE_FOR) {
      const StrNode* expression = (*c)->getExpression();
      if ((expression && namesCounter(expression->getRight(), slot)) || nestNamesCounter(*c, slot)) return true;
    } else if ((*c)->getKind() == Model::TYPE_IF) {
      if (nestNamesCounter(*c, slot) || ((*c)->getNext() && nestNamesCounter((*c)->getNext(), slot))) return true;
    }
  }
  return false;
}

long loopElements(const Model* loop, LoopValues& values);

// Whether node names the loop counter in slot where its value may change what the expansion
// makes: anywhere but as an operand of operators and of functions of one value (an index, a
// range, an array literal, the argument of a reduction, a plug-in or diff).
bool counterShapes(const StrNode* node, int slot) {
  std::vector<std::pair<const StrNode*, bool>> pending{{node, true}};  // a node, and whether it is an operand
  while (!pending.empty()) {
    const StrNode* n = pending.back().first;
    const bool operand = pending.back().second;
    pending.pop_back();
    if (!n) continue;
    if (n->getType() == NODE_LOOP_VARIABLE && n->getIndex() == slot && !operand) return true;
    const int type = n->getType();
    const bool passesOn = operand && ((type >= NODE_EQUATION && type <= NODE_ROUND) || type == NODE_PARENTHESES ||
                                      (type >= NODE_ABS && type <= NODE_COTH));
    pending.emplace_back(n->getLeft(), passesOn);
    pending.emplace_back(n->getRight(), passesOn);
    for (const SmartPtr<StrNode>& argument : n->getArguments()) pending.emplace_back(argument.get(), false);
  }
  return false;
}

// Whether the equations of a context and of the contexts in it (loops with their ranges, if
// blocks with their conditions and else branches, switch cases), at any depth, name the loop
// counter in slot where its value may change what they make (counterShapes).
bool bodyShapedByCounter(const Model* context, int slot, int depth = 0) {
  if (depth > kMaxValuedDepth) return true;
  for (const SmartPtr<SymEquation>* e = context->equationsBegin(); e != context->equationsEnd(); ++e)
    if (*e && counterShapes((*e)->getExpression(), slot)) return true;
  for (Model* const* c = context->contextsBegin(); c != context->contextsEnd(); ++c) {
    const Model* k = *c;
    if (k->getKind() == Model::TYPE_FOR) {
      const StrNode* expression = k->getExpression();
      if ((expression && counterShapes(expression->getRight(), slot)) || bodyShapedByCounter(k, slot, depth + 1))
        return true;
    } else if (k->getKind() == Model::TYPE_IF) {
      if (counterShapes(k->getExpression(), slot) || bodyShapedByCounter(k, slot, depth + 1) ||
          (k->getNext() && bodyShapedByCounter(k->getNext(), slot, depth + 1)))
        return true;
    } else if (k->getKind() == Model::TYPE_CASE) {
      for (; k && k->getKind() == Model::TYPE_CASE; k = k->getNext())
        if (counterShapes(k->getExpression(), slot) || bodyShapedByCounter(k, slot, depth + 1)) return true;
    }
  }
  return false;
}

// The elements the expansion of one equation counts on the FlowSheet's total, as
// Device::expansionSize tells them; 0 where it does not.
long equationElements(Device* device, const SymEquation* equation, const Ranges& positions) {
  std::vector<long> shape;
  long counted = 0;
  const StrNode* root = equation ? equation->getExpression() : nullptr;
  return root && device->expansionSize(root, positions, &shape, &counted) ? std::min(counted, kManyElements) : 0;
}

// What the equations of one pass of a context count on the FlowSheet's total at the least:
// its own equations, and those of its if blocks (the condition and both branches) and of its
// switch blocks (every case), at any depth; its loops are counted by loopElements. Only the
// equations whose expansion Device::expansionSize tells count; the shapes it tells do not
// depend on the values of loop counters, so every pass counts the same.
long bodyElements(Device* device, const Model* context, const Ranges& positions, int depth = 0) {
  if (depth > kMaxValuedDepth) return 0;
  long n = 0;
  for (const SmartPtr<SymEquation>* e = context->equationsBegin(); e != context->equationsEnd(); ++e) {
    n = saturatedSum(n, equationElements(device, e->get(), positions));
  }
  for (Model* const* c = context->contextsBegin(); c != context->contextsEnd() && n < kManyElements; ++c) {
    if ((*c)->getKind() == Model::TYPE_IF) {
      // The branches are expanded only under a scalar condition.
      std::vector<long> shape;
      long counted = 0;
      if (!device->expansionSize((*c)->getExpression(), positions, &shape, &counted) || shape != std::vector<long>{1})
        continue;
      n = saturatedSum(n, saturatedSum(counted, bodyElements(device, *c, positions, depth + 1)));
      if ((*c)->getNext()) n = saturatedSum(n, bodyElements(device, (*c)->getNext(), positions, depth + 1));
    } else if ((*c)->getKind() == Model::TYPE_CASE) {
      for (const Model* k = *c; k && k->getKind() == Model::TYPE_CASE; k = k->getNext())
        n = saturatedSum(n, bodyElements(device, k, positions, depth + 1));
    }
  }
  return n;
}

// What the loops nested in a context count at the least on the FlowSheet's total while one
// pass of the context is expanded: the loops whose ranges loopElements values, with the loops
// inside them; both branches of an if block are expanded. Loops whose ranges are known only
// while expanding count nothing here.
long nestedLoopElements(const Model* context, LoopValues& values) {
  long n = 0;
  for (Model* const* c = context->contextsBegin(); c != context->contextsEnd() && n < kManyElements; ++c) {
    if ((*c)->getKind() == Model::TYPE_FOR) {
      n = saturatedSum(n, loopElements(*c, values));
    } else if ((*c)->getKind() == Model::TYPE_IF) {
      n = saturatedSum(n, nestedLoopElements(*c, values));
      if ((*c)->getNext()) n = saturatedSum(n, nestedLoopElements((*c)->getNext(), values));
    }
  }
  return n;
}

// The passes of a loop over values, one per value, and what the equations and the loops
// inside count in each pass. When a loop inside ranges over the loop's counter (for j in 1:i), each pass is counted
// with its value (value(k) is the k-th value, or false where it is not known), until the count
// passes the total; otherwise one pass counts for all.
template <class Value>
long passElements(const Model* loop, int slot, long count, LoopValues& values, Value value) {
  if (count <= 0) return 0;
  // What the body's equations make in each pass.
  const long body = saturatedSum(1, bodyElements(values.device(), loop, values.positions()));
  if (!nestNamesCounter(loop, slot)) {
    values.push(slot, false, 0);
    const long each = saturatedSum(body, nestedLoopElements(loop, values));
    values.pop();
    return saturatedProduct(count, each);
  }
  long n = 0;
  for (long k = 0; k < count && n < kManyElements; ++k) {
    long v = 0;
    const bool known = value(k, &v);
    values.push(slot, known, v);
    n = saturatedSum(n, saturatedSum(body, nestedLoopElements(loop, values)));
    values.pop();
  }
  return n;
}

// A loop whose range is valued (by integerRange, else by the device as it would expand it,
// without making anything) counts its range's values, then one per pass and what the loops
// inside count in each pass; one whose range is not valued counts nothing here.
long loopElements(const Model* loop, LoopValues& values) {
  const StrNode* expression = loop->getExpression();
  if (!expression) return 0;
  long first = 0, step = 1, count = 0;
  if (integerRange(expression->getRight(), values, &first, &step, &count)) {
    const long passes = passElements(loop, expression->getIndex(), count, values, [&](long k, long* v) {
      *v = first + k * step;
      return true;
    });
    return saturatedSum(count, passes);
  }
  Device::RangeValues range;
  if (!values.range(expression->getRight(), &range)) return 0;
  // The k-th value as the pass sets the counter from it: a real value, the one before plus the
  // step (passElements asks for them in order), is truncated.
  double real = range.realFirst;
  long at = 0;
  const long passes = passElements(loop, expression->getIndex(), range.count, values, [&](long k, long* v) {
    if (!range.real) {
      *v = range.first + k * range.step;
      return true;
    }
    for (; at < k; ++at) real += range.realStep;
    boost::any counter = 0;
    if (anyAssign(counter, boost::any(real)) == 2) return false;
    *v = boost::any_cast<int>(counter);
    return true;
  });
  return saturatedSum(range.count, passes);
}

// What the passes still to come of a nest of loops under way (outermost first) make at the
// least, once the innermost has made its first two passes, making alike perPass elements
// each: the rest of its passes, and the passes to come of each loop around it whose passes
// make alike, each of those passes making at least its own count and one run of the loop
// inside (what that loop makes before its passes, its range, and its passes). *outermost is
// the outermost loop so counted.
long restOfNest(const std::vector<Device::LoopUnderway>& loops, long perPass, const Device::LoopUnderway** outermost) {
  const Device::LoopUnderway& inner = loops.back();
  long rest = saturatedProduct(inner.passes - inner.pass - 1, perPass);
  // What one run of the loop counted so far makes.
  long run = saturatedSum(inner.before, saturatedProduct(inner.passes, perPass));
  *outermost = &inner;
  for (auto around = loops.rbegin() + 1; around != loops.rend() && around->alike; ++around) {
    const long pass = saturatedSum(1, run);
    rest = saturatedSum(rest, saturatedProduct(around->passes - around->pass - 1, pass));
    run = saturatedSum(around->before, saturatedProduct(around->passes, pass));
    *outermost = &*around;
  }
  return rest;
}

MDArray::Range position(long n) { return MDArray::Range(MDArray::Index(MDArray::Index::Absolute, 0, n)); }

// Calls fn with each index vector of the extents (every index from 1, the first fastest).
template <class Fn>
void odometer(const std::vector<long>& extents, Fn fn) {
  for (long extent : extents) {
    if (extent < 1) return;
  }
  std::vector<long> index(extents.size(), 1);
  for (;;) {
    fn(index);
    size_t k = 0;
    for (; k < index.size(); ++k) {
      if (++index[k] <= extents[k]) break;
      index[k] = 1;
    }
    if (k == index.size()) return;
  }
}

// The flat array of every element of the non-empty arrays, in order.
SmartPtr<EqNodeArray> flatten(const Arrays& arrays, const StrNode* source) {
  long count = 0;
  for (const SmartPtr<EqNodeArray>& array : arrays) {
    if (array) count += array->getSize();
  }
  SmartPtr<EqNodeArray> result(new EqNodeArray(std::vector<long>{count}, source, nullptr, nullptr));
  int at = 0;
  for (const SmartPtr<EqNodeArray>& array : arrays) {
    if (!array) continue;
    for (long i = 0; i < array->getSize(); ++i) result->setElement(at++, array->getElement(static_cast<int>(i)));
  }
  return result;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

void Device::expandEquations(Ranges& positions) {
  if (getBasicType() != 0 || (flags_ & Model::FLAG_OUTER) || outer_ || getKind() == Model::TYPE_PLUGIN) return;
  expandDimensions(this);
  const bool root = parent_ == nullptr;
  const std::vector<long> extents = root ? std::vector<long>() : dimensions_;
  odometer(extents, [&](const std::vector<long>& index) {
    Ranges here = positions;
    for (long n : index) here.push_back(position(n));
    if (base_) base_->expandEquations(here);
    for (Device* child : children_) child->expandEquations(here);
    for (const SmartPtr<SymEquation>* e = model_->equationsBegin(); e != model_->equationsEnd(); ++e) {
      SmartPtr<EqNodeArray> array = expandEquation(e->get(), here);
      if (!array) continue;
      array->setEquation(e->get());
      equations_.push_back(array);
    }
    for (const SmartPtr<SymEquation>* e = model_->specificationsBegin(); e != model_->specificationsEnd(); ++e) {
      SmartPtr<EqNodeArray> array = expandEquation(e->get(), here);
      if (!array) continue;
      array->setEquation(e->get());
      specifications_.push_back(array);
    }
    for (const SmartPtr<SymEquation>* e = model_->initialConditionsBegin(); e != model_->initialConditionsEnd();
         ++e) {
      SmartPtr<EqNodeArray> array = expandEquation(e->get(), here);
      if (!array) continue;
      array->setEquation(e->get());
      initialConditions_.push_back(array);
    }
    for (Model* const* c = model_->contextsBegin(); c != model_->contextsEnd(); ++c) {
      expandEquationList(*c, ((*c)->getFlags() & Model::FLAG_INITIAL) ? initialConditions_ : equations_, here);
    }
  });
}

SmartPtr<EqNodeArray> Device::expandEquation(SymEquation* equation, Ranges positions) {
  const StrNode* root = equation ? equation->getExpression() : nullptr;
  if (!root) return SmartPtr<EqNodeArray>();
  const StrNode* rightNode = root->getRight();
  SmartPtr<EqNodeArray> right = expand(rightNode, this, positions);
  CalcMethod* method = right ? right->getMethod() : nullptr;
  if (!method || method->getNumOutputs() <= 1) {
    SmartPtr<EqNodeArray> left = expand(root->getLeft(), this, positions);
    return checkDimensions(left.get(), right.get(), root);
  }

  // Several outputs: an array literal on the left lists one target per output.
  const int outputs = method->getNumOutputs();
  const std::string outputCount =
      "external method '" + method->getName() + "' returns " + std::to_string(outputs) + " outputs";
  const StrNode* list = root->getLeft();
  if (!list || list->getType() != NODE_ARRAY) {
    error(this, rightNode, outputCount);
    return SmartPtr<EqNodeArray>();
  }
  SmartPtr<EqNodeArray> gathered;
  int k = 0;
  for (const StrNode* link = list; link; link = link->getRight(), ++k) {
    SmartPtr<EqNodeArray> target = expand(link->getLeft(), this, positions);
    if (!target) return SmartPtr<EqNodeArray>();
    if (k < outputs && target->getSize() != method->getOutputLength(k)) {
      error(this, rightNode,
            "external method '" + method->getName() + "', output " + std::to_string(k + 1) + " expects for length " +
                std::to_string(method->getOutputLength(k)));
      return SmartPtr<EqNodeArray>();
    }
    if (!gathered) {
      gathered = target;
      continue;
    }
    try {
      gathered->getElements().getData()->concatenate(target->getElements());
    } catch (const MDArray::Error& e) {
      // Targets of different numbers of dimensions do not join along the last one.
      error(this, rightNode, std::string(e.what()) + " in " + model_->str(root));
      return SmartPtr<EqNodeArray>();
    }
  }
  if (k != outputs || !gathered || gathered->getSize() != right->getSize()) {
    error(this, rightNode, outputCount);
    return SmartPtr<EqNodeArray>();
  }
  SmartPtr<EqNodeArray> result(new EqNodeArray(gathered->getShape(), root, gathered.get(), right.get()));
  for (long i = 0; i < gathered->getSize(); ++i) {
    const int at = static_cast<int>(i);
    result->setElement(at, new EqNode(root, gathered->getElement(at), right->getElement(at)));
  }
  return result;
}

SmartPtr<EqNodeArray> Device::expandContext(Model* context, Ranges positions) {
  Arrays local;
  for (const SmartPtr<SymEquation>* e = context->equationsBegin(); e != context->equationsEnd(); ++e) {
    local.push_back(expandEquation(e->get(), positions));
  }
  for (Model* const* c = context->contextsBegin(); c != context->contextsEnd(); ++c) {
    expandEquationList(*c, local, positions);
  }
  return flatten(local, context->getExpression());
}

void Device::expandEquationList(Model* context, Arrays& target, const Ranges& positions) {
  if (!context) return;
  switch (context->getKind()) {
    case Model::TYPE_IF:
      expandIf(context, target, positions);
      break;
    case Model::TYPE_FOR:
      expandFor(context, target, positions);
      break;
    case Model::TYPE_CASE:
      expandSwitch(context, target, positions);
      break;
    default:
      break;
  }
}

void Device::expandFor(Model* context, Arrays& target, const Ranges& positions) {
  const StrNode* loop = context->getExpression();
  if (!loop) return;
  const StrNode* rangeNode = loop->getRight();
  // A loop nest that would pass the FlowSheet's total is refused before anything of it is
  // made, as far as its ranges are known before expanding: once with the ranges valued
  // without expanding them (those written with literals, parameters, arithmetic and the
  // counters of the loops around them, each pass of a loop counted with its own value, until
  // the count passes the total), once more with this loop's range as expanded. Each pass
  // counts with what its equations make (bodyElements).
  if (flowSheet_) {
    LoopValues values(this, positions);
    const long elements = loopElements(context, values);
    if (elements > flowSheet_->expansionRoom()) {
      flowSheet_->countExpanded(elements, loop->getFile(), loop->getLine());
      return;
    }
  }
  const long roomAtStart = flowSheet_ ? flowSheet_->expansionRoom() : 0;
  // A range literal may be empty: the loop then runs zero times.
  SmartPtr<EqNodeArray> range = rangeNode && rangeNode->getType() == NODE_RANGE && rangeNode->getLeft()
                                    ? expandRange(rangeNode, this, positions, true)
                                    : expand(rangeNode, this, positions);
  if (!range || !range->getElements().getData() || range->getShape().size() != 1) {
    error(this, loop, "for loop counter must be a vetor");
    return;
  }
  const int slot = loop->getIndex();
  if (slot < 0 || static_cast<size_t>(slot) >= loopCounters_.size()) return;
  if (flowSheet_) {
    LoopValues values(this, positions);
    // The counter's value in a pass, as the pass below sets it; false where the pass would
    // report an error instead.
    const long passes = passElements(context, slot, range->getSize(), values, [&](long k, long* v) {
      try {
        boost::any counter = 0;
        if (anyAssign(counter, eval(range->getElement(static_cast<int>(k)))) == 2) return false;
        *v = boost::any_cast<int>(counter);
        return true;
      } catch (const std::string&) {
        return false;
      }
    });
    if (passes > flowSheet_->expansionRoom()) {
      flowSheet_->countExpanded(passes, loop->getFile(), loop->getLine());
      return;
    }
  }
  // While the passes run, the loop stands on the list of loops under way, and a fault that a
  // pass repeats is said once.
  struct Underway {
    Device* device;
    Underway(Device* d, const LoopUnderway& loop) : device(d) {
      device->loopsUnderway_.push_back(loop);
      if (device->flowSheet_) device->flowSheet_->enterLoopPasses();
    }
    ~Underway() {
      device->loopsUnderway_.pop_back();
      if (device->flowSheet_) device->flowSheet_->leaveLoopPasses();
    }
    Underway(const Underway&) = delete;
    Underway& operator=(const Underway&) = delete;
  } underway(this, LoopUnderway{loop, range->getSize(), 0, !bodyShapedByCounter(context, slot),
                                 flowSheet_ ? roomAtStart - flowSheet_->expansionRoom() : 0});
  long firstPass = 0;  // the elements the first pass made
  // The values are read before the body runs: the range holds constants of its own.
  for (long i = 0; i < range->getSize(); ++i) {
    loopsUnderway_.back().pass = i;
    const long roomBefore = flowSheet_ ? flowSheet_->expansionRoom() : 0;
    // After the first two passes of a loop whose passes make alike, the rest of the nest is
    // counted ahead from them (restOfNest); the first pass may make more, such as the
    // variables of a device that it names first.
    auto counted = [&] {
      if (!flowSheet_ || i > 1 || !loopsUnderway_.back().alike || flowSheet_->expansionTooLarge()) return true;
      const long made = roomBefore - flowSheet_->expansionRoom();
      if (i == 0) {
        firstPass = made;
        return true;
      }
      const LoopUnderway* outermost = nullptr;
      const long rest = restOfNest(loopsUnderway_, std::min(firstPass, made), &outermost);
      if (rest <= flowSheet_->expansionRoom()) return true;
      flowSheet_->countExpanded(rest, outermost->loop->getFile(), outermost->loop->getLine());
      return false;
    };
    // Each pass counts on the FlowSheet's total, so that nested loops end at its bound
    // also when their bodies make nothing.
    if (flowSheet_ && !flowSheet_->countExpanded(1, loop->getFile(), loop->getLine())) return;
    boost::any value;
    try {
      value = eval(range->getElement(static_cast<int>(i)));
    } catch (const std::string& text) {
      error(this, loop, "eval error in '" + model_->str(rangeNode) + "': " + text);
      return;
    }
    boost::any counter = 0;
    const int outcome = anyAssign(counter, value);
    if (outcome != 0) {
      const std::string message = std::string("possible data loss in conversion from a '") + anyTypeName(value) +
                                  "' to a " + anyTypeName(counter);
      if (outcome == 2) {
        // Without a value the rest of the loop cannot be expanded.
        error(this, loop, message);
        return;
      }
      add(this, makeWarning(loop->getFile(), loop->getLine(), "%s", message.c_str()));
    }
    SmartPtr<EqNode> node(new EqNode(NODE_INTEGER, true));
    node->setValue(static_cast<double>(boost::any_cast<int>(counter)));
    loopCounters_[static_cast<size_t>(slot)] = node;
    for (const SmartPtr<SymEquation>* e = context->equationsBegin(); e != context->equationsEnd(); ++e) {
      SmartPtr<EqNodeArray> array = expandEquation(e->get(), positions);
      if (array) array->setEquation(e->get());
      target.push_back(array);
    }
    for (Model* const* c = context->contextsBegin(); c != context->contextsEnd(); ++c) {
      expandEquationList(*c, target, positions);
    }
    if (!counted()) return;
  }
}

void Device::expandIf(Model* context, Arrays& target, const Ranges& positions) {
  const StrNode* condition = context->getExpression();
  File* file = condition ? condition->getFile() : context->getFile();
  const int line = condition ? condition->getLine() : context->getLine();
  SmartPtr<EqNodeArray> tested = expand(condition, this, positions);
  if (!tested || tested->getSize() != 1) {
    error(this, file, line, "the 'if' condition must be a scalar");
    return;
  }
  SmartPtr<EqNode> selector(new EqNode(NODE_IF, true));
  selector->setLeft(tested->getElement(0));
  selector->setValue(1.0);
  if (flowSheet_) flowSheet_->getConditionalNodes().push_back(selector);

  SmartPtr<EqNodeArray> thenBranch = expandContext(context, positions);
  // A missing else branch counts as empty.
  SmartPtr<EqNodeArray> elseBranch = context->getNext()
                                         ? expandContext(context->getNext(), positions)
                                         : SmartPtr<EqNodeArray>(new EqNodeArray(std::vector<long>{0}, nullptr,
                                                                                 nullptr, nullptr));
  if (thenBranch->getSize() != elseBranch->getSize()) {
    error(this, file, line, "number of equations on 'if' and 'else' branches does not match");
    return;
  }
  const long n = thenBranch->getSize();
  SmartPtr<EqNodeArray> result(new EqNodeArray(std::vector<long>{n}, condition, nullptr, nullptr));
  for (long i = 0; i < n; ++i) {
    const int at = static_cast<int>(i);
    EqNode* node = new EqNode(NODE_IF, false);
    node->setValuePtr(selector->getValuePtr(), false);
    node->setLeft(thenBranch->getElement(at));
    node->setRight(elseBranch->getElement(at));
    result->setElement(at, node);
  }
  result->setEquation(new SymEquation("", file, line));
  target.push_back(result);
}

void Device::expandSwitch(Model* firstCase, Arrays& target, const Ranges& positions) {
  // The cases' bodies, all of one count.
  std::vector<Model*> cases;
  Arrays bodies;
  for (Model* c = firstCase; c; c = c->getNext()) {
    if (c->getKind() != Model::TYPE_CASE) break;
    cases.push_back(c);
    bodies.push_back(expandContext(c, positions));
  }
  if (cases.empty()) return;
  const long n = bodies.front()->getSize();
  for (size_t k = 1; k < cases.size(); ++k) {
    if (bodies[k]->getSize() != n) {
      error(this, cases[k],
            "expecting " + std::to_string(n) + " equations for case " + quoted(cases[k]->getName()) + " but found " +
                std::to_string(bodies[k]->getSize()));
      return;
    }
  }

  // The Switcher's device and its value as seen through the positions.
  Model* declaration = firstCase->getBase();
  Device* switcher = declaration ? findChildByModel(declaration) : nullptr;
  if (!switcher) {
    error(this, firstCase,
          "switch parameter " + quoted(declaration ? declaration->getName() : std::string()) + " not found");
    return;
  }
  const std::string& name = switcher->getName();
  expandVariables(switcher);
  EqNode* element = nullptr;
  try {
    Ranges ranges = positions;
    while (ranges.size() < switcher->shape_.size()) ranges.push_back(MDArray::all());
    while (ranges.size() > switcher->shape_.size()) ranges.pop_back();
    MDArray::ArrayRef<SmartPtr<EqNode>> view(switcher->values_, ranges);
    if (view.size() == 1) element = view[0u].get();
  } catch (const MDArray::Error&) {
    element = nullptr;
  }
  if (!element) {
    error(this, firstCase, "the switch element " + quoted(name) + " is not a scalar");
    return;
  }
  std::string current;
  if (const AnyNode* any = dynamic_cast<const AnyNode*>(element)) {
    if (const std::string* text = boost::any_cast<std::string>(&any->getAny())) current = *text;
  }
  boost::any validHolder;
  if (const Model* valid = declaration->getAttribute("Valid")) validHolder = valid->getValue();
  const std::vector<std::string>* valid = boost::any_cast<std::vector<std::string>>(&validHolder);
  const size_t slots = valid ? valid->size() : 0;

  // Every case, the current value and every "switchto" value must name a case by a valid
  // position: a selector is never looked up outside the table or in an empty slot.
  std::vector<Model*> caseAt(slots, nullptr);
  for (Model* c : cases) {
    const int at = declaration->getValidIndex(c->getName());
    if (at < 0 || static_cast<size_t>(at) >= slots) {
      error(this, c, quoted(c->getName()) + " is not a valid switch for " + quoted(name));
      return;
    }
    caseAt[static_cast<size_t>(at)] = c;
  }
  const int currentAt = declaration->getValidIndex(current);
  if (currentAt < 0 || static_cast<size_t>(currentAt) >= slots) {
    error(this, firstCase, quoted(current) + " is not a valid switch for " + quoted(name));
    return;
  }
  if (!caseAt[static_cast<size_t>(currentAt)]) {
    error(this, firstCase, "no case for the value " + quoted(current) + " of " + quoted(name));
    return;
  }
  for (Model* c : cases) {
    for (const StrNode* entry = c->getExpression(); entry; entry = entry->getRight()) {
      const int at = entry->getIndex();
      if (at < 0 || static_cast<size_t>(at) >= slots) {
        // The target was refused when the model was read and is not known here.
        error(this, entry, "'switchto' value is not a valid switch for " + quoted(name));
        return;
      }
      if (!caseAt[static_cast<size_t>(at)]) {
        error(this, entry, "no case for the value " + quoted((*valid)[static_cast<size_t>(at)]) + " of " + quoted(name));
        return;
      }
    }
  }

  // The selectors, chained, the first handed to the FlowSheet.
  std::vector<SmartPtr<EqNode>> selectors;
  std::vector<EqNode*> table(slots, nullptr);
  for (Model* c : cases) {
    SmartPtr<EqNode> selector(new EqNode(NODE_CASE, true));
    selector->setValue(c->getName() == current ? 1.0 : 0.0);
    if (selectors.empty()) {
      if (flowSheet_) flowSheet_->getConditionalNodes().push_back(selector);
    } else {
      selectors.back()->setRight(selector.get());
    }
    selectors.push_back(selector);
    table[static_cast<size_t>(declaration->getValidIndex(c->getName()))] = selector.get();
  }

  // The when transitions of each case under its selector.
  for (size_t k = 0; k < cases.size(); ++k) {
    EqNode* previous = nullptr;
    for (const StrNode* entry = cases[k]->getExpression(); entry; entry = entry->getRight()) {
      SmartPtr<EqNodeArray> condition = expand(entry->getLeft(), this, positions);
      if (!condition || condition->getSize() != 1) {
        error(this, entry, "the 'when' condition must be a scalar");
        return;
      }
      EqNode* transition = new EqNode(NODE_IF, false);
      transition->setValuePtr(table[static_cast<size_t>(entry->getIndex())]->getValuePtr(), false);
      transition->setLeft(condition->getElement(0));
      if (previous) {
        previous->setRight(transition);
      } else {
        selectors[k]->setLeft(transition);
      }
      previous = transition;
    }
  }

  // One chain of case nodes per scalar equation.
  SmartPtr<EqNodeArray> result(new EqNodeArray(std::vector<long>{n}, firstCase->getExpression(), nullptr, nullptr));
  for (long i = 0; i < n; ++i) {
    const int at = static_cast<int>(i);
    EqNode* previous = nullptr;
    for (size_t k = 0; k < cases.size(); ++k) {
      EqNode* node = new EqNode(NODE_CASE, false);
      node->setValuePtr(selectors[k]->getValuePtr(), false);
      node->setLeft(bodies[k]->getElement(at));
      if (previous) {
        previous->setRight(node);
      } else {
        result->setElement(at, node);
      }
      previous = node;
    }
  }
  result->setEquation(new SymEquation("", firstCase->getFile(), firstCase->getLine()));
  target.push_back(result);
}

}  // namespace KUTA
