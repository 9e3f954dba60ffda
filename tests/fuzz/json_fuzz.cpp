// The JSON reader on arbitrary bytes: it must answer or refuse, never crash,
// recurse without bound or leak; what it accepts must encode to JSON that it
// reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "process/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  process::JsonFailure failure = process::JsonFailure::kNone;
  std::optional<process::Value> value = process::jsonDecode(text, &failure);
  if (!value) {
    if (failure == process::JsonFailure::kNone) std::abort();
    return 0;
  }
  std::string encoded = process::jsonEncode(*value);
  if (!process::jsonDecode(encoded)) std::abort();
  // A copy of the tree is released like the original: one container at a time.
  process::Value copy = value->deepCopy();
  if (process::jsonEncode(copy) != encoded) std::abort();
  return 0;
}
