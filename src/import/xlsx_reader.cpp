#include "import/xlsx_reader.h"

#include <expat.h>
#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "import/messages.h"
#include "process/error.h"

namespace import {

namespace {

constexpr size_t kMaxRows = 1048576;
constexpr size_t kMaxCols = 16384;
constexpr size_t kChunk = 64 * 1024;

[[noreturn]] void tooLarge(const std::string& part) {
  throw process::Error::runtime(process::kSubsystemImport, 1, kWorkbookTooLarge, 0, "READXLSXASARRAY", {part});
}
[[noreturn]] void damaged(const std::string& part, const std::string& detail = "") {
  throw process::Error::runtime(process::kSubsystemImport, 2, kWorkbookDamaged, 0, "READXLSXASARRAY", {part, detail});
}

// The element's name without a namespace prefix ("x:c" -> "c").
std::string_view localName(const XML_Char* name) {
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

const XML_Char* attribute(const XML_Char** attrs, const char* wanted) {
  for (size_t i = 0; attrs[i]; i += 2)
    if (localName(attrs[i]) == wanted) return attrs[i + 1];
  return nullptr;
}

// A cell of shared-string type waiting for its string: the worksheet is
// read before the shared strings, so that only the strings the kept cells
// use are kept.
struct StringCell {
  size_t row, col, index;
};

// The parse state both parsers share while one workbook is read.
struct SheetUserData {
  std::string cCurrElement;  // local name of the element whose start was seen last
  size_t nCurrRow = 0;       // row of the current cell, 1-based; 0 while a cell is not kept
  size_t nCurrCol = 0;       // column of the current cell, 1-based; 0 while a cell is not kept
  std::string cCurrType;     // the current cell's "t" attribute, "" when absent
  // The shared strings the kept cells use, by their zero-based index.
  std::unordered_map<size_t, std::string> aStrings;
  Rows aRows;

  ReadLimits limits;
  size_t bytes_left = 0;     // of limits.bytes
  size_t row_count = 0;      // the highest row number seen, kept or not
  size_t last_row = 0;       // the row of the last row or cell element, kept or not
  size_t last_col = 0;       // the column of the last cell element, kept or not
  std::vector<StringCell> string_cells;
  size_t strings_seen = 0;   // string items met so far
  std::string* string_kept = nullptr;  // the kept string being read, if any
  size_t string_bytes_left = 0;        // of limits.bytes, for the kept strings
  std::string index_digits;  // the value of the current shared-string cell

  // Shared strings: inside a string item, inside a text element, outside a
  // phonetic run (whose reading aid is not part of the text).
  bool in_item = false, in_text = false;
  int in_phonetic = 0;
  // Worksheet: inside a value or an inline string's text.
  bool in_value = false, in_inline = false;
  bool bad_reference = false;
};

// ---- shared strings ----

void XMLCALL stringsStart(void* data, const XML_Char* name, const XML_Char**) {
  auto& s = *static_cast<SheetUserData*>(data);
  std::string_view n = localName(name);
  s.cCurrElement = n;
  if (n == "si") {
    auto it = s.aStrings.find(s.strings_seen++);
    s.string_kept = it == s.aStrings.end() ? nullptr : &it->second;
    s.in_item = true;
  } else if (n == "t") {
    s.in_text = true;
  } else if (n == "rPh") {
    ++s.in_phonetic;
  }
}

void XMLCALL stringsEnd(void* data, const XML_Char* name) {
  auto& s = *static_cast<SheetUserData*>(data);
  std::string_view n = localName(name);
  if (n == "si") {
    s.in_item = false;
    s.string_kept = nullptr;
  } else if (n == "t") {
    s.in_text = false;
  } else if (n == "rPh") {
    --s.in_phonetic;
  }
}

void XMLCALL stringsText(void* data, const XML_Char* text, int len) {
  auto& s = *static_cast<SheetUserData*>(data);
  // Text outside a string item (before the first one) belongs to no string.
  if (s.in_item && s.in_text && s.in_phonetic == 0 && s.string_kept)
    appendWithin(*s.string_kept, std::string_view(text, static_cast<size_t>(len)), s.string_bytes_left);
}

// ---- worksheet ----

// Splits a reference such as "AB7" into column 28 and row 7; 0 for a part
// that is missing.
void splitReference(std::string_view r, size_t& col, size_t& row) {
  col = 0;
  row = 0;
  for (char c : r) {
    if (c >= 'A' && c <= 'Z') col = col * 26 + static_cast<size_t>(c - 'A' + 1);
    else if (c >= 'a' && c <= 'z') col = col * 26 + static_cast<size_t>(c - 'a' + 1);
    else if (c >= '0' && c <= '9') row = row * 10 + static_cast<size_t>(c - '0');
    if (col > kMaxCols || row > kMaxRows) {
      col = row = kMaxRows + 1;
      return;
    }
  }
}

// Counts row `row` and makes room for it when it is one of the rows kept.
void reachRow(SheetUserData& s, size_t row) {
  s.row_count = std::max(s.row_count, row);
  if (row <= s.limits.rows && row > s.aRows.size()) s.aRows.resize(row);
}

void XMLCALL sheetStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto& s = *static_cast<SheetUserData*>(data);
  std::string_view n = localName(name);
  s.cCurrElement = n;
  if (n == "row") {
    const XML_Char* r = attribute(attrs, "r");
    size_t col = 0, row = s.last_row + 1;
    if (r) splitReference(r, col, row);
    if (row == 0 || row > kMaxRows) {
      s.bad_reference = true;
      return;
    }
    reachRow(s, row);
    s.last_row = row;
    s.last_col = 0;
  } else if (n == "c") {
    const XML_Char* r = attribute(attrs, "r");
    size_t col = s.last_col + 1, row = s.last_row == 0 ? 1 : s.last_row;
    if (r) {
      size_t rc = 0, rr = 0;
      splitReference(r, rc, rr);
      if (rc) col = rc;
      if (rr) row = rr;
    }
    if (row == 0 || row > kMaxRows || col == 0 || col > kMaxCols) {
      s.bad_reference = true;
      return;
    }
    reachRow(s, row);
    s.last_row = row;
    s.last_col = col;
    const XML_Char* t = attribute(attrs, "t");
    s.cCurrType = t ? t : "";
    s.index_digits.clear();
    // A cell that is not kept takes no text.
    s.nCurrRow = s.nCurrCol = 0;
    if (row > s.limits.rows) return;
    Row& cells = s.aRows[row - 1];
    if (col > s.limits.columns) {
      if (cells.size() < s.limits.columns) cells.resize(s.limits.columns);
      return;
    }
    if (col > cells.size()) cells.resize(col);
    s.nCurrRow = row;
    s.nCurrCol = col;
  } else if (n == "v") {
    s.in_value = true;
  } else if (n == "t" && s.cCurrType == "inlineStr") {
    s.in_inline = true;
  }
}

void XMLCALL sheetEnd(void* data, const XML_Char* name) {
  auto& s = *static_cast<SheetUserData*>(data);
  std::string_view n = localName(name);
  if (n == "v") s.in_value = false;
  else if (n == "t") s.in_inline = false;
  else if (n == "c") s.cCurrType.clear();
  s.cCurrElement.clear();
}

std::string& currentCell(SheetUserData& s) { return s.aRows[s.nCurrRow - 1][s.nCurrCol - 1]; }

void XMLCALL sheetText(void* data, const XML_Char* text, int len) {
  auto& s = *static_cast<SheetUserData*>(data);
  if (s.bad_reference || s.nCurrRow == 0 || s.nCurrCol == 0) return;
  std::string_view piece(text, static_cast<size_t>(len));
  if (s.in_inline) {
    appendWithin(currentCell(s), piece, s.bytes_left);
    return;
  }
  if (!s.in_value) return;
  const std::string& type = s.cCurrType;
  if (type == "s") {
    // The text is a zero-based index into the shared strings; it may arrive
    // in pieces, so the digits gather first and are taken at the end.
    if (s.index_digits.size() < 16) s.index_digits.append(piece.substr(0, 16));
  } else if (type.empty() || type == "str" || type == "n" || type == "d") {
    appendWithin(currentCell(s), piece, s.bytes_left);
  }
}

// Notes the string a shared-string cell uses once its value element ends.
void XMLCALL sheetEndResolving(void* data, const XML_Char* name) {
  auto& s = *static_cast<SheetUserData*>(data);
  if (localName(name) == "v" && s.cCurrType == "s" && !s.bad_reference && s.nCurrRow && s.nCurrCol) {
    const std::string& text = s.index_digits;
    size_t index = 0;
    bool digits = !text.empty() && text.size() < 10;
    for (char c : text) {
      if (c < '0' || c > '9') digits = false;
      else index = index * 10 + static_cast<size_t>(c - '0');
    }
    currentCell(s).clear();
    if (digits) {
      s.string_cells.push_back({s.nCurrRow, s.nCurrCol, index});
      s.aStrings.try_emplace(index);
    }
    s.index_digits.clear();
  }
  sheetEnd(data, name);
}

struct ZipCloser {
  void operator()(void* z) const { unzClose(static_cast<unzFile>(z)); }
};
struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// Streams the package entry `part` through `parser` in chunks, within the
// limits. False when the package has no such entry.
bool parsePart(unzFile zip, const std::string& part, XML_Parser parser) {
  if (unzLocateFile(zip, part.c_str(), 1) != UNZ_OK) return false;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) damaged(part);
  if (info.uncompressed_size > kMaxPartBytes) tooLarge(part);
  if (unzOpenCurrentFile(zip) != UNZ_OK) damaged(part);
  std::unique_ptr<char[]> buf(new char[kChunk]);
  uint64_t total = 0;
  bool ok = true;
  std::string detail;
  for (;;) {
    int got = unzReadCurrentFile(zip, buf.get(), kChunk);
    if (got < 0) {
      ok = false;
      break;
    }
    total += static_cast<uint64_t>(got);
    // The sizes in the directory may lie: the limits count what inflates.
    if (total > kMaxPartBytes || (total > kRatioCheckBytes && total / (info.compressed_size + 1) > kMaxRatio)) {
      unzCloseCurrentFile(zip);
      tooLarge(part);
    }
    if (XML_Parse(parser, buf.get(), got, got == 0) == XML_STATUS_ERROR) {
      ok = false;
      detail = XML_ErrorString(XML_GetErrorCode(parser));
      break;
    }
    if (got == 0) break;
  }
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  if (!ok) damaged(part, detail);
  return true;
}

std::unique_ptr<XML_ParserStruct, ParserFree> newParser(SheetUserData& state) {
  std::unique_ptr<XML_ParserStruct, ParserFree> p(XML_ParserCreate("UTF-8"));
  if (!p) throw std::bad_alloc();
  // No external entity handler is installed and parameter entities are never
  // parsed, so nothing outside the package is read; expat's protection
  // against entity amplification stays at its defaults.
  XML_SetParamEntityParsing(p.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUserData(p.get(), &state);
  return p;
}

}  // namespace

Rows READXLSXASARRAY(const std::string& path, int sheet, const ReadLimits& limits, size_t* row_count) {
  if (row_count) *row_count = 0;
  std::unique_ptr<void, ZipCloser> zip(unzOpen64(path.c_str()));
  if (!zip) return {};
  unzFile z = static_cast<unzFile>(zip.get());
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(z, &global) != UNZ_OK) return {};
  if (global.number_entry > kMaxZipEntries) tooLarge(path);

  SheetUserData state;
  state.limits = limits;
  state.bytes_left = state.string_bytes_left = limits.bytes;
  auto worksheet = newParser(state);
  XML_SetElementHandler(worksheet.get(), sheetStart, sheetEndResolving);
  XML_SetCharacterDataHandler(worksheet.get(), sheetText);
  std::string part = "xl/worksheets/sheet" + std::to_string(sheet) + ".xml";
  parsePart(z, part, worksheet.get());
  if (state.bad_reference) damaged(part, "cell reference outside the sheet");

  if (!state.string_cells.empty()) {
    auto strings = newParser(state);
    XML_SetElementHandler(strings.get(), stringsStart, stringsEnd);
    XML_SetCharacterDataHandler(strings.get(), stringsText);
    parsePart(z, "xl/sharedStrings.xml", strings.get());
    for (const StringCell& c : state.string_cells)
      appendWithin(state.aRows[c.row - 1][c.col - 1], state.aStrings[c.index], state.bytes_left);
  }
  if (row_count) *row_count = state.row_count;
  return std::move(state.aRows);
}

}  // namespace import
