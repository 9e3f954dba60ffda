#pragma once
// The dBASE III file header: reading it from a table file and writing it for a
// structure. The first record starts at the header length; nothing is
// inferred from the position of the 0x0D terminator.
#include <cstdint>
#include <string>

#include "datastore/engine/os_file.h"
#include "datastore/engine/table.h"

namespace datastore::engine {

inline constexpr size_t kDbfHeaderSize = 32;
inline constexpr uint8_t kDbfVersion = 0x03;
inline constexpr char kLiveMark = ' ';
inline constexpr char kDeletedMark = '*';
inline constexpr char kEndOfFile = 0x1A;
inline constexpr size_t kCountOffset = 4;

struct DbfLayout {
  Structure fields;
  std::vector<size_t> offsets;  // of each field in the record (after the flag)
  uint32_t count = 0;
  uint32_t header_len = 0;
  uint32_t record_len = 0;
};

// Raises kErrStructure when the structure breaks a rule of FieldDef.
void validateStructure(const Structure& structure, const std::string& file);

// The header bytes (32-byte header, descriptors, 0x0D) for a new file with
// `count` records and today's date.
std::string encodeHeader(const Structure& structure, uint32_t count);

// Reads and checks the header of an open table file. Raises kErrNotTable for
// anything that is not a dBASE III table this engine can serve.
DbfLayout readLayout(const OsFile& file);

// The 4 bytes of the record count followed by nothing; and the date stamp.
void writeCountAndDate(const OsFile& file, uint32_t count);

// Reads the header's record count.
uint32_t readCount(const OsFile& file);

// Records actually present: the header count, cut down to the whole records
// the file holds (a count beyond the data is never trusted).
uint32_t reconcileCount(const DbfLayout& layout, uint64_t file_size);

}  // namespace datastore::engine
