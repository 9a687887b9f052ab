// The robust functions of a standardized deviation that a reconciliation sums.
#ifndef ESTIMATION_ROBUST_OBJECTIVE_H
#define ESTIMATION_ROBUST_OBJECTIVE_H

#include <string>

namespace KUTA {

// True when name is exactly one of "Normal", "ContaminatedNormal", "Cauchy", "Logistic",
// "Lorenzian", "Fair" and "Hampel".
bool isObjectiveFunction(const std::string& name);

// The term of the standardized deviation e for the objective function name; 0 for a name
// outside the list. With a = |e|:
//   Normal              e^2
//   ContaminatedNormal  -ln(0.765 exp(-e^2/2) + 0.0235 exp(-e^2/200)), summed in logarithms
//   Cauchy              c ln(1 + e^2/c), c = 2.3849^2
//   Logistic            |t| + 2 ln(1 + exp(-|t|)), t = e/0.602
//   Lorenzian           -1/(1 + e^2/13.52)
//   Fair                c (a/1.3998 - ln(1 + a/1.3998)), c = 2 * 1.3998^2
//   Hampel              e^2 up to 1.35, then linear up to 2.7, a parabola up to 5.4 and the
//                       constant 9.1125 beyond, joined continuously
// The exponentials of Logistic and ContaminatedNormal never overflow (both are finite at
// e = 1000 and grow like |e| and e^2/200).
double robustTerm(const std::string& name, double e);

}  // namespace KUTA

#endif
