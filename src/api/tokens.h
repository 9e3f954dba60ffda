#pragma once
// Login tokens: JSON Web Tokens in the JWS compact form, signed with
// HMAC-SHA256 under the settings key "secret". They carry the tenant id, so a
// change of secret or tenant invalidates every token issued before.
#include <cstdint>
#include <optional>
#include <string>

#include "process/value.h"

namespace api {

// Signs the payload map: Base64url(header) "." Base64url(payload) "." Base64url(signature).
std::string TOKENENCODE(const process::Value& payload);
// The payload of a token whose header names HS256/JWT and whose signature
// matches under the current secret; nothing for any other text.
std::optional<process::Value> TOKENDECODE(const std::string& token);

// True when the payload carries "exp" (seconds since 1970, UTC) and `now` is
// not before it, or carries an "exp" that is not a number.
bool tokenExpired(const process::Value& payload, int64_t now_utc_seconds);

// The same with an explicit key (tests, and a reload that changes the key).
std::string tokenEncodeWithKey(const process::Value& payload, const std::string& key);
std::optional<process::Value> tokenDecodeWithKey(const std::string& token, const std::string& key);

}  // namespace api
