/*
 * A single process-wide atomic flag backs the stop request: requestStop sets it and stopRequested
 * reads it.
 */
#include "process/stop.h"

#include <atomic>

namespace process {

namespace {

std::atomic<bool> g_stopping{false};

}  // namespace

void requestStop() { g_stopping.store(true, std::memory_order_relaxed); }

bool stopRequested() { return g_stopping.load(std::memory_order_relaxed); }

}  // namespace process
