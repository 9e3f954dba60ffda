/*
 * Checks the multipart form reader in two ways. PARSEMULTIPARTFORMDATA takes a whole body and its
 * Content-Type and returns a map of fields and file parts. parseMultipart pulls bytes from a
 * ByteSource and hands each part to a PartSink as begin, write and end calls. TrickleSource feeds
 * the streaming path in small reads and Collect turns its calls into one string, so every read
 * size can be compared with a single in-memory read. Malformed bodies must throw a process::Error
 * reading "API/2 Invalid request".
 */
#include <gtest/gtest.h>

#include <string>

#include "import/multipart.h"
#include "process/error.h"
#include "process/json.h"

namespace import {
namespace {

constexpr const char* kType = "multipart/form-data; boundary=XyZ";

// Hands out the body a few bytes at a time, so delimiters fall across reads.
class TrickleSource : public ByteSource {
 public:
  TrickleSource(std::string bytes, size_t step) : bytes_(std::move(bytes)), step_(step) {}
  size_t read(char* buf, size_t n) override {
    // Each read gives the smallest of the caller's buffer size, the step and what is left, so it
    // returns 0 once pos_ reaches the end of the body.
    size_t k = std::min({n, step_, bytes_.size() - pos_});
    bytes_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }

 private:
  std::string bytes_;
  size_t step_, pos_ = 0;
};

class Collect : public PartSink {
 public:
  std::string log;
  void begin(const PartInfo& p) override { log += "<" + p.name + "|" + p.fileName + "|" + p.mimeType + ">"; }
  void write(std::string_view b) override { log.append(b); }
  void end() override { log += "</>"; }
};

// The file data contains "--XyZ" with no CR LF before it, so it stays data. The expected results
// show that the preamble and the epilogue are dropped and that only the CR LF just before a
// delimiter is cut from a part's bytes.
const std::string kTwoParts =
    "preamble\r\n--XyZ\r\n"
    "Content-Disposition: form-data; name=\"token\"\r\n\r\n"
    "abc\r\n--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"x/y/a.csv\"\r\n"
    "Content-Type: text/csv\r\n\r\n"
    "1,2--XyZ\r\nz\r\n\r\n--XyZ--\r\nepilogue";

TEST(Multipart, FieldsAndFilePartsMakeTheFormMap) {
  process::Value form = PARSEMULTIPARTFORMDATA(kTwoParts, kType);
  EXPECT_EQ(process::jsonEncode(form),
            "{\"token\":\"abc\",\"file\":{\"fileName\":\"x/y/a.csv\",\"mimeType\":\"text/csv\","
            "\"data\":\"1,2--XyZ\\r\\nz\\r\\n\"}}");
  // Neither a type other than multipart nor a multipart type without a boundary is an error. Both
  // give an empty map.
  for (const char* type : {"application/json", "multipart/form-data"}) {
    process::Value none = PARSEMULTIPARTFORMDATA(kTwoParts, type);
    EXPECT_TRUE(none.asMap().empty()) << type;
  }
}

TEST(Multipart, StreamingGivesTheSameBytesWhateverTheReadSize) {
  Collect whole;
  MemorySource mem(kTwoParts);
  parseMultipart(mem, "--XyZ", whole);
  // Steps 1, 2, 3, 5 and 7 split the delimiter and the CR LF pairs at many different offsets. Step
  // 64 takes several lines per read. Each must log exactly what one whole read logs.
  for (size_t step : {1, 2, 3, 5, 7, 64}) {
    Collect pieces;
    TrickleSource src(kTwoParts, step);
    parseMultipart(src, "--XyZ", pieces);
    EXPECT_EQ(pieces.log, whole.log) << step;
  }
  EXPECT_EQ(whole.log, "<token||>abc</><file|x/y/a.csv|text/csv>1,2--XyZ\r\nz\r\n</>");
}

TEST(Multipart, FileNamesEndAtSemicolonOrEquals) {
  std::string b = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a;b.csv\"\r\n\r\nx\r\n--XyZ--";
  // The file name is cut at the ';' even though it sits inside the quotes, so "a;b.csv" reads as
  // "a".
  EXPECT_EQ(PARSEMULTIPARTFORMDATA(b, kType).get("f").get("fileName").asText(), "a");
}

TEST(Multipart, MalformedBodiesAreRefused) {
  const char* bad[] = {
      "no delimiter at all",
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated",
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n",  // headers never end
      "--XyZ garbage",
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--XyZ",  // no closing "--"
  };
  for (const char* b : bad) {
    try {
      PARSEMULTIPARTFORMDATA(b, kType);
      ADD_FAILURE() << b;
    } catch (const process::Error& e) {
      EXPECT_EQ(e.subsystem() + "/" + std::to_string(e.subCode()) + " " + e.description(), "API/2 Invalid request") << b;
    }
  }
  // A single 20000-byte header line must be refused. Only the exception type is checked here, not
  // its message.
  std::string huge = "--XyZ\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\nv\r\n--XyZ--";
  EXPECT_THROW(PARSEMULTIPARTFORMDATA(huge, kType), process::Error);
}

}  // namespace
}  // namespace import
