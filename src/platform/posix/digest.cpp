// Linux: digests, HMAC, PBKDF2 and random bytes from OpenSSL's libcrypto.
#include "platform/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace platform {

namespace {
// Computes a one-shot digest into a stack buffer sized for the largest supported hash and returns
// the raw bytes; md5Hex and sha256Hex pass them to toHex.
std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<char*>(out), len);
}
}  // namespace

std::string md5Hex(std::string_view data) { return toHex(digest(EVP_md5(), data)); }
std::string sha256Hex(std::string_view data) { return toHex(digest(EVP_sha256(), data)); }

// Returns the 32 raw bytes of the SHA-256 HMAC, not hex; it throws if libcrypto reports failure.
std::string hmacSha256(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len))
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

// Derives `length` bytes with PBKDF2-HMAC-SHA256, writing straight into the result string. Sizes
// are narrowed to int as libcrypto's interface takes them.
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t length) {
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("password hash failed");
  return out;
}

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  // A count of zero returns an empty string without touching the random source.
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("random source failed");
  return out;
}

}  // namespace platform
