// The process entry of a test-problem program: the continuation program's main.
#include "continuation/main_program.h"

int main(int argc, char** argv) { return pexa_main(argc, argv); }
