#pragma once
// Command line, settings load and the browser: the parts of start-up that a
// settings reload runs again.
#include <string>

#include "process/settings.h"

namespace startup {

// What the command line asks for.
enum class CommandLineAction {
  kRun,      // start as the options say
  kHelp,     // print the usage text and exit 0
  kVersion,  // print the version and exit 0
  kUsage,    // an unknown option: print the usage text and exit 2
};

// Reads -c, -b, -local and -sysinfo (case-insensitive; -c and -b take the
// next argument, "" when there is none), and --help/-h/-help and
// --version/-version. Any other argument that starts with "-" is an unknown
// option; other arguments are ignored. Answers the first help, version or
// unknown option met, else kRun. Touches no file.
CommandLineAction PARSEARGS(int argc, char** argv);

// The usage text, ended by a newline.
const char* usageText();

// (Re)loads CONFIG and VARS, derives TENANTID and INSTANCEID, creates the
// data directories, publishes the new settings as a whole, then prepares the
// data of every environment. Safe to call while the server runs; concurrent
// loads run one after the other.
void LOADSETTINGS();

// VARS from "AC.XBS" in acPath when it exists, else the current VARS, with
// the defaults added.
process::Value LOADVARS(const std::string& ac_path, const process::Value& current);

bool isServiceMode(const process::Settings& s);

// Writes vars.js into the web client's directory (nothing when it is "").
void writeVarsJs(const std::string& www_path);

// Opens a browser on the URL: the -b program, else the "browser" setting
// with "%1" replaced, else the desktop's default handler. Never through a shell.
void OPENBROWSER(const std::string& url);

// Asks a server at this configuration's port whether it is alive.
bool ISALREADYRUNNING();

}  // namespace startup
