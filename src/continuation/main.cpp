// The process entry of pexa.
#include "continuation/main_program.h"

int main(int argc, char** argv) { return pexa_main(argc, argv); }
