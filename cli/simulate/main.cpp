/*
 * Passes the process arguments to simulate_main and returns its status.
 */
#include "cli/simulate/simulate_main.hpp"

int main(int argc, char** argv) { return qor::cli::simulate_main(argc, argv); }
