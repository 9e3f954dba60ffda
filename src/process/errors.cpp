#include "process/errors.h"

#include <cstdio>

namespace process {

void raiseFormatted(const CatalogueError& e, const std::string& a, const std::string& b, const std::string& c) {
  int n = std::snprintf(nullptr, 0, e.description, a.c_str(), b.c_str(), c.c_str());
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(text.data(), text.size() + 1, e.description, a.c_str(), b.c_str(), c.c_str());
  ERRRAISE(e.subsystem, e.code, text);
}

}  // namespace process
