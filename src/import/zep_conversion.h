#pragma once
// The in-place conversion of an earlier-generation data set copied into an
// environment directory: the legacy settings file ("AC.XBS", multi-currency
// edition, or "GL.XBS", single-currency edition) and legacy tables become
// the environment's settings, currencies and rates, a reshaped chart of
// accounts with opening-balance lines, and the posted history as "KQ"
// journals. The settings file then gets ".bak" appended to its name, which
// marks the directory as converted.
//
// Nothing is lost on the way: before the first change the untouched
// directory is saved as the archive "AC.<environment>.before-conversion.
// <timestamp>.zip" in the backup directory, and a copy of its files is kept
// under the temporary directory until the conversion is done. On any error
// the directory is put back from that copy, the settings file keeps its name
// (so the next start tries again) and the error travels to the caller. An
// attempt cut short by a crash is put back the same way when the next
// attempt begins.
#include <string>
#include <string_view>
#include <vector>

#include "process/value.h"

namespace import {

// ISZEPDATA: true when `dir` holds both "GLSYSFL.dbf" and "AC.XBS", or holds
// "GL.XBS".
bool ISZEPDATA(const std::string& dir);

// ZEPENCODE: every byte other than 32 and 160 with bit 7 inverted. Its own
// inverse: it encodes and decodes the legacy company name.
std::string ZEPENCODE(std::string_view text);

// Converts the directory as described above; prints "No XBS, already
// converted!" and changes nothing when neither settings file is there.
// Expects the tables already brought to the current layouts and their index
// files built. Opens every table it changes exclusively, so it fails at once
// while another opening holds one. Raises the settings file's reader error
// ("XPF"), an "XPF" error naming the file when it is not a saved-variable
// file or lacks the year (C_MONTH1, N_MONTH1), and the table engine's and
// file system's errors.
void convertZepDirectory(const std::string& dir);

// ZEPTOZEPX_TASK: task body around convertZepDirectory; writes no log file,
// ends the task "Completed" or with "Error: " + the error's description.
// Closes every table of the thread.
void ZEPTOZEPX_TASK(const process::Value& task, const std::string& dir);

// Starts the conversion of `dir` as the task "zeptozepx", "Converting ZEP to
// Zepx", user "sys", which first waits until every task in `after` (the
// index rebuilds it must follow) has ended. Returns the task record.
process::Value startZepConversionTask(const std::string& dir, const std::vector<process::Value>& after);

}  // namespace import
