#pragma once
// Engine-wide settings (see table.h for the public setters) and the calling
// thread's deleted-records switch.
#include <cstdint>

namespace datastore::engine {

// Page cache limit for newly opened indexes.
uint32_t indexCacheLimit();

}  // namespace datastore::engine
