// Windows: digests, HMAC, PBKDF2 and random bytes from the system's
// cryptography (CNG, bcrypt.dll), so the Windows build carries no
// cryptographic library of its own. Answers are the same as libcrypto's.
#include "platform/digest.h"

#include <windows.h>
// bcrypt.h needs the types of windows.h before it.
#include <bcrypt.h>

#include <limits>
#include <stdexcept>

namespace platform {

namespace {

// An algorithm provider, opened once and kept for the life of the process
// (the handles may be shared by threads).
class Provider {
 public:
  Provider(const wchar_t* algorithm, ULONG flags) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, flags)))
      throw std::runtime_error("the system has no " + std::string(algorithm, algorithm + wcslen(algorithm)));
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

const Provider& md5() {
  static const Provider p(BCRYPT_MD5_ALGORITHM, 0);
  return p;
}
const Provider& sha256() {
  static const Provider p(BCRYPT_SHA256_ALGORITHM, 0);
  return p;
}
const Provider& hmacSha256Provider() {
  static const Provider p(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return p;
}

ULONG sizeOf(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<ULONG>::max()) throw std::length_error("too much data for one digest");
  return static_cast<ULONG>(bytes.size());
}

PUCHAR bytesOf(std::string_view bytes) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
}

// HMAC pads its key with zero bytes to the block size, so an empty key and
// a key of one zero byte are the same key; CNG wants a key of at least one
// byte.
std::string_view hmacKey(std::string_view key) {
  static constexpr char kZero[1] = {0};
  return key.empty() ? std::string_view(kZero, 1) : key;
}

std::string hash(const Provider& p, std::string_view key, std::string_view data, ULONG length) {
  std::string out(length, '\0');
  if (!BCRYPT_SUCCESS(BCryptHash(p.get(), key.empty() ? nullptr : bytesOf(key), sizeOf(key), bytesOf(data),
                                 sizeOf(data), reinterpret_cast<PUCHAR>(out.data()), length)))
    throw std::runtime_error("digest failed");
  return out;
}

}  // namespace

std::string md5Hex(std::string_view data) { return toHex(hash(md5(), {}, data, 16)); }
std::string sha256Hex(std::string_view data) { return toHex(hash(sha256(), {}, data, 32)); }

std::string hmacSha256(std::string_view key, std::string_view message) {
  return hash(hmacSha256Provider(), hmacKey(key), message, 32);
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t length) {
  if (iterations < 1 || length > std::numeric_limits<ULONG>::max()) throw std::runtime_error("password hash failed");
  std::string out(length, '\0');
  const std::string_view key = hmacKey(password);
  if (!BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(hmacSha256Provider().get(), bytesOf(key), sizeOf(key),
                                            salt.empty() ? nullptr : bytesOf(salt), sizeOf(salt),
                                            static_cast<ULONGLONG>(iterations), reinterpret_cast<PUCHAR>(out.data()),
                                            static_cast<ULONG>(length), 0)))
    throw std::runtime_error("password hash failed");
  return out;
}

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  if (count > std::numeric_limits<ULONG>::max() ||
      (count && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                                static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG))))
    throw std::runtime_error("random source failed");
  return out;
}

}  // namespace platform
