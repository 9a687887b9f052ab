// Orbits homoclinic to an equilibrium or heteroclinic between two (IPS 9): the settings file
// "fort.12", the projection boundary conditions, the eigen-analysis of the equilibrium, the
// test functions of codimension-two points and the adjustment of restarted orbits.
//
// homoclinic_rhs, homoclinic_bc, homoclinic_ic, homoclinic_start, homoclinic_output,
// read_fort12 and homoclinic_restart_adjust are declared with the other entries in
// continuation/problem_entries.h.
#ifndef CONTINUATION_HOMOCLINIC_H
#define CONTINUATION_HOMOCLINIC_H

#include <cstdio>
#include <vector>

#include "continuation/constants.h"
#include "continuation/problem_entries.h"

// Most tests in either list.
constexpr int kHomoclinicMaxTests = 36;

// The settings of the last reading of "fort.12" and the state kept between evaluations.
struct homoclinic_settings {
  int n = 0;           // dimension of the model (NDIM_BASE after the reading)
  int n_unstable = 0;  // dimensions of the unstable and stable eigenspaces
  int n_stable = 0;
  int IEQUIB = 0;  // equilibrium handling, -2..2
  int twist = 0;   // 1: the adjoint variational equation is appended
  int ISTART = 0;  // 3: start by homotopy from the unstable eigenvectors
  int n_reversible = 0;
  std::vector<int> reversible_flags;  // n entries
  int n_fixed_tests = 0;
  std::vector<int> fixed_tests;  // 36 entries, the first n_fixed_tests used
  int n_monitored_tests = 0;
  std::vector<int> monitored_tests;
  int user_bc_count = 0;  // NBC of fort.2 before the reading rewrote it
  double homoclinic_eps = 1e-13;

  // Work arrays, sized by the reader for NDIM = n (twist + 1).
  std::vector<double> u0, u1;        // end values of the last boundary evaluation
  std::vector<double> rr, ri;        // sorted eigenvalues of J at the equilibrium
  std::vector<double> v, a;          // eigenvectors of J and of J transposed (row k = vector k)
  std::vector<double> equilibrium;   // x
  std::vector<double> stored_vectors[2];  // sign continuity, index which - 1
  bool vectors_stored[2] = {false, false};
  std::vector<double> stored_basis[4];  // basis continuity, slot 2 (which - 1) + end
  bool basis_stored[4] = {false, false, false, false};
};

extern homoclinic_settings homoclinic;

// read_fort12 on an open stream (read from its current position, not closed): the settings
// are checked as they are read and the problem is sized; bad input ends the process with a
// message naming fort.12. Returns 0.
int read_fort12_file(FILE* file, int_constants* ic, int* par_index, double* PAR);

// The first parameter index of the ISTART 3 homotopy: PAR[off] is the scale, PAR[off - 1] the
// radius (n + 12, or 2n + 12 when IEQUIB is negative).
int homoclinic_homotopy_offset();

// Eigen-analysis at the equilibrium x (n values) of J (which = 2) or J transposed (which = 1),
// J from user_rhs with ijac 1. rr, ri receive the n eigenvalues sorted by increasing real part;
// vectors (n by n, row-major: vector k at vectors[k n .. k n + n - 1]) the real parts of their
// eigenvectors, signs kept continuous from call to call for each kind. A failed eigenvalue
// computation is noted on fort.9 and its results used as they are. Returns 0.
int homoclinic_eigen(int_constants* ic, int* par_index, double* PAR, int which, double* x,
                     double* rr, double* ri, double* vectors);

// Orthonormal basis of the unstable (side 1: basis vectors n - n_unstable .. n - 1) or stable
// (side -1: vectors 0 .. n_stable - 1) invariant subspace of J (which = 2) or J transposed
// (which = 1) at x, from the ordered real Schur form; rotated within its span to stay near the
// basis the same (which, end) gave last time. basis is n by n, row-major as above; the rows
// outside the side's range are left alone. Returns 0.
int homoclinic_projection(int_constants* ic, int* par_index, double* PAR, int which, double* x,
                          int side, int end, double* basis);

// Value of test function number (0..16) from the sorted eigenvalues rr, ri of J, the
// eigenvectors v of J and a of J transposed (row-major), the stored end values and PAR.
double homoclinic_test_function(int_constants* ic, int* par_index, double* PAR, int number,
                                const double* rr, const double* ri, const double* v,
                                const double* a);

#endif
