#pragma once
// Index key expressions. A key is the concatenation, byte for byte, of parts
// separated by '+', each one of:
//   FIELD            the field's stored bytes (C, D or N field; trailing
//                    spaces kept)
//   UPPER(FIELD)     a C field upper-cased (ASCII letters only, same width)
//   DTOS(FIELD)      a D field as yyyymmdd (8 spaces for the empty date)
//   STR(FIELD,n)     an N field rounded to a whole number, right-aligned in n
//                    bytes (n asterisks when too wide)
// Function and field names are matched ignoring case; blanks around the
// tokens are allowed. Anything else is refused, so no key can ever depend on a
// setting or change its length.
#include <string>
#include <string_view>
#include <vector>

#include "datastore/engine/table.h"

namespace datastore::engine {

class KeyExpr {
 public:
  // Parses `text` against the table's fields. Raises kErrKeyExpression for a
  // form outside the four above, an unknown field or a field of the wrong
  // type; `file` names the index for the message.
  KeyExpr(std::string_view text, const Structure& fields, const std::string& file = "");

  // The key of a record (`record` is the whole record, deletion flag first).
  void build(const char* record, std::string& key) const;
  // Key length in bytes.
  size_t length() const { return length_; }
  // Whether the key uses the field at 0-based position `field_index`.
  bool usesField(size_t field_index) const;

 private:
  enum class Kind { kField, kUpper, kDtos, kStr };
  struct Part {
    Kind kind;
    size_t field_index;
    size_t offset;  // in the record, after the deletion flag
    size_t width;   // bytes in the record
    int str_width;  // for kStr
  };
  std::vector<Part> parts_;
  size_t length_ = 0;
};

}  // namespace datastore::engine
