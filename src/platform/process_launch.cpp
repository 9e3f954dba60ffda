/*
 * Splits a command line into arguments in one pass, with `quoted` tracking whether a quoted
 * stretch is open and `in_token` whether an argument has started, so a pair of quotes alone still
 * yields one empty argument.
 */
#include "platform/process_launch.h"

// The command-line splitting both systems share; starting programs is in
// posix/process_launch.cpp and windows/process_launch.cpp.

namespace platform {

std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  std::string current;
  bool in_token = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // \" gives a literal quote inside or outside quotes; any other backslash is kept as it is.
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      current += '"';
      in_token = true;
      ++i;
    } else if (c == '"') {
      // With quoting, `"say ""hi"""` becomes: say "hi".
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      in_token = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_token) out.push_back(current);
      current.clear();
      in_token = false;
    } else {
      current += c;
      in_token = true;
    }
  }
  if (in_token) out.push_back(current);
  return out;
}

}  // namespace platform
