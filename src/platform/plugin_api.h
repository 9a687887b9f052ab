/* The C interface between the engine and its plug-in libraries: the entry points that a solver
   or calculation-object library exports, the callbacks the engine gives to solvers, and the
   status convention. Every argument is passed by address; the last two arguments of every
   entry are the status (0 success, 1 warning, 2 error) and a message buffer of
   KUTA_PLUGIN_MESSAGE_SIZE characters that the library fills with a NUL-terminated text. No
   C++ exception may leave an entry or a callback. */
#ifndef PLATFORM_PLUGIN_API_H
#define PLATFORM_PLUGIN_API_H

#define KUTA_PLUGIN_MESSAGE_SIZE 1024 /* message buffer of every entry, NUL included */
#define KUTA_PLUGIN_TEXT_SIZE 256     /* unit texts and text parameters, NUL included */

#define KUTA_STATUS_OK 0
#define KUTA_STATUS_WARNING 1
#define KUTA_STATUS_ERROR 2

/* Kinds of a set-parameter value. */
#define KUTA_PARAMETER_REAL 1
#define KUTA_PARAMETER_INTEGER 2
#define KUTA_PARAMETER_TEXT 4

/* Plug-ins are built with hidden visibility; this marks their entry points. */
#ifdef __cplusplus
#define KUTA_PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))
extern "C" {
#else
#define KUTA_PLUGIN_ENTRY __attribute__((visibility("default")))
#endif

/* NLA callbacks. */
typedef void (*ks_nla_evaluate_t)(double* x, void* user, int* status);
typedef void (*ks_nla_residuals_t)(double* res, void* user, int* status);
typedef void (*ks_nla_jacobian_t)(int* nnz, int* rows, int* cols, double* values, void* user, int* status);
typedef void (*ks_nla_solve_cb_t)(double* x, double* b, void* user, int* status);
typedef void (*ks_nla_product_t)(double* alpha, double* x, double* beta, double* y, void* user);
/* NLA callbacks over a part of the system, for a solver that solves it block by block.
   evaluate rows: unknown cols[k] := u[k] for k < *m, then only the equations rows[0] to
   rows[*count - 1] (0-based) are evaluated, at those values and the other unknowns' last ones;
   status 2 when one cannot be evaluated. Residuals of rows: the residuals of those equations
   at their last evaluation, in the order given; status 2 is a stop request. Jacobian of rows:
   the entries of those equations at their last evaluation, row after row in the order given,
   each row's entries in the order of the coordinates of the Jacobian callback. */
typedef void (*ks_nla_evaluate_rows_t)(int* m, int* cols, double* u, int* count, int* rows, void* user, int* status);
typedef void (*ks_nla_residuals_rows_t)(int* count, int* rows, double* res, void* user, int* status);
typedef void (*ks_nla_jacobian_rows_t)(int* count, int* rows, double* values, void* user, int* status);

/* NLA entries. */
typedef void (*ks_nla_create_t)(int* handle, int* n, ks_nla_evaluate_t evaluate, ks_nla_residuals_t residuals,
                                ks_nla_jacobian_t jacobian, ks_nla_solve_cb_t solve, ks_nla_product_t product,
                                double* x, double* lower, double* upper, void* user, int* status, char* message);
/* Optional NLA entry "ks_nla_rows_": the engine hands the callbacks over parts of the system to
   an instance right after create, when the library exports it. */
typedef void (*ks_nla_rows_t)(int* handle, ks_nla_evaluate_rows_t evaluate, ks_nla_residuals_rows_t residuals,
                              ks_nla_jacobian_rows_t jacobian, int* status, char* message);
/* Optional NLA entry "ks_nla_defaults_": the engine hands the Defaults of the n unknowns (the
   values the problem's reset writes), in the order of x, to an instance right after create, when
   the library exports it; the library copies them. */
typedef void (*ks_nla_defaults_t)(int* handle, double* defaults, int* status, char* message);
typedef void (*ks_solve_t)(int* handle, int* status, char* message);
typedef void (*ks_set_parameter_t)(int* handle, const char* name, int* type, double* value, const char* text,
                                   int* status, char* message);
typedef void (*ks_destroy_t)(int* handle, int* status, char* message);

/* DAE callbacks. */
typedef void (*ks_dae_evaluate_t)(double* t, double* y, double* yp, void* user, int* status);
typedef void (*ks_dae_residuals_t)(double* res, void* user, int* status);
typedef void (*ks_dae_jacobian_t)(void* a, void* b, void* c, void* d, void* user, int* status);
typedef void (*ks_dae_iteration_matrix_t)(double* a, double* av, double* b, double* bv, void* user, int* status);
typedef void (*ks_dae_solve_cb_t)(double* x, double* b, int* k, void* user, int* status);

/* DAE entries. */
typedef void (*ks_dae_create_t)(int* handle, int* n, ks_dae_evaluate_t evaluate, ks_dae_residuals_t residuals,
                                ks_dae_jacobian_t jacobianY, ks_dae_jacobian_t jacobianYp,
                                ks_dae_iteration_matrix_t iterationMatrix, ks_dae_solve_cb_t solve, double* t,
                                double* y, double* yp, int* variableIndex, int* nmat, void* user, int* status,
                                char* message);
typedef void (*ks_dae_step_t)(int* handle, double* tout, double* t, int* mode, int* status, char* message);

/* NLP and MINLP callbacks. */
typedef void (*ks_nlp_values_t)(double* values, void* user, int* status);
typedef void (*ks_nlp_jacobian_t)(int* nnz, int* rows, int* cols, double* values, void* user);

/* NLP and MINLP entries (solve, set-parameter and destroy as above). */
typedef void (*ks_nlp_create_t)(int* handle, int* n, int* nObj, int* nEq, int* nIneq, ks_nlp_values_t variables,
                                ks_nlp_values_t objectives, ks_nlp_values_t equalities, ks_nlp_values_t inequalities,
                                ks_nlp_jacobian_t objectiveJacobian, ks_nlp_jacobian_t equalityJacobian,
                                ks_nlp_jacobian_t inequalityJacobian, double* x, double* lower, double* upper,
                                void* user, int* status, char* message);
typedef void (*ks_minlp_create_t)(int* handle, int* n, int* contvector, int* nObj, int* nEq, int* nIneq,
                                  ks_nlp_values_t variables, ks_nlp_values_t objectives, ks_nlp_values_t equalities,
                                  ks_nlp_values_t inequalities, ks_nlp_jacobian_t objectiveJacobian,
                                  ks_nlp_jacobian_t equalityJacobian, ks_nlp_jacobian_t inequalityJacobian, double* x,
                                  double* lower, double* upper, void* user, int* status, char* message);

/* Calculation-object entries. */
typedef void (*ko_create_t)(int* handle, int* status, char* message);
typedef void (*ko_destroy_t)(int* handle, int* status, char* message);
typedef void (*ko_set_parameter_t)(int* handle, const char* name, int* type, int* count, double* value, char** texts,
                                   int* status, char* message);
typedef void (*ko_check_method_t)(int* handle, const char* method, int* methodId, int* numInputs, int* numOutputs,
                                  int* status, char* message);
typedef void (*ko_method_details_t)(int* handle, const char* method, int* methodId, int* numInputs,
                                    int* inputLengths, int* inputTypes, char** inputUnits, int* numOutputs,
                                    int* outputLengths, int* outputTypes, char** outputUnits, int* hasDerivatives,
                                    int* status, char* message);
typedef void (*ko_calc_t)(int* handle, const char* method, int* methodId, int* numInputs, int* inputLengths,
                          int* totalInputLength, double* inputs, int* numOutputs, int* outputLengths,
                          int* totalOutputLength, double* outputs, int* calcDerivatives, double* derivatives,
                          int* status, char* message);

#ifdef __cplusplus
}
#endif

#endif
