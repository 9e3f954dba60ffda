/*
 * Keeps one entry per table name for a request, each opened through a guard it owns the first time
 * it is asked for. withAllIndexes and withIndex then set up indexes on that same table, counters
 * opens NUM through masterdata, and adopt registers a table the caller owns, with no guard. The
 * destructor pops entries from the back, releasing the guards in the reverse order of opening.
 */
#include "transactions/open_tables.h"

#include "datastore/catalogue.h"
#include "masterdata/numbering.h"

namespace transactions {

namespace ds = datastore;
using ds::Table;

OpenTables::~OpenTables() {
  while (!open_.empty()) open_.pop_back();
}

OpenTables::Open* OpenTables::find(const char* table) {
  for (Open& o : open_)
    if (o.name == table) return &o;
  return nullptr;
}

OpenTables::Open& OpenTables::open(const char* table) {
  // A table asked for again comes back as it is, with the indexes already opened on it.
  if (Open* o = find(table)) return *o;
  auto guard = std::make_unique<ds::TableGuard>(ds::ENVOPENDB(env_id_, table, table));
  Table* t = &guard->table();
  open_.push_back({table, std::move(guard), t, false});
  return open_.back();
}

Table& OpenTables::withAllIndexes(const char* table) {
  Open& o = open(table);
  // A table opened for reading in one order before needs every index to be written.
  if (!o.all_indexes) ds::ENVOPENALLINDEX(*o.table, env_id_, table);
  o.all_indexes = true;
  return *o.table;
}

Table& OpenTables::withIndex(const char* table, const char* tag) {
  Table& t = *open(table).table;
  // An order of 0 means the tag's index is not open yet, so it is opened and then made active.
  if (t.setOrder(tag) == 0) {
    ds::ENVSETINDEX(t, env_id_, tag);
    t.setOrder(tag);
  }
  return t;
}

Table& OpenTables::counters() {
  if (Open* o = find(ds::table::NUM)) return *o->table;
  auto guard = std::make_unique<ds::TableGuard>(masterdata::openCounters(env_id_));
  Table* t = &guard->table();
  open_.push_back({ds::table::NUM, std::move(guard), t, false});
  return *t;
}

// With a null guard, this table is never closed here; marking it as having all indexes stops
// withAllIndexes from opening them again.
void OpenTables::adopt(const char* table, Table& t) { open_.push_back({table, nullptr, &t, true}); }

}  // namespace transactions
