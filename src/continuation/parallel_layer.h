// The parallel layer of the continuation code in its single-process form: this process is
// node 0 of 1, so every node test takes the node-0 path.
#ifndef CONTINUATION_PARALLEL_LAYER_H
#define CONTINUATION_PARALLEL_LAYER_H

int node_id();     // 0
int node_count();  // 1

#endif
