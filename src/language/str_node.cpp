// The syntax-tree node of the modelling language.
#include "language/str_node.h"

namespace KUTA {

StrNode::StrNode(int type, int index, File* file, int line)
    : type_(type), index_(index), file_(file), line_(line) {}

StrNode::StrNode(int type, File* file, int line) : type_(type), index_(0), file_(file), line_(line) {}

StrNode::StrNode(int type, const std::string& text, File* file, int line)
    : text_(text), type_(type), index_(0), file_(file), line_(line) {}

StrNode::~StrNode() {
  arguments_.clear();
  text_.clear();
  right_ = nullptr;
  left_ = nullptr;
}

}  // namespace KUTA
