#include "import/rows.h"

namespace import {

process::Value rowsToValue(const Rows& rows, std::string (*text)(std::string_view)) {
  process::Value out = process::Value::list();
  auto& items = out.asList().items;
  items.reserve(rows.size());
  for (const Row& row : rows) {
    process::Value r = process::Value::list();
    auto& cells = r.asList().items;
    cells.reserve(row.size());
    for (const std::string& cell : row) cells.emplace_back(text ? text(cell) : cell);
    items.push_back(std::move(r));
  }
  return out;
}

const std::string& cellAt(const Rows& rows, size_t row, size_t col) {
  static const std::string kEmpty;
  if (row == 0 || row > rows.size()) return kEmpty;
  const Row& r = rows[row - 1];
  if (col == 0 || col > r.size()) return kEmpty;
  return r[col - 1];
}

}  // namespace import
