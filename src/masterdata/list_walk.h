#pragma once
// The walk every list endpoint of the books shares: the request keys "by",
// "start", "backward", "includesDeleted", "limit" and "filters", the
// starting point in record-number or index order, and the walk itself with
// a filter and a converter per record. Also the lock the master-data writes
// share.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "datastore/table_access.h"
#include "process/value.h"

namespace masterdata {

// The "by" value that walks in record-number order ("" does as well).
inline constexpr const char* kByRecordNo = "_recordNo";

// One list request as read from a body.
struct ListRequest {
  std::string by;          // walking order
  std::string start;       // where to start, as text (a JSON number is written out)
  bool backward = false;   // walk towards lower keys / record numbers
  bool includes_deleted = false;  // records marked deleted take part too
  size_t limit = 0;        // most records answered; 0 = no limit
  process::Value filters;  // a map (empty when the body has none)

  // True when "by" asks for record-number order ("" or "_recordNo").
  bool recordNumberOrder() const;
  // The filter's value as text: text as it is, a number written out, true
  // as "Y"; "" for anything else or when absent (the filter then does not
  // apply).
  std::string filterText(std::string_view key) const;
};

// Reads the list keys from a request body. A body that is not a map counts
// as an empty one. Defaults: "by" = `default_by`, "start" "", "backward"
// false, "includesDeleted" false, "limit" 0 (also for a limit that is not a
// positive number), "filters" {}. Flags are read with ISTRUE. Never raises.
ListRequest readListRequest(const process::Value& body, std::string_view default_by);

// Puts `table` where the walk begins. In record-number order
// (`request.recordNumberOrder()`), start read as a number n > 0 goes to
// record n (past the end: nothing to walk); otherwise the first record, or
// the last when walking backwards. In an index order (the caller has made
// the index active): an empty start walking backwards goes to the last key;
// otherwise start is sought softly (the first key at or after it). Raises
// the table engine's error when an index order is asked for and no index
// is active.
void positionWalk(datastore::Table& table, const ListRequest& request);

// Whether the current record is one the list shows; the table stands on it.
using RecordFilter = std::function<bool(const datastore::Table&)>;
// The object answered for the current record.
using RecordConverter = std::function<process::Value()>;

// Walks from the current position in the request's direction while the
// table stands on a record and, with a limit, fewer than `limit` records are
// taken. Records marked deleted are left out unless the request includes
// them (a record reached by number is one even while the deleted records
// are hidden); `accept` may reject others. Answers the converted records in
// walking order as a list.
process::Value walkList(datastore::Table& table, const ListRequest& request,
                        const RecordFilter& accept, const RecordConverter& convert);

// `text` cut to at most `width` bytes without splitting a UTF-8 character,
// then padded with blanks to `width` bytes: the form a code has in a
// fixed-width key.
std::string keyText(std::string_view text, size_t width);

// Appends a record to `table`, stores `data` into it
// through `field_map` (HASHTORECORD), commits and unlocks it. Raises ("API",
// 5, "Lock failed") when the append lock is not obtained. A value that does
// not fit its field raises HASHTORECORD's error and leaves only a record
// marked deleted behind, so a refused add shows nothing.
void appendRecord(datastore::Table& table, const process::Value& data, const process::Value& field_map);

// Serialises the adds to one table file within this process: held from the
// check that a code is free until the new record is committed, so that two
// requests cannot both add the same code. Other processes are not excluded.
class AddLock {
 public:
  // `table_path` names the table file as the table layer opened it (every
  // opening builds it the same way from the environment's directory).
  explicit AddLock(const std::string& table_path);
  ~AddLock();
  AddLock(const AddLock&) = delete;
  AddLock& operator=(const AddLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mutex_;
};

}  // namespace masterdata
