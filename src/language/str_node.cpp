// The syntax-tree node of the modelling language.
#include "language/str_node.h"

namespace KUTA {

StrNode::StrNode(int type, int index, File* file, int line)
    : type_(type), index_(index), file_(file), line_(line) {}

StrNode::StrNode(int type, File* file, int line) : type_(type), index_(0), file_(file), line_(line) {}

StrNode::StrNode(int type, const std::string& text, File* file, int line)
    : text_(text), type_(type), index_(0), file_(file), line_(line) {}

// A child held by nothing but its parent is destroyed inside the parent's destructor, so
// releasing a long chain child by child would nest one destructor call per node. Children
// about to go with this node are therefore collected in a list, and each one's own
// children are taken off it before its handle is dropped: every destructor runs on an
// empty list of children of its own, whatever the depth of the tree.
StrNode::~StrNode() {
  std::vector<SmartPtr<StrNode>> pending;
  takeChildren(pending);
  text_.clear();
  while (!pending.empty()) {
    SmartPtr<StrNode> node = pending.back();
    pending.pop_back();
    // Only the handle here holds the node: it goes now, and its children with it.
    if (node->getRefCount() == 1) node->takeChildren(pending);
  }
}

// Moves the arguments, the right and the left child to pending, so that they are released
// from its end in that order.
void StrNode::takeChildren(std::vector<SmartPtr<StrNode>>& pending) {
  if (left_) pending.push_back(left_);
  if (right_) pending.push_back(right_);
  pending.insert(pending.end(), arguments_.rbegin(), arguments_.rend());
  arguments_.clear();
  right_ = nullptr;
  left_ = nullptr;
}

}  // namespace KUTA
