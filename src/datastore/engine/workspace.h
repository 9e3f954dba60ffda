#pragma once
// The calling thread's table slots. Each thread has its own numbered slots
// (1, 2, ...); a slot holds one open table under an alias that is unique within
// the thread. One slot is current. Nothing here is shared between threads, so
// nothing here locks; consistency between threads and processes comes from the
// table engine's byte-range locks.
#include <string>
#include <string_view>
#include <vector>

#include "datastore/engine/table.h"

namespace datastore::engine {

// Opens the table `path` in a slot under `alias` (empty: the file name of the
// path without directory and extension, upper case) and makes that slot
// current. With `new_slot` the lowest free slot is used; without it the
// current slot is used, closing what it held. Raises the engine error when the
// alias is already open in this thread (select it instead), or when the table
// cannot be opened (the slot is then left empty). Returns the slot number.
int useTable(const std::string& path, std::string_view alias, OpenMode mode, bool new_slot = true);

// Makes the slot holding `alias` (ignoring ASCII case) current and returns
// its number; 0 (and nothing changes) when no slot of this thread holds it.
int selectAlias(std::string_view alias);

// Makes slot `slot` current (it may be empty). Raises the engine error for a
// number below 1.
void selectSlot(int slot);

// The number of the current slot (1 when nothing was ever selected).
int currentSlot();

// The table of the current slot; raises the engine error when it is empty.
Table& currentTable();

// The table in `slot`, or nullptr when that slot is empty.
Table* tableInSlot(int slot);

// The alias of the current slot ("" when empty).
std::string currentAlias();

// The slot holding `alias`, 0 when none.
int slotOfAlias(std::string_view alias);

// Closes the table of the current slot (nothing when empty). The slot stays
// current. Raises the engine error when the final writes fail; the slot is
// empty afterwards either way.
void closeCurrent();

// Closes every slot of this thread; swallows nothing silently: the first
// error is raised after all slots are closed.
void closeAll();

// The aliases of this thread's open slots, in slot order.
std::vector<std::string> openAliases();

}  // namespace datastore::engine
