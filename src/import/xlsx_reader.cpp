#include "import/xlsx_reader.h"

#include <expat.h>
#include <unzip.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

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

// The parse state both parsers share while one workbook is read.
struct SheetUserData {
  std::string cCurrElement;  // local name of the element whose start was seen last
  size_t nCurrRow = 0;       // row of the current cell, 1-based
  size_t nCurrCol = 0;       // column of the current cell, 1-based
  std::string cCurrType;     // the current cell's "t" attribute, "" when absent
  std::vector<std::string> aStrings;  // shared strings in document order
  Rows aRows;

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
    s.aStrings.emplace_back();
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
  if (n == "si") s.in_item = false;
  else if (n == "t") s.in_text = false;
  else if (n == "rPh") --s.in_phonetic;
}

void XMLCALL stringsText(void* data, const XML_Char* text, int len) {
  auto& s = *static_cast<SheetUserData*>(data);
  // Text outside a string item (before the first one) belongs to no string.
  if (s.in_item && s.in_text && s.in_phonetic == 0 && !s.aStrings.empty()) s.aStrings.back().append(text, len);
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

void growRows(SheetUserData& s, size_t row) {
  if (row > s.aRows.size()) s.aRows.resize(row);
}

void XMLCALL sheetStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto& s = *static_cast<SheetUserData*>(data);
  std::string_view n = localName(name);
  s.cCurrElement = n;
  if (n == "row") {
    const XML_Char* r = attribute(attrs, "r");
    size_t col = 0, row = s.nCurrRow + 1;
    if (r) splitReference(r, col, row);
    if (row == 0 || row > kMaxRows) {
      s.bad_reference = true;
      return;
    }
    growRows(s, row);
    s.nCurrRow = row;
    s.nCurrCol = 0;
  } else if (n == "c") {
    const XML_Char* r = attribute(attrs, "r");
    size_t col = s.nCurrCol + 1, row = s.nCurrRow == 0 ? 1 : s.nCurrRow;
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
    growRows(s, row);
    s.nCurrRow = row;
    s.nCurrCol = col;
    const XML_Char* t = attribute(attrs, "t");
    s.cCurrType = t ? t : "";
    Row& cells = s.aRows[row - 1];
    if (col > cells.size()) cells.resize(col);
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
  if (s.in_inline) {
    currentCell(s).append(text, len);
    return;
  }
  if (!s.in_value) return;
  const std::string& type = s.cCurrType;
  if (type == "s") {
    // The text is a zero-based index into the shared strings; it may arrive
    // in pieces, so the digits gather in the cell and are resolved at the end.
    currentCell(s).append(text, len);
  } else if (type.empty() || type == "str" || type == "n" || type == "d") {
    currentCell(s).append(text, len);
  }
}

// Resolves the shared-string cells once a value element ends.
void XMLCALL sheetEndResolving(void* data, const XML_Char* name) {
  auto& s = *static_cast<SheetUserData*>(data);
  if (localName(name) == "v" && s.cCurrType == "s" && !s.bad_reference && s.nCurrRow && s.nCurrCol) {
    std::string& cell = currentCell(s);
    size_t index = 0;
    bool digits = !cell.empty() && cell.size() < 10;
    for (char c : cell) {
      if (c < '0' || c > '9') digits = false;
      else index = index * 10 + static_cast<size_t>(c - '0');
    }
    cell = digits && index < s.aStrings.size() ? s.aStrings[index] : std::string();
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

Rows READXLSXASARRAY(const std::string& path, int sheet) {
  std::unique_ptr<void, ZipCloser> zip(unzOpen64(path.c_str()));
  if (!zip) return {};
  unzFile z = static_cast<unzFile>(zip.get());
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(z, &global) != UNZ_OK) return {};
  if (global.number_entry > kMaxZipEntries) tooLarge(path);

  SheetUserData state;
  auto strings = newParser(state);
  XML_SetElementHandler(strings.get(), stringsStart, stringsEnd);
  XML_SetCharacterDataHandler(strings.get(), stringsText);
  parsePart(z, "xl/sharedStrings.xml", strings.get());

  auto worksheet = newParser(state);
  XML_SetElementHandler(worksheet.get(), sheetStart, sheetEndResolving);
  XML_SetCharacterDataHandler(worksheet.get(), sheetText);
  std::string part = "xl/worksheets/sheet" + std::to_string(sheet) + ".xml";
  parsePart(z, part, worksheet.get());
  if (state.bad_reference) damaged(part, "cell reference outside the sheet");
  return std::move(state.aRows);
}

}  // namespace import
