#pragma once
// The program's entry point and main thread: start-up sequence, settings
// load with the data preparation of every environment, the HTTP thread and
// the supervisor loop.

namespace startup {

// Runs the start-up sequence and the supervisor loop; the process exits with
// the result when it returns.
int MAIN(int argc, char** argv);

}  // namespace startup
