#pragma once
// Conversion between the current record of the current slot and the JSON
// object the API exchanges, through a field map (field name -> JSON key)
// whose order is the order of the keys in every object produced.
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
