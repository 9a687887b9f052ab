// The robust functions of a standardized deviation.
#include "estimation/robust_objective.h"

#include <algorithm>
#include <cmath>

namespace KUTA {

namespace {

double contaminatedNormal(double e) {
  // -ln(p exp(a) + q exp(b)) with the larger exponent taken out, so that neither
  // exponential underflows to a logarithm of 0.
  const double a = std::log(0.765) - e * e / 2.0;
  const double b = std::log(0.0235) - e * e / 200.0;
  const double m = std::max(a, b);
  return -(m + std::log(std::exp(a - m) + std::exp(b - m)));
}

double logistic(double e) {
  // 2 ln(exp(t) + 1) - t, written so that exp never overflows.
  const double t = std::fabs(e / 0.602);
  return t + 2.0 * std::log1p(std::exp(-t));
}

double hampel(double e) {
  const double a = std::fabs(e);
  if (a <= 1.35) return e * e;
  if (a <= 2.7) return 2.0 * (1.35 * a - 0.91125);
  if (a <= 5.4) {
    const double r = (5.4 - a) / 2.7;
    return 2.0 * (2.73375 + 1.8225 * (1.0 - r * r));
  }
  return 9.1125;
}

}  // namespace

bool isObjectiveFunction(const std::string& name) {
  return name == "Normal" || name == "ContaminatedNormal" || name == "Cauchy" || name == "Logistic" ||
         name == "Lorenzian" || name == "Fair" || name == "Hampel";
}

double robustTerm(const std::string& name, double e) {
  if (name == "Normal") return e * e;
  if (name == "ContaminatedNormal") return contaminatedNormal(e);
  if (name == "Cauchy") return 5.68774801 * std::log1p(e * e / 5.68774801);
  if (name == "Logistic") return logistic(e);
  if (name == "Lorenzian") return -1.0 / (1.0 + e * e / 13.52);
  if (name == "Fair") {
    const double r = std::fabs(e) / 1.3998;
    return 3.91888008 * (r - std::log1p(r));
  }
  if (name == "Hampel") return hampel(e);
  return 0.0;
}

}  // namespace KUTA
