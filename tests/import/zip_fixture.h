#pragma once
// Small workbook packages written entry by entry, so a test states exactly
// the XML the reader meets.
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace import::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

inline void writeZip(const std::string& path, const Entries& entries) {
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, data] : entries) {
    zip_fileinfo info{};
    zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1);
    zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
}

// A worksheet part whose <sheetData> holds `rows_xml`.
inline std::string sheetXml(const std::string& rows_xml) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
         "<sheetData>\n" + rows_xml + "\n</sheetData>\n</worksheet>\n";
}

inline std::string sharedStringsXml(const std::string& items_xml) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n" + items_xml + "\n</sst>\n";
}

}  // namespace import::testing
