// Expression nodes: construction, value sharing, selection lookup and release.
#include "flowsheet/eq_node.h"

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "language/str_node.h"

namespace KUTA {

namespace {

// The doubles nodes own come from blocks, so that the values of nodes made one after
// another (the elements of a variable array) lie side by side and cost 8 bytes each instead
// of a heap chunk. Each thread hands out the cells of its own block and reuses the cells it
// frees; blocks live as long as the process, so a cell may be freed by any thread.
union ValueCell {
  double value;
  ValueCell* next;
};

const size_t kCellsPerBlock = 4096;

struct ThreadCells {
  ValueCell* next = nullptr;
  ValueCell* end = nullptr;
  ValueCell* freed = nullptr;
};

thread_local ThreadCells threadCells;

ValueCell* newBlock() {
  static std::mutex mutex;
  // Never destroyed: nodes held by static objects may outlive any destructor order.
  static std::vector<std::unique_ptr<ValueCell[]>>* blocks = new std::vector<std::unique_ptr<ValueCell[]>>();
  std::unique_ptr<ValueCell[]> block(new ValueCell[kCellsPerBlock]);
  ValueCell* first = block.get();
  {
    std::lock_guard<std::mutex> lock(mutex);
    blocks->push_back(std::move(block));
  }
  ASAN_POISON_MEMORY_REGION(first, kCellsPerBlock * sizeof(ValueCell));
  return first;
}

double* newValue() {
  ThreadCells& cells = threadCells;
  ValueCell* cell = cells.freed;
  if (cell) {
    ASAN_UNPOISON_MEMORY_REGION(cell, sizeof(ValueCell));
    cells.freed = cell->next;
  } else {
    if (cells.next == cells.end) {
      cells.next = newBlock();
      cells.end = cells.next + kCellsPerBlock;
    }
    cell = cells.next++;
    ASAN_UNPOISON_MEMORY_REGION(cell, sizeof(ValueCell));
  }
  cell->value = 1.0;
  return &cell->value;
}

void freeValue(double* value) {
  ValueCell* cell = reinterpret_cast<ValueCell*>(value);
  cell->next = threadCells.freed;
  threadCells.freed = cell;
  ASAN_POISON_MEMORY_REGION(cell, sizeof(ValueCell));
}

}  // namespace

EqNode::EqNode(int type, bool ownsValue)
    : type_(type), value_(ownsValue ? newValue() : nullptr), ownsValue_(ownsValue), pooledValue_(ownsValue) {}

EqNode::EqNode(const StrNode* source, EqNode* left, EqNode* right)
    : left_(left), right_(right), type_(source->getType()), value_(newValue()), ownsValue_(true), pooledValue_(true) {}

EqNode::EqNode(int type, EqNode* left, EqNode* right)
    : left_(left), right_(right), type_(type), value_(newValue()), ownsValue_(true), pooledValue_(true) {}

EqNode::~EqNode() {
  releaseValue();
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

void EqNode::releaseValue() {
  if (!ownsValue_) return;
  if (pooledValue_) {
    freeValue(value_);
  } else {
    delete value_;
  }
}

void EqNode::setValuePtr(double* value, bool owns) {
  if (value_ != value) {
    releaseValue();
    value_ = value;
    // A double handed in is the caller's allocation.
    pooledValue_ = false;
  }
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
