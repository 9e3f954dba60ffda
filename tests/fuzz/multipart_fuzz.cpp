// The multipart parser on arbitrary bodies: the first line of the input is
// the content type, the rest the body. It must answer or refuse with
// "Invalid request", never crash or hang, and hand the sink the same parts
// and bytes however the body is cut into reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/multipart.h"
#include "process/error.h"

namespace {

class Record : public import::PartSink {
 public:
  std::string log;
  void begin(const import::PartInfo& p) override {
    log += "<" + p.name + "|" + p.fileName + "|" + p.mimeType + ">";
  }
  void write(std::string_view b) override { log.append(b); }
  void end() override { log += "</>"; }
};

class Chunked : public import::ByteSource {
 public:
  Chunked(std::string_view bytes, size_t step) : bytes_(bytes), step_(step) {}
  size_t read(char* buf, size_t n) override {
    size_t k = std::min({n, step_, bytes_.size() - pos_});
    bytes_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }

 private:
  std::string_view bytes_;
  size_t step_, pos_ = 0;
};

// The parse of `body` read `step` bytes at a time; "!" when refused.
std::string parse(const std::string& delimiter, std::string_view body, size_t step) {
  Record sink;
  Chunked source(body, step);
  try {
    import::parseMultipart(source, delimiter, sink);
  } catch (const process::Error& e) {
    if (e.description() != "Invalid request") std::abort();
    return "!";
  }
  return sink.log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::optional<std::string> delimiter = import::multipartDelimiter(input.substr(0, nl));
  if (!delimiter) return 0;
  std::string_view body = input.substr(nl + 1);
  std::string whole = parse(*delimiter, body, 1 << 20);
  for (size_t step : {1, 3, 64})
    if (parse(*delimiter, body, step) != whole) std::abort();
  return 0;
}
