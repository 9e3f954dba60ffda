#include "masterdata/list_walk.h"

#include <cmath>
#include <limits>
#include <vector>

#include "process/errors.h"
#include "process/shared_registry.h"
#include "process/text.h"
#include "process/utils.h"

namespace masterdata {

using datastore::Table;
using process::Value;


namespace {

// A number is written out with its decimals, so "start": 5 and "start": "5"
// walk alike.
std::string textOf(const Value& v) {
  if (const std::string* s = v.tryText()) return *s;
  if (v.isNumber()) return process::NTRIM(v.asNumber());
  return "";
}

size_t limitOf(const Value& v) {
  double n = process::TONUM(v).value;
  if (!(n >= 1)) return 0;
  if (n >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return 0;
  return static_cast<size_t>(n);
}

// The record number a start text names; 0 for none, for a number below 1
// and for one past any table's size.
uint32_t recordNumberOf(const std::string& start) {
  double n = std::floor(process::TONUM(std::string_view(start)).value);
  if (!(n >= 1) || n > static_cast<double>(std::numeric_limits<uint32_t>::max())) return 0;
  return static_cast<uint32_t>(n);
}

bool onRecord(const Table& t, bool backward) { return backward ? !t.bof() && !t.eof() : !t.eof(); }

}  // namespace

bool ListRequest::recordNumberOrder() const { return by.empty() || by == kByRecordNo; }

std::string ListRequest::filterText(std::string_view key) const {
  Value v = filters.get(key);
  if (auto b = v.tryBool()) return *b ? "Y" : "";
  return textOf(v);
}

ListRequest readListRequest(const Value& body, std::string_view default_by) {
  Value opts = body.isMap() ? body : Value::map();
  ListRequest r;
  r.by = opts.has("by") ? textOf(opts.get("by")) : std::string(default_by);
  r.start = textOf(opts.get("start"));
  r.backward = process::ISTRUE(opts.get("backward"));
  r.includes_deleted = process::ISTRUE(opts.get("includesDeleted"));
  r.limit = limitOf(opts.get("limit"));
  Value filters = opts.get("filters");
  r.filters = filters.isMap() ? filters : Value::map();
  return r;
}

void positionWalk(Table& table, const ListRequest& request) {
  if (request.recordNumberOrder()) {
    uint32_t n = recordNumberOf(request.start);
    if (n > 0) {
      // goTo leaves the table at the end for a number past the last record.
      table.goTo(n);
    } else if (request.backward) {
      table.goBottom();
    } else {
      table.goTop();
    }
    return;
  }
  if (request.start.empty() && request.backward) {
    table.goBottom();
    return;
  }
  table.seek(request.start, true);
}

Value walkList(Table& table, const ListRequest& request, const RecordFilter& accept,
               const RecordConverter& convert) {
  std::vector<Value> taken;
  while (onRecord(table, request.backward) && (request.limit == 0 || taken.size() < request.limit)) {
    bool visible = request.includes_deleted || !table.deleted();
    if (visible && (!accept || accept(table))) taken.push_back(convert());
    table.skip(request.backward ? -1 : 1);
  }
  return Value::list(std::move(taken));
}

std::string keyText(std::string_view text, size_t width) {
  std::string key(text);
  if (key.size() > width) {
    size_t cut = width;
    // Continuation bytes of UTF-8 are 10xxxxxx: never cut before one.
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
    key.resize(cut);
  }
  key.resize(width, ' ');
  return key;
}

void appendRecord(Table& t, const Value& data, const Value& field_map) {
  if (!t.append()) process::raise(process::kLockFailed);
  datastore::RecordLock lock(t, std::adopt_lock);
  try {
    datastore::HASHTORECORD(t, data, field_map);
  } catch (...) {
    t.deleteRecord();
    t.commit();
    throw;
  }
  t.commit();
}

AddLock::AddLock(const std::string& table_path) {
  // One mutex per table file, alive while an add holds it.
  static process::SharedRegistry<std::mutex, std::string> adders;
  mutex_ = adders.get(table_path);
  mutex_->lock();
}

AddLock::~AddLock() { mutex_->unlock(); }

}  // namespace masterdata
