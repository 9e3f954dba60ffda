// Digests, keyed hashes and derived keys against published vectors (RFC
// 1321, FIPS 180-2, RFC 4231, RFC 7914 and common PBKDF2-SHA256 vectors):
// the Linux build takes them from libcrypto, the Windows build from the
// system's CNG, and both must give these bytes.
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform {
namespace {

// Turns each pair of hex digits into one byte. Because of the loop bound, an odd last digit is
// ignored. Only well-formed hex is expected here.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The rows cover empty input, one short block, a 448-bit message and a million 'a's, which spans
// many blocks. A failure prints only the first 60 bytes, so the long input does not flood the
// output.
TEST(Digest, Md5AndSha256MatchTheirPublishedVectors) {
  struct Case {
    std::string data, md5, sha256;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(md5Hex(c.data), c.md5) << c.data.substr(0, 60);
    EXPECT_EQ(sha256Hex(c.data), c.sha256) << c.data.substr(0, 60);
  }
}

TEST(Digest, HmacSha256MatchesRfc4231) {
  struct Case {
    std::string key, message, mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      // An empty key (a settings "secret" of "") and an empty message.
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"", "The quick brown fox jumps over the lazy dog",
       "fb011e6154a19b9a4c767373c305275a5a69e8b68b0b4c9200c383dced19a416"},
  };
  // hmacSha256 gives raw bytes, so they are turned to hex before comparing with the vector. The
  // empty-key rows check that a key of zero length is accepted and padded like any other.
  for (const Case& c : cases) EXPECT_EQ(toHex(hmacSha256(c.key, c.message)), c.mac) << c.message;
}

TEST(Digest, Pbkdf2Sha256DerivesThePublishedKeys) {
  struct Case {
    std::string password, salt;
    int iterations;
    std::string key;
  } cases[] = {
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      // Longer than one SHA-256 block of output.
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
      // A shorter key, an empty password, an empty salt.
      {"", "salt", 3, "5ddf839afa2d5fb4be56e1a0f48917617559bef6"},
      {"password", "", 2, "8bc72a5b12d0a72bc773dcaea3534fe4f8caa69a165b94d0cd65bdc932dbbbdd"},
  };
  // The requested length is the expected hex length halved, for example 40 digits giving 20 bytes.
  // This checks output lengths shorter than one SHA-256 digest and longer than one, as well as the
  // usual 32.
  for (const Case& c : cases)
    EXPECT_EQ(toHex(pbkdf2Sha256(c.password, c.salt, c.iterations, c.key.size() / 2)), c.key)
        << c.password << " " << c.salt << " " << c.iterations;
}

// Prefixes of 0 to 9 bytes pass through every padding state: two '=', one '=', and none.
TEST(Digest, Base64RoundTripsEveryLengthAndRefusesWhatIsNotBase64) {
  const std::string bytes = fromHex("00ff10e3fbbf7e3f80");
  const char* encoded[] = {"", "AA==", "AP8=", "AP8Q", "AP8Q4w==", "AP8Q4/s=", "AP8Q4/u/", "AP8Q4/u/fg==",
                           "AP8Q4/u/fj8=", "AP8Q4/u/fj+A"};
  for (size_t n = 0; n <= bytes.size(); ++n) {
    EXPECT_EQ(base64Encode(bytes.substr(0, n)), encoded[n]);
    // Starting from "stale" checks that a decode replaces its output rather than appending to it.
    std::string back = "stale";
    EXPECT_TRUE(base64Decode(encoded[n], back)) << encoded[n];
    EXPECT_EQ(back, bytes.substr(0, n)) << encoded[n];
  }
  // Refused inputs are: lengths that are not a multiple of four, padding in the middle or in
  // excess, data after padding, characters outside the alphabet, a blank, and non-ASCII bytes.
  for (const char* bad : {"A", "AAA", "AA=A", "A===", "====", "AA==AA==", "AP8Q4/u*", "AP8 ", "\xc3\xa4\xc3\xa4"}) {
    std::string out;
    EXPECT_FALSE(base64Decode(bad, out)) << bad;
  }
}

// A version-4 UUID has '4' at index 14 and one of 8, 9, a or b at index 19. A UUID has 36
// characters and the random strings 32, so they can never equal each other. A set size of 100
// therefore means no repeats within either kind over the 50 rounds.
TEST(Digest, RandomBytesAndIdentifiersDiffer) {
  EXPECT_EQ(randomBytes(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string uuid = newUuid();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
    seen.insert(randomBytes(32));
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Digest, ConstantTimeEqualsComparesWholeStrings) {
  EXPECT_TRUE(constantTimeEquals("", ""));
  // The explicit lengths keep the embedded NUL, so the comparison must run over all three bytes
  // rather than stop at the NUL.
  EXPECT_TRUE(constantTimeEquals(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(constantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
  EXPECT_FALSE(constantTimeEquals("abc", "ab"));
}

}  // namespace
}  // namespace platform
