#pragma once
// Starting other programs. Programs are always started from an argument
// vector, never through a shell, so no argument text is ever interpreted as
// shell syntax.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The outcome of running a program to its end.
struct RunResult {
  bool started = false;    // false when the program could not be started at all
  bool timedOut = false;   // the time limit passed and the program was killed
  int exitCode = -1;       // its exit status; 128 + signal number when a signal ended it
  int osError = 0;         // the system's error number of a failed start (errno; GetLastError on Windows)
};

// Starts `program` (looked up in PATH when it holds no separator) with the
// arguments, which it receives exactly as given, and waits for it to end.
// With a time limit above zero (milliseconds) a program still running at the
// limit is killed and reported as timed out. Standard input, output and
// error are the server's own.
RunResult runAndWait(const std::string& program, const std::vector<std::string>& args,
                     long timeout_ms = 0);

// Starts `program` with the arguments as a detached process in a session of
// its own: the server neither waits for it nor is its parent once it runs.
// True when the program was started; false (with errno set) when it could not
// be found or executed.
bool startDetached(const std::string& program, const std::vector<std::string>& args);

// Splits a command line into program and arguments the way a Windows command
// line is split: blanks and tabs separate, double quotes group (a quote
// inside quotes is written as two quotes or as \"). No other character has a
// meaning. An empty or blank line gives an empty vector.
std::vector<std::string> splitCommandLine(const std::string& line);

// The shell's "open" action, detached: with no arguments the desktop opens
// a URL or a file with its default program; with arguments `target` is a
// program started with them (on Windows found as the shell finds programs,
// through the registered application paths as well). True when the opener
// or the program was started.
bool shellOpen(const std::string& target, const std::vector<std::string>& args = {});


// Limits of a program run by runIsolated.
struct IsolationLimits {
  long time_ms = 0;            // killed when still running after this long (0: no limit)
  uint64_t memory_bytes = 0;   // memory the program may reserve (0: no limit)
  size_t max_output = 0;       // killed when it writes more than this to its output (0: no limit)
};

// The outcome of runIsolated.
struct IsolatedRun {
  bool started = false;    // false when the program could not be started at all
  bool timedOut = false;   // its time limit passed and it was killed
  bool stopped = false;    // `keep_going` answered false and it was killed
  bool tooMuchOutput = false;  // it wrote more than max_output and was killed
  int exitCode = -1;       // its exit status; 128 + signal number when a signal (a kill) ended it
  int osError = 0;         // the system's error number of a failed start
  std::string output;      // what it wrote to its standard output
};

// Runs `program` with the arguments as a contained child process: `input` is
// its standard input, its standard output is collected, its standard error
// is the server's on Linux and none on Windows. It inherits no other handle of the server, cannot reserve
// more memory than the limit (Linux: its address space; Windows: a job
// object's per-process memory), and is killed (with everything it started,
// on Windows) at the time limit, when its output passes the limit, or when
// `keep_going`, asked about every 50 ms, answers false. Returns when the
// program has ended.
IsolatedRun runIsolated(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                        const IsolationLimits& limits, const std::function<bool()>& keep_going);

// The full path of the running program's executable file ("" when the system
// cannot tell).
std::string ownExecutablePath();

// The whole of the process's standard input, read as bytes (no line-end
// translation); for a program started by runIsolated.
std::string readStandardInput();

// Writes the bytes to standard output unchanged and flushes; false when they
// could not all be written.
bool writeStandardOutput(std::string_view bytes);

}  // namespace platform
