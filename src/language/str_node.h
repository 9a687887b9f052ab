// The syntax-tree node of the modelling language.
#ifndef LANGUAGE_STR_NODE_H
#define LANGUAGE_STR_NODE_H

#include <string>
#include <vector>

#include "core/smart_ptr.h"
#include "language/node_type.h"

namespace KUTA {

class File;

// One node of an expression, equation, reference or statement entry, with its node code
// (NodeType). Always held through SmartPtr handles: children are counted, so a subtree
// may be shared by several parents and lives while any handle or parent holds it. The
// file is the model file being read when the node was made; it is neither owned nor used.
class StrNode : public RefCount {
public:
  StrNode(int type, int index, File* file, int line);
  StrNode(int type, File* file, int line);
  StrNode(int type, const std::string& text, File* file, int line);
  // Releases the arguments, then the right and the left child; a long chain of nodes is
  // released without nesting a call per node.
  ~StrNode() override;

  StrNode* getLeft() { return left_.get(); }
  const StrNode* getLeft() const { return left_.get(); }
  StrNode* getRight() { return right_.get(); }
  const StrNode* getRight() const { return right_.get(); }
  int getType() const { return type_; }
  int getIndex() const { return index_; }
  File* getFile() const { return file_; }
  int getLine() const { return line_; }
  const std::string& getText() const { return text_; }
  std::vector<SmartPtr<StrNode>>& getArguments() { return arguments_; }
  const std::vector<SmartPtr<StrNode>>& getArguments() const { return arguments_; }

  // Takes the new child before releasing the old one, so setting the child already
  // held is safe.
  void setLeft(StrNode* child) { left_ = child; }
  void setRight(StrNode* child) { right_ = child; }
  void setText(const std::string& text) { text_ = text; }
  void setIndex(int index) { index_ = index; }
  void addArgument(StrNode* argument) { arguments_.push_back(SmartPtr<StrNode>(argument)); }

private:
  void takeChildren(std::vector<SmartPtr<StrNode>>& pending);

  SmartPtr<StrNode> left_;
  SmartPtr<StrNode> right_;
  std::string text_;
  int type_;
  int index_;
  File* file_;
  int line_;
  std::vector<SmartPtr<StrNode>> arguments_;
};

}  // namespace KUTA

#endif
