// Text dumps of what the language front end read: tokens, syntax trees and model trees.
#ifndef TOOLS_DUMP_H
#define TOOLS_DUMP_H

#include <ostream>
#include <string>

#include <boost/any.hpp>

namespace KUTA {
class File;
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

// The tree on one line: "(code #index 'text' args[...] left right)", with index, text and
// arguments only where present and "_" for a missing left child before a right one.
std::string treeText(const KUTA::StrNode* node);

// Reads the top level of a model text the way a model file is read, without includes and
// without the unit check: each item ("Model", "FlowSheet", "Optimization", "Optimisation",
// "Estimation", "Reconciliation" and a name, or a type declaration) is added to file and
// its body read from the stream (advanced to its first token here).
void readItems(KUTA::File& file, KUTA::StrStream& stream);

// Everything the body reader stored in an item: its diagnostics (level, line, text),
// flags and base, declarations with their dimensions and own attributes, loop variables,
// the contexts with their alternatives and equations, and every statement list. The item
// is not changed (some list accessors of the model are not const).
void dumpRead(std::ostream& out, KUTA::Model* item);

// Every diagnostic held by the model, its attributes (option groups and their members),
// its declarations and its contexts with their alternatives, depth first, one per line as
// "file:line: level: text". Returns true when one of them is an error.
bool dumpDiagnosticLines(std::ostream& out, const KUTA::Model* model);

// Loads a model file the way the continuation program's bridge does (a workspace on the
// library path, then WorkSpace::getFile) and writes the diagnostics of every loaded file,
// then each file in load order with the files it uses and its entities with their base and
// their options. Returns 1 when the name does not resolve (with a message on err) or a file
// holds an error, 0 otherwise.
int dumpLoad(std::ostream& out, std::ostream& err, const char* libraryPath, const char* name);

}  // namespace kutadump

#endif
