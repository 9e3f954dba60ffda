/*
 * Converts between a table's current record and Value maps laid out by a field map from table
 * field to JSON key. RECORDTOHASH builds a map holding the record number, the deleted flag and
 * each mapped field. RecordJson writes the same shape straight to JSON text from the raw field
 * bytes, working out each member's key text and field position once in its constructor.
 * HASHTORECORD first plans every write, raising on a value that cannot be stored, and only then
 * applies them, so a value error leaves every field as it was.
 */
#include "datastore/records.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "datastore/engine/workspace.h"
#include "process/error.h"
#include "process/input_checks.h"
#include "process/json.h"
#include "process/text.h"

namespace datastore {

namespace {

// Raises a runtime error of the value subsystem, code 2, attributed to HASHTORECORD, with the
// field name as its argument.
[[noreturn]] void valueError(const std::string& description, const std::string& field_name) {
  throw process::Error::runtime(process::kSubsystemValue, 2, description, 0, "HASHTORECORD",
                                {field_name});
}

// Character and unknown types come back trimmed, and numbers carry the field's decimals. A date
// that does not parse comes back as the empty date's ISO text.
process::Value fieldValue(const engine::Table& t, const engine::FieldDef& fd) {
  switch (fd.type) {
    case 'C': return process::Value(process::trimBlanks(t.getString(fd.name)));
    case 'N': return process::Value::number(t.getNumber(fd.name), fd.dec);
    case 'L': return process::Value::boolean(t.getLogical(fd.name));
    case 'D': {
      std::optional<process::Date> d = process::Date::parse(t.getDate(fd.name));
      return process::Value(d ? d->toIso() : process::Date{}.toIso());
    }
    default: return process::Value(process::trimBlanks(t.getRaw(fd.name)));
  }
}

// Whether `value` written with `decimals` decimals fits `width` characters.
bool numberFits(double value, int width, int decimals) {
  // Refuses NaN and infinity. For example, 123.456 with 2 decimals rounds to "123.46", six
  // characters: this fits width 6 but not width 5.
  if (!std::isfinite(value)) return false;
  double scale = std::pow(10.0, decimals);
  double rounded = std::round(value * scale) / scale;
  // -0.001 with 2 decimals rounds to -0.0; resetting it to +0 prints "0.00".
  if (rounded == 0) rounded = 0;  // no "-0.00"
  char buf[64];
  int len = std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
  return len > 0 && len <= width;
}

// One write planned by HASHTORECORD, checked before any field is touched.
struct PlannedWrite {
  const engine::FieldDef* field;
  std::string text;  // C: bytes; D: "yyyymmdd" or ""
  double number = 0;
  bool flag = false;
};

// Text is stored as given and a boolean becomes "Y" or a blank. Any other kind answers false, so
// the field is skipped.
bool planCharacter(const process::Value& v, PlannedWrite& w) {
  if (const std::string* s = v.tryText()) {
    w.text = *s;
    return true;
  }
  if (auto b = v.tryBool()) {
    w.text = std::string(1, *b ? 'Y' : ' ');
    return true;
  }
  return false;
}

// Text must parse as a request date. A Date value may be empty (stored as no date) but must
// otherwise be valid with a year of 100 or more.
bool planDate(const process::Value& v, PlannedWrite& w) {
  if (const std::string* s = v.tryText()) {
    // A text that is not a date is refused rather than stored as no date.
    w.text = process::requestDate(*s).toDigits();
    return true;
  }
  if (auto d = v.tryDate()) {
    if (!d->empty() && (!d->valid() || d->year < 100)) valueError("Invalid date", w.field->name);
    w.text = d->toDigits();
    return true;
  }
  return false;
}

// Text contributes its leading number ("12abc" gives 12). Other kinds that are not numbers write
// 0.
bool planNumber(const process::Value& v, PlannedWrite& w) {
  if (const std::string* s = v.tryText())
    w.number = leadingNumber(*s);
  else if (auto n = v.tryNumber())
    w.number = n->value;
  else
    w.number = 0;
  if (!numberFits(w.number, w.field->len, w.field->dec))
    valueError("Value does not fit the field", w.field->name);
  return true;
}

// Only a boolean is accepted; anything else raises.
bool planLogical(const process::Value& v, PlannedWrite& w) {
  std::optional<bool> b = v.tryBool();
  if (!b) valueError("Logical field needs true or false", w.field->name);
  w.flag = *b;
  return true;
}

// Field types other than C, D, N and L answer false and are left untouched.
bool plan(const process::Value& v, PlannedWrite& w) {
  switch (w.field->type) {
    case 'C': return planCharacter(v, w);
    case 'D': return planDate(v, w);
    case 'N': return planNumber(v, w);
    case 'L': return planLogical(v, w);
    default: return false;
  }
}

void apply(engine::Table& t, const PlannedWrite& w) {
  const std::string& name = w.field->name;
  switch (w.field->type) {
    case 'C': t.putString(name, w.text); break;
    case 'D': t.putDate(name, w.text); break;
    case 'N': t.putNumber(name, w.number); break;
    case 'L': t.putLogical(name, w.flag); break;
    default: break;
  }
}

// Whether `t`, a stored number trimmed of blanks, is already the text that
// reading it and writing it as JSON with `dec` decimals would give: an
// optional minus (not before zero), no leading zero, exactly `dec` decimals
// and at most 15 digits in all, so that the value read is the nearest double
// to those digits and is written back digit for digit.
bool writtenAsStored(std::string_view t, int dec) {
  // With dec 2: "12.50" and "0.00" pass; "012.50" (leading zero), "12.5" (one decimal) and "-0.00"
  // (minus before zero) do not.
  if (dec < 0 || dec > 9) return false;
  size_t i = t.size() && t[0] == '-' ? 1 : 0;
  size_t point = dec ? 1 : 0;
  if (t.size() < i + 1 + point + static_cast<size_t>(dec) || t.size() - i - point > 15) return false;
  size_t int_end = t.size() - point - static_cast<size_t>(dec);
  if (dec && t[int_end] != '.') return false;
  if (t[i] == '0' && int_end - i > 1) return false;
  bool nonzero = false;
  for (size_t k = i; k < t.size(); ++k) {
    if (k == int_end) continue;
    if (t[k] < '0' || t[k] > '9') return false;
    nonzero |= t[k] != '0';
  }
  return nonzero || i == 0;
}

}  // namespace

// Skips leading blanks and tabs, then takes an optional sign, digits and a fraction. "  -12.5kg"
// gives -12.5, "+.5" gives 0.5, and "." or "abc" give 0.
double leadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  std::string literal(text.substr(start, i - start));
  if (literal.back() == '.') literal.pop_back();
  return std::strtod(literal.c_str(), nullptr);
}

process::Value RECORDTOHASH(const process::Value& field_map) {
  return RECORDTOHASH(engine::currentTable(), field_map);
}

// Mapped fields the table lacks become null; the keys follow the field map's iteration order.
process::Value RECORDTOHASH(const engine::Table& t, const process::Value& field_map) {
  process::Value out = process::Value::map();
  out.set(kRecordNoKey, process::Value::integer(t.recNo()));
  out.set(kIsDeletedKey, process::Value::boolean(t.deleted()));
  for (const auto& [field_name, key] : field_map.asMap()) {
    if (t.fieldPos(field_name) == 0) {
      out.set(key.asText(), process::Value::null());
      continue;
    }
    out.set(key.asText(), fieldValue(t, t.field(field_name)));
  }
  return out;
}

// Each key is stored with its leading comma because appendHead always writes two members first. A
// position of 0 marks a field the table lacks.
RecordJson::RecordJson(const engine::Table& table, const process::Value& field_map) : table_(table) {
  for (const auto& [field_name, key] : field_map.asMap()) {
    Member m;
    m.key = key.asText();
    m.key_json = ",";
    process::appendJsonText(m.key_json, m.key);
    m.key_json += ':';
    m.pos = table.fieldPos(field_name);
    if (m.pos) {
      const engine::FieldDef& fd = table.field(field_name);
      m.type = fd.type;
      m.dec = fd.dec;
    }
    members_.push_back(std::move(m));
  }
}

// Writes the opening brace and the two fixed members. appendOpen adds the mapped members and
// leaves the object unclosed for the caller.
void RecordJson::appendHead(std::string& out) const {
  out += "{\"";
  out += kRecordNoKey;
  out += "\":";
  process::appendNumber(out, process::Number{static_cast<double>(table_.recNo()), 0});
  out += ",\"";
  out += kIsDeletedKey;
  out += table_.deleted() ? "\":true" : "\":false";
}

void RecordJson::appendOpen(std::string& out) const {
  appendHead(out);
  for (size_t i = 0; i < members_.size(); ++i) {
    appendKey(out, i);
    appendValue(out, i);
  }
}

std::string RecordJson::text(size_t i) const {
  const Member& m = members_[i];
  if (!m.pos) return "";
  if (m.type == 'D') {
    std::string digits = table_.getDateAt(m.pos);
    if (!process::Date::parse(digits)) return process::Date{}.toIso();
    // "yyyymmdd" -> "yyyy-mm-dd"
    digits.insert(6, 1, '-');
    digits.insert(4, 1, '-');
    return digits;
  }
  return process::trimBlanks(table_.rawViewAt(m.pos));
}

void RecordJson::appendValue(std::string& out, size_t i) const {
  const Member& m = members_[i];
  if (!m.pos) {
    out += "null";
    return;
  }
  switch (m.type) {
    case 'N': {
      // Stored numbers are nearly always in the form they are written in.
      std::string_view stored = process::trimBlanksView(table_.rawViewAt(m.pos));
      // When the stored text is already what appendNumber would write, it is copied as is;
      // otherwise the number is read and reformatted.
      if (writtenAsStored(stored, m.dec)) out.append(stored);
      else process::appendNumber(out, process::Number{table_.getNumberAt(m.pos), m.dec});
      break;
    }
    case 'L': {
      // Only T, t, Y or y count as true; a blank or any other byte is false.
      char c = table_.rawViewAt(m.pos)[0];
      out += c == 'T' || c == 't' || c == 'Y' || c == 'y' ? "true" : "false";
      break;
    }
    case 'D': {
      // Digits and dashes: nothing to escape, so written straight in.
      std::string digits = table_.getDateAt(m.pos);
      if (!process::Date::parse(digits)) {
        process::appendJsonText(out, process::Date{}.toIso());
        break;
      }
      out += '"';
      out.append(digits, 0, 4);
      out += '-';
      out.append(digits, 4, 2);
      out += '-';
      out.append(digits, 6, 2);
      out += '"';
      break;
    }
    default: process::appendJsonText(out, process::trimBlanksView(table_.rawViewAt(m.pos)));
  }
}

const process::Value& HASHTORECORD(const process::Value& data, const process::Value& field_map) {
  return HASHTORECORD(engine::currentTable(), data, field_map);
}

// Keys missing from `data`, fields missing from the table, and values plan() refuses are skipped.
// The result is `data` itself, not a copy.
const process::Value& HASHTORECORD(engine::Table& t, const process::Value& data, const process::Value& field_map) {
  std::vector<PlannedWrite> writes;
  for (const auto& [field_name, key] : field_map.asMap()) {
    const process::Value* v = data.asMap().find(key.asText());
    if (!v || t.fieldPos(field_name) == 0) continue;
    PlannedWrite w{&t.field(field_name), {}};
    if (plan(*v, w)) writes.push_back(std::move(w));
  }
  // Reached only when every planned value passed its checks.
  for (const PlannedWrite& w : writes) apply(t, w);
  return data;
}

}  // namespace datastore
