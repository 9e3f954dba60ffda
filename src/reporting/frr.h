#pragma once
// The FRR data export: a text of named values (".sdt" lines) for an outside
// financial reporting tool, filled by the company's own script "FRR.hb" from
// the GL figures of the reporting month and the month before, followed by
// the ready-made .sdt files another system left for the same date.
#include <string>
#include <vector>

#include "process/value.h"
#include "reporting/script_engine.h"

namespace reporting {

// FRRDATE: the date as eight digits, day, month and year ("31122024").
std::string FRRDATE(const process::Date& date);

// One .sdt line per entry, in order, each ended by CR LF: a number as
// "NAME=n|N" with n the value divided by 1000 and rounded half away from
// zero to a whole number; a date as "NAME=ddmmyyyy|D"; anything else as
// "NAME=text|T". Line breaks inside names and texts are dropped, so an
// entry always stays one line.
std::string sdtText(const std::vector<ScriptEntry>& entries);

// GETFRRDATASTRING: runs FRRFill(values, current, previous) of the script
// "FRR.hb" in the environment's directory, where current and previous are
// the GL results (data keyed by account code; unposted, general and zero
// accounts included) of the month of `to` up to `to` and of the whole month
// before, both from the year start `from`, and answers the value map as
// .sdt text. "" (with a console message) when the script is missing, does
// not compile, or defines no FRRFill. The script runs in a script host
// process (script_host.h). Raises the GL engine's errors and the "SCRIPT"
// error of a script that fails or exceeds its budgets (instructions, memory,
// wall-clock time), or that the server's stop cut short.
std::string GETFRRDATASTRING(const std::string& env_id, const process::Date& from, const process::Date& to);

// GETKQFRRDATASTRING: the content of every file named FRR*.sdt (any case)
// in the directory `kqFRRPath`/yyyymmdd of `to`, in name order, joined
// without separators. "" (with a console message) when the environment has
// no kqFRRPath or the directory does not exist.
std::string GETKQFRRDATASTRING(const std::string& env_id, const process::Date& from, const process::Date& to);

}  // namespace reporting
