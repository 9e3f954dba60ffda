#pragma once
// The state behind one Table: files, record buffer, position, locks and the
// open indexes. Internal to the engine.
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "datastore/engine/dbf_header.h"
#include "datastore/engine/file_window.h"
#include "datastore/engine/key_expr.h"
#include "datastore/engine/ntx.h"
#include "datastore/engine/os_file.h"
#include "datastore/engine/table.h"
#include "datastore/engine/write_guard.h"
#include "datastore/engine/writer_marks.h"

namespace datastore::engine {

// Resolves a table or index name: the default directory for a bare name and
// `ext` (".dbf", ".ntx") when the name has no extension.
std::string resolvePath(const std::string& path, const char* ext);

struct OpenIndex {
  std::unique_ptr<NtxIndex> ntx;
  std::unique_ptr<KeyExpr> expr;
  std::string path;
  std::string tag;
  bool writer_mark = false;  // this open holds the unfinished-writer mark
  WriterMark mark;
};

class TableImpl {
 public:
  TableImpl(const std::string& path, OpenMode mode);
  ~TableImpl();

  void close(bool quiet);

  // navigation
  void goTop();
  void goBottom();
  void goTo(uint32_t recno);
  void skip(int n);
  bool seek(std::string_view key, bool soft);
  uint32_t recCount();
  void scan(const std::function<void(const RecordView&)>& visit);

  // field access
  static constexpr size_t kNoField = static_cast<size_t>(-1);
  size_t findField(std::string_view name) const;   // kNoField for unknown names
  size_t fieldIndex(std::string_view name) const;  // raises for unknown names
  std::string_view rawAt(size_t idx) const;
  void putAt(size_t idx, std::string_view bytes);  // bytes already of the field's width
  void checkWritable(const char* what);

  // records and locks
  bool append();
  bool lockRecord();
  bool lockFile();
  void unlock();
  void commit();
  void setDeleted(bool deleted);
  void pack();
  void zap();
  uint32_t appendFrom(const std::string& source);

  // all-or-nothing writes (commit_log.h)
  // append(), but the record keeps its deleted mark on disk through every
  // flush until setDeletedAt(recno, false); the record buffer shows it live.
  bool appendHidden();
  // Writes the deleted mark of record `recno` straight to the file; no lock
  // is checked (the rows a multi-row write owns). The current record follows.
  void setDeletedAt(uint32_t recno, bool deleted);
  // Writes a pending change of the current record when it is a hidden row,
  // and every open index's held-back pages, to the operating system.
  void flushHidden();
  // Forgets a pending change of the current record `recno` (a rewrite whose
  // write was abandoned): the buffer shows the record as stored again.
  void dropChange(uint32_t recno);
  // commit() without waiting for the device: for writes whose durability a
  // flushed commit-log record provides.
  void commitToSystem();
  // The bytes of record `recno` as the file holds them.
  std::string recordBytes(uint32_t recno) const;

  // indexes
  void openIndex(const std::string& path);
  void closeIndexes();
  // Flushes and forgets every open index; answers the first error.
  std::exception_ptr releaseIndexes();
  void setOrder(int pos);
  void createIndex(const std::string& path, const std::string& expression, bool unique, const ProgressFn& progress);

  // the state, read by Table's accessors
  std::string path_;
  OpenMode mode_;
  OsFile dbf_;
  FileId dbf_id_;
  FileWindow window_;  // record reads of large tables
  // The leaf slots whose records were already asked for (prefetchAhead).
  std::pair<uint32_t, uint32_t> prefetched_ = {0, 0};
  DbfLayout layout_;
  uint32_t count_ = 0;
  std::string rec_;   // current record as the caller sees it
  std::string orig_;  // the same record as last read or written
  uint32_t recno_ = 0;
  bool eof_ = true, bof_ = true, found_ = false;
  bool dirty_ = false, appended_ = false, touched_ = false, broken_ = false;
  uint32_t held_record_ = 0;
  bool file_locked_ = false;
  std::vector<OpenIndex> indexes_;
  int order_ = 0;
  bool closed_ = false;
  std::unordered_set<uint32_t> hidden_;  // appended rows still marked deleted on disk
  // The directory's write guard (write_guard.h): held from the first lock or
  // append until unlock() or close, and for the whole of an exclusive open.
  WriteShare write_share_;

 private:
  void commitTo(bool device);
  void flush();
  bool readRecord(uint32_t recno);
  void setEof();
  bool visible() const;
  uint64_t recordOffset(uint32_t recno) const;
  void raiseWriterMarks();
  void releaseWriterMark(OpenIndex& ix);
  void updateIndexes();
  void releaseRecordLock();
  // Gives the write guard share back when this shared open holds no lock.
  void releaseIdleShare();
  void applySharing();
  NtxIndex* active();
  bool stepIndex(NtxIndex& ix, bool forward);
  bool entryVisible(uint32_t recno);
  bool settleIndexForward(NtxIndex& ix);
  void prefetchAhead(const NtxIndex& ix);
  bool settleIndexBackward(NtxIndex& ix);
  void naturalForward(uint32_t from);
  void naturalBackward(uint32_t from);
  void rebuildIndex(OpenIndex& ix);
  void buildKeys(const KeyExpr& expr, bool unique, const ProgressFn& progress, std::vector<char>& keys,
                 std::vector<uint32_t>& recnos);
  void requireExclusive(const char* what) const;
};

}  // namespace datastore::engine
