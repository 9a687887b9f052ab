// A named equation of the modelling language with its syntax tree.
#include "language/sym_equation.h"

namespace KUTA {

SymEquation::SymEquation(const std::string& name, File* file, int line) : Named(name, file, line) {}

SymEquation::~SymEquation() {}

}  // namespace KUTA
