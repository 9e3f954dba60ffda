#pragma once
// Digests, encodings and random identifiers. The digests, keyed hashes and
// random bytes come from the operating system's cryptography: libcrypto on
// Linux, CNG (bcrypt.dll) on Windows; both give the same answers.
#include <string>
#include <string_view>

namespace platform {

// Lowercase hex digests.
std::string md5Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
// Raw 32-byte HMAC-SHA256 of the message under the key.
std::string hmacSha256(std::string_view key, std::string_view message);
// The first `length` bytes of PBKDF2-HMAC-SHA256 (RFC 8018) of the password
// under the salt with the given number of iterations (at least 1).
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t length);
std::string toHex(std::string_view bytes, bool upper = false);
// Standard Base64 (RFC 4648 section 4) with padding, and its decoder; the
// decoder answers false for text that is not Base64.
std::string base64Encode(std::string_view bytes);
bool base64Decode(std::string_view text, std::string& out);
// Cryptographically strong random bytes.
std::string randomBytes(size_t count);
// A random version 4 UUID, 36 lowercase characters 8-4-4-4-12.
std::string newUuid();
// Compares two byte strings in time that depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace platform
