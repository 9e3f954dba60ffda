#pragma once
// Commit-log records written by hand, as a damaged or hostile log holds them:
// the record layout of datastore/engine/commit_log.cpp (magic "CVW1", body
// length, FNV-1a checksum of the body, then one section per table naming it,
// its device and inode, its record length and the row images to write).
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct LoggedRow {
  uint32_t recno = 0;
  std::string image;  // the record's bytes, deleted mark first
};

struct LoggedTable {
  std::string name;  // as the log names the table, relative to its directory
  uint64_t device = 0, inode = 0;
  uint32_t record_len = 0;
  std::vector<LoggedRow> rows;
};

// One complete record (with a valid checksum) that writes `tables`' rows.
inline std::string commitLogRecord(const std::vector<LoggedTable>& tables) {
  auto put32 = [](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto put64 = [](std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::string body;
  put32(body, static_cast<uint32_t>(tables.size()));
  for (const LoggedTable& t : tables) {
    put32(body, static_cast<uint32_t>(t.name.size()));
    body += t.name;
    put64(body, t.device);
    put64(body, t.inode);
    put32(body, t.record_len);
    put32(body, static_cast<uint32_t>(t.rows.size()));
    put32(body, 0);  // rows to mark deleted
    for (const LoggedRow& r : t.rows) {
      put32(body, r.recno);
      body += r.image;
    }
  }
  uint64_t sum = 1469598103934665603ull;
  for (char c : body) sum = (sum ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  std::string record;
  put32(record, 0x31575643);
  put32(record, static_cast<uint32_t>(body.size()));
  put64(record, sum);
  return record + body;
}

}  // namespace testsupport
