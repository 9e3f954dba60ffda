#pragma once
// The comma-separated reader: one pass over the text with a double-quote
// state machine, a record at a time, from text in memory or from a file read
// in pieces (so a large file is never held whole).
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "import/rows.h"

namespace import {

// The records of a text, fields separated by `separator`. A CR LF ends the
// record, also inside quotes; a lone CR or LF is kept as field text. A
// double quote outside quotes enters quoting (text already in the field
// stays); inside quotes two double quotes give one and a single one leaves
// quoting. A last record without a line break is kept whenever it holds
// anything, an empty last field included ("1,2," gives three fields).
class CsvReader {
 public:
  // Reads `text`, which must outlive the reader.
  explicit CsvReader(std::string_view text, char separator = ',');
  // Reads the file at `path` from its beginning, `chunk` bytes at a time.
  // Raises a "FILE" error when it cannot be opened, and later when it cannot
  // be read.
  explicit CsvReader(const std::string& path, char separator = ',', size_t chunk = 1 << 20);

  // Keeps at most `columns` fields of a record and `bytes` bytes of field
  // text over all records read from now on (see ReadLimits; its rows are
  // the caller's to count).
  void limit(size_t columns, size_t bytes);

  // The next record into `row` (its strings are reused); false at the end.
  bool next(Row& row);
  // Passes over the next record, keeping nothing of it; false at the end.
  bool skip();
  // Back to the first record (of the same opening of the file).
  void rewind();

 private:
  // Whether at least `n` bytes are buffered from the current position,
  // reading more of the file when needed.
  bool have(size_t n) { return pos_ + n <= data_.size() || fill(n); }
  bool fill(size_t n);
  // Whether `ch` may change the state or end the record.
  bool special(char ch) const;

  char separator_;
  size_t chunk_ = 0;
  std::string path_;
  std::ifstream file_;
  bool file_done_ = true;
  std::string buf_;        // the file's bytes read and not yet consumed
  std::string_view data_;  // the text, or buf_
  size_t pos_ = 0;
  // Quoting goes on into the next record when a CR LF ended one inside quotes.
  bool in_quotes_ = false;
  size_t columns_ = ReadLimits{}.columns;
  size_t bytes_ = ReadLimits{}.bytes;
};

// All rows of `text` (see CsvReader).
Rows PARSECSVASARRAY(std::string_view text, char separator = ',');

// All rows of the file at `path`. Raises a "FILE" error when the file cannot
// be read.
Rows READCSVASARRAY(const std::string& path);

}  // namespace import
