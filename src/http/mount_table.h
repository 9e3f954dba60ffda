#pragma once
// The route table: request paths to handlers. A pattern is either an exact
// path or a path ending in "/*" that takes every path beginning with the text
// before the "*"; among those, the longest prefix wins.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/request_context.h"

namespace http {

// A mounted handler. It receives the worker's request context and the
// argument of the match: "" for an exact path, the rest of the path after the
// pattern's "/" for a "/*" pattern. It answers by writing into the context;
// anything it throws makes the request answer 500.
using Handler = std::function<void(RequestContext& context, const std::string& argument)>;

// How a route receives its request body.
enum class BodyDelivery {
  // In memory as the server variable "BODY_RAW", up to the server's
  // "MaxBodyBytes" (JSON endpoints, forms, static files).
  kInMemory,
  // Streamed to a temporary file, up to "MaxUploadBytes"; see
  // RequestContext::UPLOAD_FILE. For large uploads (backups, import files).
  kTempFile,
};

// The handler found for a path.
struct MountMatch {
  const Handler* handler = nullptr;  // nullptr when nothing matches
  std::string_view pattern;          // the matching pattern, as mounted
  std::string argument;
  BodyDelivery body = BodyDelivery::kInMemory;
};

class MountTable {
 public:
  // Mounts a handler under a pattern; a repeated pattern keeps its first
  // position and takes the new handler and delivery.
  void add(std::string pattern, Handler handler, BodyDelivery body = BodyDelivery::kInMemory);
  // Finds the handler for a path: an exact pattern first, then the longest
  // "/*" prefix.
  MountMatch find(std::string_view path) const;
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const std::vector<std::pair<std::string, Handler>>& entries() const { return entries_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::vector<std::pair<std::string, Handler>> entries_;
  std::vector<BodyDelivery> delivery_;  // parallel to entries_
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

}  // namespace http
