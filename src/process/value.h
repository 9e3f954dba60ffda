#pragma once
// The dynamic value every subsystem moves: null, flag, number with its count
// of decimals, text (bytes), date, date-time, list and ordered map. Lists and
// maps have reference semantics: copying a Value copies the reference, so a
// record handed out is the registered record and later changes show through
// it. Share them across threads only behind the lock that guards them.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace process {

// A number keeps its binary value and how many decimals it carries: from the
// table field, from the JSON literal, the larger one for a sum. FIXNUM, NTRIM
// and the JSON writer print it with that many decimals.
struct Number {
  double value = 0;
  int decimals = 0;
};

// A calendar date. The empty date (all zero) is the blank date of a table.
struct Date {
  int year = 0, month = 0, day = 0;
  bool empty() const { return year == 0; }
  // Days since 1970-01-01 (proleptic Gregorian); the empty date has none.
  int64_t dayNumber() const;
  static Date fromDayNumber(int64_t days);
  // "yyyymmdd" (8 digits) or "" for the empty date.
  std::string toDigits() const;
  // "yyyy-mm-dd"; the empty date gives "    -  -  ".
  std::string toIso() const;
  // Reads "yyyymmdd" or "yyyy-mm-dd"; nothing for other text or an impossible date.
  static std::optional<Date> parse(std::string_view text);
  bool valid() const;
  auto operator<=>(const Date&) const = default;
};

// A local date-time with milliseconds.
struct DateTime {
  Date date;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  // "yyyymmddhhmmssfff" (17 digits).
  std::string toDigits() const;
  // "yyyy-mm-dd hh:mm:ss.fff": the "now" of every answer.
  std::string toDisplay() const;
  // Milliseconds since 1970-01-01 00:00 of the same wall clock (no zone).
  int64_t wallMillis() const;
  static DateTime fromWallMillis(int64_t ms);
  auto operator<=>(const DateTime&) const = default;
};

class Value;
class List;
class Map;

class Value {
 public:
  enum class Kind { Null, Bool, Number, Text, Date, DateTime, List, Map };

  Value() = default;  // null
  Value(std::string text) : v_(std::move(text)) {}
  Value(const char* text) : v_(std::string(text)) {}
  Value(std::string_view text) : v_(std::string(text)) {}
  // No implicit construction from double or bool: it would drop decimals or
  // swallow pointers.
  Value(double) = delete;
  Value(bool) = delete;

  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value number(double value, int decimals = 0);
  static Value number(Number n);
  static Value integer(int64_t n) { return number(static_cast<double>(n), 0); }
  static Value text(std::string s) { return Value(std::move(s)); }
  static Value date(Date d);
  static Value dateTime(DateTime t);
  static Value list();  // a new empty list
  static Value list(std::vector<Value> items);
  static Value map();   // a new empty map
  static Value fromList(std::shared_ptr<List> l);
  static Value fromMap(std::shared_ptr<Map> m);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isText() const { return kind() == Kind::Text; }
  bool isDate() const { return kind() == Kind::Date; }
  bool isDateTime() const { return kind() == Kind::DateTime; }
  bool isList() const { return kind() == Kind::List; }
  bool isMap() const { return kind() == Kind::Map; }

  // Throwing accessors: a value of another kind raises a "VALUE" error.
  // Accessors that hand out a reference into the value exist only for
  // values that outlive the expression; on a temporary they copy or do not
  // compile, so `for (auto& x : f().asList())` cannot dangle.
  bool asBool() const;
  const Number& asNumber() const;
  double asDouble() const { return asNumber().value; }
  int64_t asInt() const;
  const std::string& asText() const&;
  std::string asText() const&& { return asText(); }
  Date asDate() const;
  DateTime asDateTime() const;
  List& asList() const&;
  List& asList() const&& = delete;
  Map& asMap() const&;
  Map& asMap() const&& = delete;

  // Optional accessors: nothing when the value is of another kind.
  std::optional<bool> tryBool() const;
  std::optional<Number> tryNumber() const;
  const std::string* tryText() const&;
  const std::string* tryText() const&& = delete;
  std::optional<Date> tryDate() const;
  std::optional<DateTime> tryDateTime() const;
  List* tryList() const&;
  List* tryList() const&& = delete;
  Map* tryMap() const&;
  Map* tryMap() const&& = delete;

  // Map shortcuts. get() answers null when this is not a map or the key is
  // absent; at() raises a "VALUE" error instead. On a temporary they answer
  // a copy.
  const Value& get(std::string_view key) const&;
  Value get(std::string_view key) const&& { return get(key); }
  const Value& at(std::string_view key) const&;
  Value at(std::string_view key) const&& { return at(key); }
  bool has(std::string_view key) const;
  // Sets a member of the map this value refers to (maps are shared, so this
  // is const like asMap()).
  Value& set(std::string_view key, Value v) const;

  // Same kind and same content (lists and maps compared element by element;
  // numbers by value only).
  bool equals(const Value& other) const;
  // The same list or map object (reference identity).
  bool sameObject(const Value& other) const;

  // A copy of the whole tree with new lists and maps.
  Value deepCopy() const;

  static const char* kindName(Kind k);

  // Releases the given children of a list or map being destroyed one
  // container at a time: the containers they alone own are taken apart on a
  // work list instead of by nested destructors, so a tree of any depth is
  // freed without deep recursion. Containers shared elsewhere stay intact.
  template <typename Range, typename Project>
  static void releaseChildren(Range& children, Project project);

 private:
  // Moves this value onto `pending` when it is a list or map that nothing
  // else references.
  void detachIfSoleOwner(std::vector<Value>& pending);
  static void drainPending(std::vector<Value>& pending);

  using Storage = std::variant<std::monostate, bool, Number, std::string, Date, DateTime,
                               std::shared_ptr<List>, std::shared_ptr<Map>>;
  Storage v_;
};

class List {
 public:
  List() = default;
  List(const List&) = default;
  List(List&&) = default;
  List& operator=(const List&) = default;
  List& operator=(List&&) = default;
  ~List();

  std::vector<Value> items;
  size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  void push(Value v) { items.push_back(std::move(v)); }
  Value& operator[](size_t i) { return items[i]; }
  const Value& operator[](size_t i) const { return items[i]; }
  auto begin() { return items.begin(); }
  auto end() { return items.end(); }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
};

// Insertion-ordered map with text keys. A repeated key keeps its first
// position and takes the last value. Keys compare exactly (bytes).
class Map {
 public:
  using Entry = std::pair<std::string, Value>;

  Map() = default;
  Map(const Map&) = default;
  Map(Map&&) = default;
  Map& operator=(const Map&) = default;
  Map& operator=(Map&&) = default;
  ~Map();

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  Value& set(std::string_view key, Value v);
  // Adds an entry at the end without looking the key up (set() does, which
  // makes building a large map quadratic). Only for keys the caller knows
  // are not in the map yet, such as names a reader has already made unique.
  Value& append(std::string key, Value v);
  bool erase(std::string_view key);
  void clear();
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  friend class Value;  // takes a map apart when it is released
  std::ptrdiff_t indexOf(std::string_view key) const;
  std::vector<Entry> entries_;
};

template <typename Range, typename Project>
void Value::releaseChildren(Range& children, Project project) {
  std::vector<Value> pending;
  for (auto& child : children) project(child).detachIfSoleOwner(pending);
  if (!pending.empty()) drainPending(pending);
}

// The text `v` holds, or `fallback` when it holds anything else (null, a
// number, a missing member's null). For optional text members of a request:
// textOr(body.get("start")).
std::string textOr(const Value& v, std::string_view fallback = "");

// Writes the value's JSON text: test frameworks look this name up, so a failed
// comparison of values shows them instead of their bytes.
void PrintTo(const Value& value, std::ostream* os);

}  // namespace process
