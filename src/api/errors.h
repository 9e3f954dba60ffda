#pragma once
// The catalogue of errors that endpoints raise, and the system texts of the
// API. Every description is defined here once.
#include <string>

#include "process/error.h"

namespace api {

struct CatalogueError {
  const char* subsystem;
  int code;
  const char* description;
};

inline constexpr CatalogueError kSessionError{"API", 1, "Session error"};
inline constexpr CatalogueError kInvalidRequest{"API", 2, "Invalid request"};
inline constexpr CatalogueError kNotFound{"API", 3, "Not found"};
inline constexpr CatalogueError kAlreadyExists{"API", 4, "Already exists"};
inline constexpr CatalogueError kLockFailed{"API", 5, "Lock failed"};
inline constexpr CatalogueError kCreateFailed{"API", 6, "Create failed"};
// Raised when the caller's access rights deny the endpoint's family.
inline constexpr CatalogueError kAccessDenied{"API", 7, "Access denied"};
inline constexpr CatalogueError kJournalEmpty{"API", 10000, "Journal cannot be empty"};
inline constexpr CatalogueError kBaseCurrencyEmpty{"API", 10000, "Base currency cannot be empty"};
inline constexpr CatalogueError kApiInvalidDate{"API", 10002, "Invalid date"};
inline constexpr CatalogueError kOutOfBalance{"ZEP", 10001, "Out of balance"};
inline constexpr CatalogueError kZepInvalidDate{"ZEP", 10002, "Invalid date"};
inline constexpr CatalogueError kLockDate{"ZEP", 10003,
                                          "Cannot make change to data on or before the data lock date"};
// "Exchange rate for %s not found. (%s %s)", formatted by the raiser.
inline constexpr int kExchangeRateNotFoundCode = 10000;

// Raises a catalogue error.
[[noreturn]] inline void raise(const CatalogueError& e) {
  process::ERRRAISE(e.subsystem, e.code, e.description);
}

// Texts of answers that are not error documents.
inline constexpr const char* kLogonFailed = "Logon failed";
inline constexpr const char* kNotFoundMessage = "Not found";

}  // namespace api
