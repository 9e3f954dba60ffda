#pragma once
// How passwords are kept in the users table. New and changed passwords are
// stored salted and stretched:
//
//   "$pb2$" iterations "$" salt "$" key
//
// where key is the first 24 bytes of PBKDF2-HMAC-SHA256 of the password's
// bytes under a random 12-byte salt, and salt and key are written in
// Base64url without padding: 61 characters at 600000 iterations, within the
// 64 of the password field. Forms written by earlier versions (the SHA-256,
// scrambled and plain forms of GSBCRYPTPASSWORD) still log in, and a login
// that matches one replaces it by the salted form.
#include <string>
#include <string_view>

namespace process {

// Iterations of new password hashes.
inline constexpr int kPasswordIterations = 600000;

// The salted form of a password, with a fresh salt each time.
std::string hashPassword(std::string_view password);

// True when the stored text is a salted form this version can read.
bool isSaltedPasswordForm(std::string_view stored);

struct PasswordCheck {
  bool matches = false;
  bool needs_upgrade = false;  // matched a form that is no longer written
};

// Compares a password with a stored form (trimmed of blanks): the salted
// form by recomputing it, any other form as GSBCRYPTPASSWORD in the mode of
// the current legacy variables, exactly and in constant time. A salted form
// with another iteration count than the current one asks for an upgrade too.
PasswordCheck checkPassword(std::string_view stored, std::string_view password);

// A new user record's stamp: 16 random Base64url characters (see USTAMP).
std::string newUserStamp();

// Spends the time of one salted check without a stored form, so a login for
// an unknown user answers no faster than one with a wrong password.
void checkPasswordForNobody(std::string_view password);

}  // namespace process
