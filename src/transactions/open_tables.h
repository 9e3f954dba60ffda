#pragma once
// The tables one request works on, each opened once under its own name and
// closed (in reverse order) when the request's work ends, also on an error.
#include <memory>
#include <string>
#include <vector>

#include "datastore/table_access.h"

namespace transactions {

class OpenTables {
 public:
  explicit OpenTables(std::string env_id) : env_id_(std::move(env_id)) {}
  ~OpenTables();
  OpenTables(const OpenTables&) = delete;
  OpenTables& operator=(const OpenTables&) = delete;

  // `table` with every index of the catalogue open (writes keep them all
  // current); the first is the active order. Raises the engine error.
  datastore::Table& withAllIndexes(const char* table);
  // `table` with at least the index `tag` open, and that order active.
  datastore::Table& withIndex(const char* table, const char* tag);
  // The counters (NUM), as NUMGETNEXT needs them.
  datastore::Table& counters();
  // Uses `t`, which the caller opened with every index and keeps open, as
  // `table` (NUM: as the counters).
  void adopt(const char* table, datastore::Table& t);
  const std::string& envId() const { return env_id_; }

 private:
  struct Open {
    std::string name;
    std::unique_ptr<datastore::TableGuard> guard;  // null for an adopted table
    datastore::Table* table;
    bool all_indexes;
  };
  Open* find(const char* table);
  Open& open(const char* table);

  std::string env_id_;
  std::vector<Open> open_;
};

}  // namespace transactions
