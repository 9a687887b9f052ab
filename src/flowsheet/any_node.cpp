// The constant node of an attribute or parameter value.
#include "flowsheet/any_node.h"

#include "units/unit.h"

namespace KUTA {

AnyNode::AnyNode(const boost::any& value) : EqNode(NODE_ANY, true) { setAny(value); }

void AnyNode::setAny(const boost::any& value) {
  any_ = value;
  if (const int* i = boost::any_cast<int>(&any_)) {
    setValue(*i);
  } else if (const double* d = boost::any_cast<double>(&any_)) {
    setValue(*d);
  } else if (const Mensura::Unit* unit = boost::any_cast<Mensura::Unit>(&any_)) {
    setValue(unit->getFactor());
  }
}

}  // namespace KUTA
