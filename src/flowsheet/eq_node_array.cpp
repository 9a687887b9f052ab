// Array-valued results of expanding an expression: arrays of expression-node handles.
#include "flowsheet/eq_node_array.h"

#include "core/md_shape.h"

namespace KUTA {

namespace {

std::vector<long> shapeRule(const std::vector<long>& shape) {
  return shape.empty() ? shape : MDArray::squeezeShape(shape);
}

}  // namespace

EqNodeArray::EqNodeArray() : source_(nullptr), method_(nullptr) {}

EqNodeArray::EqNodeArray(const std::vector<long>& shape, const StrNode* source, EqNodeArray* left,
                         EqNodeArray* right)
    : left_(left), right_(right), elements_(shapeRule(shape)), source_(source), method_(nullptr) {}

EqNodeArray::EqNodeArray(const MDArray::ArrayAny<SmartPtr<EqNode>>& elements, const StrNode* source)
    : elements_(SmartPtr<MDArray::Data<SmartPtr<EqNode>>>(new MDArray::Data<SmartPtr<EqNode>>(elements))),
      source_(source),
      method_(nullptr) {
  elements_.getData()->shape = shapeRule(elements_.getData()->shape);
}

// The expansion of a sum of n terms leaves a chain of n arrays, each the left operand of
// the next: operands held by this array alone would each delete the one before them in
// turn, one destructor call nested in the other. Such operands are instead unlinked, their
// own operands unlinked in the same way, and each deleted once it holds none.
EqNodeArray::~EqNodeArray() {
  std::vector<EqNodeArray*> unlinked;
  auto unlink = [&unlinked](SmartPtr<EqNodeArray>& handle) {
    EqNodeArray* operand = handle.get();
    if (!operand) return;
    if (operand->getRefCount() == 1) {
      operand->raise();
      unlinked.push_back(operand);
    }
    handle = nullptr;
  };
  elements_ = MDArray::Array<SmartPtr<EqNode>>();
  unlink(right_);
  unlink(left_);
  equation_ = nullptr;
  while (!unlinked.empty()) {
    EqNodeArray* array = unlinked.back();
    unlinked.pop_back();
    array->elements_ = MDArray::Array<SmartPtr<EqNode>>();
    unlink(array->right_);
    unlink(array->left_);
    array->equation_ = nullptr;
    array->release();
  }
}

EqNode* EqNodeArray::getElement(int index) const {
  if (index < 0) throw MDArray::Error("access violation, out of bounds");
  return elements_[static_cast<unsigned>(index)].get();
}

EqNode* EqNodeArray::getElement(const std::vector<long>& index) const { return elements_(index).get(); }

void EqNodeArray::setElement(int index, EqNode* node) const {
  if (index < 0) throw MDArray::Error("access violation, out of bounds");
  elements_[static_cast<unsigned>(index)] = node;
}

std::vector<long> EqNodeArray::getShape() const {
  if (!elements_.getData()) return std::vector<long>();
  return elements_.shape();
}

}  // namespace KUTA
