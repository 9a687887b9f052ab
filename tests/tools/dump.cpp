// Text dumps of what the language front end read.
#include "tools/dump.h"

#include <cstdio>

#include "language/str_node.h"
#include "language/str_stream.h"

namespace kutadump {

std::string escape(const std::string& text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c > 0x7e) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

void dumpTokens(std::ostream& out, KUTA::StrStream& stream) {
  // A bound on the calls keeps a scanner fault from running the dump forever.
  for (int calls = 0; calls < 100000; ++calls) {
    stream.nextToken();
    out << stream.getLine() << '\t' << stream.getKind() << '\t' << stream.getStatus() << "\t["
        << escape(stream.getToken()) << "]\n";
    if (stream.getStatus() != KUTA::StrStream::STATUS_OK) return;
  }
  out << "(scanner did not end)\n";
}

void dumpTree(std::ostream& out, const KUTA::StrNode* node, int depth) {
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  if (!node) {
    out << indent << "(null)\n";
    return;
  }
  out << indent << "code " << node->getType() << " index " << node->getIndex() << " line " << node->getLine();
  if (!node->getText().empty()) out << " text [" << escape(node->getText()) << "]";
  out << '\n';
  for (const auto& argument : node->getArguments()) {
    out << indent << " argument:\n";
    dumpTree(out, argument.get(), depth + 1);
  }
  if (node->getLeft()) {
    out << indent << " left:\n";
    dumpTree(out, node->getLeft(), depth + 1);
  }
  if (node->getRight()) {
    out << indent << " right:\n";
    dumpTree(out, node->getRight(), depth + 1);
  }
}

}  // namespace kutadump
