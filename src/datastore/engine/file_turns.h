#pragma once
// Turns taken by the threads of this process before they compete for a
// file's byte-range lock. The lock excludes other processes too, but a
// thread that finds it taken can only poll; threads of this process queue on
// the turn instead and so never sleep while the lock is about to be free.
#include <memory>
#include <mutex>

#include "datastore/engine/os_file.h"

namespace datastore::engine {

// The turn of appending to the file `id`.
std::shared_ptr<std::mutex> appendTurn(const FileId& id);

}  // namespace datastore::engine
