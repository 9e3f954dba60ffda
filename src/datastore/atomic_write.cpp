#include "datastore/atomic_write.h"

#include <iostream>

#include "datastore/envpath.h"

namespace datastore {

// The commit log lives beside the tables: its directory comes from the same
// resolver the tables are opened through.
AtomicWrite::AtomicWrite(const std::string& env_id) : write_(envDirectory(env_id)) {}

bool AtomicWrite::append(engine::Table& t) { return write_.append(t); }

void AtomicWrite::remove(engine::Table& t, uint32_t recno) { write_.remove(t, recno); }

void AtomicWrite::rewrite(engine::Table& t) { write_.rewrite(t); }

void AtomicWrite::commit() { write_.commit(); }

ReadGuard::ReadGuard(const std::string& env_id) : gate_(envDirectory(env_id)) {}

void recoverEnvironmentWrites(const std::string& env_dir) {
  engine::ReplayResult r = engine::recoverWrites(env_dir);
  if (r.records > 0)
    std::cout << "Finished " << r.records << " committed writes (" << r.rows << " rows) in " << env_dir << std::endl;
}

}  // namespace datastore
