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

}  // namespace platform
