#pragma once
// Starting other programs. Programs are always started from an argument
// vector, never through a shell, so no argument text is ever interpreted as
// shell syntax.
#include <string>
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

}  // namespace platform
