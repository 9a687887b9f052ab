// Text dumps of what the language front end read: tokens, syntax trees and model trees.
#ifndef TOOLS_DUMP_H
#define TOOLS_DUMP_H

#include <ostream>
#include <string>

#include <boost/any.hpp>

namespace KUTA {
class Model;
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

// A typed attribute value: true/false, an int, a real as %.17g (with ".0" where it shows
// neither point nor exponent), a quoted text, a unit
// with its name, factor and dimension, a list in brackets, or "(none)".
std::string valueText(const boost::any& value);

// Writes the model's name, flags and value, then its own attributes indented below it
// (option groups with their members).
void dumpModel(std::ostream& out, const KUTA::Model* model, int depth = 0);

// The default attributes and options of every built-in type and every kind of entity, as
// a fresh workspace and fresh entities have them.
void dumpDefaults(std::ostream& out);

}  // namespace kutadump

#endif
