// The CSV parser on arbitrary text: it must never crash, and its fields can
// only hold bytes of the input (quotes and separators taken out, nothing
// invented), so their total length never exceeds the input's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (char separator : {',', ';'}) {
    import::Rows rows = import::PARSECSVASARRAY(text, separator);
    size_t bytes = 0;
    for (const import::Row& row : rows)
      for (const std::string& field : row) bytes += field.size();
    if (bytes > size) std::abort();
  }
  return 0;
}
