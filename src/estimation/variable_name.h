// The name of a FlowSheet variable as the FREE and RECONCILE sections write it.
#ifndef ESTIMATION_VARIABLE_NAME_H
#define ESTIMATION_VARIABLE_NAME_H

#include <string>

namespace KUTA {

// The device path of a variable (Device::str) without its separators: a text that ends with
// ')' loses the '.' directly before its last '(' ("tank.T.(2)" -> "tank.T(2)"), and is kept
// as it is when no '.' stands there ("var(3)"); a text that ends with '.' loses it
// ("tank.level." -> "tank.level"); any other text is kept.
std::string normalizeVariableName(const std::string& text);

}  // namespace KUTA

#endif
