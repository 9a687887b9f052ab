// Expression nodes: construction, value sharing, selection lookup and release.
#include "flowsheet/eq_node.h"

#include <vector>

#include "language/str_node.h"

namespace KUTA {

EqNode::EqNode(int type, bool ownsValue)
    : type_(type), value_(ownsValue ? new double(1.0) : nullptr), ownsValue_(ownsValue) {}

EqNode::EqNode(const StrNode* source, EqNode* left, EqNode* right)
    : left_(left), right_(right), type_(source->getType()), value_(new double(1.0)), ownsValue_(true) {}

EqNode::EqNode(int type, EqNode* left, EqNode* right)
    : left_(left), right_(right), type_(type), value_(new double(1.0)), ownsValue_(true) {}

EqNode::~EqNode() {
  if (ownsValue_) delete value_;
  value_ = nullptr;
  ownsValue_ = false;
  releaseChildren();
}

// Children held by this node alone would be deleted by their handles, each deleting its own
// children in turn: a chain of n links would nest n destructor calls. Such children are
// instead unlinked, their own children unlinked in the same way, and each deleted once it
// has no children left.
void EqNode::releaseChildren() {
  std::vector<EqNode*> unlinked;
  auto unlink = [&unlinked](SmartPtr<EqNode>& handle) {
    EqNode* child = handle.get();
    if (!child) return;
    if (child->getRefCount() == 1) {
      child->raise();
      unlinked.push_back(child);
    }
    handle = nullptr;
  };
  unlink(left_);
  unlink(right_);
  while (!unlinked.empty()) {
    EqNode* node = unlinked.back();
    unlinked.pop_back();
    unlink(node->left_);
    unlink(node->right_);
    node->release();
  }
}

SmartPtr<EqNode> EqNode::makeInteger(int value) {
  SmartPtr<EqNode> node = new EqNode(NODE_INTEGER, true);
  node->setValue(value);
  return node;
}

SmartPtr<EqNode> EqNode::makeReal(double value) {
  SmartPtr<EqNode> node = new EqNode(NODE_REAL, true);
  node->setValue(value);
  return node;
}

void EqNode::setValuePtr(double* value, bool owns) {
  if (ownsValue_ && value_ != value) delete value_;
  value_ = value;
  ownsValue_ = owns;
}

double* EqNode::getActiveValue() const {
  const EqNode* node = this;
  for (;;) {
    const EqNode* next = nullptr;
    if (node->type_ == NODE_IF && node->value_) {
      next = *node->value_ == 0.0 ? node->rightNode() : node->leftNode();
    } else if (node->type_ == NODE_CASE) {
      for (const EqNode* link = node; link && link->type_ == NODE_CASE; link = link->rightNode()) {
        if (link->value_ && *link->value_ != 0.0) {
          next = link->leftNode();
          break;
        }
      }
    } else if (node->type_ == NODE_SELECT) {
      if (const EqNode* link = node->selectedLink()) next = link->leftNode();
    }
    if (!next) return node->value_;
    node = next;
  }
}

EqNode* EqNode::selectedLink() const {
  const EqNode* f = leftNode();
  if (!f) return nullptr;
  const double t = *f->value_;
  const EqNode* argumentLink = f;
  for (EqNode* link = rightNode(); link && argumentLink; link = link->rightNode()) {
    const EqNode* argument = argumentLink->leftNode();
    if (argument && *argument->getActiveValue() == t) return link;
    argumentLink = argumentLink->rightNode();
  }
  return rightNode();
}

}  // namespace KUTA
