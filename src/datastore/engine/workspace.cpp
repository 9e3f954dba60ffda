/*
 * Keeps a per-thread map from slot numbers to open tables, each with an upper-case alias. useTable
 * checks the alias against every slot through slotOfAlias, picks a slot, makes it current and only
 * then opens the table. The close functions take the table out of the map before closing it, so a
 * failing close still leaves its slot empty.
 */
#include "datastore/engine/workspace.h"

#include <map>
#include <memory>

#include "datastore/engine/errors.h"
#include "datastore/engine/field_codec.h"
#include "platform/files.h"
#include "process/text.h"

namespace datastore::engine {

namespace {

struct Slot {
  std::unique_ptr<Table> table;
  std::string alias;  // upper case
};

struct Workspace {
  std::map<int, Slot> slots;  // only occupied slots
  int current = 1;
};

thread_local Workspace t_ws;

std::string aliasFromPath(const std::string& path) { return process::upperAscii(platform::fileStem(path)); }

}  // namespace

int useTable(const std::string& path, std::string_view alias, OpenMode mode, bool new_slot) {
  std::string a = alias.empty() ? aliasFromPath(path) : process::upperAscii(alias);
  int held = slotOfAlias(a);
  // Reusing the current slot under the alias it already holds is allowed, because that table is
  // closed first; the same alias in any other slot, or any slot at all with new_slot, raises.
  if (held != 0 && (new_slot || held != t_ws.current)) raise(kErrAlias, "open as " + a, path);
  int slot = t_ws.current;
  if (new_slot) {
    slot = 1;
    while (t_ws.slots.count(slot)) ++slot;
  } else {
    closeCurrent();
  }
  // Made current before the open, so a failed Table::open leaves this slot current and empty.
  t_ws.current = slot;
  auto table = Table::open(path, mode);
  t_ws.slots[slot] = Slot{std::move(table), a};
  return slot;
}

int slotOfAlias(std::string_view alias) {
  std::string a = process::upperAscii(alias);
  for (const auto& [n, s] : t_ws.slots)
    if (s.alias == a) return n;
  return 0;
}

int selectAlias(std::string_view alias) {
  int n = slotOfAlias(alias);
  if (n != 0) t_ws.current = n;
  return n;
}

void selectSlot(int slot) {
  if (slot < 1) raise(kErrNoTable, "select slot " + std::to_string(slot));
  t_ws.current = slot;
}

int currentSlot() { return t_ws.current; }

Table& currentTable() {
  auto it = t_ws.slots.find(t_ws.current);
  if (it == t_ws.slots.end()) raise(kErrNoTable, "slot " + std::to_string(t_ws.current));
  return *it->second.table;
}

Table* tableInSlot(int slot) {
  auto it = t_ws.slots.find(slot);
  return it == t_ws.slots.end() ? nullptr : it->second.table.get();
}

std::string currentAlias() {
  auto it = t_ws.slots.find(t_ws.current);
  return it == t_ws.slots.end() ? std::string() : it->second.alias;
}

void closeCurrent() {
  auto it = t_ws.slots.find(t_ws.current);
  if (it == t_ws.slots.end()) return;
  // Erased before close(), so a throwing close cannot leave a half-closed table in the map.
  std::unique_ptr<Table> table = std::move(it->second.table);
  t_ws.slots.erase(it);
  table->close();
}

void closeAll() {
  std::exception_ptr first;
  while (!t_ws.slots.empty()) {
    auto it = t_ws.slots.begin();
    std::unique_ptr<Table> table = std::move(it->second.table);
    t_ws.slots.erase(it);
    try {
      table->close();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  // Reset only after every slot is gone, matching currentSlot()'s answer when nothing was
  // selected.
  t_ws.current = 1;
  if (first) std::rethrow_exception(first);
}

std::vector<std::string> openAliases() {
  std::vector<std::string> out;
  for (const auto& [n, s] : t_ws.slots) out.push_back(s.alias);
  return out;
}

}  // namespace datastore::engine
