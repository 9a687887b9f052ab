// A named equation of the modelling language with its syntax tree.
#ifndef LANGUAGE_SYM_EQUATION_H
#define LANGUAGE_SYM_EQUATION_H

#include <string>

#include "core/named.h"
#include "core/smart_ptr.h"
#include "language/str_node.h"

namespace KUTA {

// One equation, inequality, SPECIFY entry, objective or initial condition as read: its
// name (empty until a default name is given), the file and line it was read at, and one
// expression tree. Always held through SmartPtr<SymEquation>.
class SymEquation : public RefCount, public Named {
public:
  // Count 0, no expression; the empty name is allowed.
  SymEquation(const std::string& name, File* file, int line);
  ~SymEquation() override;

  // The root of the tree as read (an '=' node for an equation, a comparison node for an
  // inequality), or null; the equation keeps ownership.
  StrNode* getExpression() const { return expression_.get(); }
  // Holds tree (counted) and then releases the tree held before; null clears it.
  void setExpression(StrNode* tree) { expression_ = tree; }

private:
  SmartPtr<StrNode> expression_;
};

}  // namespace KUTA

#endif
