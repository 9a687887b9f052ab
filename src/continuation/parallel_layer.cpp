// The parallel layer in its single-process form.
#include "continuation/parallel_layer.h"

int node_id() { return 0; }
int node_count() { return 1; }
