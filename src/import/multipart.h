#pragma once
// The multipart/form-data parser of uploads. It reads the body from a byte
// source (memory or a spooled file) and hands every part's content to a sink
// piece by piece, so an uploaded file is never held whole.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "process/value.h"

namespace import {

// Where body bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes into `buf`; 0 at the end. Raises on a read failure.
  virtual size_t read(char* buf, size_t n) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  size_t read(char* buf, size_t n) override;

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// Reads an open file from its current position; the caller keeps and closes it.
class FileSource : public ByteSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  size_t read(char* buf, size_t n) override;

 private:
  std::FILE* file_;
};

// One part's headers: the field name, the file name as sent ("" for a plain
// field) and the content type ("" when absent).
struct PartInfo {
  std::string name;
  std::string fileName;
  std::string mimeType;
};

// Receives the parts in body order: begin, the content in pieces, end.
class PartSink {
 public:
  virtual ~PartSink() = default;
  virtual void begin(const PartInfo& part) = 0;
  virtual void write(std::string_view bytes) = 0;
  virtual void end() = 0;
};

// The delimiter of a multipart content type: "--" and the boundary parameter
// (surrounding double quotes removed). Nothing when `content_type` does not
// begin with "multipart/form-data" or names no boundary.
std::optional<std::string> multipartDelimiter(std::string_view content_type);

// Parses the body of `source` delimited by `delimiter` (multipartDelimiter)
// into `sink`. The content of a part runs from the empty line after its
// headers up to the CR LF before the next delimiter. Part headers: a line
// "Content-Disposition: form-data; ..." gives the field name ("name") and the
// file name ("filename"), each without its enclosing quotes; a line
// "Content-Type: ..." the content type. Raises ("API", 2, "Invalid request")
// for a body that is not a complete multipart body: no delimiter, a delimiter
// not followed by a line break or "--", headers without their empty line or
// longer than 16 KiB, a body that ends before the closing delimiter. What
// the sink raises travels to the caller.
void parseMultipart(ByteSource& source, const std::string& delimiter, PartSink& sink);

// The form map of a body held in memory: field name -> the content as text
// for a plain field, or {"fileName", "mimeType", "data"} for a file part; a
// repeated name replaces the earlier value. The empty map when the content
// type is not multipart/form-data with a boundary. Raises as parseMultipart.
process::Value PARSEMULTIPARTFORMDATA(std::string_view body, std::string_view content_type);

}  // namespace import
