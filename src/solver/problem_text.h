// Texts of nodes in the messages of the problem objects.
#ifndef SOLVER_PROBLEM_TEXT_H
#define SOLVER_PROBLEM_TEXT_H

#include <ostream>
#include <string>
#include <vector>

namespace KUTA {

class EqNode;
class FlowSheet;
class NodePaths;

// The one-line text of an equation or variable node as the owner FlowSheet prints it
// (Device::str: variables by their device path, "var(k)" outside any device). Without an
// owner a variable, parameter or derivative node prints as "var(k)" (with an apostrophe for
// a derivative node), k its index in the problem it was last numbered for.
// With paths (made from the owner's tree), the same text at a cost that does not grow with the
// FlowSheet.
std::string problemNodeText(FlowSheet* owner, EqNode* node, const NodePaths* paths = nullptr);

// A variable's name in a message: problemNodeText without the '.' that ends the path of a
// variable of the FlowSheet itself ("x." is x).
std::string problemVariableName(FlowSheet* owner, EqNode* node, const NodePaths* paths = nullptr);

// The bounds report of a problem's variables: "Checking bounds ...", then for each variable
// v with lower l and upper u at its active value x: "<text> at lower bound: <l>" when
// l >= x, else "<text> at upper bound: <u>" when u <= x; last "Variables at bound, this maybe
// the source of the problem." when a line was written, else "No variables at bounds.".
void writeBoundsReport(std::ostream& out, FlowSheet* owner, const std::vector<EqNode*>& variables);

}  // namespace KUTA

#endif
