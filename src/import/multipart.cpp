#include "import/multipart.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "process/error.h"
#include "process/errors.h"
#include "process/text.h"

namespace import {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kMaxDelimiter = 256;

[[noreturn]] void invalid() { process::raise(process::kInvalidRequest); }

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// A window over the source: bytes are pulled in as the parser needs them and
// dropped once consumed.
class Reader {
 public:
  explicit Reader(ByteSource& src) : src_(src) {}

  // Makes at least `n` bytes available from the position; false at the end.
  bool want(size_t n) {
    while (buf_.size() - pos_ < n) {
      if (pos_ > 0 && pos_ >= buf_.size() / 2) {
        buf_.erase(0, pos_);
        pos_ = 0;
      }
      size_t old = buf_.size();
      buf_.resize(old + kChunk);
      size_t got = src_.read(buf_.data() + old, kChunk);
      buf_.resize(old + got);
      if (got == 0) return false;
    }
    return true;
  }
  std::string_view view() const { return std::string_view(buf_).substr(pos_); }
  void skip(size_t n) { pos_ += n; }

  // Passes the bytes up to the next `marker` to `out` (in pieces) and moves
  // past the marker; false when the source ends first.
  template <typename Out>
  bool until(std::string_view marker, Out&& out) {
    for (;;) {
      std::string_view v = view();
      size_t at = v.find(marker);
      if (at != std::string_view::npos) {
        if (at) out(v.substr(0, at));
        skip(at + marker.size());
        return true;
      }
      // Keep a tail that may hold the start of the marker.
      size_t safe = v.size() >= marker.size() ? v.size() - marker.size() + 1 : 0;
      if (safe) {
        out(v.substr(0, safe));
        skip(safe);
      }
      if (!want(marker.size() + 1)) {
        // The source ended: whatever is left cannot hold the marker any more.
        std::string_view rest = view();
        at = rest.find(marker);
        if (at == std::string_view::npos) return false;
        if (at) out(rest.substr(0, at));
        skip(at + marker.size());
        return true;
      }
    }
  }

 private:
  ByteSource& src_;
  std::string buf_;
  size_t pos_ = 0;
};

// The value of one "key=value" piece of the disposition without its
// enclosing quotes.
std::string unquoted(std::string_view v) {
  if (!v.empty() && v.front() == '"') v.remove_prefix(1);
  if (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return std::string(v);
}

void readDisposition(std::string_view params, PartInfo& part) {
  size_t p = 0;
  while (p <= params.size()) {
    size_t semi = params.find(';', p);
    std::string_view piece = params.substr(p, semi == std::string_view::npos ? std::string_view::npos : semi - p);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = process::trimBlanksView(piece.substr(0, eq));
      std::string_view value = piece.substr(eq + 1);
      // A value holding "=" ends there, as a value holding ";" ends at it.
      value = value.substr(0, value.find('='));
      value = process::trimBlanksView(value);
      if (key == "name") part.name = unquoted(value);
      else if (key == "filename") part.fileName = unquoted(value);
    }
    if (semi == std::string_view::npos) break;
    p = semi + 1;
  }
}

// Reads the header lines of a part up to the empty line.
PartInfo readHeaders(Reader& in) {
  PartInfo part;
  size_t total = 0;
  for (;;) {
    std::string line;
    bool ok = in.until("\r\n", [&](std::string_view piece) {
      total += piece.size();
      if (total > kMaxHeaderBytes) invalid();
      line.append(piece);
    });
    if (!ok) invalid();
    total += 2;
    if (line.empty()) return part;
    static constexpr std::string_view kDisposition = "Content-Disposition: form-data;";
    static constexpr std::string_view kType = "Content-Type:";
    if (startsWithNoCase(line, kDisposition)) readDisposition(std::string_view(line).substr(kDisposition.size()), part);
    else if (startsWithNoCase(line, kType)) part.mimeType = process::trimBlanks(std::string_view(line).substr(kType.size()));
  }
}

// After a delimiter: "--" closes the body (true), a line break starts a part.
bool closingAfterDelimiter(Reader& in) {
  if (!in.want(2)) invalid();
  std::string_view two = in.view().substr(0, 2);
  in.skip(2);
  if (two == "--") return true;
  if (two != "\r\n") invalid();
  return false;
}

// Builds the form map of PARSEMULTIPARTFORMDATA.
class FormMapSink : public PartSink {
 public:
  process::Value form = process::Value::map();
  void begin(const PartInfo& part) override {
    part_ = part;
    content_.clear();
  }
  void write(std::string_view bytes) override { content_.append(bytes); }
  void end() override {
    if (part_.fileName.empty()) {
      form.set(part_.name, process::Value(std::move(content_)));
    } else {
      process::Value file = process::Value::map();
      file.set("fileName", process::Value(part_.fileName));
      file.set("mimeType", process::Value(part_.mimeType));
      file.set("data", process::Value(std::move(content_)));
      form.set(part_.name, file);
    }
    content_.clear();
  }

 private:
  PartInfo part_;
  std::string content_;
};

}  // namespace

size_t MemorySource::read(char* buf, size_t n) {
  size_t k = std::min(n, bytes_.size() - pos_);
  std::memcpy(buf, bytes_.data() + pos_, k);
  pos_ += k;
  return k;
}

size_t FileSource::read(char* buf, size_t n) {
  size_t k = std::fread(buf, 1, n, file_);
  if (k == 0 && std::ferror(file_))
    throw process::Error::runtime(process::kSubsystemFile, 1, "Cannot read request body", errno, "fread");
  return k;
}

std::optional<std::string> multipartDelimiter(std::string_view content_type) {
  if (!content_type.starts_with("multipart/form-data")) return std::nullopt;
  size_t at = content_type.find("boundary=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view b = process::trimBlanksView(content_type.substr(at + 9));
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  return "--" + std::string(b);
}

void parseMultipart(ByteSource& source, const std::string& delimiter, PartSink& sink) {
  if (delimiter.size() <= 2 || delimiter.size() > kMaxDelimiter) invalid();
  Reader in(source);
  // The preamble before the first delimiter is dropped.
  if (!in.until(delimiter, [](std::string_view) {})) invalid();
  const std::string content_end = "\r\n" + delimiter;
  while (!closingAfterDelimiter(in)) {
    PartInfo part = readHeaders(in);
    sink.begin(part);
    if (!in.until(content_end, [&](std::string_view piece) { sink.write(piece); })) invalid();
    sink.end();
  }
}

process::Value PARSEMULTIPARTFORMDATA(std::string_view body, std::string_view content_type) {
  std::optional<std::string> delimiter = multipartDelimiter(content_type);
  if (!delimiter) return process::Value::map();
  MemorySource source(body);
  FormMapSink sink;
  parseMultipart(source, *delimiter, sink);
  return sink.form;
}

}  // namespace import
