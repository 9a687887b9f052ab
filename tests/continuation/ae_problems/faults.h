// Faults that a test asks an analytic test program to show, through environment variables:
// AE_FAIL_AFTER=n makes the right-hand side return status 1 from its n-th call on;
// AE_NAN_ABOVE=x makes it return NaN values where PAR[0] exceeds x;
// AE_UNDEFINED_ABOVE=x makes it return USER_POINT_FAILED (not defined there) where PAR[0]
// exceeds x.
#ifndef TESTS_CONTINUATION_AE_PROBLEMS_FAULTS_H
#define TESTS_CONTINUATION_AE_PROBLEMS_FAULTS_H

#include <cmath>
#include <cstdlib>
#include <limits>

#include "continuation/user_functions.h"

namespace ae_faults {

// The status of the current right-hand-side call.
inline int call_status() {
  static long calls = 0;
  static const char* limit = std::getenv("AE_FAIL_AFTER");
  ++calls;
  return limit && calls >= std::atol(limit) ? 1 : 0;
}

// Replaces f by NaN beyond the parameter bound, if one is set.
inline void poison(double p, int n, double* f) {
  static const char* bound = std::getenv("AE_NAN_ABOVE");
  if (bound && p > std::atof(bound))
    for (int i = 0; i < n; ++i) f[i] = std::numeric_limits<double>::quiet_NaN();
}

// The status of a call at parameter p: USER_POINT_FAILED beyond the bound of undefined points,
// if one is set, else that of call_status.
inline int status_at(double p) {
  static const char* bound = std::getenv("AE_UNDEFINED_ABOVE");
  if (bound && p > std::atof(bound)) return USER_POINT_FAILED;
  return call_status();
}

}  // namespace ae_faults

#endif
