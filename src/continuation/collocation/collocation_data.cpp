// The fixed data of orthogonal collocation: the uniform mesh, Gauss points, collocation,
// Newton-Cotes and interpolation weights, and the interval search.
#include "continuation/collocation/collocation_data.h"

#include <cstdio>
#include <cstdlib>

#include "platform/process_end.h"

namespace {

// Gauss-Legendre points of [0, 1], written by make_gauss_points.py beside this file.
constexpr double kGaussPoints[6][7] = {
    {2.113248654051871177454256e-1, 7.886751345948128822545744e-1},
    {1.127016653792583114820735e-1, 0.5, 8.872983346207416885179265e-1},
    {6.943184420297371238802676e-2, 3.300094782075718675986671e-1, 6.699905217924281324013329e-1,
     9.305681557970262876119732e-1},
    {4.691007703066800360118656e-2, 2.307653449471584544818428e-1, 0.5,
     7.692346550528415455181572e-1, 9.530899229693319963988134e-1},
    {3.376524289842398609384922e-2, 1.693953067668677431693002e-1, 3.806904069584015456847491e-1,
     6.193095930415984543152509e-1, 8.306046932331322568306998e-1, 9.662347571015760139061508e-1},
    {2.544604382862073773690516e-2, 1.292344072003027800680676e-1, 2.970774243113014165466968e-1,
     0.5, 7.029225756886985834533032e-1, 8.707655927996972199319324e-1,
     9.745539561713792622630948e-1},
};

// Closed Newton-Cotes weights of n = 3..8 points as numerator / denominator; the division is
// done once by the compiler, correctly rounded.
constexpr double kNewtonCotes[6][8] = {
    {1.0 / 6.0, 4.0 / 6.0, 1.0 / 6.0},
    {1.0 / 8.0, 3.0 / 8.0, 3.0 / 8.0, 1.0 / 8.0},
    {7.0 / 90.0, 32.0 / 90.0, 12.0 / 90.0, 32.0 / 90.0, 7.0 / 90.0},
    {19.0 / 288.0, 75.0 / 288.0, 50.0 / 288.0, 50.0 / 288.0, 75.0 / 288.0, 19.0 / 288.0},
    {41.0 / 840.0, 216.0 / 840.0, 27.0 / 840.0, 272.0 / 840.0, 27.0 / 840.0, 216.0 / 840.0,
     41.0 / 840.0},
    {751.0 / 17280.0, 3577.0 / 17280.0, 1323.0 / 17280.0, 2989.0 / 17280.0, 2989.0 / 17280.0,
     1323.0 / 17280.0, 3577.0 / 17280.0, 751.0 / 17280.0},
};

// Ends the process when ncol is outside the range the collocation data cover.
void check_ncol(int ncol) {
  if (ncol > MAX_NCOL) {
    std::fflush(stdout);
    std::fprintf(stderr, "Dimension exceeded : NCOL=%5ld  maximum=7\n", static_cast<long>(ncol));
    std::fprintf(stderr, "Please reset NCOL to 7 or smaller\n");
    KUTA::exitAsTheProgram(1);
  }
  if (ncol < MIN_NCOL) {
    std::fflush(stdout);
    std::fprintf(stderr, "Dimension exceeded : NCOL=%5ld  minimum=2\n", static_cast<long>(ncol));
    std::fprintf(stderr, "Please reset NCOL to 2 or larger\n");
    KUTA::exitAsTheProgram(1);
  }
}

}  // namespace

int uniform_mesh(int_constants* ic, real_constants*, double* mesh) {
  const int ntst = ic->NTST;
  // Each point is i times the step rather than a running sum, so rounding does not accumulate
  // along the mesh; with NTST = 4 the mesh is 0, 0.25, 0.5, 0.75, 1.
  const double step = 1.0 / ntst;
  mesh[0] = 0.0;
  for (int i = 1; i <= ntst; ++i) mesh[i] = i * step;
  return 0;
}

int gauss_points(int ncol, double* points) {
  check_ncol(ncol);
  // Row ncol - MIN_NCOL of the table holds the ncol points, and check_ncol keeps that row index
  // within 0..5; ncol = 3 reads row 1, whose middle point is 0.5.
  for (int k = 0; k < ncol; ++k) points[k] = kGaussPoints[ncol - MIN_NCOL][k];
  return 0;
}

// Each weight is a product over the ncol+1 equally spaced points: O(ncol^3) in all.
int collocation_weights(int ncol, int ld, double* values, double* derivatives) {
  double z[MAX_NCOL];
  gauss_points(ncol, z);
  double x[MAX_NCOL + 1];
  // The equally spaced nodes of the unit interval; for ncol = 2 they are 0, 0.5 and 1.
  for (int l = 0; l <= ncol; ++l) x[l] = static_cast<double>(l) / ncol;
  for (int l = 0; l <= ncol; ++l) {
    // d is the denominator of L_l, the product of x_l - x_m over every other node; for ncol = 2
    // and l = 0 it is (0 - 0.5)(0 - 1) = 0.5.
    double d = 1.0;
    for (int m = 0; m <= ncol; ++m)
      if (m != l)
        d *= x[l] - x[m];
    for (int k = 0; k < ncol; ++k) {
      double value = 1.0;
      double derivative = 0.0;
      // value accumulates the numerator product of L_l at z_k, while derivative applies the
      // product rule: each term leaves out one factor m and multiplies the remaining factors other
      // than l.
      for (int m = 0; m <= ncol; ++m) {
        if (m == l)
          continue;
        value *= z[k] - x[m];
        double product = 1.0;
        for (int p = 0; p <= ncol; ++p)
          if (p != l && p != m)
            product *= z[k] - x[p];
        derivative += product;
      }
      values[l + static_cast<long>(ld) * k] = value / d;
      derivatives[l + static_cast<long>(ld) * k] = derivative / d;
    }
  }
  return 0;
}

int newton_cotes_weights(int n, double* weights) {
  // n points belong to ncol = n - 1, so check_ncol confines n to 3..8 and row n - 3 of the table
  // exists; n = 4 reads 1/8, 3/8, 3/8, 1/8.
  check_ncol(n - 1);
  for (int i = 0; i < n; ++i) weights[i] = kNewtonCotes[n - 3][i];
  return 0;
}

int interpolation_weights(int_constants*, real_constants*, int* n, double* z, double* nodes,
                          double* weights) {
  // weights[i] is the Lagrange basis polynomial of node i evaluated at *z, so the nodes must be
  // distinct; a *z equal to node i gives weight 1 there and 0 at every other node.
  for (int i = 0; i < *n; ++i) {
    double numerator = 1.0;
    double denominator = 1.0;
    for (int j = 0; j < *n; ++j) {
      if (j == i)
        continue;
      numerator *= *z - nodes[j];
      denominator *= nodes[i] - nodes[j];
    }
    weights[i] = numerator / denominator;
  }
  return 0;
}

int locate_in_mesh(int_constants*, real_constants*, int* m, double* mesh, int* k, double* points,
                   int* intervals) {
  if (*m < 2) {
    for (int i = 0; i < *k; ++i) intervals[i] = -1;
    return 0;
  }
  const int last = *m - 2;  // 0-based number of the last interval
  int j = 0;
  // j only moves forward, so the scan costs O(m + k) and relies on increasing points. A point not
  // below mesh[j + 1] passes on to the next interval, and j stops at last, so points past the end
  // stay in the last interval. With mesh 0, 0.5, 1 the point 0.5 gets 2 and the point 0.2 gets 1.
  for (int i = 0; i < *k; ++i) {
    while (j < last && !(points[i] < mesh[j + 1])) ++j;
    intervals[i] = j + 1;
  }
  return 0;
}

double pi_times(double x) {
  constexpr double kQuarterPi = 0.78539816339744830961566084581987572;
  return (4.0 * x) * kQuarterPi;
}
