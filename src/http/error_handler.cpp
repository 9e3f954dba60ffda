/*
 * Builds a readable error report from an exception pointer and passes it to the server's error
 * log. The kind of error is found by rethrowing it. A process::Error gives its full details, any
 * other std::exception gives its message under the HTTP subsystem with code 0, and anything else
 * gives a fixed text.
 */
#include "http/error_handler.h"

#include <cstdio>
#include <string_view>

#include "http/uhttpd.h"
#include "process/error.h"

namespace http {

namespace {

constexpr std::string_view kLineEnd = "\n";

void addLine(std::string& out, std::string_view text) {
  out.append(text);
  out.append(kLineEnd);
}

}  // namespace

std::string errorDescription(std::exception_ptr error) {
  std::string out;
  addLine(out, "ERRORLOG " + std::string(60, '='));
  try {
    // A null pointer is not rethrown and is reported as unknown.
    if (error) std::rethrow_exception(error);
    addLine(out, "Error: unknown");
  } catch (const process::Error& e) {
    addLine(out, "Error: " + e.subsystem() + "/(0) " + std::to_string(e.subCode()));
    addLine(out, "Description: " + e.description());
    if (!e.operation().empty()) addLine(out, "Operation: " + e.operation());
    if (e.osCode() != 0) addLine(out, "OS error: " + std::to_string(e.osCode()));
    if (!e.args().empty()) {
      addLine(out, "Arguments:");
      for (size_t i = 0; i < e.args().size(); ++i) {
        char position[24];
        // Positions are right-aligned in five columns, so the first argument reads "    1: "
        // followed by its text.
        std::snprintf(position, sizeof position, "%5zu", i + 1);
        addLine(out, std::string(position) + ": " + e.args()[i]);
      }
    }
  } catch (const std::exception& e) {
    addLine(out, "Error: " + std::string(process::kSubsystemHttp) + "/(0) 0");
    addLine(out, "Description: " + std::string(e.what()));
  } catch (...) {
    addLine(out, "Error: " + std::string(process::kSubsystemHttp) + "/(0) 0");
    addLine(out, "Description: unknown exception");
  }
  // Ends every report with an empty line.
  addLine(out, "");
  return out;
}

void UERRORHANDLER(std::exception_ptr error, UHttpd& server) {
  try {
    server.LogError(errorDescription(error));
  } catch (...) {
    // The error log is best effort: a failing log must not turn one failed
    // request into a failed worker.
  }
}

}  // namespace http
