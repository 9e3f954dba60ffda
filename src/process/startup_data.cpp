/*
 * Data preparation and per-thread table closing, both with empty bodies.
 */
#include "process/startup_data.h"

namespace process {

void prepareData() {}

void closeThreadTables() {}

}  // namespace process
