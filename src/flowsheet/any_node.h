// The constant node of an attribute or parameter value.
#ifndef FLOWSHEET_ANY_NODE_H
#define FLOWSHEET_ANY_NODE_H

#include <boost/any.hpp>

#include "flowsheet/eq_node.h"

namespace KUTA {

// A NODE_ANY constant holding a value of any kind for printing and its number for
// evaluation: an int as its double, a double as is, a unit as its factor; other kinds
// (a truth value, a text, a list) leave the number as it was (1.0 for a new node).
class AnyNode : public EqNode {
public:
  explicit AnyNode(const boost::any& value);

  const boost::any& getAny() const { return any_; }
  // Keeps a copy of value and derives the number from it as above.
  void setAny(const boost::any& value);

private:
  boost::any any_;
};

}  // namespace KUTA

#endif
