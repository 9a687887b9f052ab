// The bridge from the continuation code to the modelling engine: the user functions of
// continuation/user_functions.h, supplied by a FlowSheet that the bridge file "pexa_kuta.dat"
// names. The bridge builds everything when the main program checks the first run (or on the
// first call of user_start_point or user_rhs) and keeps it for the life of the process.
//
// Runs that follow only steady states and their folds (IPS 0 and 1) get -F as it stands, with
// the mass matrix -B of the current point (B = dF/dy'), which the stability test reads. Other
// runs get, where B is nonsingular, the explicit system u' = B^-1 (-F) in the variables' order,
// so that equations with coefficients on their time derivatives, in any order, have the
// periodic orbits of the model; where B is singular (algebraic equations), -F with the mass
// matrix -B, and a run that needs u' = f is refused when B is singular at its start point.
// A point where B cannot be inverted for such a run, or where the FlowSheet cannot be evaluated
// (ln of a negative value, a division by zero), gives USER_POINT_FAILED without a message:
// a Newton iterate there is a failed attempt whose step is cut; where the failure ends the run
// the reason is printed then.
#ifndef CONTINUATION_BRIDGE_H
#define CONTINUATION_BRIDGE_H

// Reads the bridge file and the stored settings, loads the model and builds and checks the
// FlowSheet for dimension ndim and its Jacobian matrices, without a start point. Returns 0,
// or 1 after printing the reason; failures are retried or final as for bridge_init.
int bridge_setup(int ndim);

// Reads the bridge file and the stored settings, loads the model, builds and checks the
// FlowSheet and its Jacobian matrices and, with compute_start, solves its steady state into u
// and PAR (when it was not solved: 1 after the solver's messages and a line that says so).
// u (ndim values) and PAR then become the saved start point. Returns 0, or 1 after printing
// the reason. A failure before the parameter names were read is met again by the next
// call; a failure after it is final: every later user function returns 1 at once.
int bridge_init(int ndim, double t, double* u, double* PAR, int compute_start);

#endif
