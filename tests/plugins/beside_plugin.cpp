// A plug-in that needs the library beside it (libbeside_dependency.so): it loads only when
// the loader searches the plug-in's own folder.
#include "platform/plugin_api.h"

extern "C" int kuta_beside_dependency_value(int x);

KUTA_PLUGIN_ENTRY int kuta_beside_value(int x) { return kuta_beside_dependency_value(x); }

extern "C" int kuta_beside_dependency_count();

// The count of the copy of the library that the plug-in is bound to.
KUTA_PLUGIN_ENTRY int kuta_beside_count() { return kuta_beside_dependency_count(); }
