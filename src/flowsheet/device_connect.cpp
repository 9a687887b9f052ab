// Connections: input variables that read the doubles of output variables.
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/md_array.h"
#include "core/md_array_ref.h"
#include "core/md_error.h"
#include "core/md_shape.h"
#include "flowsheet/device.h"
#include "flowsheet/flowsheet.h"
#include "language/model.h"
#include "language/str_node.h"

namespace KUTA {

namespace {

using Ranges = std::vector<MDArray::Range>;
using View = MDArray::ArrayRef<SmartPtr<EqNode>>;

// Hands a diagnostic to the FlowSheet's exception holder; a device without a FlowSheet reports
// nothing.
void add(Device* device, const SmartPtr<Exception>& e) {
  // Nothing is reported once the expansion has passed its total of elements.
  FlowSheet* f = device->getFlowSheet();
  if (f && !f->expansionTooLarge()) static_cast<ExceptionHolder*>(f)->addException(e);
}

void error(Device* device, const StrNode* at, const std::string& message) {
  add(device, makeError(at ? at->getFile() : nullptr, at ? at->getLine() : 0, "%s", message.c_str()));
}

// Prints extents in brackets, e.g. {3, 2} gives "[ 3 2 ]".
std::string shapeText(const std::vector<long>& shape) {
  std::string text = "[ ";
  for (long extent : shape) text += std::to_string(extent) + " ";
  return text + "]";
}

}  // namespace

// The dimensions are fixed first because the ranges select every element at each level of shape_,
// so shape_ must be filled.
void Device::makeConnections(bool check) {
  expandDimensions(this);
  const Ranges ranges(shape_.size(), MDArray::all());
  // Inner devices connect without check, so only the top call checks, and checkConnections walks
  // the whole subtree once.
  if (base_) base_->makeConnections(false);
  for (Device* child : children_) child->makeConnections(false);
  // A statement's left is the input and its right the output; null statements are skipped.
  for (const SmartPtr<StrNode>& statement : model_->connections()) {
    if (statement) makeConnection(statement->getLeft(), statement->getRight(), ranges);
  }
  if (check) checkConnections();
}

// Each reference gets its own copy of the ranges, since resolveReference appends to them; the
// input must resolve to an input device, the output only to some device.
void Device::makeConnection(const StrNode* input, const StrNode* output, const Ranges& ranges) {
  Ranges inputRanges = ranges;
  Ranges outputRanges = ranges;
  Device* in = resolveReference(input, this, inputRanges);
  if (!in || !in->isInput()) {
    error(this, input, "invalid input " + model_->str(input));
    return;
  }
  Device* out = resolveReference(output, this, outputRanges);
  if (!out) {
    error(this, output, "invalid output " + model_->str(output));
    return;
  }
  // The input device does the linking, with this device as holder, whose model prints the
  // messages.
  in->connect(this, input, inputRanges, output, out, outputRanges);
}

void Device::connect(Device* holder, const StrNode* input, Ranges inputRanges, const StrNode* output, Device* out,
                     Ranges outputRanges) {
  Model* printer = holder->getModel();
  // A null out comes from the recursion below when the output has no member of the input member's
  // name (or no base device); it throws instead of being reported.
  if (!out) throw makeError(input->getFile(), input->getLine(), "%s", "input and output are incompatible");
  expandDimensions(this);
  expandDimensions(out);
  while (inputRanges.size() < shape_.size()) inputRanges.push_back(MDArray::all());
  while (outputRanges.size() < out->shape_.size()) outputRanges.push_back(MDArray::all());

  // Plug-ins, attributes and parameters are not linked; every other child is paired with the
  // output's child of the same name, found through out's base chain too.
  for (Device* child : children_) {
    const unsigned kind = child->getKind();
    if (kind == Model::TYPE_PLUGIN || kind == Model::TYPE_ATTRIBUTE || child->isParameter()) continue;
    child->connect(holder, input, inputRanges, output, out->findChild(child->getName()), outputRanges);
  }
  if (base_) base_->connect(holder, input, inputRanges, output, out->base_, outputRanges);
  // A device without value nodes has nothing of its own to link once its members are done.
  if (values_.size() == 0) return;

  const std::string inputText = printer->str(input);
  const std::string outputText = printer->str(output);
  View inputs, outputs;
  try {
    inputs = View(values_, inputRanges);
  } catch (const MDArray::Error& e) {
    throw makeError(input->getFile(), input->getLine(), "%s in %s", e.what(), inputText.c_str());
  }
  try {
    outputs = View(out->values_, outputRanges);
  } catch (const MDArray::Error& e) {
    error(this, output, std::string(e.what()) + " in " + outputText);
    return;
  }
  const std::vector<long> inShape = inputs.shape();
  const std::vector<long> outShape = outputs.shape();
  // The output must broadcast to the input's shape and have no more elements: an output {1}
  // spreads to an input {3}, while an output {3} into an input {1} is refused.
  if (!MDArray::compatibleShapes(inShape, outShape) || outputs.size() > inputs.size()) {
    error(this, input, "incompatible array dimensions between " + inputText + shapeText(inShape) + " and " +
                           outputText + shapeText(outShape));
    return;
  }
  // The selected output elements are copied into an array of their own so that expand can
  // broadcast them; spread[i] then pairs with inputs[i].
  MDArray::Array<SmartPtr<EqNode>> outCopy(outShape);
  for (long i = 0; i < outputs.size(); ++i) outCopy[static_cast<unsigned>(i)] = outputs[static_cast<unsigned>(i)];
  View spread = outCopy.expand(inShape);
  for (long i = 0; i < inputs.size(); ++i) {
    EqNode* x = inputs[static_cast<unsigned>(i)].get();
    EqNode* y = spread[static_cast<unsigned>(i)].get();
    // The checks stop at the first faulty element, so the elements before it stay linked.
    if (!x || x->getType() != NODE_VARIABLE_REF) {
      error(this, input, inputText + " is not an input");
      return;
    }
    if (x->getValuePtr()) {
      error(this, input, inputText + " already connected");
      return;
    }
    if (!y || y->getType() != NODE_VARIABLE) {
      error(this, output, outputText + " is not a valid output");
      return;
    }
    // The input node reads the output's double, and its derivative node the output's derivative
    // double when both exist.
    x->setLeft(y);
    x->setValuePtr(y->getValuePtr(), false);
    EqNode* dx = x->rightNode();
    EqNode* dy = y->rightNode();
    if (dx && dy) dx->setValuePtr(dy->getValuePtr(), false);
  }
}

// Base device and children first; each value node still without a value pointer gets one report,
// so an unlinked array reports once per element.
void Device::checkConnections() {
  if (base_) base_->checkConnections();
  for (Device* child : children_) child->checkConnections();
  for (long i = 0; i < values_.size(); ++i) {
    EqNode* node = values_[static_cast<unsigned>(i)].get();
    if (!node || node->getValuePtr()) continue;
    // The report names the outermost enclosing input device, e.g. for member 'T' of an input
    // 'feed', it names 'feed' at its line.
    const Device* named = this;
    while (named->parent_ && named->parent_->isInput()) named = named->parent_;
    add(this, makeError(named->getFile(), named->getLine(), "input '%s' not connected", named->getName().c_str()));
  }
}

}  // namespace KUTA
