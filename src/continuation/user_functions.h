// The user functions through which the continuation code reaches its problem. pexa_core does
// not define them: the program links the bridge to the modelling engine, a test program its
// own analytic problem. Every function returns 0 on success.
#ifndef CONTINUATION_USER_FUNCTIONS_H
#define CONTINUATION_USER_FUNCTIONS_H

// The status of a user function that cannot evaluate its problem at the point it was given:
// the model is not defined there, or a run that needs u' = f meets a mass matrix that cannot be
// inverted there. A Newton iteration takes it as a failed attempt and cuts its step, as it does
// for a diverging one; anywhere else (the start of a run, a point already converged) it ends
// the run like any other non-zero status.
constexpr int USER_POINT_FAILED = 2;

// Set by a provider of the user functions that returns USER_POINT_FAILED, null otherwise: prints
// on standard error why the last call that returned it failed. Called when that failure ends
// the run.
extern void (*user_point_failure_report)();

// Right-hand side f(u, u_dot, PAR) of dimension ndim; ijac 0 asks for f only, 1 also for
// dfdu (ndim by ndim, column-major), any other value also for dfdp (column p by PAR[p]).
int user_rhs(int ndim, double* u, double* u_dot, int* par_index, double* PAR, int ijac,
             double* f, double* dfdu, double* dfdp);

// The start point u (ndim values) and the parameters of a run without restart.
int user_start_point(int ndim, double t, double* u, double* PAR);

int user_boundary_conditions(int ndim, double* PAR, int* par_index, int nbc, double* u0,
                             double* u1, double* f, int ijac, double* dbc);

int user_integral_conditions(int ndim, double* PAR, int* par_index, int nint, double* u,
                             double* u_old, double* u_dot, double* u_prime_old, double* f,
                             int ijac, double* dint);

int user_objective(int ndim, double* u, int* par_index, double* PAR, int ijac, double* value,
                   double* d_value_du, double* d_value_dpar);

// Called with every computed point.
int user_parameter_output(int ndim, double* u, double* PAR);

#endif
