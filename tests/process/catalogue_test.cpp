// The catalogue's texts are what clients match on: the tests elsewhere build
// their expected error documents from the catalogue, so its wire form is
// pinned once here.
#include <gtest/gtest.h>

#include <string>

#include "process/errors.h"

namespace {

// Each row pairs a catalogue entry with the subsystem, code and description a client sees. Codes
// are not unique: two API entries share 10000, and 10002 appears under both API and ZEP, so an
// entry is only identified by the whole triple.
TEST(ErrorCatalogue, EntriesCarryTheTextsClientsMatchOn) {
  struct Case {
    process::CatalogueError error;
    std::string subsystem;
    int code;
    std::string description;
  } cases[] = {
      {process::kSessionError, "API", 1, "Session error"},
      {process::kInvalidRequest, "API", 2, "Invalid request"},
      {process::kNotFound, "API", 3, "Not found"},
      {process::kAlreadyExists, "API", 4, "Already exists"},
      {process::kLockFailed, "API", 5, "Lock failed"},
      {process::kCreateFailed, "API", 6, "Create failed"},
      {process::kAccessDenied, "API", 7, "Access denied"},
      {process::kJournalEmpty, "API", 10000, "Journal cannot be empty"},
      {process::kBaseCurrencyEmpty, "API", 10000, "Base currency cannot be empty"},
      {process::kApiInvalidDate, "API", 10002, "Invalid date"},
      {process::kOutOfBalance, "ZEP", 10001, "Out of balance"},
      {process::kZepInvalidDate, "ZEP", 10002, "Invalid date"},
      {process::kLockDate, "ZEP", 10003, "Cannot make change to data on or before the data lock date"},
      {process::kCounterExhausted, "ZEP", 10004, "No more numbers in this counter"},
  };
  for (const Case& c : cases) {
    // The description labels a failing subsystem or code check so the row can be found.
    EXPECT_EQ(c.error.subsystem, c.subsystem) << c.description;
    EXPECT_EQ(c.error.code, c.code) << c.description;
    // No label is needed here, since a failure already prints both descriptions.
    EXPECT_EQ(c.error.description, c.description);
  }
}

}  // namespace
