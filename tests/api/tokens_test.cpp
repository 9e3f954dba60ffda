/*
 * Tests signed tokens with a given key. Encoding puts a fixed base64url header for HS256 JWT
 * before the first dot, and decoding returns the payload unchanged. A swapped payload, an
 * "alg":"none" header, malformed text, a trailing character or the wrong key each make decoding
 * fail.
 */
#include <gtest/gtest.h>

#include "api/tokens.h"
#include "process/json.h"
#include "process/utils.h"

using process::Value;

namespace {

Value payload(const std::string& user) {
  Value zep = Value::map();
  zep.set("instanceId", "i");
  zep.set("tenantId", "t");
  zep.set("userId", Value(user));
  Value p = Value::map();
  p.set("zep", zep);
  p.set("userId", Value(user));
  return p;
}

TEST(Tokens, EncodeThenDecodeGivesThePayloadBackAndAFixedFirstPart) {
  std::string t = api::tokenEncodeWithKey(payload("ADMIN"), "k");
  EXPECT_EQ(t.substr(0, t.find('.') + 1), process::BASE64URLENCODE(R"({"alg":"HS256","typ":"JWT"})") + ".");
  auto back = api::tokenDecodeWithKey(t, "k");
  ASSERT_TRUE(back);
  EXPECT_EQ(process::jsonEncode(*back), process::jsonEncode(payload("ADMIN")));
}

TEST(Tokens, TamperedWrongKeyOrMalformedTokensAreRejected) {
  std::string t = api::tokenEncodeWithKey(payload("ADMIN"), "k");
  size_t d1 = t.find('.'), d2 = t.find('.', d1 + 1);
  std::string forged = t.substr(0, d1 + 1) + process::BASE64URLENCODE(process::jsonEncode(payload("ROOT"))) +
                       t.substr(d2);
  std::string bad_header = process::BASE64URLENCODE(R"({"alg":"none","typ":"JWT"})") + t.substr(d1);
  for (const std::string& s : {forged, bad_header, std::string("a.b"), std::string(""), t + "x"})
    EXPECT_FALSE(api::tokenDecodeWithKey(s, "k")) << s;
  EXPECT_FALSE(api::tokenDecodeWithKey(t, "other"));
  // A fourth dot-separated part after a valid token is still accepted.
  EXPECT_TRUE(api::tokenDecodeWithKey(t + ".extra", "k"));
}

}  // namespace
