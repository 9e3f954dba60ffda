/*
 * Hands the command line to startup::MAIN and returns its exit status.
 */
#include "startup/startup.h"

int main(int argc, char** argv) { return startup::MAIN(argc, argv); }
