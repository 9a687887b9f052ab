// The process entry of pexa.
#include "continuation/main_program.h"
#include "continuation/unit_files.h"
#include "platform/memory_watch.h"

// A fault after memory ran out, before main as well (a library's initialiser that meets a failed
// allocation), ends pexa as a run out of memory does, the output files put back.
const KUTA::OutOfMemoryEnding KUTA::programOutOfMemoryEnding{"Error:  out of memory: an allocation failed\n",
                                                             put_back_output_files};

int main(int argc, char** argv) { return pexa_main(argc, argv); }
