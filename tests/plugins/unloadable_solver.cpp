// A solver library that needs a symbol no library defines: binding it at load time fails.
#include "platform/plugin_api.h"

extern "C" int kuta_test_symbol_nowhere_defined(int);

KUTA_PLUGIN_ENTRY void ks_nla_solve_(int* handle, int* status, char* message) {
  *status = kuta_test_symbol_nowhere_defined(*handle);
  message[0] = '\0';
}
