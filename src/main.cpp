#include "process/startup.h"

int main(int argc, char** argv) { return process::MAIN(argc, argv); }
