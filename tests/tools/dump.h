// Text dumps of what the language front end read: tokens, syntax trees and model trees.
#ifndef TOOLS_DUMP_H
#define TOOLS_DUMP_H

#include <ostream>
#include <string>

namespace KUTA {
class StrStream;
class StrNode;
}

namespace kutadump {

// The text with backslash, control characters and bytes above 0x7e written as escapes.
std::string escape(const std::string& text);

// Reads the stream to its end and writes one line per call of nextToken: the line after
// the call, the kind, the status and the token in brackets. The last line is the first
// call that left a non-zero status.
void dumpTokens(std::ostream& out, KUTA::StrStream& stream);

// Writes the tree in prefix order, one node per line, indented by depth: code, index,
// line and text, then the arguments, the left and the right child.
void dumpTree(std::ostream& out, const KUTA::StrNode* node, int depth = 0);

}  // namespace kutadump

#endif
