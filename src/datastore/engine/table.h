#pragma once
// The table engine: genuine dBASE III tables (.dbf) with Clipper-style NTX
// index files, shared by the threads of this process and by other processes.
//
// One Table object is one open of one table file: it owns its own file
// descriptors (for the table and for every index it opened), its own locks,
// its current record and its active order. Tables are not thread-safe; each
// thread uses its own (see workspace.h for the per-thread slots and aliases).
//
// Consistency between opens rests on byte-range locks (lock_scheme.h):
// record locks, the append lock and the file lock on the table file, the
// open-mode lock that makes exclusive opens exclusive, and one lock per index
// file that readers hold shared and writers exclusively while they touch its
// pages. Cached index pages are trusted only while the index header's update
// counters are unchanged.
//
// Order of writes, so that a process killed at any instruction loses no
// committed record and never leaves a count that invents records:
//  1. Before the first change of a session reaches the table, every open index
//     of the slot gets its "unfinished writer" counter raised (and flushed to
//     the device when syncing is on). A crash from here on leaves the counter
//     raised, and the start-up check (index_check.h) then walks or rebuilds.
//  2. An append writes the new record (still marked deleted, so a crash before
//     its first flush leaves only an invisible record) and the 0x1A marker,
//     then the header count. The count therefore never exceeds the records
//     on disk; on open a count larger than the data is cut down, never trusted.
//  3. A record flush writes the record bytes, then changes the index pages
//     (children before parents, the index header last).
//  4. commit() flushes the record and the header date, then (syncing on)
//     fdatasync()s the table. Closing cleanly lowers the counters of step 1.
//  5. Pack and index builds write a complete new file beside the old one and
//     rename it over it, so a crash leaves either the old or the new file.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace datastore::engine {

// One field of a table structure. Names are upper-case ASCII letters, digits
// and '_', at most 10 bytes, starting with a letter. Types: 'C' (width 1-254),
// 'N' (width 1-19, decimals 0-15 and at most width-2 when non-zero), 'D'
// (width 8) and 'L' (width 1); decimals are 0 except for 'N'.
struct FieldDef {
  std::string name;
  char type = 'C';
  int len = 0;
  int dec = 0;
  bool operator==(const FieldDef&) const = default;
};

using Structure = std::vector<FieldDef>;

// How a table is opened. A shared open fails while another open holds the
// file exclusively; an exclusive open fails while any other open exists, in
// this process or another.
enum class OpenMode { kShared, kExclusive };

// Called once per record while an index is built: records done, records in all.
using ProgressFn = std::function<void(uint32_t done, uint32_t total)>;

// Creates the table file `path` with the given structure and no records.
// Raises the engine error when the structure is invalid, when the file exists
// and is open anywhere, or when the file cannot be written. An existing file
// that nobody has open is replaced as a whole (written beside it and renamed).
void createTable(const std::string& path, const Structure& structure);

// Returns the structure of the table file `path`, fields in file order.
// Raises the engine error when the file is missing or not a dBASE III table.
Structure readStructure(const std::string& path);

// Returns the key expression stored in the NTX file `path`, exactly as stored
// (up to the first NUL). Raises the engine error when the file is missing or
// is not an NTX file.
std::string readIndexExpression(const std::string& path);

// Whether committed writes are also flushed to the device (fdatasync) and not
// only handed to the operating system. Process-wide; on by default.
void setSyncOnCommit(bool on);
bool syncOnCommit();

// The directory in which a table or index named without a directory is
// looked for. Process-wide; set at start-up before any table is opened.
void setDefaultDirectory(const std::string& dir);
std::string defaultDirectory();

// The most pages one open index keeps cached (1 KiB each). Process-wide;
// applies to indexes opened afterwards.
void setIndexCacheLimit(uint32_t pages);

class TableImpl;

// One record met by Table::scan: its number and fields, read from the block
// the scan holds (valid during the visit only).
class RecordView {
 public:
  uint32_t recNo() const { return recno_; }
  // As Table's accessors of the same names.
  std::string_view rawViewAt(int pos) const;
  double getNumberAt(int pos) const;
  std::string getDateAt(int pos) const;

 private:
  friend class TableImpl;
  RecordView(const TableImpl& t, uint32_t recno, std::string_view bytes) : t_(t), recno_(recno), bytes_(bytes) {}
  const TableImpl& t_;
  uint32_t recno_;
  std::string_view bytes_;
};

class Table {
 public:
  // Opens the table file `path` (".dbf" is added when the name has no
  // extension; a name without a directory is taken from the default
  // directory). Raises the engine error when the file is missing, damaged,
  // or the open mode conflicts with another open of the file. The new table
  // stands on its first record in natural order (EOF when empty), no index open.
  static std::unique_ptr<Table> open(const std::string& path, OpenMode mode);

  // Closing flushes a pending record change, releases every lock and closes
  // every file of this open. Errors on the way are swallowed (a destructor
  // must not throw); call close() to see them.
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Flushes pending changes and closes the files; raises the engine error
  // when the final writes fail. The table is unusable afterwards.
  void close();

  // The path as opened (after the default directory and extension rules).
  const std::string& path() const;
  // True when this open is shared, false when exclusive.
  bool isShared() const;

  // --- structure -----------------------------------------------------------
  // The fields in record order.
  const Structure& fields() const;
  // 1-based position of the field (name compared ignoring ASCII case); 0 when
  // the table has no such field.
  int fieldPos(std::string_view name) const;
  // The definition of the field; raises the engine error for an unknown name.
  const FieldDef& field(std::string_view name) const;

  // --- navigation -------------------------------------------------------
  // All navigation goes through the active order (record-number order when
  // none) and, except goTo, skips records marked deleted while the calling
  // thread's deleted-records switch is on. Moving away from a changed record
  // flushes it first.

  // First visible record; EOF (and BOF) when there is none.
  void goTop();
  // Last visible record; EOF (and BOF) when there is none.
  void goBottom();
  // Record `recno` regardless of the deleted-records switch; a number outside
  // 1..recCount() leaves the table at EOF (record number recCount()+1).
  void goTo(uint32_t recno);
  // One visible record forward (n > 0) or backward (n < 0), |n| times.
  // Forward past the last record gives EOF; backward before the first gives
  // BOF and stays on the first visible record.
  void skip(int n = 1);
  // Whether the last skip backward ran before the first record (or the
  // table/order has no visible record).
  bool bof() const;
  // Whether the table stands after the last record.
  bool eof() const;
  // The current record number (recCount()+1 at EOF).
  uint32_t recNo() const;
  // Records in the file, deleted ones included, as the header says now.
  uint32_t recCount();

  // Seeks `key` in the active order. A key shorter than the index key matches
  // every key starting with it. Exact: stands on the first visible match and
  // returns true, or stands at EOF and returns false. Soft: when there is no
  // match stands on the first visible entry after the key (EOF when none) and
  // returns false. Raises the engine error when no order is active.
  bool seek(std::string_view key, bool soft = false);
  // Whether the last seek found its key.
  bool found() const;

  // --- field values ---------------------------------------------------------
  // Reads act on the current record (blank at EOF); writes need this open to
  // be exclusive, or hold the file lock, or hold the lock of the current
  // record (append takes it); otherwise they raise the engine error. Writes
  // stay in the record buffer until the record is flushed (moving, commit,
  // unlock, append, close). Unknown names raise the engine error.

  // The stored bytes of the field, untrimmed, whatever its type.
  std::string getRaw(std::string_view name) const;
  // C field: its bytes (trailing spaces kept); other types: the stored bytes.
  std::string getString(std::string_view name) const;
  // N field: its value; blank gives 0. Raises the engine error for other
  // types and for stored text that is not a number.
  double getNumber(std::string_view name) const;
  // D field: "yyyymmdd", or "" for the empty date (spaces or zeros).
  // Raises the engine error for other types and for invalid stored dates.
  std::string getDate(std::string_view name) const;
  // L field: true for T/t/Y/y, false otherwise (blank and '?' included).
  bool getLogical(std::string_view name) const;

  // C field: stores `bytes` cut at the width (at a UTF-8 character boundary)
  // and padded with spaces. Raises the engine error for other types.
  void putString(std::string_view name, std::string_view bytes);
  // N field: stores the value rounded half away from zero to the field's
  // decimals, right-aligned. Raises the engine error when it does not fit.
  void putNumber(std::string_view name, double value);
  // D field: "yyyymmdd" (a valid date, years 0100-9999) or "" for the empty
  // date. Raises the engine error for anything else.
  void putDate(std::string_view name, std::string_view yyyymmdd);
  // L field: stores 'T' or 'F'.
  void putLogical(std::string_view name, bool value);
  // Any field: stores `bytes` cut or space-padded to the width, unchecked
  // (for copying between tables of the same layout).
  void putRaw(std::string_view name, std::string_view bytes);

  // The same by 1-based position (see fieldPos), for tight loops.
  std::string getRawAt(int pos) const;
  // The stored bytes without a copy; valid until the table moves or the
  // record changes.
  std::string_view rawViewAt(int pos) const;
  // Visits every record the deleted switch shows, in record order, reading
  // the file in large blocks: for whole-table passes, many times cheaper
  // than moving the cursor record by record. The cursor does not move.
  // Records others append during the pass may or may not be met.
  void scan(const std::function<void(const RecordView&)>& visit);
  double getNumberAt(int pos) const;
  std::string getDateAt(int pos) const;

  // --- records and locks -----------------------------------------------------
  // Appends a blank record and stands on it. In shared mode it also locks the
  // new record (releasing the slot's earlier record locks); returns false and
  // changes nothing when the append or record lock cannot be had within about
  // two seconds. The record reaches the disk at once but stays invisible
  // (marked deleted) to others until its first flush.
  bool append();
  // Locks the current record (single try), releasing the slot's earlier
  // record locks; true when held. Re-reads the record from disk. Always true
  // in exclusive mode and under the file lock. False at EOF.
  bool lockRecord();
  // Locks the whole table (single try); true when held. Releases the slot's
  // record locks first.
  bool lockFile();
  // Releases every record lock and the file lock of this open (flushing a
  // pending change first).
  void unlock();
  // Whether this open holds the lock of record `recno` (or the file lock).
  bool isLocked(uint32_t recno) const;
  // Whether this open holds the file lock.
  bool isFileLocked() const;
  // Writes a pending record change, the header and the index pages to the
  // operating system, and to the device when syncOnCommit() is on.
  void commit();
  // The same without the flush to the device, whatever syncOnCommit() says:
  // for a change whose loss in a power cut a later flush makes harmless.
  void commitToSystem();
  // Marks / unmarks the current record deleted (a write: same lock rules).
  // Index entries stay; no effect at EOF.
  void deleteRecord();
  void recall();
  // Whether the current record is marked deleted (false at EOF).
  bool deleted() const;
  // Exclusive use only: removes the records marked deleted and rebuilds every
  // open index. Stands on the first record afterwards.
  void pack();
  // Exclusive use only: removes every record and empties every open index.
  void zap();
  // Appends every record of the table file `source` that the calling thread's
  // deleted-records switch lets through, copying fields of the same name
  // (values converted when widths or types differ; unconvertible ones stay
  // blank). Opens the source shared for the duration. Returns records added.
  uint32_t appendFrom(const std::string& source);

  // --- indexes ----------------------------------------------------------------
  // Opens the NTX file `path` (".ntx" added when missing; default directory
  // rule as for tables) as the last index of this open. The first index opened
  // becomes the active order. Raises the engine error when the file is missing,
  // damaged, or its key expression uses a field the table lacks or a form this
  // engine does not support.
  void openIndex(const std::string& path);
  // Closes every index of this open; the order becomes record-number order.
  void closeIndexes();
  // The paths of the open indexes, in opening order.
  std::vector<std::string> indexPaths() const;
  // The tag of index `pos` (1-based): its file name without directory and
  // extension, upper case.
  std::string indexTag(int pos) const;
  // Makes index `pos` (1-based) the active order; 0 means record-number
  // order. Raises the engine error when out of range. The record stays.
  void setOrder(int pos);
  // Makes the index whose tag equals `tag` (ignoring case) the active order;
  // returns its position, 0 when no open index has that tag (order unchanged).
  int setOrder(std::string_view tag);
  // Position of the active order (0 = record-number order).
  int order() const;
  // The key expression stored in open index `pos` (1-based).
  std::string indexExpression(int pos) const;
  // The key of the current record under open index `pos` (1-based).
  std::string indexKey(int pos) const;

  // Builds the NTX file `path` over every record (deleted ones included) with
  // the key expression and unique flag, calling `progress` once per record,
  // writes it beside the target and renames it over any old file, then opens
  // it as the last index of this open and makes it the active order (an open
  // index of this open with the same path is closed first). In shared mode it
  // needs the file lock, which it takes and releases itself. Raises the
  // engine error for an unsupported expression or a failed write.
  void createIndex(const std::string& path, const std::string& expression, bool unique,
                   const ProgressFn& progress = {});

  TableImpl& impl() { return *impl_; }

 private:
  explicit Table(std::unique_ptr<TableImpl> impl);
  std::unique_ptr<TableImpl> impl_;
};

// Tries lockRecord() `attempts` times with `pause_seconds` pause after every
// failed attempt (the last one included); true as soon as it is held.
bool lockRecordRetry(Table& table, int attempts = 10, double pause_seconds = 0.1);
// The same for lockFile().
bool lockFileRetry(Table& table, int attempts = 10, double pause_seconds = 0.1);

// The calling thread's deleted-records switch: while on (the default),
// records marked deleted are invisible to goTop, goBottom, skip and seek.
void setDeletedHidden(bool hidden);
bool deletedHidden();

}  // namespace datastore::engine
