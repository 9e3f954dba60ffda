#include "process/errors.h"

#include <cstdio>

namespace process {

namespace {

// The catalogue's format with its texts filled in (a format with fewer
// blanks leaves the later texts out).
std::string filled(const char* format, const std::string& a, const std::string& b, const std::string& c) {
  int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str(), c.c_str());
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(text.data(), text.size() + 1, format, a.c_str(), b.c_str(), c.c_str());
  return text;
}

}  // namespace

void raiseFormatted(const CatalogueError& e, const std::string& a, const std::string& b, const std::string& c) {
  ERRRAISE(e.subsystem, e.code, filled(e.description, a, b, c));
}

Error formattedError(const CatalogueError& e, const std::string& a) {
  return Error(e.subsystem, e.code, filled(e.description, a, "", ""));
}

}  // namespace process
