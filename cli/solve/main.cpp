/*
 * Hands the arguments to solve_main and returns its exit status.
 */
#include "cli/solve/solve_main.hpp"

int main(int argc, char** argv) { return qor::cli::solve_main(argc, argv); }
