// The Brusselator of the algebraic test problems (B = PAR[0], A = PAR[1] = 1, a Hopf point at
// B = 2 with period 2 pi), here for its periodic orbits; periodic runs need no boundary
// conditions of the user.
#include "../ae_problems/brusselator.cpp"

int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
