// Texts of nodes in the messages of the problem objects.
#include "solver/problem_text.h"

#include "flowsheet/flowsheet.h"
#include "flowsheet/var_node.h"
#include "language/node_type.h"

namespace KUTA {

std::string problemNodeText(FlowSheet* owner, EqNode* node) {
  if (owner) return owner->str(node);
  VarNode* v = dynamic_cast<VarNode*>(node);
  if (!v) return std::string();
  std::string text = "var(" + std::to_string(v->getIndex()) + ")";
  if (v->getType() == NODE_DERIVATIVE) text += "'";
  return text;
}

void writeBoundsReport(std::ostream& out, FlowSheet* owner, const std::vector<EqNode*>& variables) {
  out << "Checking bounds ..." << "\n";
  bool any = false;
  for (EqNode* node : variables) {
    VarNode* v = static_cast<VarNode*>(node);
    const double x = *v->getActiveValue();
    if (v->getLower() >= x) {
      out << problemNodeText(owner, v) << " at lower bound: " << v->getLower() << "\n";
      any = true;
    } else if (v->getUpper() <= x) {
      out << problemNodeText(owner, v) << " at upper bound: " << v->getUpper() << "\n";
      any = true;
    }
  }
  out << (any ? "Variables at bound, this maybe the source of the problem." : "No variables at bounds.") << "\n";
}

}  // namespace KUTA
