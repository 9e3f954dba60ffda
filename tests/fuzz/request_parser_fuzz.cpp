// The request parser on arbitrary bytes, as a connection hands them over: the
// limit check on a partial block, the header block, the body, and the cookie,
// query and URL-decoding rules they use. Nothing may crash, read out of
// bounds or loop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/mount_table.h"
#include "http/request_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  http::RequestLimits limits;
  limits.max_header_block = 4096;
  limits.max_request_line = 1024;
  http::checkHeaderLimits(bytes, limits);

  http::RequestContext context;
  size_t end = http::headerBlockEnd(bytes);
  std::string_view block = end == std::string_view::npos ? bytes : bytes.substr(0, end);
  http::HeaderResult header = http::parseRequestHeader(context, block);
  if (header.outcome == http::HeaderOutcome::kOk) {
    std::string_view rest = end == std::string_view::npos ? std::string_view() : bytes.substr(end);
    size_t length = header.body_length < rest.size() ? static_cast<size_t>(header.body_length) : rest.size();
    http::PARSEREQUESTBODY(context, std::string(rest.substr(0, length)));
    http::MountTable mounts;
    mounts.add("/api/ping", [](http::RequestContext&, const std::string&) {});
    mounts.add("/*", [](http::RequestContext&, const std::string&) {});
    mounts.find(context.serverText("SCRIPT_NAME"));
  }
  std::string copy(bytes);
  http::PARSEREQUESTHEADER(context, copy);
  http::PARSECOOKIES(bytes);
  http::UURLDECODE(bytes);
  return 0;
}
