/*
 * Implements the dynamic Value: Date and DateTime conversions through a day count from 1970-01-01,
 * kind-checked accessors that throw through kindError when the stored alternative differs, try
 * accessors that return nothing instead, structural equality, deep copy and the linear-scan
 * ordered Map. Lists and maps live behind shared_ptr, so copies of a Value share them. Their
 * destructors pass their children to releaseChildren, which moves each sole-owned container onto a
 * work list that drainPending empties iteratively. This keeps the native stack flat however deep
 * the tree is. kind() depends on the variant's alternatives being in the same order as the Kind
 * enumerators.
 */
#include "process/value.h"

#include <cstdio>

#include "process/error.h"

namespace process {

namespace {

// Being [[noreturn]] lets the accessors below end after calling this without a return statement;
// the message names both kinds, e.g. "Value is text, expected number".
[[noreturn]] void kindError(Value::Kind want, Value::Kind have) {
  throw Error::runtime(kSubsystemValue, 1,
                       std::string("Value is ") + Value::kindName(have) + ", expected " +
                           Value::kindName(want),
                       0, "access");
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1..12 because it indexes kDays with m-1; valid() checks the month range before it
// reaches this call.
int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Empty input is rejected, so a missing segment in Date::parse fails.
bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Callers pass at most four digits, so the int cannot overflow.
int digitsToInt(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

// --- Date -------------------------------------------------------------------

// Days from civil (Howard Hinnant's algorithm), exact for the proleptic
// Gregorian calendar.
int64_t Date::dayNumber() const {
  // Counts the year from March, so a leap day falls at the end of the computed year; January and
  // February belong to the previous one.
  int y = year - (month <= 2);
  // Subtracting 399 first makes the division round down for negative years: y = -1 gives era -1,
  // not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year; the 153/5 formula produces the 31/30 month lengths, so April
  // gives (153*1+2)/5 = 31.
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Trace for 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080; 4*146097 + 135080 - 719468
  // = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

Date Date::fromDayNumber(int64_t z) {
  z += 719468;
  // Floor division for negative day counts, mirroring dayNumber.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days inside the era before dividing by 365, giving a year of the era in
  // 0..399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so mp 10 and 11 are January and February, and the next line adds
  // one to their year. For day 0: doe 135080, yoe 369, doy 306, mp 10, m 1, d 1, which gives
  // 1970-01-01.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Checking the range first keeps toDigits at exactly eight characters, and because of && the month
// is in range before daysInMonth indexes its table.
bool Date::valid() const {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= daysInMonth(year, month);
}

std::string Date::toDigits() const {
  // Only the year decides emptiness, matching Date::empty.
  if (empty()) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month, day);
  return buf;
}

std::string Date::toIso() const {
  // Blanks keep the same width as a filled "yyyy-mm-dd".
  if (empty()) return "    -  -  ";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

std::optional<Date> Date::parse(std::string_view t) {
  Date d;
  if (t.size() == 8 && allDigits(t)) {
    d = Date{digitsToInt(t.substr(0, 4)), digitsToInt(t.substr(4, 2)), digitsToInt(t.substr(6, 2))};
  } else if (t.size() == 10 && t[4] == '-' && t[7] == '-' && allDigits(t.substr(0, 4)) &&
             allDigits(t.substr(5, 2)) && allDigits(t.substr(8, 2))) {
    d = Date{digitsToInt(t.substr(0, 4)), digitsToInt(t.substr(5, 2)), digitsToInt(t.substr(8, 2))};
  } else {
    return std::nullopt;
  }
  // The shapes above accept any digits; this rejects month 13, day 30 of month 2 and year 0, so
  // parse never yields the empty date.
  if (!d.valid()) return std::nullopt;
  return d;
}

// --- DateTime ---------------------------------------------------------------

std::string DateTime::toDigits() const {
  char buf[32];
  // When every field is in range the output is exactly 17 digits.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", date.year, date.month, date.day,
                hour, minute, second, millisecond);
  return buf;
}

std::string DateTime::toDisplay() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year, date.month,
                date.day, hour, minute, second, millisecond);
  return buf;
}

int64_t DateTime::wallMillis() const {
  // The 60000LL and 1000LL literals keep the arithmetic in 64 bits. For day 1 at 01:02:03.004 the
  // result is 86400000 + 3723004 = 90123004.
  return ((date.dayNumber() * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + millisecond;
}

DateTime DateTime::fromWallMillis(int64_t ms) {
  // Floor division keeps rest in 0..86399999: ms = -1 gives days -1 and rest 86399999, which is
  // 23:59:59.999 of the previous day.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rest = ms - days * 86400000;
  DateTime t;
  t.date = Date::fromDayNumber(days);
  t.hour = static_cast<int>(rest / 3600000);
  t.minute = static_cast<int>(rest / 60000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.millisecond = static_cast<int>(rest % 1000);
  return t;
}

// --- Value ------------------------------------------------------------------

const char* Value::kindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "flag";
    case Kind::Number: return "number";
    case Kind::Text: return "text";
    case Kind::Date: return "date";
    case Kind::DateTime: return "date-time";
    case Kind::List: return "list";
    case Kind::Map: return "map";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

Value Value::boolean(bool b) {
  Value v;
  v.v_ = b;
  return v;
}

Value Value::number(double value, int decimals) { return number(Number{value, decimals}); }

Value Value::number(Number n) {
  Value v;
  v.v_ = n;
  return v;
}

Value Value::date(Date d) {
  Value v;
  v.v_ = d;
  return v;
}

Value Value::dateTime(DateTime t) {
  Value v;
  v.v_ = t;
  return v;
}

// Each call creates a new list, so two results are never sameObject.
Value Value::list() { return fromList(std::make_shared<List>()); }

Value Value::list(std::vector<Value> items) {
  auto l = std::make_shared<List>();
  l->items = std::move(items);
  return fromList(std::move(l));
}

Value Value::map() { return fromMap(std::make_shared<Map>()); }

Value Value::fromList(std::shared_ptr<List> l) {
  Value v;
  v.v_ = std::move(l);
  return v;
}

Value Value::fromMap(std::shared_ptr<Map> m) {
  Value v;
  v.v_ = std::move(m);
  return v;
}

bool Value::asBool() const {
  if (auto p = std::get_if<bool>(&v_)) return *p;
  kindError(Kind::Bool, kind());
}

const Number& Value::asNumber() const {
  if (auto p = std::get_if<Number>(&v_)) return *p;
  kindError(Kind::Number, kind());
}

// The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
int64_t Value::asInt() const { return static_cast<int64_t>(asNumber().value); }

const std::string& Value::asText() const& {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  kindError(Kind::Text, kind());
}

Date Value::asDate() const {
  if (auto p = std::get_if<Date>(&v_)) return *p;
  kindError(Kind::Date, kind());
}

DateTime Value::asDateTime() const {
  if (auto p = std::get_if<DateTime>(&v_)) return *p;
  kindError(Kind::DateTime, kind());
}

List& Value::asList() const& {
  // Returns the shared object itself, so changes through it are seen by every Value that holds the
  // same list.
  if (auto p = std::get_if<std::shared_ptr<List>>(&v_)) return **p;
  kindError(Kind::List, kind());
}

Map& Value::asMap() const& {
  if (auto p = std::get_if<std::shared_ptr<Map>>(&v_)) return **p;
  kindError(Kind::Map, kind());
}

std::optional<bool> Value::tryBool() const {
  if (auto p = std::get_if<bool>(&v_)) return *p;
  return std::nullopt;
}

std::optional<Number> Value::tryNumber() const {
  if (auto p = std::get_if<Number>(&v_)) return *p;
  return std::nullopt;
}

const std::string* Value::tryText() const& { return std::get_if<std::string>(&v_); }

std::optional<Date> Value::tryDate() const {
  if (auto p = std::get_if<Date>(&v_)) return *p;
  return std::nullopt;
}

std::optional<DateTime> Value::tryDateTime() const {
  if (auto p = std::get_if<DateTime>(&v_)) return *p;
  return std::nullopt;
}

List* Value::tryList() const& {
  if (auto p = std::get_if<std::shared_ptr<List>>(&v_)) return p->get();
  return nullptr;
}

Map* Value::tryMap() const& {
  if (auto p = std::get_if<std::shared_ptr<Map>>(&v_)) return p->get();
  return nullptr;
}

// get() returns a reference, so an absent key needs an object that outlives the call; the
// function-local static provides one.
const Value& Value::get(std::string_view key) const& {
  static const Value kNull;
  if (Map* m = tryMap())
    if (const Value* v = m->find(key)) return *v;
  return kNull;
}

const Value& Value::at(std::string_view key) const& {
  // asMap throws first when this is not a map; an absent key raises error 2 and passes the key as
  // its argument.
  const Value* v = asMap().find(key);
  if (!v)
    throw Error::runtime(kSubsystemValue, 2, "No member '" + std::string(key) + "'", 0, "access",
                         {std::string(key)});
  return *v;
}

bool Value::has(std::string_view key) const {
  Map* m = tryMap();
  return m && m->contains(key);
}

// Throws when this is not a map; an existing key keeps its position.
Value& Value::set(std::string_view key, Value v) const { return asMap().set(key, std::move(v)); }

bool Value::equals(const Value& o) const {
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return asBool() == o.asBool();
    // Decimals are ignored: 1 carrying two decimals equals 1 carrying none.
    case Kind::Number: return asNumber().value == o.asNumber().value;
    case Kind::Text: return asText() == o.asText();
    case Kind::Date: return asDate() == o.asDate();
    case Kind::DateTime: return asDateTime() == o.asDateTime();
    case Kind::List: {
      const List& a = asList();
      const List& b = o.asList();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].equals(b[i])) return false;
      return true;
    }
    case Kind::Map: {
      const Map& a = asMap();
      const Map& b = o.asMap();
      if (a.size() != b.size()) return false;
      // The comparison goes by position, so two maps with the same entries in a different order
      // are not equal.
      for (size_t i = 0; i < a.size(); ++i) {
        const auto& ea = a.entries()[i];
        const auto& eb = b.entries()[i];
        if (ea.first != eb.first || !ea.second.equals(eb.second)) return false;
      }
      return true;
    }
  }
  return false;
}

bool Value::sameObject(const Value& o) const {
  // Scalars never match, and a null Value gives a null pointer, so this is false for them.
  if (List* l = tryList()) return l == o.tryList();
  if (Map* m = tryMap()) return m == o.tryMap();
  return false;
}

// Two references to the same inner map become two separate maps in the copy; the recursion goes as
// deep as the tree.
Value Value::deepCopy() const {
  if (List* l = tryList()) {
    Value out = list();
    for (const Value& item : *l) out.asList().push(item.deepCopy());
    return out;
  }
  if (Map* m = tryMap()) {
    Value out = map();
    for (const auto& [k, item] : *m) out.set(k, item.deepCopy());
    return out;
  }
  return *this;
}

// --- Map --------------------------------------------------------------------

// Maps here are small (records, request maps, settings): a linear scan beats
// hashing at these sizes and keeps insertion order for free.
void Value::detachIfSoleOwner(std::vector<Value>& pending) {
  bool sole = false;
  // The *p check skips an empty pointer, such as one left by a move. A count of 1 means this child
  // is the only reference; a shared container only loses one reference when the child is
  // destroyed.
  if (auto p = std::get_if<std::shared_ptr<List>>(&v_)) sole = *p && p->use_count() == 1;
  if (auto p = std::get_if<std::shared_ptr<Map>>(&v_)) sole = *p && p->use_count() == 1;
  // After the move the child holds an empty pointer, so the destructor that releases it does not
  // descend.
  if (sole) pending.push_back(std::move(*this));
}

void Value::drainPending(std::vector<Value>& pending) {
  while (!pending.empty()) {
    // The work list is LIFO, and each container is taken apart one level at a time in this loop
    // instead of through nested destructors.
    Value v = std::move(pending.back());
    pending.pop_back();
    if (List* l = v.tryList()) {
      for (Value& item : l->items) item.detachIfSoleOwner(pending);
    } else if (Map* m = v.tryMap()) {
      for (Map::Entry& e : m->entries_) e.second.detachIfSoleOwner(pending);
    }
    // `v` goes here with no sole-owned container left below it, so its own
    // destructor does not descend.
  }
}

List::~List() {
  // The projection gives releaseChildren the Value to inspect in each element.
  Value::releaseChildren(items, [](Value& v) -> Value& { return v; });
}

Map::~Map() {
  Value::releaseChildren(entries_, [](Entry& e) -> Value& { return e.second; });
}

// Returns the first match or -1. When append has added a duplicate key, find, set and erase act on
// the first entry only.
std::ptrdiff_t Map::indexOf(std::string_view key) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == key) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

const Value* Map::find(std::string_view key) const {
  std::ptrdiff_t i = indexOf(key);
  return i < 0 ? nullptr : &entries_[i].second;
}

Value* Map::find(std::string_view key) {
  std::ptrdiff_t i = indexOf(key);
  return i < 0 ? nullptr : &entries_[i].second;
}

Value& Map::set(std::string_view key, Value v) {
  std::ptrdiff_t i = indexOf(key);
  if (i >= 0) {
    // The existing entry is overwritten in place, so the key keeps its first position.
    entries_[i].second = std::move(v);
    return entries_[i].second;
  }
  entries_.emplace_back(std::string(key), std::move(v));
  return entries_.back().second;
}

Value& Map::append(std::string key, Value v) {
  entries_.emplace_back(std::move(key), std::move(v));
  return entries_.back().second;
}

bool Map::erase(std::string_view key) {
  std::ptrdiff_t i = indexOf(key);
  if (i < 0) return false;
  // Later entries shift down, which keeps the insertion order.
  entries_.erase(entries_.begin() + i);
  return true;
}

void Map::clear() { entries_.clear(); }

std::string textOr(const Value& v, std::string_view fallback) {
  const std::string* s = v.tryText();
  // Returns a copy, so the result does not depend on v staying alive.
  return s ? *s : std::string(fallback);
}

}  // namespace process
