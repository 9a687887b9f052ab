// The bridge from the continuation code to the modelling engine: the user functions of
// continuation/user_functions.h, supplied by a FlowSheet that the bridge file "pexa_kuta.dat"
// names. The bridge builds everything on the first call of user_start_point or user_rhs and
// keeps it for the life of the process.
#ifndef CONTINUATION_BRIDGE_H
#define CONTINUATION_BRIDGE_H

// Reads the bridge file and the stored settings, loads the model, builds and checks the
// FlowSheet and its Jacobian matrices and, with compute_start, solves its steady state into u
// and PAR. u (ndim values) and PAR then become the saved start point. Returns 0, or 1 after
// printing the reason. A failure before the parameter names were read is met again by the next
// call; a failure after it is final: every later user function returns 1 at once.
int bridge_init(int ndim, double t, double* u, double* PAR, int compute_start);

#endif
