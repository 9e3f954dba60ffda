#pragma once
// The sandbox in which a company's report script runs: a Lua 5.4 state with
// only the safe base functions, string, table and math (no io, os, require,
// dofile, loadfile, binary chunks, debug or garbage-collector control), an
// instruction budget and a memory budget. A script can compute and fill the
// map it is handed; it cannot reach files, programs or the server.
//
// Values crossing into the script: maps become tables with text keys, lists
// become sequences (1-based), numbers Lua numbers (integers when they carry
// no decimals and are whole), texts strings, flags booleans, dates the date
// tables below; null members are left out.
//
// Dates inside the script are tables made by the function `date`, which the
// sandbox provides: date(y, m, d) or date("yyyy-mm-dd"). They carry the
// fields year, month and day, print as "yyyy-mm-dd" through tostring, and
// are what the value map's writer recognises as a date.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "process/value.h"

namespace reporting {

// Budgets of one script run. Settings "scriptMaxInstructions" (default
// 100000000 Lua instructions, about a second of work),
// "scriptMaxMemory" (bytes the script may allocate on top of the values it
// is handed; default 64 MiB) and "scriptMaxSeconds" (wall-clock seconds of
// the whole run, whatever the script calls; default 10).
struct ScriptLimits {
  uint64_t max_instructions = 100'000'000;
  uint64_t max_memory = 64ull << 20;
  uint64_t max_seconds = 10;
  static ScriptLimits fromSettings();
};

// Error codes of the "SCRIPT" subsystem.
inline constexpr int kScriptFailed = 1;            // the script raised an error
inline constexpr int kScriptInstructionLimit = 2;  // it ran past its instruction budget
inline constexpr int kScriptMemoryLimit = 3;       // it asked for more memory than allowed
inline constexpr int kScriptTimeLimit = 4;         // it was still running at its time limit
inline constexpr int kScriptStopped = 5;           // the server stopped while it ran

// One entry the script put into its value map: a number, a date, or any
// other value as text (a flag as "true"/"false").
struct ScriptEntry {
  std::string name;
  process::Value value;
};

class ScriptSandbox {
 public:
  explicit ScriptSandbox(const ScriptLimits& limits);
  ~ScriptSandbox();
  ScriptSandbox(const ScriptSandbox&) = delete;
  ScriptSandbox& operator=(const ScriptSandbox&) = delete;

  // Compiles `source` as Lua text (a precompiled binary chunk is refused).
  // False, with the compiler's message in `message`, when it does not compile.
  bool compile(std::string_view source, const std::string& chunk_name, std::string& message);

  // Runs the compiled chunk, which defines the script's functions. Raises a
  // "SCRIPT" error with the script's message when it fails or exceeds a
  // budget.
  void run();

  // Whether the script defined a global function of that name.
  bool hasFunction(const std::string& name);

  // Calls the global function `name` with a new, empty value map followed by
  // `args`, and returns what the script stored in the map, in the order the
  // names were first stored. The function's return value is ignored. Raises a
  // "SCRIPT" error when the call fails or exceeds a budget, and when a stored
  // value is a table (other than a date), a function or not a finite number.
  std::vector<ScriptEntry> callWithValueMap(const std::string& name, const std::vector<process::Value>& args);

  // The Lua state and its budgets (defined in the implementation).
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace reporting
