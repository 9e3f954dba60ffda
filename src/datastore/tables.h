#pragma once
// The table access layer: everything that touches a table opens, locks and
// closes it through these functions. Tables live in the calling thread's
// slots (see engine/workspace.h); one slot is current. The functions without
// a table argument act on the current slot's table; each has an overload
// taking the table explicitly, which is what code above this layer uses
// (see table_access.h).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "datastore/records.h"
#include "process/value.h"

namespace datastore {

namespace engine {
class Table;
}

// What DBMUSE did, so that DBMCLOSE can undo exactly that: the path as
// passed, the slot the table ended up in, the alias, and how the alias stood
// before the call (open or not, exclusive or not, record number, active order
// number, open index files in order; false/false/0/0/empty when not open).
struct TableHandle {
  std::string path;
  int slot = 0;
  std::string alias;
  bool was_open = false;
  bool was_exclusive = false;
  uint32_t recno = 0;
  int order = 0;
  std::vector<std::string> indexes;  // full paths of the earlier index files

  // A handle DBMUSE returned (a default-constructed one is not complete).
  bool complete() const { return slot > 0 && !alias.empty(); }
};

// Locks the current record of the current slot, trying `attempts` times with
// a pause of `pause_seconds` after every failed attempt (the last included).
// True as soon as the lock is held; false after the last pause. Raises the
// engine error when no table is current.
bool RLOCKEX(int attempts = 10, double pause_seconds = 0.1);
bool RLOCKEX(engine::Table& table, int attempts = 10, double pause_seconds = 0.1);

// The same for the whole table of the current slot.
bool FLOCKEX(int attempts = 10, double pause_seconds = 0.1);
bool FLOCKEX(engine::Table& table, int attempts = 10, double pause_seconds = 0.1);

// Opens the table file `path` under `alias` (default: the file name without
// directory and extension, upper case). When the alias is already open in
// this thread its slot becomes current and is reused (reopened exclusively
// when `exclusive` is asked for and it is open shared; if that reopen fails,
// the shared open is restored as it was before the error is raised).
// Otherwise the table is opened, shared unless `exclusive`, in a free slot
// (`new_slot`) or in the current slot. Raises the engine error when the file
// is missing or the open mode conflicts with another opening.
TableHandle DBMUSE(const std::string& path, const std::string& alias = "", bool exclusive = false,
                   bool new_slot = true);

// DBMUSE in a new slot that, while another opening's mode conflicts with the
// one asked for, tries again `attempts` times with a pause of 0.1 s: for
// tables that another thread holds exclusively for a moment (a rebuild
// packing the users table). Other errors are raised at once.
TableHandle DBMUSEWAITING(const std::string& path, const std::string& alias, bool exclusive,
                          int attempts = 30);

// Undoes one DBMUSE: an alias that was open before gets back its open mode,
// index files, active order and record, and the current slot stays current;
// otherwise the alias's slot is closed (the current slot stays selected). An
// incomplete handle is ignored. Raises the engine error when the undo fails.
void DBMCLOSE(const TableHandle& handle);

// Makes exactly these index files (names, ".ntx" optional), in this order,
// taken from `dir`, the open index files of the current slot. Nothing
// happens when the same files (compared by name without directory and
// extension, ignoring case) are open in the same order already.
void DBMSETINDEX(const std::vector<std::string>& files, const std::string& dir);
void DBMSETINDEX(engine::Table& table, const std::vector<std::string>& files, const std::string& dir);

// Makes sure the index file of `tag` is open in the current slot and returns
// its 1-based position: an open one is left as it is (the active order too);
// otherwise every open index is closed, the tag's file is opened from `dir`
// and becomes the active order, and 1 is returned.
int DBMSETSINGLEINDEX(const std::string& tag, const std::string& dir);
int DBMSETSINGLEINDEX(engine::Table& table, const std::string& tag, const std::string& dir);

// The file names (no directory) of the index files open in the current slot.
std::vector<std::string> ORDBAGLIST();
std::vector<std::string> ORDBAGLIST(const engine::Table& table);

// True when the table of the current slot is open exclusively.
bool N_ISEXCL();
bool N_ISEXCL(const engine::Table& table);

// Opens the table `table_name` of environment `env_id` under `alias` in a new
// slot, shared when `shared` is true and exclusive otherwise, with no index
// file (an alias already open is reused as DBMUSE does). Raises the
// resolver's error for an unknown environment and the engine error as DBMUSE.
TableHandle ENVOPENDB(const std::string& env_id, const std::string& table_name,
                      const std::string& alias, bool shared = true);

// DBMCLOSE.
void ENVCLOSEDB(const TableHandle& handle);

// In the current slot: closes every index file and opens every index file the
// catalogue lists for `table_name`, in catalogue order, from the
// environment's directory; the first becomes the active order. A table
// without index entries ends with none open.
void ENVOPENALLINDEX(const std::string& env_id, const std::string& table_name);
void ENVOPENALLINDEX(engine::Table& table, const std::string& env_id, const std::string& table_name);

// DBMSETSINGLEINDEX with `tag` and the environment's directory.
int ENVSETINDEX(const std::string& env_id, const std::string& tag);
int ENVSETINDEX(engine::Table& table, const std::string& env_id, const std::string& tag);

// Called once per record while an index is built.
using IndexRecordCallback = std::function<void()>;

// CREATEINDEX on the index file of `tag` in the environment's directory.
void ENVCREATEINDEX(const std::string& env_id, const std::string& tag, const std::string& key,
                    bool unique, const IndexRecordCallback& callback = {}, int interval = 0);
void ENVCREATEINDEX(engine::Table& table, const std::string& env_id, const std::string& tag,
                    const std::string& key, bool unique, const IndexRecordCallback& callback = {},
                    int interval = 0);

// Builds the index file `path` (".ntx" added when there is no extension)
// over every record of the current slot's table with the key expression and
// unique flag, calling `callback` every `interval` records (every record when
// 0). The new index is opened in the slot and becomes the active order.
// Raises the engine error for an unsupported expression or a failed write.
void CREATEINDEX(const std::string& path, const std::string& key, bool unique,
                 const IndexRecordCallback& callback = {}, int interval = 0);
void CREATEINDEX(engine::Table& table, const std::string& path, const std::string& key, bool unique,
                 const IndexRecordCallback& callback = {}, int interval = 0);

// Closes every table of the calling thread; the request frame calls it
// after every request and background tasks before they end. All slots are
// closed even when one fails; the first error is raised afterwards.
void closeAllTables();

// Closes every table of the calling thread (closeAllTables) when the scope
// ends, also on an error; errors while closing are swallowed. For tasks,
// whose thread has no request frame to close what they leave open.
class CloseAllTablesOnExit {
 public:
  CloseAllTablesOnExit() = default;
  ~CloseAllTablesOnExit();
  CloseAllTablesOnExit(const CloseAllTablesOnExit&) = delete;
  CloseAllTablesOnExit& operator=(const CloseAllTablesOnExit&) = delete;
};

// The open-table guard: takes the handle DBMUSE (or ENVOPENDB) returned,
// hands out the table of its slot, and closes it (DBMCLOSE) when the scope
// ends, also on an error. An error while closing in the destructor is
// swallowed, as the thread's close-all after the request closes the table
// anyway; call close() to see it.
class TableGuard {
 public:
  explicit TableGuard(TableHandle handle) : handle_(std::move(handle)) {}
  ~TableGuard();
  TableGuard(const TableGuard&) = delete;
  TableGuard& operator=(const TableGuard&) = delete;
  // DBMCLOSE now; the destructor then does nothing. Raises as DBMCLOSE.
  void close();
  const TableHandle& handle() const { return handle_; }
  // The table of the handle's slot, whichever slot is current. Raises the
  // engine error "no table" once the guard is closed or the slot was
  // closed behind its back.
  engine::Table& table() const;

 private:
  TableHandle handle_;
  bool closed_ = false;
};

// Sets the calling thread's deleted-records switch for the life of the scope
// and restores the earlier value when the scope ends, also on an error.
// `hidden` true makes records marked deleted invisible to navigation.
class DeletedRecordsScope {
 public:
  explicit DeletedRecordsScope(bool hidden);
  ~DeletedRecordsScope();
  DeletedRecordsScope(const DeletedRecordsScope&) = delete;
  DeletedRecordsScope& operator=(const DeletedRecordsScope&) = delete;

 private:
  bool previous_;
};

// The upper-case file name of `path` without directory and extension.
std::string fileStem(const std::string& path);

// The directory part of `path` ("" when it has none).
std::string directoryOf(const std::string& path);

}  // namespace datastore
