#pragma once
// Start-up checks deciding whether an index file still matches its table.
#include <string>

namespace datastore::engine {

// The outcome of checking one index against its table.
struct IndexCheck {
  // True when the index can be served as it is.
  bool current = false;
  // Why not, in a short sentence ("" when current).
  std::string problem;
  // True when the check had to walk the whole tree and table (the cheap
  // header check could not vouch for it).
  bool walked = false;
};

// Cheap check first: the file's header is sound, it stores `expression`
// exactly (skipped when `expression` is empty), and no writer left it
// unfinished (a process that died while it had changed the table). Only when
// the last point fails does it walk the whole tree and every record (see
// verifyIndex; here a unique index must also hold every key of the table); a
// walk that matches clears the unfinished-writer mark when nobody else has
// the table open. Missing files give current = false.
// Never raises for damaged files; raises the engine error only for I/O
// failures on a readable table.
IndexCheck checkIndex(const std::string& table_path, const std::string& index_path,
                      const std::string& expression = "");

// Full check: every B-tree rule (keys ascending by key bytes then record
// number, all leaves at one depth, page fill between half_page and max_item
// below the root, offsets inside the file and the page, no page reached
// twice) and exact agreement with the table: one entry per record with the
// record's current key (for a unique index at most one entry per distinct
// key, owned by a record with that key; a key whose owner changed its key may
// be missing until the next rebuild, as in every NTX writer). Opens the table
// exclusively when it can, shared otherwise. Never raises for damaged files.
IndexCheck verifyIndex(const std::string& table_path, const std::string& index_path);

}  // namespace datastore::engine
