// Variable paths as the sections of a reconciliation write them.
#include "estimation/variable_name.h"

namespace KUTA {

std::string normalizeVariableName(const std::string& text) {
  if (text.empty()) return text;
  if (text.back() == ')') {
    const size_t open = text.rfind('(');
    if (open == std::string::npos || open == 0 || text[open - 1] != '.') return text;
    return text.substr(0, open - 1) + text.substr(open);
  }
  if (text.back() == '.') return text.substr(0, text.size() - 1);
  return text;
}

}  // namespace KUTA
