// The parts of files.h every system shares; the file calls themselves are
// each system's own (posix/files.cpp, windows/files.cpp).
#include "platform/files.h"

namespace platform {

std::string DirEntry::attributes() const {
  std::string a;
  if (directory) a += 'D';
  if (hidden) a += 'H';
  if (readOnly) a += 'R';
  if (symlink) a += 'L';
  return a;
}

namespace {
size_t lastSeparator(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i)
    if (isPathSeparator(path[i - 1])) return i - 1;
  return std::string_view::npos;
}
}  // namespace

std::string fileNamePart(std::string_view path) {
  size_t slash = lastSeparator(path);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string fileStem(std::string_view path) {
  std::string name = fileNamePart(path);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string directoryPart(std::string_view path) {
  size_t slash = lastSeparator(path);
  if (slash == std::string_view::npos) return ".";
  // A drive's root keeps its separator: "C:\\" is the root, "C:" is the
  // drive's current directory.
  bool root = slash == 0 || (slash == 2 && path[1] == ':' && kPathSeparator == '\\');
  return std::string(path.substr(0, root ? slash + 1 : slash));
}

}  // namespace platform
