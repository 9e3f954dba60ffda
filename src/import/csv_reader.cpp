#include "import/csv_reader.h"

#include <cerrno>

#include "platform/files.h"
#include "process/error.h"

namespace import {

Rows PARSECSVASARRAY(std::string_view text, char separator) {
  Rows rows;
  Row row;
  std::string field;
  bool in_quotes = false;
  // Whether the record under way holds anything yet (a separator or a quote
  // counts), so that "1,2," at the very end keeps its empty last field.
  bool started = false;
  auto endField = [&] {
    row.push_back(std::move(field));
    field.clear();
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char ch = text[i];
    if (ch == '\r' && i + 1 < n && text[i + 1] == '\n') {
      endField();
      rows.push_back(std::move(row));
      row.clear();
      started = false;
      ++i;
      continue;
    }
    started = true;
    if (in_quotes) {
      if (ch == '"' && i + 1 < n && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (ch == '"') {
        in_quotes = false;
      } else {
        field.push_back(ch);
      }
    } else if (ch == separator) {
      endField();
    } else if (ch == '"') {
      in_quotes = true;
    } else {
      field.push_back(ch);
    }
  }
  if (started) {
    endField();
    rows.push_back(std::move(row));
  }
  return rows;
}

Rows READCSVASARRAY(const std::string& path) {
  std::optional<std::string> text = platform::readWholeFile(path);
  if (!text)
    throw process::Error::runtime(process::kSubsystemFile, 1, "Cannot read file", errno, "READCSVASARRAY", {path});
  return PARSECSVASARRAY(*text, ',');
}

}  // namespace import
