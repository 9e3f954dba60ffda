/*
 * Builds and checks HS256 JSON Web Tokens. Encoding joins the Base64url header, the Base64url JSON
 * payload and an HMAC-SHA256 signature of those two parts. Decoding splits the token at its dots,
 * checks the header's "alg" and "typ", recomputes the signature over the first two parts and only
 * then decodes the payload. TOKENENCODE and TOKENDECODE read the key "secret" from the settings on
 * every call.
 */
#include "api/tokens.h"

#include <vector>

#include "platform/digest.h"
#include "process/json.h"
#include "process/settings.h"
#include "process/utils.h"

namespace api {

using process::Value;

namespace {

// Built on first use and shared by every later encode.
const std::string& headerPart() {
  static const std::string part = process::BASE64URLENCODE(R"({"alg":"HS256","typ":"JWT"})");
  return part;
}

std::string signature(const std::string& signed_text, const std::string& key) {
  return process::BASE64URLENCODE(platform::hmacSha256(key, signed_text));
}

// Splits at each dot, keeping empty parts: "a..b" gives "a", "", "b", and text without a dot gives
// one part.
std::vector<std::string> splitDots(const std::string& token) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// False for a value that is not text; otherwise only the first prefix.size() bytes are compared.
bool startsWith(const Value& v, std::string_view prefix) {
  const std::string* s = v.tryText();
  return s && s->compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string tokenEncodeWithKey(const Value& payload, const std::string& key) {
  std::string signed_text = headerPart() + "." + process::BASE64URLENCODE(process::jsonEncode(payload));
  return signed_text + "." + signature(signed_text, key);
}

std::optional<Value> tokenDecodeWithKey(const std::string& token, const std::string& key) {
  std::vector<std::string> parts = splitDots(token);
  // With fewer than three parts this is not a token; parts after the third are never looked at.
  if (parts.size() < 3) return std::nullopt;
  std::optional<Value> header = process::jsonDecode(process::BASE64URLDECODE(parts[0]));
  if (!header || !startsWith(header->get("alg"), "HS256") || !startsWith(header->get("typ"), "JWT"))
    return std::nullopt;
  // The signature is compared in constant time so its bytes cannot be guessed one by one.
  if (!platform::constantTimeEquals(signature(parts[0] + "." + parts[1], key), parts[2]))
    return std::nullopt;
  // Reached only when the signature matched; a payload that is not valid JSON still answers
  // nothing.
  return process::jsonDecode(process::BASE64URLDECODE(parts[1]));
}

// With "exp" 100, a `now` of 99 is not expired and 100 is; a non-numeric "exp" counts as expired.
bool tokenExpired(const Value& payload, int64_t now_utc_seconds) {
  if (!payload.has("exp")) return false;
  auto exp = payload.get("exp").tryNumber();
  return !exp || !(static_cast<double>(now_utc_seconds) < exp->value);
}

std::string TOKENENCODE(const Value& payload) {
  return tokenEncodeWithKey(payload, process::SETTINGS()->text("secret"));
}

std::optional<Value> TOKENDECODE(const std::string& token) {
  return tokenDecodeWithKey(token, process::SETTINGS()->text("secret"));
}

}  // namespace api
