#include "platform/console.h"

#include <windows.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<StopRequest> g_request{StopRequest::kNone};

void note(StopRequest request) {
  StopRequest none = StopRequest::kNone;
  g_request.compare_exchange_strong(none, request);
}

// Runs on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      note(StopRequest::kCtrlC);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns, so it does not
      // return: the server stops in order meanwhile and its exit ends this
      // thread too, unless the system's grace period (5 seconds for a
      // closed window) runs out first.
      note(StopRequest::kTerminate);
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// Windows raises no signal for a write to a closed connection; only the
// console's events need handling.
void watchStopRequests() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

StopRequest stopRequested() { return g_request.load(); }

}  // namespace platform
