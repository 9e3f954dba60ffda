#pragma once
// The reader of the legacy product's saved-variable files ("AC.XBS",
// "GL.XBS"): a signature, then one named, typed value after the other. Only
// scalar values survive; arrays, objects and the other structured kinds are
// walked over so the reader stays in step, and dropped.
#include <string>
#include <string_view>

#include "process/value.h"

namespace import {

// READXPF: the variables of the saved-variable file at `path` as an ordered
// map in file order, or null when the file cannot be opened or its first 12
// bytes are not the signature. Numbers (integer and double), dates (from the
// stored Julian Day Number; 0 and day numbers outside the years 1 to 9999
// give the empty date), texts (the stored bytes) and logicals (true when the
// stored integer is 1) become values; an entry of a structured kind, or of
// the "no value" kinds, is stored as null. Names compare without regard to
// case: a later entry whose name matches an earlier one replaces its value
// and keeps the earlier spelling and position (look names up with XPFGET).
// A file that ends inside an entry yields the entries before it. Raises an
// "XPF" error naming the entry ("NAME" or, inside a structured value,
// "NAME[i/n]") for an unknown type byte, a length or count that the rest of
// the file cannot hold, and nesting deeper than 64 levels.
process::Value READXPF(const std::string& path);

// The same for file content already in memory (null when the signature is
// wrong).
process::Value readXpfBytes(std::string_view bytes);

// The value stored under `name` in a map READXPF returned, names compared
// ignoring ASCII case; null when there is none.
process::Value XPFGET(const process::Value& vars, std::string_view name);

// The date of Julian Day Number `jdn` (Richards' conversion); the empty date
// for 0 and for day numbers outside the years 1 to 9999.
process::Date julianDayToDate(int64_t jdn);

}  // namespace import
