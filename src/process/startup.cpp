#include "process/startup.h"

namespace process {

int MAIN(int, char**) { return 0; }

}  // namespace process
