/*
 * Records the first SIGINT or SIGTERM in a flag that stopRequested() reads, and ignores later
 * ones. It also ignores SIGPIPE, so a write to a closed socket fails with an error instead of
 * ending the process.
 */
#include "platform/console.h"

#include <csignal>

namespace platform {

namespace {

volatile std::sig_atomic_t g_request = static_cast<int>(StopRequest::kNone);

void note(StopRequest request) {
  if (g_request == static_cast<int>(StopRequest::kNone)) g_request = static_cast<int>(request);
}

void onInterrupt(int) { note(StopRequest::kCtrlC); }
void onTerminate(int) { note(StopRequest::kTerminate); }

}  // namespace

void watchStopRequests() {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onTerminate);
  std::signal(SIGPIPE, SIG_IGN);
}

StopRequest stopRequested() { return static_cast<StopRequest>(static_cast<int>(g_request)); }

}  // namespace platform
