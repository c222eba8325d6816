/*
 * Hands the process arguments to the driver and returns its status.
 */
#include "driver/driver_main.hpp"

int main(int argc, char** argv) { return qor::driver::driver_main(argc, argv); }
