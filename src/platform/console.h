#pragma once
// The console the server runs in: the requests to stop that reach the
// process from outside, and the name of the system it was built for.
namespace platform {

// The operating system's name as the server reports it.
#ifdef _WIN32
inline constexpr const char* kOsName = "win";
#else
inline constexpr const char* kOsName = "linux";
#endif

enum class StopRequest {
  kNone,
  kCtrlC,      // Ctrl-C (or Ctrl-Break) in the console
  kTerminate,  // a service manager or the system asks the process to end
};

// Starts noting stop requests; called once at start. Until then the
// system's default applies (the process is ended at once). It also keeps a
// write to a connection the peer has closed from ending the process.
void watchStopRequests();

// The first stop request received since watchStopRequests(), or kNone.
// Safe from any thread.
StopRequest stopRequested();

}  // namespace platform
