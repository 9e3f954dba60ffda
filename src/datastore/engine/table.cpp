/*
 * Gives the public Table its behaviour by forwarding most calls to TableImpl, and adds typed field
 * access on top. Fields are named either by name (through fieldIndex) or by a 1-based position
 * checked by checkedPos. Typed getters check the field type before parsing the stored text.
 * Setters check the type and convert the value before calling checkWritable and then putAt, so a
 * value that is rejected never reaches the record. Free functions create a table file, read a
 * structure or an index expression without opening a Table, and wrap the lock calls in retryLock.
 */
#include "datastore/engine/table.h"

#include "datastore/engine/errors.h"
#include "datastore/engine/field_codec.h"
#include "datastore/engine/lock_scheme.h"
#include "datastore/engine/lock_wait.h"
#include "datastore/engine/table_impl.h"
#include "process/text.h"

namespace datastore::engine {

void createTable(const std::string& path, const Structure& structure) {
  std::string full = resolvePath(path, ".dbf");
  validateStructure(structure, full);
  OsFile existing = OsFile::openIfExists(full);
  // A write lock on the open-mode byte is refused while another open holds a conflicting lock
  // there, so a table that is in use is never replaced. When the lock is granted, `existing` keeps
  // holding it until the function returns, which covers the rename.
  if (existing.isOpen() && !existing.lock(LockType::kWrite, kOpenModeOffset, 1))
    raise(kErrInUse, "create table over an open one", full);
  // The suffix is unique per process and thread, so two threads or processes creating the same
  // table do not write into one temporary file.
  std::string tmp = full + "." + uniqueSuffix() + ".tmp";
  OsFile out = OsFile::open(tmp, true);
  try {
    std::string bytes = encodeHeader(structure, 0);
    bytes.push_back(kEndOfFile);
    out.writeAt(bytes.data(), bytes.size(), 0);
    // The bytes reach the device before the rename only when sync-on-commit is on; otherwise the
    // rename may become visible before the data does.
    if (syncOnCommit()) out.sync();
    out.close();
    renameFile(tmp, full);
  } catch (...) {
    out.close();
    removeFile(tmp);
    throw;
  }
}

Structure readStructure(const std::string& path) {
  OsFile f = OsFile::open(resolvePath(path, ".dbf"));
  return readLayout(f).fields;
}

std::string readIndexExpression(const std::string& path) {
  std::string full = resolvePath(path, ".ntx");
  OsFile f = OsFile::open(full);
  uint8_t page[kPageSize];
  // A file shorter than one page is reported as a bad index rather than decoding bytes that were
  // never read.
  if (f.readAt(page, kPageSize, 0) != kPageSize) raise(kErrBadIndex, "read index header", full);
  NtxHeader h;
  std::string fault = decodeHeader(page, f.size(), h);
  if (!fault.empty()) raise(kErrBadIndex, "index " + fault, full);
  return h.expression;
}

Table::Table(std::unique_ptr<TableImpl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Table> Table::open(const std::string& path, OpenMode mode) {
  return std::unique_ptr<Table>(new Table(std::make_unique<TableImpl>(path, mode)));
}

Table::~Table() = default;

void Table::close() { impl_->close(false); }
const std::string& Table::path() const { return impl_->path_; }
bool Table::isShared() const { return impl_->mode_ == OpenMode::kShared; }
const Structure& Table::fields() const { return impl_->layout_.fields; }

int Table::fieldPos(std::string_view name) const {
  size_t idx = impl_->findField(name);
  // Turns the 0-based index into a 1-based position; an unknown name gives 0 instead of raising.
  return idx == TableImpl::kNoField ? 0 : static_cast<int>(idx) + 1;
}

const FieldDef& Table::field(std::string_view name) const { return impl_->layout_.fields[impl_->fieldIndex(name)]; }

void Table::goTop() { impl_->goTop(); }
void Table::goBottom() { impl_->goBottom(); }
void Table::goTo(uint32_t recno) { impl_->goTo(recno); }
void Table::skip(int n) { impl_->skip(n); }
bool Table::bof() const { return impl_->bof_; }
bool Table::eof() const { return impl_->eof_; }
uint32_t Table::recNo() const { return impl_->recno_; }
uint32_t Table::recCount() { return impl_->recCount(); }
bool Table::seek(std::string_view key, bool soft) { return impl_->seek(key, soft); }
bool Table::found() const { return impl_->found_; }

namespace {

// Shared by the current-record getters and RecordView. A field that is not of type 'N' raises
// kErrFieldType, and stored text that does not parse raises kErrBadValue.
double numberFrom(const TableImpl& t, size_t idx, std::string_view stored) {
  const FieldDef& f = t.layout_.fields[idx];
  if (f.type != 'N') raise(kErrFieldType, "read number from " + f.name, t.path_);
  auto v = parseNumber(stored);
  if (!v) raise(kErrBadValue, "read number from " + f.name, t.path_);
  return *v;
}

std::string dateFrom(const TableImpl& t, size_t idx, std::string_view stored) {
  const FieldDef& f = t.layout_.fields[idx];
  if (f.type != 'D') raise(kErrFieldType, "read date from " + f.name, t.path_);
  auto v = readDate(stored);
  if (!v) raise(kErrBadValue, "read date from " + f.name, t.path_);
  return *v;
}

double numberOf(const TableImpl& t, size_t idx) { return numberFrom(t, idx, t.rawAt(idx)); }
std::string dateOf(const TableImpl& t, size_t idx) { return dateFrom(t, idx, t.rawAt(idx)); }

// A field of a record held elsewhere than the table's record buffer.
std::string_view fieldOf(const TableImpl& t, size_t idx, std::string_view record) {
  // Byte 0 of a record is the deletion flag (see deleted()), so a field at layout offset 10 with
  // length 5 occupies record bytes 11 to 15.
  return record.substr(1 + t.layout_.offsets[idx], static_cast<size_t>(t.layout_.fields[idx].len));
}

size_t checkedPos(const TableImpl& t, int pos) {
  // Positions run from 1 to the field count. With 3 fields, position 3 maps to index 2, while 0 or
  // 4 raises kErrNoField.
  if (pos < 1 || pos > static_cast<int>(t.layout_.fields.size()))
    raise(kErrNoField, "field position " + std::to_string(pos), t.path_);
  return static_cast<size_t>(pos - 1);
}

}  // namespace

std::string Table::getRaw(std::string_view name) const { return std::string(impl_->rawAt(impl_->fieldIndex(name))); }
std::string Table::getString(std::string_view name) const { return getRaw(name); }
double Table::getNumber(std::string_view name) const { return numberOf(*impl_, impl_->fieldIndex(name)); }
std::string Table::getDate(std::string_view name) const { return dateOf(*impl_, impl_->fieldIndex(name)); }

bool Table::getLogical(std::string_view name) const {
  size_t idx = impl_->fieldIndex(name);
  if (impl_->layout_.fields[idx].type != 'L') raise(kErrFieldType, "read logical from " + std::string(name), path());
  char c = impl_->rawAt(idx)[0];
  // Only a first byte of T, t, Y or y reads as true; any other byte, a blank included, reads as
  // false.
  return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

std::string Table::getRawAt(int pos) const { return std::string(impl_->rawAt(checkedPos(*impl_, pos))); }
std::string_view Table::rawViewAt(int pos) const { return impl_->rawAt(checkedPos(*impl_, pos)); }
void Table::scan(const std::function<void(const RecordView&)>& visit) { impl_->scan(visit); }

std::string_view RecordView::rawViewAt(int pos) const { return fieldOf(t_, checkedPos(t_, pos), bytes_); }
double RecordView::getNumberAt(int pos) const {
  size_t idx = checkedPos(t_, pos);
  return numberFrom(t_, idx, fieldOf(t_, idx, bytes_));
}
std::string RecordView::getDateAt(int pos) const {
  size_t idx = checkedPos(t_, pos);
  return dateFrom(t_, idx, fieldOf(t_, idx, bytes_));
}
double Table::getNumberAt(int pos) const { return numberOf(*impl_, checkedPos(*impl_, pos)); }
std::string Table::getDateAt(int pos) const { return dateOf(*impl_, checkedPos(*impl_, pos)); }

void Table::putString(std::string_view name, std::string_view bytes) {
  size_t idx = impl_->fieldIndex(name);
  const FieldDef& f = impl_->layout_.fields[idx];
  if (f.type != 'C') raise(kErrFieldType, "write text to " + f.name, path());
  impl_->checkWritable("write field");
  // The text is fitted to exactly f.len bytes before it is stored.
  impl_->putAt(idx, fitText(bytes, static_cast<size_t>(f.len)));
}

void Table::putNumber(std::string_view name, double value) {
  size_t idx = impl_->fieldIndex(name);
  const FieldDef& f = impl_->layout_.fields[idx];
  if (f.type != 'N') raise(kErrFieldType, "write number to " + f.name, path());
  auto text = formatNumber(value, f.len, f.dec);
  // formatNumber gives nothing when the value cannot be written in len characters with dec
  // decimals. That error is raised before checkWritable, so the record stays unchanged.
  if (!text) raise(kErrDoesNotFit, "write number to " + f.name, path());
  impl_->checkWritable("write field");
  impl_->putAt(idx, *text);
}

void Table::putDate(std::string_view name, std::string_view yyyymmdd) {
  size_t idx = impl_->fieldIndex(name);
  const FieldDef& f = impl_->layout_.fields[idx];
  if (f.type != 'D') raise(kErrFieldType, "write date to " + f.name, path());
  if (!yyyymmdd.empty() && !isValidDate(yyyymmdd)) raise(kErrDoesNotFit, "write date to " + f.name, path());
  impl_->checkWritable("write field");
  // An empty date is stored as 8 blanks; any other value must pass isValidDate first.
  impl_->putAt(idx, yyyymmdd.empty() ? std::string(8, ' ') : std::string(yyyymmdd));
}

void Table::putLogical(std::string_view name, bool value) {
  size_t idx = impl_->fieldIndex(name);
  const FieldDef& f = impl_->layout_.fields[idx];
  if (f.type != 'L') raise(kErrFieldType, "write logical to " + f.name, path());
  impl_->checkWritable("write field");
  impl_->putAt(idx, value ? "T" : "F");
}

void Table::putRaw(std::string_view name, std::string_view bytes) {
  size_t idx = impl_->fieldIndex(name);
  const FieldDef& f = impl_->layout_.fields[idx];
  impl_->checkWritable("write field");
  // No type check here: the bytes are cut or blank-padded to the field length, so with length 5,
  // "ab" becomes "ab   " and "abcdefg" becomes "abcde".
  std::string v(bytes.substr(0, static_cast<size_t>(f.len)));
  v.resize(static_cast<size_t>(f.len), ' ');
  impl_->putAt(idx, v);
}

bool Table::append() { return impl_->append(); }
bool Table::lockRecord() { return impl_->lockRecord(); }
bool Table::lockFile() { return impl_->lockFile(); }
void Table::unlock() { impl_->unlock(); }

bool Table::isLocked(uint32_t recno) const {
  // A recno of 0 counts as locked only through an exclusive open or a file lock, never through the
  // held record.
  return impl_->mode_ == OpenMode::kExclusive || impl_->file_locked_ || (recno != 0 && impl_->held_record_ == recno);
}

bool Table::isFileLocked() const { return impl_->file_locked_; }
void Table::commit() { impl_->commit(); }
void Table::commitToSystem() { impl_->commitToSystem(); }
void Table::deleteRecord() { impl_->setDeleted(true); }
void Table::recall() { impl_->setDeleted(false); }
// At EOF nothing counts as deleted; otherwise the record's first byte must be '*'.
bool Table::deleted() const { return !impl_->eof_ && impl_->rec_[0] == '*'; }
void Table::pack() { impl_->pack(); }
void Table::zap() { impl_->zap(); }
uint32_t Table::appendFrom(const std::string& source) { return impl_->appendFrom(source); }

void Table::openIndex(const std::string& path) { impl_->openIndex(path); }
void Table::closeIndexes() { impl_->closeIndexes(); }

std::vector<std::string> Table::indexPaths() const {
  std::vector<std::string> out;
  for (const auto& ix : impl_->indexes_) out.push_back(ix.path);
  return out;
}

namespace {

const OpenIndex& indexAt(const TableImpl& t, int pos) {
  // Index positions are 1-based, like the order numbers accepted by setOrder.
  if (pos < 1 || pos > static_cast<int>(t.indexes_.size())) raise(kErrNoOrder, "index position", t.path_);
  return t.indexes_[static_cast<size_t>(pos - 1)];
}

}  // namespace

std::string Table::indexTag(int pos) const { return indexAt(*impl_, pos).tag; }
void Table::setOrder(int pos) { impl_->setOrder(pos); }

int Table::setOrder(std::string_view tag) {
  // Tags are matched after ASCII upper-casing and the first match wins. When nothing matches, the
  // result is 0 and the current order is left unchanged.
  std::string want = process::upperAscii(tag);
  for (size_t i = 0; i < impl_->indexes_.size(); ++i) {
    if (impl_->indexes_[i].tag == want) {
      impl_->setOrder(static_cast<int>(i) + 1);
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

int Table::order() const { return impl_->order_; }
std::string Table::indexExpression(int pos) const { return indexAt(*impl_, pos).ntx->header().expression; }

std::string Table::indexKey(int pos) const {
  std::string key;
  // The key is built from the record buffer as it stands, so fields put but not yet committed are
  // already reflected in it.
  indexAt(*impl_, pos).expr->build(impl_->rec_.data(), key);
  return key;
}

void Table::createIndex(const std::string& path, const std::string& expression, bool unique,
                        const ProgressFn& progress) {
  impl_->createIndex(path, expression, unique, progress);
}

bool lockRecordRetry(Table& table, int attempts, double pause_seconds) {
  // Each attempt is one lockRecord() call; retryLock decides how the attempts and pauses are used.
  return retryLock([&] { return table.lockRecord(); }, attempts, pause_seconds);
}

bool lockFileRetry(Table& table, int attempts, double pause_seconds) {
  return retryLock([&] { return table.lockFile(); }, attempts, pause_seconds);
}

}  // namespace datastore::engine
