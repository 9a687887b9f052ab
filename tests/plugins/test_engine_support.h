// What the engine sides of the solver plug-in tests share: a dense LU for their solve
// callbacks and the kinds of exception their callbacks' work may throw.
#ifndef TESTS_PLUGINS_TEST_ENGINE_SUPPORT_H
#define TESTS_PLUGINS_TEST_ENGINE_SUPPORT_H

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace test_engine {

// Dense LU with partial pivoting, in place; false for an exactly singular matrix.
struct DenseLU {
  int n = 0;
  std::vector<double> a;  // row-major
  std::vector<int> pivot;

  bool factor(int size, std::vector<double> matrix) {
    n = size;
    a = std::move(matrix);
    pivot.assign(n, 0);
    for (int k = 0; k < n; ++k) {
      int p = k;
      for (int i = k + 1; i < n; ++i)
        if (std::fabs(a[i * n + k]) > std::fabs(a[p * n + k])) p = i;
      if (a[p * n + k] == 0.0) return false;
      pivot[k] = p;
      if (p != k)
        for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
      for (int i = k + 1; i < n; ++i) {
        double m = a[i * n + k] /= a[k * n + k];
        for (int j = k + 1; j < n; ++j) a[i * n + j] -= m * a[k * n + j];
      }
    }
    return true;
  }

  void solve(const double* b, double* x) const {
    for (int i = 0; i < n; ++i) x[i] = b[i];
    for (int k = 0; k < n; ++k) std::swap(x[k], x[pivot[k]]);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) x[i] -= a[i * n + j] * x[j];
    for (int i = n - 1; i >= 0; --i) {
      for (int j = i + 1; j < n; ++j) x[i] -= a[i * n + j] * x[j];
      x[i] /= a[i * n + i];
    }
  }
};

// What a callback's work may throw, to check that none of it reaches the plug-in.
enum class Throw { NONE, TEXT, STD_EXCEPTION, INT };

inline void throwKind(Throw kind) {
  switch (kind) {
    case Throw::NONE: return;
    case Throw::TEXT: throw std::string("thrown text");
    case Throw::STD_EXCEPTION: throw std::runtime_error("thrown std::exception");
    case Throw::INT: throw 3;
  }
}

}  // namespace test_engine

#endif
