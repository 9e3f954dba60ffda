#pragma once
// Conversion between the current record of the current slot and the JSON
// object the API exchanges, through a field map (field name -> JSON key)
// whose order is the order of the keys in every object produced.
#include <string>
#include <vector>

#include "process/value.h"

namespace datastore {

namespace engine {
class Table;
}

// Keys every record object starts with.
inline constexpr const char* kRecordNoKey = "_recordNo";
inline constexpr const char* kIsDeletedKey = "_isDeleted";

// The current record of the current slot as a new ordered map:
// "_recordNo" (integer), "_isDeleted" (flag), then one key per entry of
// `field_map` in map order. Character fields are trimmed of leading and
// trailing spaces; dates are "yyyy-mm-dd" text, the empty date the ten
// characters "    -  -  "; numbers carry the field's decimals (a field
// without decimals gives an integer); logical fields give a flag; a field the
// table lacks gives null. Raises the engine error when no table is current
// or a stored value is invalid, and a "VALUE" error when `field_map` is not
// a map of texts.
process::Value RECORDTOHASH(const process::Value& field_map);
// The same for the current record of `table`.
process::Value RECORDTOHASH(const engine::Table& table, const process::Value& field_map);

// Writes the current record of one table as the JSON text of the object
// RECORDTOHASH makes of it, straight into an answer: the fields are looked
// up once, when the writer is made, and no value is built per record (lists
// write tens of thousands of records). The table must outlive the writer.
class RecordJson {
 public:
  RecordJson(const engine::Table& table, const process::Value& field_map);

  // Appends the object of the current record without its closing brace, so
  // that the caller can add members of its own.
  void appendOpen(std::string& out) const;

  // The pieces of appendOpen, for a caller that writes a member its own way:
  // the head {"_recordNo":n,"_isDeleted":b, then per member of the field
  // map its key (with the comma before it) and its value.
  void appendHead(std::string& out) const;
  size_t size() const { return members_.size(); }
  const std::string& key(size_t i) const { return members_[i].key; }
  void appendKey(std::string& out, size_t i) const { out += members_[i].key_json; }
  void appendValue(std::string& out, size_t i) const;
  // The member's value as RECORDTOHASH gives it, for a character or date
  // field ("" for a field the table lacks).
  std::string text(size_t i) const;

 private:
  struct Member {
    std::string key;
    std::string key_json;  // ,"key":
    int pos = 0;           // 0: not a field of the table
    char type = 'C';
    int dec = 0;
  };
  const engine::Table& table_;
  std::vector<Member> members_;
};

// Stores the entries of `data` named by `field_map` into the current record
// of the current slot and returns `data` unchanged. The caller holds the
// record lock or has just appended the record. Per field type: character -
// text is stored (cut at the width, padded), true/false store "Y"/" ", other
// values leave the field alone; date - "yyyy-mm-dd" text is stored, "" and
// the empty date's text store the empty date, other text raises ("API",
// 10002, "Invalid date"), a date value is stored, other values leave the
// field alone; numeric - text stores its leading number (0 when none), a
// number is stored, anything else stores 0; logical - a flag is required.
// Every value is checked before the first field is written, so a value that
// does not fit its numeric field or a non-flag for a logical field raises a
// "VALUE" error and writes nothing. Engine errors (no lock, no table) travel
// to the caller.
const process::Value& HASHTORECORD(const process::Value& data, const process::Value& field_map);
// The same for the current record of `table`.
const process::Value& HASHTORECORD(engine::Table& table, const process::Value& data,
                                   const process::Value& field_map);

// The number at the start of `text` (leading blanks skipped, optional sign,
// digits, optional point and digits); 0 when the text starts with none.
double leadingNumber(std::string_view text);

}  // namespace datastore
