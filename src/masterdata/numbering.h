#pragma once
// Document number counters (table NUM): one record per counter, keyed by a
// one-character type and a group of up to 15 characters, holding the last
// number given out. Vouchers, receivable, payable and cash documents of one
// journal code share the counter of type "J" whose group is that code, so the
// journal has one number sequence across all of them.
#include <cstdint>
#include <string>

#include "datastore/table_access.h"
#include "process/value.h"

namespace masterdata {

// Opens the NUM table of environment `env_id` shared under the alias "NUM"
// with the index NUM active (reusing the alias when the thread has it open),
// as NUMGETNEXT and NUMSETLASTGT expect it. The current slot changes to NUM;
// close the returned handle with a TableGuard (or datastore::ENVCLOSEDB).
// Raises the environment resolver's error or the table engine's error.
datastore::TableHandle openCounters(const std::string& env_id);

// Gives out the next number of the counter (type, group): the stored last
// number plus one, read and written under the counter's record lock, so no
// two callers in any thread or process receive the same number. The type is
// one character ("J" for journals), the group the journal code; both are
// upper-cased and the group padded to 15 characters for the lookup. A
// counter that does not exist yet is created, starting at 0 so that its first
// number is 1; its creation and first number are taken under the file lock
// of NUM, so two simultaneous first uses cannot create two counters. Needs
// NUM open under the alias "NUM" with the index NUM active (openCounters).
// The change is committed and the lock released before returning; the
// current slot does not change. A lock not obtained within the
// bounded retry closes every table of the thread and raises ("API", 5,
// "Lock failed"); without an open NUM slot raises the table engine's error.
// A number once given out is never given back, but for one case: the new
// value goes to the operating system, not to the device, since what keeps a
// number taken for good is the durable commit of the voucher or document
// that uses it, and every caller skips numbers its tables already hold. A
// power loss may set the counter back, then, but only over numbers whose
// writes never reached the device (never acknowledged) or that the callers
// skip: no two acknowledged writes share a number. A counter already at
// 9999999999, the most a document number holds, raises ("ZEP", 10004, "No
// more numbers in this counter") and stays as it is.
int64_t NUMGETNEXT(const std::string& type, const std::string& group);
// The same on the NUM table `num` (opened as openCounters does).
int64_t NUMGETNEXT(datastore::Table& num, const std::string& type, const std::string& group);

// Raises the counter (type, group) to `number` when `number` is greater than
// its last number (creating the counter, serialised as in NUMGETNEXT, when it
// does not exist). Needs NUM open as for NUMGETNEXT. The counter record stays
// locked and the change stays pending until the caller commits, unlocks or
// closes NUM (at the latest when the request or task ends); the current
// slot does not change. A lock not obtained raises ("API", 5,
// "Lock failed") with the tables left open.
void NUMSETLASTGT(const std::string& type, const std::string& group, int64_t number);
// The same on the NUM table `num`.
void NUMSETLASTGT(datastore::Table& num, const std::string& type, const std::string& group, int64_t number);

// The document number for `number`: its decimal digits filled on the left
// with "0" to 10 characters (7 gives "0000000007").
std::string documentNumber(int64_t number);

}  // namespace masterdata
