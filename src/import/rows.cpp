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

void appendWithin(std::string& cell, std::string_view text, size_t& budget) {
  if (text.size() <= budget) {
    cell.append(text);
    budget -= text.size();
    return;
  }
  // A cut inside a UTF-8 sequence backs off to its first byte; nothing is
  // appended after a cut, so no later piece completes a cut sequence wrongly.
  size_t cut = budget;
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  cell.append(text.substr(0, cut));
  budget = 0;
}

const std::string& cellAt(const Rows& rows, size_t row, size_t col) {
  static const std::string kEmpty;
  if (row == 0 || row > rows.size()) return kEmpty;
  const Row& r = rows[row - 1];
  if (col == 0 || col > r.size()) return kEmpty;
  return r[col - 1];
}

}  // namespace import
