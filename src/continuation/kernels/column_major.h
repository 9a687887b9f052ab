// One-based element access to a column-major array with an explicit leading dimension, as the
// dense eigenvalue kernels index their matrices.
#ifndef CONTINUATION_KERNELS_COLUMN_MAJOR_H
#define CONTINUATION_KERNELS_COLUMN_MAJOR_H

#include <cstddef>

// View of the caller's storage: element (i, j), 1 <= i, j, lies at (i-1) + (j-1)*ld.
// The view owns nothing and checks nothing.
struct ColumnMajor {
  double* data;
  int ld;
  double& operator()(int i, int j) const {
    return data[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld];
  }
};

#endif
