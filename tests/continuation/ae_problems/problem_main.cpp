// The entry of an analytic test program: the continuation program itself.
#include "continuation/main_program.h"

int main(int argc, char** argv) { return pexa_main(argc, argv); }
