/*
 * Test-side helpers that open an environment's table files through the table engine. J decodes
 * test JSON, seed appends typed rows while the table's index files are open, and rows reads each
 * record back as slash-joined text. Both table methods hold a TableGuard for their whole body, so
 * the table DBMUSE opened stays the engine's current table until they return.
 */
#include "integration/env_tables.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "datastore/catalogue.h"
#include "datastore/engine/table.h"
#include "datastore/engine/workspace.h"
#include "datastore/tables.h"
#include "process/json.h"
#include "process/text.h"

namespace itest {

using process::Value;
namespace engine = datastore::engine;

Value J(const std::string& json) {
  auto v = process::jsonDecode(json);
  if (!v) throw std::runtime_error("bad test JSON: " + json);
  return *v;
}

void EnvTables::seed(const std::string& table, const std::vector<Row>& rows) const {
  datastore::TableGuard guard(datastore::DBMUSE(tablePath(table)));
  engine::Table& t = engine::currentTable();
  // Tags come from INDEXES keyed by table name, and each one's .ntx file is opened before
  // appending; a table with no entry opens none.
  if (const Value* tags = datastore::INDEXES().asMap().find(table))
    for (const auto& [tag, def] : tags->asMap()) t.openIndex(dir + "/" + tag + ".ntx");
  for (const Row& row : rows) {
    ASSERT_TRUE(t.append()) << table;
    for (const auto& [name, value] : row) {
      // The type letter picks the conversion: N goes through std::stod, which throws on
      // non-numeric text, and L is true only for "T" or "Y".
      char type = t.field(name).type;
      if (type == 'N') t.putNumber(name, std::stod(value));
      else if (type == 'D') t.putDate(name, value);
      else if (type == 'L') t.putLogical(name, value == "T" || value == "Y");
      else t.putString(name, value);
    }
    t.commit();
    t.unlock();
  }
}

std::vector<std::string> EnvTables::rows(const std::string& table, const std::vector<std::string>& fields) const {
  datastore::TableGuard guard(datastore::DBMUSE(tablePath(table)));
  engine::Table& t = engine::currentTable();
  std::vector<std::string> out;
  for (t.goTop(); !t.eof(); t.skip(1)) {
    std::string line;
    for (const std::string& f : fields) {
      char type = t.field(f).type;
      std::string v;
      if (type == 'N') {
        char buf[64];
        // Numbers print with the field's own decimal count, so 12.5 in a two-decimal field reads
        // "12.50".
        std::snprintf(buf, sizeof buf, "%.*f", t.field(f).dec, t.getNumber(f));
        v = buf;
      } else if (type == 'D') {
        v = t.getDate(f);
      } else if (type == 'L') {
        v = t.getLogical(f) ? "T" : "F";
      } else {
        v = process::trimBlanks(t.getString(f));
      }
      // With no fields each record yields an empty string, which count relies on.
      line += (line.empty() ? "" : "/") + v;
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace itest
