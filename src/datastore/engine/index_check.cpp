#include "datastore/engine/index_check.h"

#include <cstring>
#include <memory>
#include <vector>

#include "datastore/engine/errors.h"
#include "datastore/engine/key_expr.h"
#include "datastore/engine/ntx.h"
#include "datastore/engine/table_impl.h"
#include "process/error.h"

namespace datastore::engine {

namespace {

IndexCheck stale(std::string why, bool walked = false) { return IndexCheck{false, std::move(why), walked}; }

// Opens the table exclusively when nobody else has it open (so a successful
// walk may clear the marks), shared otherwise.
std::unique_ptr<TableImpl> openForCheck(const std::string& table_path, bool& exclusive) {
  try {
    exclusive = true;
    return std::make_unique<TableImpl>(table_path, OpenMode::kExclusive);
  } catch (const process::Error& e) {
    if (e.subCode() != kErrInUse) throw;
  }
  exclusive = false;
  return std::make_unique<TableImpl>(table_path, OpenMode::kShared);
}

// Every record's key under `expr`, record by record; `deleted` gets each
// record's mark (index 0 unused).
std::vector<char> recordKeys(TableImpl& t, const KeyExpr& expr, uint32_t total, std::vector<bool>& deleted) {
  size_t ks = expr.length();
  std::vector<char> keys(static_cast<size_t>(total) * ks);
  const size_t rl = t.layout_.record_len;
  const size_t chunk = std::max<size_t>(1, (1 << 20) / rl);
  std::string buf, key;
  for (uint32_t r = 1; r <= total;) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, total - r + 1));
    buf.resize(n * rl);
    uint64_t at = t.layout_.header_len + static_cast<uint64_t>(r - 1) * rl;
    if (t.dbf_.readAt(buf.data(), buf.size(), at) != buf.size()) raise(kErrIo, "read records", t.path_);
    for (uint32_t i = 0; i < n; ++i) {
      deleted[r + i] = buf[i * rl] == kDeletedMark;
      expr.build(buf.data() + i * rl, key);
      std::memcpy(keys.data() + static_cast<size_t>(r - 1 + i) * ks, key.data(), ks);
    }
    r += n;
  }
  return keys;
}

// `strict_unique`: every key of the table must own an entry of a unique index.
// Normal use does not promise that (when the owner of a key changes its key,
// other records with that key move in only at the next rebuild), so it is
// asked only after a writer died, where rebuilding costs nothing but time.
IndexCheck walkAndCompare(TableImpl& t, NtxIndex& ix, const KeyExpr& expr, bool strict_unique) {
  uint32_t total = t.recCount();
  std::vector<bool> deleted(static_cast<size_t>(total) + 1, false);
  std::vector<char> keys = recordKeys(t, expr, total, deleted);
  size_t ks = expr.length();
  bool unique = ix.unique();
  std::vector<bool> seen(static_cast<size_t>(total) + 1, false);
  std::string problem;
  uint64_t entries = 0;
  std::string last_key;
  std::string fault = ix.walk([&](std::string_view key, uint32_t recno) {
    if (!problem.empty()) return;
    ++entries;
    if (recno < 1 || recno > total) {
      problem = "entry for a record the table does not have";
      return;
    }
    if (seen[recno]) {
      problem = "record indexed twice";
      return;
    }
    seen[recno] = true;
    if (std::memcmp(keys.data() + static_cast<size_t>(recno - 1) * ks, key.data(), ks) != 0) {
      problem = "entry key differs from its record";
      return;
    }
    if (unique && entries > 1 && last_key == key) problem = "unique index holds a key twice";
    last_key.assign(key);
  });
  if (!fault.empty()) return stale("damaged tree: " + fault, true);
  if (!problem.empty()) return stale(problem, true);
  // A record still marked deleted may lack its entries: rows of a write
  // that never committed (commit_log.h) are invisible whatever the index says.
  if (!unique) {
    for (uint32_t r = 1; r <= total; ++r)
      if (!seen[r] && !deleted[r]) return stale("records missing from the index", true);
    return IndexCheck{true, "", true};
  }
  if (!strict_unique) return IndexCheck{true, "", true};
  for (uint32_t r = 1; r <= total; ++r) {
    if (seen[r] || deleted[r]) continue;
    const char* k = keys.data() + static_cast<size_t>(r - 1) * ks;
    if (!ix.seekPrefix(std::string_view(k, ks)) || std::memcmp(ix.current().key.data(), k, ks) != 0)
      return stale("records missing from the index", true);
  }
  return IndexCheck{true, "", true};
}

IndexCheck runCheck(const std::string& table_path, const std::string& index_path, const std::string& expression,
                    bool always_walk) {
  std::string ipath = resolvePath(index_path, ".ntx");
  if (!fileExists(ipath)) return stale("index file missing");
  lowerIdleWriterMarks(0);  // marks this process merely keeps raised are no sign of trouble
  uint8_t page[kPageSize];
  NtxHeader h;
  {
    OsFile f = OsFile::open(ipath);
    if (f.readAt(page, kPageSize, 0) != kPageSize) return stale("index header short");
    std::string fault = decodeHeader(page, f.size(), h);
    if (!fault.empty()) return stale("index header: " + fault);
  }
  if (!expression.empty() && h.expression != expression) return stale("key expression differs");
  bool exclusive = false;
  std::unique_ptr<TableImpl> t = openForCheck(table_path, exclusive);
  std::unique_ptr<KeyExpr> expr;
  try {
    expr = std::make_unique<KeyExpr>(h.expression, t->layout_.fields, ipath);
  } catch (const process::Error&) {
    return stale("key expression not usable with this table");
  }
  if (expr->length() != h.key_size) return stale("key length differs from its expression");
  if (!always_walk && h.ours && h.writers == 0) return IndexCheck{true, "", false};
  std::unique_ptr<NtxIndex> ix;
  try {
    ix = std::make_unique<NtxIndex>(ipath, exclusive ? NtxIndex::Sharing::kSole : NtxIndex::Sharing::kShared);
  } catch (const process::Error& e) {
    return stale(std::string("index: ") + e.description());
  }
  IndexCheck result = walkAndCompare(*t, *ix, *expr, !always_walk);
  if (result.current && exclusive && (!h.ours || h.writers != 0)) {
    lowerIdleWriterMarks(0);  // the book must not hold a mark we are about to clear
    ix->clearWriterMarks();
  }
  ix.reset();
  t->close(false);
  return result;
}

}  // namespace

IndexCheck checkIndex(const std::string& table_path, const std::string& index_path, const std::string& expression) {
  return runCheck(table_path, index_path, expression, false);
}

IndexCheck verifyIndex(const std::string& table_path, const std::string& index_path) {
  return runCheck(table_path, index_path, "", true);
}

}  // namespace datastore::engine
