/*
 * Writes and checks the stored password forms. hashPassword builds the salted form, and
 * parseSalted reads one back, bounding each of its parts. checkPassword verifies a form that
 * parses by deriving the key again; any other stored text is compared as a legacy form.
 * isSaltedPasswordForm uses the same parsing, and checkPasswordForNobody runs one derivation at
 * the current count.
 */
#include "process/passwords.h"

#include <charconv>
#include <optional>

#include "platform/digest.h"
#include "process/utils.h"

namespace process {

namespace {

constexpr std::string_view kMarker = "$pb2$";
constexpr size_t kSaltBytes = 12;
constexpr size_t kKeyBytes = 24;
// Bounds on a stored iteration count: a damaged or foreign record must
// neither pass with a trivial count nor hold a worker for minutes.
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;

struct SaltedForm {
  int iterations = 0;
  std::string salt;  // raw bytes
  std::string key;   // raw bytes
};

// Only A-Z, a-z, 0-9, '-' and '_' reach BASE64URLDECODE, so a part carrying '=' padding or any
// other byte makes the form unreadable.
std::optional<std::string> fromBase64Url(std::string_view text) {
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return std::nullopt;
  return BASE64URLDECODE(text);
}

std::optional<SaltedForm> parseSalted(std::string_view stored) {
  if (stored.substr(0, kMarker.size()) != kMarker) return std::nullopt;
  std::string_view rest = stored.substr(kMarker.size());
  // After the marker the layout is count$salt$key. The key runs to the end, so a third '$' falls
  // inside the key text and fails the alphabet check.
  size_t d1 = rest.find('$');
  if (d1 == std::string_view::npos) return std::nullopt;
  size_t d2 = rest.find('$', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  SaltedForm f;
  std::string_view count = rest.substr(0, d1);
  // from_chars must consume the whole count text: "", "+600000" or "600000x" fails, and so does a
  // count too large for int.
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), f.iterations);
  if (ec != std::errc() || end != count.data() + count.size()) return std::nullopt;
  if (f.iterations < kMinIterations || f.iterations > kMaxIterations) return std::nullopt;
  auto salt = fromBase64Url(rest.substr(d1 + 1, d2 - d1 - 1));
  auto key = fromBase64Url(rest.substr(d2 + 1));
  // The decoded key's length is kept as it is. checkPassword derives exactly that many bytes, so a
  // stored key of any length from 16 bytes up can be verified.
  if (!salt || !key || salt->empty() || key->size() < 16) return std::nullopt;
  f.salt = *salt;
  f.key = *key;
  return f;
}

std::string derive(std::string_view password, const std::string& salt, int iterations, size_t length) {
  return platform::pbkdf2Sha256(password, salt, iterations, length);
}

}  // namespace

std::string hashPassword(std::string_view password) {
  std::string salt = platform::randomBytes(kSaltBytes);
  std::string key = derive(password, salt, kPasswordIterations, kKeyBytes);
  return std::string(kMarker) + std::to_string(kPasswordIterations) + "$" + BASE64URLENCODE(salt) + "$" +
         BASE64URLENCODE(key);
}

bool isSaltedPasswordForm(std::string_view stored) { return parseSalted(stored).has_value(); }

PasswordCheck checkPassword(std::string_view stored, std::string_view password) {
  PasswordCheck check;
  if (std::optional<SaltedForm> f = parseSalted(stored)) {
    // Uses the stored salt, iteration count and key length, so a form written with an older count
    // still verifies.
    check.matches = platform::constantTimeEquals(derive(password, f->salt, f->iterations, f->key.size()), f->key);
    // Only a matching password is flagged for rehashing, and only when its stored count differs
    // from kPasswordIterations.
    check.needs_upgrade = check.matches && f->iterations != kPasswordIterations;
    return check;
  }
  // Any text that is not a readable salted form, an empty one included, is compared as a legacy
  // form, and every legacy match asks for an upgrade.
  check.matches = platform::constantTimeEquals(stored, GSBCRYPTPASSWORD(password));
  check.needs_upgrade = check.matches;
  return check;
}

std::string newUserStamp() { return BASE64URLENCODE(platform::randomBytes(12)); }

void checkPasswordForNobody(std::string_view password) {
  // The derived key is thrown away; only the cost of a derivation at the current count and key
  // length matters.
  static const std::string salt(kSaltBytes, '\0');
  (void)derive(password, salt, kPasswordIterations, kKeyBytes);
}

}  // namespace process
