// Array-valued results of expanding an expression: arrays of expression-node handles.
#ifndef FLOWSHEET_EQ_NODE_ARRAY_H
#define FLOWSHEET_EQ_NODE_ARRAY_H

#include <vector>

#include "core/md_array.h"
#include "core/smart_ptr.h"
#include "flowsheet/eq_node.h"
#include "language/sym_equation.h"

namespace KUTA {

class CalcMethod;
class StrNode;

// A multidimensional array of expression-node handles in row-major order, with the
// equation its elements belong to, the operand arrays it was combined from, the syntax
// node it was expanded from and, for the outputs of a plug-in method with several outputs,
// that method. Always held through SmartPtr<EqNodeArray>.
//
// Shape rule of every constructor that makes the elements: extents of 1 are dropped, and a
// shape left without extents becomes {1}; an empty shape stays empty. 1 x 3 x 1 is {3},
// 1 x 1 is {1}.
class EqNodeArray : public RefCount {
public:
  // A null array: no elements, no operands, no source, no method.
  EqNodeArray();
  // New elements of that shape (all handles null); holds both operands (either may be null).
  EqNodeArray(const std::vector<long>& shape, const StrNode* source, EqNodeArray* left, EqNodeArray* right);
  // New elements of the source array's shape holding the same node handles (the nodes are
  // shared, not copied). Throws MDArray::Error "access violation, required shape of null
  // array" for a source without data.
  EqNodeArray(const MDArray::ArrayAny<SmartPtr<EqNode>>& elements, const StrNode* source);
  // Releases the elements, then the operands and the equation.
  ~EqNodeArray() override;
  EqNodeArray(const EqNodeArray&) = delete;
  EqNodeArray& operator=(const EqNodeArray&) = delete;

  SmartPtr<SymEquation> getEquation() const { return equation_; }
  void setEquation(SymEquation* equation) { equation_ = equation; }

  // The node at a flat position or a multi-index in the language's index base (null when
  // never set). MDArray::Error "access violation, out of bounds" outside the array (or for
  // a null array), "number of indexes does not match" for a multi-index of another length.
  EqNode* getElement(int index) const;
  EqNode* getElement(const std::vector<long>& index) const;
  // Stores a node at a flat position; errors as getElement.
  void setElement(int index, EqNode* node) const;
  // The element handles, for filling and walking them.
  const MDArray::Array<SmartPtr<EqNode>>& getElements() const { return elements_; }

  // The extents (empty for a null array) and the number of elements (0 for a null array).
  std::vector<long> getShape() const;
  long getSize() const { return elements_.size(); }

  EqNodeArray* getLeft() const { return left_.get(); }
  EqNodeArray* getRight() const { return right_.get(); }
  const StrNode* getSource() const { return source_; }
  void setSource(const StrNode* source) { source_ = source; }
  CalcMethod* getMethod() const { return method_; }
  void setMethod(CalcMethod* method) { method_ = method; }

private:
  SmartPtr<SymEquation> equation_;
  SmartPtr<EqNodeArray> left_;
  SmartPtr<EqNodeArray> right_;
  MDArray::Array<SmartPtr<EqNode>> elements_;
  const StrNode* source_;  // not counted
  CalcMethod* method_;     // not counted
};

}  // namespace KUTA

#endif
