// Problem types that only reformulate the user's right-hand side: fixed points of maps, one
// backward Euler step, periodic orbits, travelling waves and their periodic version, and the
// time step and the steady states of a reaction-diffusion system.
#ifndef CONTINUATION_REFORMULATED_PROBLEMS_H
#define CONTINUATION_REFORMULATED_PROBLEMS_H

#include "continuation/problem_entries.h"

// map_rhs, euler_step_rhs, periodic_rhs, periodic_bc, periodic_ic, wave_rhs,
// periodic_wave_rhs, pde_step_rhs and pde_steady_rhs are declared with the other entries in
// continuation/problem_entries.h. All of them call plain_rhs on the base dimension and
// assemble their Jacobians from its derivatives; parameter columns are written when ijac asks
// for them (ijac neither 0 nor 1).

// Set (non-zero) by the rotation count of the boundary-value driver when a component of the
// periodic orbit rotates; periodic_bc then adds rotation_counts[i] * PAR[18] to its condition.
extern int rotation_active;

#endif
