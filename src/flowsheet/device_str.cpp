// Printing expanded expression trees with variables named by their device path.
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "flowsheet/any_node.h"
#include "flowsheet/device.h"
#include "flowsheet/var_node.h"
#include "units/unit.h"

namespace KUTA {

namespace {

// The text between the operands of an infix node, or null for any other code.
const char* infix(int type) {
  // Word operators carry their own spaces and symbols carry none, so "a and b" and "a+b" come out
  // of the same concatenation.
  switch (type) {
    case NODE_EQUATION:
      return "=";
    case NODE_AND:
      return " and ";
    case NODE_OR:
      return " or ";
    case NODE_GREATER:
      return ">";
    case NODE_GREATER_EQUAL:
      return ">=";
    case NODE_LESS:
      return "<";
    case NODE_LESS_EQUAL:
      return "<=";
    case NODE_EQUAL:
      return " equals ";
    case NODE_PLUS:
      return "+";
    case NODE_MINUS:
      return "-";
    case NODE_TIMES:
      return "*";
    case NODE_DIVIDE:
      return "/";
    case NODE_POWER:
      return "^";
    default:
      return nullptr;
  }
}

// The name before "(" of a node of one operand, or null.
const char* function(int type) {
  // A select node prints under the same name as a diff node and, like every node here, shows only
  // its left operand.
  switch (type) {
    case NODE_SIGN:
      return "sign";
    case NODE_ROUND:
      return "round";
    case NODE_DIFF:
    case NODE_SELECT:
      return "diff";
    case NODE_ABS:
      return "abs";
    case NODE_SQRT:
      return "sqrt";
    case NODE_SIN:
      return "sin";
    case NODE_COS:
      return "cos";
    case NODE_TAN:
      return "tan";
    case NODE_ASIN:
      return "asin";
    case NODE_ACOS:
      return "acos";
    case NODE_ATAN:
      return "atan";
    case NODE_EXP:
      return "exp";
    case NODE_LN:
      return "ln";
    case NODE_LOG:
      return "log";
    case NODE_TANH:
      return "tanh";
    case NODE_COSH:
      return "cosh";
    case NODE_SINH:
      return "sinh";
    case NODE_COTH:
      return "coth";
    default:
      return nullptr;
  }
}

// The name before the argument list of a node over an argument chain, or null.
const char* chainFunction(int type) {
  // The arguments of these nodes are written by strArgs from the node's left child and its
  // right-hand chain of links.
  switch (type) {
    case NODE_SUM:
      return "sum";
    case NODE_SUMT:
      return "sumt";
    case NODE_PROD:
      return "prod";
    case NODE_PRODT:
      return "prodt";
    case NODE_TRANSP:
      return "transp";
    case NODE_MIN:
      return "min";
    case NODE_MAX:
      return "max";
    default:
      return nullptr;
  }
}

}  // namespace

// Without a path table every variable is named by a fresh pathOf search from this device.
std::string Device::str(EqNode* node) { return str(node, nullptr); }

// The classic locale keeps numbers written with a point and no digit grouping, whatever the global
// locale is.
std::string Device::str(EqNode* node, const NodePaths* paths) {
  if (!node) throw std::string("\nUnexpected error in Device::str(StrNode *), null pointer");
  std::ostringstream out;
  out.imbue(std::locale::classic());
  print(out, node, paths);
  return out.str();
}

// The node's left child is the first argument, and each link down the right chain adds its own
// left child. For example, left a with links holding b and c gives "(a, b, c)", and a node with
// neither gives "()". Nested nodes print through the given device, not through this one.
void Device::strArgs(std::ostream& out, EqNode* node, Device* device, const NodePaths* paths) {
  out << "(";
  bool first = true;
  if (node->leftNode()) {
    device->print(out, node->leftNode(), paths);
    first = false;
  }
  for (EqNode* link = node->rightNode(); link; link = link->rightNode()) {
    if (!first) out << ", ";
    device->print(out, link->leftNode(), paths);
    first = false;
  }
  out << ")";
}

// A left-deep chain of infix operators is walked down its left side in a loop; each
// operator and its right operand are written on the way back.
void Device::print(std::ostream& out, EqNode* node, const NodePaths* paths) {
  // For a-b stored as minus(plus... ), say (a+b)-c kept as minus(plus(a,b),c), the spine becomes
  // [minus, plus] and node ends at a. No parentheses are added anywhere, so an infix right operand
  // prints flat.
  std::vector<EqNode*> spine;
  while (node && infix(node->getType())) {
    spine.push_back(node);
    node = node->leftNode();
  }
  if (node) {
    const int type = node->getType();
    if (const char* name = function(type)) {
      out << name << "(";
      print(out, node->leftNode(), paths);
      out << ")";
    } else if (const char* chain = chainFunction(type)) {
      out << chain;
      strArgs(out, node, this, paths);
    } else {
      switch (type) {
        case NODE_REAL:
        case NODE_INTEGER:
          // The active value follows the taken branch of if, case and select nodes, so a
          // conditional constant prints the value now in effect.
          out << *node->getActiveValue();
          break;
        case NODE_TRUE:
          out << "true";
          break;
        case NODE_FALSE:
          out << "false";
          break;
        case NODE_ANY: {
          const AnyNode* any = dynamic_cast<const AnyNode*>(node);
          // A node typed as any that is not an AnyNode, or whose value is of any other kind,
          // prints nothing.
          if (!any) break;
          const boost::any& value = any->getAny();
          if (const int* i = boost::any_cast<int>(&value)) {
            out << *i;
          } else if (const double* d = boost::any_cast<double>(&value)) {
            out << *d;
          } else if (const Mensura::Unit* unit = boost::any_cast<Mensura::Unit>(&value)) {
            out << "'" << unit->getName() << "'";
          } else if (const std::string* text = boost::any_cast<std::string>(&value)) {
            out << *text;
          }
          break;
        }
        case NODE_METHOD:
          out << "PluginMethod";
          strArgs(out, node, this, paths);
          break;
        case NODE_TIME:
          out << "time";
          break;
        case NODE_VARIABLE:
        case NODE_VARIABLE_REF:
        case NODE_DERIVATIVE:
        case NODE_PARENTHESES:
          // A precomputed table answers with one lookup, while pathOf walks the device tree. When
          // neither finds the node, it is shown by its VarNode index, or 0 for any other node.
          if (!(paths ? paths->write(out, node) : pathOf(out, node))) {
            const VarNode* var = dynamic_cast<const VarNode*>(node);
            out << "var(" << (var ? var->getIndex() : 0) << ")";
            if (type == NODE_DERIVATIVE) out << "'";
          }
          break;
        case NODE_IF:
          out << "if:";
          print(out, node->leftNode(), paths);
          out << " else:";
          print(out, node->rightNode(), paths);
          break;
        case NODE_CASE:
          // Every link of the chain is printed, each followed by a space, with no check of the
          // link's own type.
          for (EqNode* link = node; link; link = link->rightNode()) {
            out << "case:";
            print(out, link->leftNode(), paths);
            out << " ";
          }
          break;
        case NODE_NOT:
          out << "not ";
          print(out, node->leftNode(), paths);
          break;
        case NODE_NEGATE:
          out << "-";
          print(out, node->leftNode(), paths);
          break;
        case NODE_RANGE:
          out << ":";
          break;
        default:
          // Any code with no printed form is reported by a thrown string, as for a null node.
          throw std::string("\nUnexpected error in Device::str(StrNode *), default switch");
      }
    }
  }
  // The spine is unwound from its innermost operator outward, so operators appear in source order.
  for (size_t i = spine.size(); i-- > 0;) {
    out << infix(spine[i]->getType());
    print(out, spine[i]->rightNode(), paths);
  }
}

bool Device::pathOf(std::ostream& out, const EqNode* node) {
  // A node held by the base device is named as the base names it, with no extra prefix.
  if (base_ && base_->containsNode(node)) return base_->pathOf(out, node);
  const bool derivative = node->getType() == NODE_DERIVATIVE;
  const Nodes& own = derivative ? derivatives_ : values_;
  for (long i = 0; i < own.size(); ++i) {
    if (own[static_cast<unsigned>(i)].get() != node) continue;
    // The position is 1-based and shown only for arrays. Element 1 of a 3-element array prints
    // "(2)", and a lone value prints no number.
    if (own.size() != 1) out << "(" << i + 1 << ")";
    if (derivative) out << "'";
    return true;
  }
  // A child's name and a dot are written only for the child that holds the node, then the search
  // continues inside it.
  for (Device* child : children_) {
    if (child->containsNode(node)) {
      out << child->getName() << ".";
      return child->pathOf(out, node);
    }
  }
  return false;
}

// The root's own nodes get an empty prefix, matching pathOf called on the root.
NodePaths::NodePaths(const Device* root) { add(root, std::string()); }

// The nodes of the device's base device first, then its own, then those of its children in
// order, each node kept at the first place found: the order in which pathOf searches.
void NodePaths::add(const Device* device, const std::string& prefix) {
  // A base device's nodes share the prefix of the device that derives from it.
  if (const Device* base = device->getBase()) add(base, prefix);
  Device* own = const_cast<Device*>(device);
  for (const bool derivative : {false, true}) {
    const Device::Nodes& nodes = derivative ? own->getDerivatives() : own->getValues();
    if (nodes.size() == 0) continue;
    // Each Place keeps a pointer to this stored prefix, so the prefix must stay at the same
    // address as more are added.
    prefixes_.push_back(prefix);
    const std::string* at = &prefixes_.back();
    for (long i = 0; i < nodes.size(); ++i) {
      const EqNode* node = nodes[static_cast<unsigned>(i)].get();
      // pathOf looks for a derivative node among the derivative nodes only, and for any
      // other among the values only.
      if (!node || (node->getType() == NODE_DERIVATIVE) != derivative) continue;
      // The fields are the shared prefix, the 1-based position, whether to number it, and whether
      // to add the derivative mark.
      places_.emplace(node, Place{at, i + 1, nodes.size() != 1, derivative});
    }
  }
  // Child prefixes accumulate, so a grandchild's nodes read as "child.grandchild." before their
  // position.
  for (const Device* child : device->getChildren()) add(child, prefix + child->getName() + ".");
}

bool NodePaths::write(std::ostream& out, const EqNode* node) const {
  const auto found = places_.find(node);
  // False sends print to its var(n) fallback, as pathOf's false does.
  if (found == places_.end()) return false;
  const Place& place = found->second;
  out << *place.prefix;
  if (place.numbered) out << "(" << place.position << ")";
  if (place.derivative) out << "'";
  return true;
}

}  // namespace KUTA
