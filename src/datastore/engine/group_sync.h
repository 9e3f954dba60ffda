#pragma once
// Flushing a file to the device on behalf of every writer of it in this
// process. A flush covers whatever was written to the file before it began,
// whoever wrote it; so a writer that finds a flush running waits for the
// next one, which then serves every writer that queued meanwhile. Under
// many concurrent commits one device flush carries many of them.
#include "datastore/engine/os_file.h"

namespace datastore::engine {

// Returns once everything this thread wrote to `file` before the call is on
// the device. Raises kErrIo when the flush that was to cover it failed.
void syncTogether(const OsFile& file);

}  // namespace datastore::engine
