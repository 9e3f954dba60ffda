#pragma once
// The status codes the server itself answers with, by name.
namespace http::status {

inline constexpr int kOk = 200;
inline constexpr int kBadRequest = 400;           // malformed request line, framing or header block
inline constexpr int kForbidden = 403;            // path escapes, directories without an index
inline constexpr int kNotFound = 404;             // no mount, no file
inline constexpr int kPreconditionFailed = 412;   // If-Unmodified-Since
inline constexpr int kPayloadTooLarge = 413;      // body announced beyond the route's limit
inline constexpr int kUriTooLong = 414;           // request line beyond its limit
inline constexpr int kInternalError = 500;        // a handler failed, an upload file could not be made
inline constexpr int kNotImplemented = 501;       // method not among "SupportedMethods"
inline constexpr int kServiceUnavailable = 503;   // too many connections
inline constexpr int kVersionNotSupported = 505;  // protocol version other than 1.0 or 1.1

}  // namespace http::status
