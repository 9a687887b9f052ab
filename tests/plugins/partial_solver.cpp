// A library that lacks one entry of every family: the destroy entry of each solver family and
// ko_calc_ of the calculation objects.
#include "plugins/plugin_support.h"

namespace {

// Reports KUTA_STATUS_OK with an empty text through report, which writes at most
// KUTA_PLUGIN_MESSAGE_SIZE bytes with snprintf, so the message buffer always ends in a NUL. Every
// entry below ends by calling it.
void succeed(int* status, char* message) { report(status, message, KUTA_STATUS_OK, ""); }

}  // namespace

// Ignores all its arguments, the callbacks and arrays included, and only reports success. Nothing
// is written through the leading int pointers, so the caller's values there stay as they were.
KUTA_PLUGIN_ENTRY void ks_nla_create_(int*, int*, ks_nla_evaluate_t, ks_nla_residuals_t, ks_nla_jacobian_t,
                                      ks_nla_solve_cb_t, ks_nla_product_t, double*, double*, double*, void*,
                                      int* status, char* message) {
  succeed(status, message);
}
// Reports success without invoking any of the callbacks given at creation.
KUTA_PLUGIN_ENTRY void ks_nla_solve_(int*, int* status, char* message) { succeed(status, message); }
KUTA_PLUGIN_ENTRY void ks_nla_set_parameter_(int*, const char*, int*, double*, const char*, int* status,
                                             char* message) {
  succeed(status, message);
}

// The two ks_dae_jacobian_t arguments, like every other input, go unused.
KUTA_PLUGIN_ENTRY void ks_dae_create_(int*, int*, ks_dae_evaluate_t, ks_dae_residuals_t, ks_dae_jacobian_t,
                                      ks_dae_jacobian_t, ks_dae_iteration_matrix_t, ks_dae_solve_cb_t, double*,
                                      double*, double*, int*, int*, void*, int* status, char* message) {
  succeed(status, message);
}
// Leaves the two double arrays and the int it receives untouched, so the caller sees its own
// values unchanged after a successful step.
KUTA_PLUGIN_ENTRY void ks_dae_step_(int*, double*, double*, int*, int* status, char* message) {
  succeed(status, message);
}
KUTA_PLUGIN_ENTRY void ks_dae_set_parameter_(int*, const char*, int*, double*, const char*, int* status,
                                             char* message) {
  succeed(status, message);
}

KUTA_PLUGIN_ENTRY void ks_nlp_create_(int*, int*, int*, int*, int*, ks_nlp_values_t, ks_nlp_values_t,
                                      ks_nlp_values_t, ks_nlp_values_t, ks_nlp_jacobian_t, ks_nlp_jacobian_t,
                                      ks_nlp_jacobian_t, double*, double*, double*, void*, int* status,
                                      char* message) {
  succeed(status, message);
}
KUTA_PLUGIN_ENTRY void ks_nlp_solve_(int*, int* status, char* message) { succeed(status, message); }
KUTA_PLUGIN_ENTRY void ks_nlp_set_parameter_(int*, const char*, int*, double*, const char*, int* status,
                                             char* message) {
  succeed(status, message);
}

// Takes one more leading int pointer than ks_nlp_create_; apart from that it behaves the same and
// writes only status and message.
KUTA_PLUGIN_ENTRY void ks_minlp_create_(int*, int*, int*, int*, int*, int*, ks_nlp_values_t, ks_nlp_values_t,
                                        ks_nlp_values_t, ks_nlp_values_t, ks_nlp_jacobian_t, ks_nlp_jacobian_t,
                                        ks_nlp_jacobian_t, double*, double*, double*, void*, int* status,
                                        char* message) {
  succeed(status, message);
}
KUTA_PLUGIN_ENTRY void ks_minlp_solve_(int*, int* status, char* message) { succeed(status, message); }
KUTA_PLUGIN_ENTRY void ks_minlp_set_parameter_(int*, const char*, int*, double*, const char*, int* status,
                                               char* message) {
  succeed(status, message);
}

// Writes 1 as the handle before reporting, so the caller gets a nonzero handle. It is the only
// entry here that writes an output besides status and message.
KUTA_PLUGIN_ENTRY void ko_create_(int* handle, int* status, char* message) {
  *handle = 1;
  succeed(status, message);
}
// Accepts any handle, including one never created, and reports success.
KUTA_PLUGIN_ENTRY void ko_destroy_(int*, int* status, char* message) { succeed(status, message); }
KUTA_PLUGIN_ENTRY void ko_set_parameter_(int*, const char*, int*, int*, double*, char**, int* status, char* message) {
  succeed(status, message);
}
KUTA_PLUGIN_ENTRY void ko_check_method_(int*, const char*, int*, int*, int*, int* status, char* message) {
  succeed(status, message);
}
// Writes none of its int or char** outputs, so they keep whatever the caller put there.
KUTA_PLUGIN_ENTRY void ko_method_details_(int*, const char*, int*, int*, int*, int*, char**, int*, int*, int*, char**,
                                          int*, int* status, char* message) {
  succeed(status, message);
}
