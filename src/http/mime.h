#pragma once
// MIME types by file extension.
#include <cstddef>
#include <string>
#include <string_view>

namespace http {

// The MIME type for a file name's extension (the suffix after the last dot
// of its last path component, at most 15 characters, compared in lower
// case), or `default_type` when the table has none.
std::string MIMEFNAME(std::string_view file_name,
                      std::string_view default_type = "application/octet-stream");

// Number of extensions in the table.
size_t mimeTableSize();

}  // namespace http
