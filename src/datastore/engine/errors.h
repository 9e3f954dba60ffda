#pragma once
// The table engine's error codes. Every failure of the engine is raised as
// process::Error with subsystem process::kSubsystemTable ("DBFNTX"), one of
// these sub-codes and its description; run-time failures also carry the OS
// error code, the operation and the file name.
#include <string>

namespace datastore::engine {

enum ErrorCode : int {
  kErrOpen = 1001,            // "Cannot open file"
  kErrNotTable = 1002,        // "Not a dBASE III table"
  kErrInUse = 1003,           // "Table is in use"
  kErrIo = 1004,              // "File read or write failed"
  kErrNoField = 1005,         // "No such field"
  kErrDoesNotFit = 1006,      // "Value does not fit the field"
  kErrNotLocked = 1007,       // "Write without lock"
  kErrNeedsExclusive = 1008,  // "Operation needs exclusive use"
  kErrKeyExpression = 1009,   // "Unsupported key expression"
  kErrBadIndex = 1010,        // "Index file is damaged"
  kErrStructure = 1011,       // "Invalid table structure"
  kErrNoTable = 1012,         // "No table in the current slot"
  kErrAlias = 1013,           // "Alias already in use"
  kErrFieldType = 1014,       // "Wrong field type"
  kErrBadValue = 1015,        // "Stored value is invalid"
  kErrNoOrder = 1016,         // "No such index order"
  kErrClosed = 1017,          // "Table is closed"
};

// The fixed description of a code.
const char* errorText(ErrorCode code);

// Raises the engine error `code`; `os_code` is errno (0 when none),
// `operation` what was being done, `file` the file involved.
[[noreturn]] void raise(ErrorCode code, const std::string& operation, const std::string& file = "",
                        int os_code = 0);

}  // namespace datastore::engine
