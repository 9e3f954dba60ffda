// Random sequences of writes checked against an in-memory model, with the
// whole NTX tree verified after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "datastore/engine/index_check.h"
#include "datastore/engine/table.h"
#include "engine_test_support.h"

namespace engine = datastore::engine;
using testsupport::TempDir;

namespace {

struct ModelRecord {
  std::string key;
  bool deleted = false;
};

struct Config {
  size_t key_size;
  bool unique;
};

std::string printConfig(const ::testing::TestParamInfo<Config>& info) {
  return "key" + std::to_string(info.param.key_size) + (info.param.unique ? "_unique" : "");
}

class BTreeProperty : public ::testing::TestWithParam<Config> {};

// Keys are drawn from few distinct prefixes so duplicates, prefix seeks and
// long runs of equal keys all occur.
std::string randomKey(std::mt19937& rng, size_t size) {
  static const char* alphabet = "ABCDE";
  std::string k;
  size_t len = 1 + rng() % std::min<size_t>(size, 4);
  for (size_t i = 0; i < len; ++i) k += alphabet[rng() % 5];
  k.resize(size, ' ');
  return k;
}

// The index entries the model expects, in index order.
std::vector<std::pair<std::string, uint32_t>> expectedOrder(const std::vector<ModelRecord>& m, bool unique) {
  std::vector<std::pair<std::string, uint32_t>> all;
  for (uint32_t r = 1; r <= m.size(); ++r) all.push_back({m[r - 1].key, r});
  std::sort(all.begin(), all.end());
  if (!unique) return all;
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& e : all)
    if (out.empty() || out.back().first != e.first) out.push_back(e);
  return out;
}

}  // namespace

TEST_P(BTreeProperty, RandomWritesKeepTheIndexSortedCompleteAndBalanced) {
  const Config cfg = GetParam();
  engine::setSyncOnCommit(false);
  TempDir dir;
  std::string table = dir.file("T.dbf"), index = dir.file("T.ntx");
  engine::createTable(table, {{"K", 'C', static_cast<int>(cfg.key_size), 0}, {"N", 'N', 5, 0}});
  std::mt19937 rng(static_cast<unsigned>(cfg.key_size * 7919 + cfg.unique));
  std::vector<ModelRecord> model;
  // Enough appends to split pages several levels deep for this key size.
  const size_t max_item = std::max<size_t>(2, (1022 / (cfg.key_size + 10) - 1) & ~size_t{1});
  const int steps = static_cast<int>(std::min<size_t>(1400, 20 * max_item + 300));
  auto mode = engine::OpenMode::kShared;
  auto t = engine::Table::open(table, mode);
  t->createIndex(index, "K", cfg.unique);
  // Built-in unique indexes keep the first owner of a key, even after that
  // owner's key changes: track owners exactly as the engine does.
  std::map<std::string, uint32_t> owner;

  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    int op = static_cast<int>(rng() % 100);
    if (op < 50 || model.empty()) {
      std::string k = randomKey(rng, cfg.key_size);
      ASSERT_TRUE(t->append());
      t->putString("K", k);
      model.push_back({k, false});
      if (!owner.count(k)) owner[k] = static_cast<uint32_t>(model.size());
    } else if (op < 75) {
      uint32_t r = 1 + static_cast<uint32_t>(rng() % model.size());
      t->goTo(r);
      ASSERT_TRUE(t->lockRecord());
      std::string k = randomKey(rng, cfg.key_size);
      t->putString("K", k);
      if (cfg.unique && model[r - 1].key != k) {
        if (owner.count(model[r - 1].key) && owner[model[r - 1].key] == r) owner.erase(model[r - 1].key);
        if (!owner.count(k)) owner[k] = r;
      }
      model[r - 1].key = k;
    } else if (op < 85) {
      uint32_t r = 1 + static_cast<uint32_t>(rng() % model.size());
      t->goTo(r);
      ASSERT_TRUE(t->lockRecord());
      bool del = rng() % 2;
      if (del) t->deleteRecord();
      else t->recall();
      model[r - 1].deleted = del;
    } else if (op < 87) {
      // Pack: reopen exclusively, remove deleted records, renumber the model.
      t->close();
      t = engine::Table::open(table, engine::OpenMode::kExclusive);
      t->openIndex(index);
      t->pack();
      std::vector<ModelRecord> kept;
      for (const auto& m : model)
        if (!m.deleted) kept.push_back(m);
      model = kept;
      owner.clear();
      for (uint32_t r = 1; r <= model.size(); ++r)
        if (!owner.count(model[r - 1].key)) owner[model[r - 1].key] = r;
      t->close();
      mode = rng() % 2 ? engine::OpenMode::kShared : engine::OpenMode::kExclusive;
      t = engine::Table::open(table, mode);
      t->openIndex(index);
    } else {
      // Seek a random prefix, exact and soft, with the deleted switch either way.
      bool hide = rng() % 2;
      engine::setDeletedHidden(hide);
      std::string k = randomKey(rng, cfg.key_size);
      size_t len = 1 + rng() % std::min<size_t>(cfg.key_size, 3);
      std::string prefix = k.substr(0, len);
      bool soft = rng() % 2;
      t->commit();
      bool found = t->seek(prefix, soft);
      // Model: first visible entry (in index order) at or after the prefix.
      auto order = expectedOrder(model, cfg.unique);
      if (cfg.unique) {
        order.clear();
        for (const auto& [key, r] : owner) order.push_back({key, r});
      }
      const std::pair<std::string, uint32_t>* want = nullptr;
      for (const auto& e : order) {
        if (e.first.compare(0, len, prefix) < 0) continue;
        if (hide && model[e.second - 1].deleted) continue;
        want = &e;
        break;
      }
      bool want_found = want && want->first.compare(0, len, prefix) == 0;
      EXPECT_EQ(found, want_found) << "prefix '" << prefix << "' soft " << soft;
      if (want_found || (soft && want)) {
        EXPECT_EQ(t->recNo(), want->second) << "prefix '" << prefix << "' soft " << soft;
      } else {
        EXPECT_TRUE(t->eof()) << "prefix '" << prefix << "'";
      }
      engine::setDeletedHidden(true);
    }
    t->commit();
    if (mode == engine::OpenMode::kExclusive) {
      // Nobody else may look while we hold it exclusively: close, check, reopen.
      t->close();
      auto check = engine::verifyIndex(table, index);
      ASSERT_TRUE(check.current) << check.problem;
      t = engine::Table::open(table, mode);
      t->openIndex(index);
    } else {
      auto check = engine::verifyIndex(table, index);
      ASSERT_TRUE(check.current) << check.problem;
    }
  }

  // A full walk in both directions gives exactly the model's order.
  engine::setDeletedHidden(false);
  std::vector<std::pair<std::string, uint32_t>> walked, back;
  for (t->goTop(); !t->eof(); t->skip()) walked.push_back({t->getString("K"), t->recNo()});
  for (t->goBottom(); !t->bof(); t->skip(-1)) back.push_back({t->getString("K"), t->recNo()});
  std::reverse(back.begin(), back.end());
  engine::setDeletedHidden(true);
  if (cfg.unique) {
    std::vector<std::pair<std::string, uint32_t>> want;
    for (const auto& [key, r] : owner) want.push_back({model[r - 1].key, r});
    EXPECT_EQ(walked, want);
  } else {
    EXPECT_EQ(walked, expectedOrder(model, false));
  }
  EXPECT_EQ(back, walked);
}

// Every key size of the catalogue's index tags: 3 (CCY), 10 (UAMAST), 11
// (EXRATE), 13 (GLMAST), 15 (GLGROUP), 16 (NUM), 18 (GLCUDATE), 20 (CUST),
// 21 (GLCUACC), 25 (GLCUUNQ, ARSEQ), 28 (GLCUSEQ), 29 (CHPARTY), 40 (ARINV),
// 41 (CHDINV), 100 (GLNAME).
INSTANTIATE_TEST_SUITE_P(CatalogueKeySizes, BTreeProperty,
                         ::testing::Values(Config{3, false}, Config{10, false}, Config{11, false}, Config{13, false},
                                           Config{15, false}, Config{16, false}, Config{18, false}, Config{20, false},
                                           Config{21, false}, Config{25, false}, Config{25, true}, Config{28, false},
                                           Config{29, false}, Config{40, false}, Config{41, false},
                                           Config{100, false}, Config{3, true}),
                         printConfig);
