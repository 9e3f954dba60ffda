#pragma once
// An environment's tables reached from the test process through the table
// engine, as another program sharing the data directory would: for seeding
// rows the API has no endpoint for yet, and for checking what is stored.
#include <string>
#include <utility>
#include <vector>

#include "process/value.h"

namespace itest {

// Decodes JSON written in a test; throws on a typo.
process::Value J(const std::string& json);

using Row = std::vector<std::pair<std::string, std::string>>;

struct EnvTables {
  std::string dir;  // the environment's directory

  std::string tablePath(const std::string& table) const { return dir + "/" + table + ".dbf"; }
  // Appends rows (field -> text; numbers and yyyymmdd dates as text),
  // keeping the table's index files current.
  void seed(const std::string& table, const std::vector<Row>& rows) const;
  // The visible records of a table, each as its listed fields joined by "/".
  std::vector<std::string> rows(const std::string& table, const std::vector<std::string>& fields) const;
  size_t count(const std::string& table) const { return rows(table, {}).size(); }
};

}  // namespace itest
