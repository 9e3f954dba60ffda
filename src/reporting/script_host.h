#pragma once
// Running a company's report script where it can always be stopped: in a
// separate process (the server's own executable, started with
// kScriptHostOption) that holds the sandbox of script_engine.h. The process
// gets the script and its arguments on its standard input and answers the
// filled value map on its standard output. It is killed at the wall-clock
// limit and when the server stops, and cannot reserve more memory than its
// budget allows, so nothing a script does inside one call of the engine (a
// pattern search that backtracks for hours, a finalizer that loops when the
// state is closed) can hold a worker, a core or the server's memory.
#include <string>
#include <string_view>
#include <vector>

#include "process/value.h"
#include "reporting/script_engine.h"

namespace reporting {

// The command-line option that makes the executable a script host instead
// of a server.
inline constexpr const char* kScriptHostOption = "--script-host";

// What became of the script.
struct ScriptFill {
  enum class Outcome {
    kFilled,       // the function ran; `entries` holds the value map
    kNotCompiled,  // the script does not compile
    kNoFunction,   // the script defines no function of that name
  };
  Outcome outcome = Outcome::kFilled;
  std::vector<ScriptEntry> entries;
};

// Compiles and runs `source`, then calls its global function `function` with
// a new value map and `args` (see ScriptSandbox::callWithValueMap), all in a
// script host process under `limits`. Raises the "SCRIPT" error of a script
// that fails or exceeds its instruction or memory budget, kScriptTimeLimit
// when it is still running after limits.max_seconds, kScriptStopped when the
// server stops meanwhile, and kScriptFailed when the host cannot be started
// or ends without an answer.
ScriptFill runScriptFill(std::string_view source, const std::string& chunk_name, const std::string& function,
                         const std::vector<process::Value>& args, const ScriptLimits& limits);

// The program started as script host; by default the running executable.
// Tests that are not the server name the server's executable here.
void setScriptHostProgram(const std::string& path);

// The script host's whole life: reads one request from standard input,
// answers on standard output and returns the process's exit status. The
// script's state is never closed, so no finalizer runs after the budgets.
int runScriptHost();

}  // namespace reporting
