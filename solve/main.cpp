/*
 * Passes the command line to solve_main and exits with its result.
 */
#include "solve/support.hpp"

int main(int argc, char** argv) { return qor::solve::solve_main(argc, argv); }
