// Texts of nodes in the messages of the problem objects.
#include "solver/problem_text.h"

#include <memory>

#include "flowsheet/flowsheet.h"
#include "flowsheet/var_node.h"
#include "language/node_type.h"

namespace KUTA {

std::string problemNodeText(FlowSheet* owner, EqNode* node, const NodePaths* paths) {
  // With an owner, the owner's text is used as is, and paths may be null. Without one, only
  // variable nodes get a text; anything else gives an empty string.
  if (owner) return owner->str(node, paths);
  VarNode* v = dynamic_cast<VarNode*>(node);
  if (!v) return std::string();
  std::string text = "var(" + std::to_string(v->getIndex()) + ")";
  // For example, a derivative node of index 3 gives "var(3)'".
  if (v->getType() == NODE_DERIVATIVE) text += "'";
  return text;
}

std::string problemVariableName(FlowSheet* owner, EqNode* node, const NodePaths* paths) {
  std::string name = problemNodeText(owner, node, paths);
  while (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

void writeBoundsReport(std::ostream& out, FlowSheet* owner, const std::vector<EqNode*>& variables) {
  out << "Checking bounds ..." << "\n";
  bool any = false;
  // Many variables may lie at a bound: their paths are looked up, not searched for each.
  std::unique_ptr<NodePaths> paths;
  auto text = [&](VarNode* v) {
    if (owner && !paths) paths.reset(new NodePaths(owner));
    return problemNodeText(owner, v, paths.get());
  };
  for (EqNode* node : variables) {
    VarNode* v = static_cast<VarNode*>(node);
    const double x = *v->getActiveValue();
    // Lower is tested first: with l = 0, u = 0 and x = 0, only the lower-bound line is written.
    if (v->getLower() >= x) {
      out << text(v) << " at lower bound: " << v->getLower() << "\n";
      any = true;
    } else if (v->getUpper() <= x) {
      out << text(v) << " at upper bound: " << v->getUpper() << "\n";
      any = true;
    }
  }
  out << (any ? "Variables at bound, this maybe the source of the problem." : "No variables at bounds.") << "\n";
}

}  // namespace KUTA
