// The legacy saved-variable reader on arbitrary entries after the file's
// signature: it must never crash, hang or ask for memory the input does not
// justify. A damaged file ends in an "XPF" error; anything else it reads is a
// map with at most one variable per entry, and an entry takes at least 13
// bytes (name length, reserved bytes, type byte).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "import/xpf.h"
#include "process/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kSignature[12] = {0x58, 0x42, 0x2B, 0x2B, 0, 0, 0, 0, 0, 0x46, 0x01, 0};
  std::string file(kSignature, sizeof kSignature);
  file.append(reinterpret_cast<const char*>(data), size);
  try {
    process::Value vars = import::readXpfBytes(file);
    if (!vars.isMap() || vars.asMap().size() > size / 13 + 1) std::abort();
  } catch (const process::Error& e) {
    if (e.subsystem() != process::kSubsystemXpf) std::abort();
  }
  return 0;
}
