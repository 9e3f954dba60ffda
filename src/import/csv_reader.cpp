/*
 * Implements CsvReader's state machine over data_, a view that is either the caller's text or the
 * file buffer that fill() refills chunk by chunk. next() does all the parsing; skip() reuses it
 * with no columns kept, and the two whole-input helpers collect every record into Rows. A file
 * failure throws the FILE error built by cannotRead, with errno attached.
 */
#include "import/csv_reader.h"

#include <algorithm>
#include <cerrno>

#include "process/error.h"

namespace import {

namespace {

[[noreturn]] void cannotRead(const std::string& path) {
  throw process::Error::runtime(process::kSubsystemFile, 1, "Cannot read file", errno, "READCSVASARRAY", {path});
}

Rows allRows(CsvReader& reader) {
  // Starts with one empty row to read into; the row left over after next() returns false is
  // popped, so empty input gives no rows.
  Rows rows(1);
  while (reader.next(rows.back())) rows.emplace_back();
  rows.pop_back();
  return rows;
}

}  // namespace

CsvReader::CsvReader(std::string_view text, char separator) : separator_(separator), data_(text) {}

CsvReader::CsvReader(const std::string& path, char separator, size_t chunk)
    : separator_(separator), chunk_(std::max<size_t>(chunk, 1)), path_(path), file_(path, std::ios::binary), file_done_(false) {
  // A path with an embedded NUL is refused just like a failed open.
  if (path.find('\0') != std::string::npos || !file_) cannotRead(path);
}

void CsvReader::rewind() {
  pos_ = 0;
  in_quotes_ = false;
  // For in-memory text only the position and the quote state reset, and data_ keeps viewing the
  // caller's text.
  if (path_.empty()) return;
  buf_.clear();
  // data_ must be re-pointed at the now empty buffer, or it would still view the old bytes.
  data_ = buf_;
  // clear() drops the eof and fail bits left by the last read so that seekg can succeed.
  file_.clear();
  file_.seekg(0);
  if (!file_) cannotRead(path_);
  file_done_ = false;
}

bool CsvReader::special(char ch) const {
  return ch == '"' || ch == '\r' || (!in_quotes_ && ch == separator_);
}

bool CsvReader::fill(size_t n) {
  while (!file_done_ && pos_ + n > data_.size()) {
    // Consumed bytes are dropped before each read, so the buffer holds only unread bytes plus at
    // most one new chunk.
    buf_.erase(0, pos_);
    pos_ = 0;
    size_t had = buf_.size();
    buf_.resize(had + chunk_);
    file_.read(buf_.data() + had, static_cast<std::streamsize>(chunk_));
    // gcount shrinks the buffer to what was actually read; reaching the end sets eof, which marks
    // the file done.
    buf_.resize(had + static_cast<size_t>(file_.gcount()));
    if (file_.bad()) cannotRead(path_);
    if (file_.eof()) file_done_ = true;
    // Resizing may move the buffer, so the view is refreshed after every read.
    data_ = buf_;
  }
  return pos_ + n <= data_.size();
}

void CsvReader::limit(size_t columns, size_t bytes) {
  columns_ = columns;
  bytes_ = bytes;
}

bool CsvReader::skip() {
  Row none;
  // With columns_ at 0 every field goes to the dropped string and nothing is stored; the limit is
  // restored afterwards.
  size_t columns = columns_;
  columns_ = 0;
  bool more = next(none);
  columns_ = columns;
  return more;
}

bool CsvReader::next(Row& row) {
  size_t fields = 0;
  std::string* field = nullptr;
  // Fields beyond the columns kept go here and are forgotten.
  std::string dropped;
  auto nextField = [&] {
    if (fields < columns_) {
      // A slot is added only when the reused row is too short; resize(fields) at the end drops
      // slots left over from a longer earlier record.
      if (fields == row.size()) row.emplace_back();
      field = &row[fields++];
    } else {
      field = &dropped;
    }
    field->clear();
  };
  auto put = [&](std::string_view bytes) {
    if (field != &dropped) appendWithin(*field, bytes, bytes_);
  };
  nextField();
  // Whether the record holds anything yet (a separator or a quote counts),
  // so that "1,2," at the very end keeps its empty last field.
  bool started = false;
  while (have(1)) {
    // Bytes that mean nothing to the state machine go to the field at once.
    size_t plain = pos_;
    while (plain < data_.size() && !special(data_[plain])) ++plain;
    if (plain > pos_) {
      put(data_.substr(pos_, plain - pos_));
      started = true;
      pos_ = plain;
      continue;
    }
    char ch = data_[pos_++];
    // A CR at the buffer's end is decided only after have(1) reads the following byte.
    if (ch == '\r' && have(1) && data_[pos_] == '\n') {
      ++pos_;
      row.resize(fields);
      return true;
    }
    started = true;
    if (in_quotes_) {
      if (ch == '"' && have(1) && data_[pos_] == '"') {
        put("\"");
        ++pos_;
      } else if (ch == '"') {
        in_quotes_ = false;
      } else {
        put(std::string_view(&ch, 1));
      }
    } else if (ch == separator_) {
      nextField();
    } else if (ch == '"') {
      in_quotes_ = true;
    } else {
      put(std::string_view(&ch, 1));
    }
  }
  row.resize(fields);
  // At the end of input, a record that consumed no bytes reports false, so a final CR LF adds no
  // empty record.
  return started;
}

Rows PARSECSVASARRAY(std::string_view text, char separator) {
  CsvReader reader(text, separator);
  return allRows(reader);
}

Rows READCSVASARRAY(const std::string& path) {
  CsvReader reader(path);
  return allRows(reader);
}

}  // namespace import
