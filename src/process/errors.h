#pragma once
// The catalogue of errors that requests end with, and the system texts of the
// answers. Every layer raises these by name; each description is defined here
// once.
#include <string>

#include "process/error.h"

namespace process {

struct CatalogueError {
  const char* subsystem;
  int code;
  const char* description;
};

inline constexpr CatalogueError kSessionError{kSubsystemApi, 1, "Session error"};
inline constexpr CatalogueError kInvalidRequest{kSubsystemApi, 2, "Invalid request"};
inline constexpr CatalogueError kNotFound{kSubsystemApi, 3, "Not found"};
inline constexpr CatalogueError kAlreadyExists{kSubsystemApi, 4, "Already exists"};
inline constexpr CatalogueError kLockFailed{kSubsystemApi, 5, "Lock failed"};
inline constexpr CatalogueError kCreateFailed{kSubsystemApi, 6, "Create failed"};
// Raised when the caller's access rights deny the endpoint's family.
inline constexpr CatalogueError kAccessDenied{kSubsystemApi, 7, "Access denied"};
// A restore's archive past one of its limits, refused whole; a printf format
// taking the setting, its value and what went past it (raiseFormatted).
inline constexpr CatalogueError kArchiveRefused{kSubsystemApi, 12, "Archive refused by the restore limit %s = %s: %s"};
inline constexpr CatalogueError kJournalEmpty{kSubsystemApi, 10000, "Journal cannot be empty"};
inline constexpr CatalogueError kBaseCurrencyEmpty{kSubsystemApi, 10000, "Base currency cannot be empty"};
inline constexpr CatalogueError kApiInvalidDate{kSubsystemApi, 10002, "Invalid date"};
inline constexpr CatalogueError kOutOfBalance{kSubsystemZep, 10001, "Out of balance"};
inline constexpr CatalogueError kZepInvalidDate{kSubsystemZep, 10002, "Invalid date"};
// A counter whose next number would not fit the 10 digits of a document number.
inline constexpr CatalogueError kCounterExhausted{kSubsystemZep, 10004, "No more numbers in this counter"};
inline constexpr CatalogueError kLockDate{kSubsystemZep, 10003,
                                          "Cannot make change to data on or before the data lock date"};
// Formats taking the account code; raise them through raiseFormatted. A
// general account's figures come from its children, so no line posts to it.
inline constexpr CatalogueError kGeneralAccount{kSubsystemZep, 10005, "Account %s is a general account"};
inline constexpr CatalogueError kAccountNotFound{kSubsystemZep, 10006, "Account %s not found"};
// A printf format taking the currency, the journal and the voucher number;
// raise it through raiseFormatted.
inline constexpr CatalogueError kExchangeRateNotFound{kSubsystemZep, 10000,
                                                      "Exchange rate for %s not found. (%s %s)"};

// Raises a catalogue error.
[[noreturn]] inline void raise(const CatalogueError& e) { ERRRAISE(e.subsystem, e.code, e.description); }

// Raises a catalogue error whose description is a format (kExchangeRateNotFound,
// kArchiveRefused) with its texts filled in.
[[noreturn]] void raiseFormatted(const CatalogueError& e, const std::string& a, const std::string& b,
                                 const std::string& c);

// The error of a catalogue format with one text filled in, to be raised or
// reported later.
Error formattedError(const CatalogueError& e, const std::string& a);

// Texts of answers that are not error documents.
inline constexpr const char* kLogonFailed = "Logon failed";
// A login refused before its password was looked at (too many failures for
// the user id or from the address lately); the answer's Retry-After says when.
inline constexpr const char* kLogonThrottled = "Too many failed logons, try again later";
inline constexpr const char* kNotFoundMessage = "Not found";

}  // namespace process
