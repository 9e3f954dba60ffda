// Multi-row writes: invisible until committed, whole afterwards, finished by
// replay after a crash, and never half present for a reader or after a kill.
#include "datastore/engine/commit_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "datastore/engine/index_check.h"
#include "datastore/engine/table.h"
#include "datastore/engine/table_impl.h"
#include "engine_test_support.h"

namespace engine = datastore::engine;
using engine::MultiRowWrite;
using engine::Table;
using testsupport::TempDir;

namespace {

struct Books {
  TempDir dir;
  std::string table = dir.file("GLCUTRN.dbf");
  Books() {
    engine::createTable(table, enginetest::glcutrnStructure());
    auto t = Table::open(table, engine::OpenMode::kExclusive);
    for (const auto& tag : enginetest::glcutrnTags()) t->createIndex(dir.file(tag.tag + ".ntx"), tag.expression, tag.unique);
  }
  std::unique_ptr<Table> open() const {
    auto t = Table::open(table, engine::OpenMode::kShared);
    for (const auto& tag : enginetest::glcutrnTags()) t->openIndex(dir.file(tag.tag + ".ntx"));
    return t;
  }
  std::string logPath() const { return engine::commitLogPath(dir.path().string()); }
};

// A voucher's lines: `n` lines of generation `gen` that sum to zero.
void putLine(Table& t, const std::string& voucher, int seq, int n, int gen, long cents) {
  t.putString("JACCT", "A" + std::to_string(seq % 4));
  t.putDate("JADATE", "20240315");
  t.putString("JJRNCODE", "GL");
  t.putString("JVOUCHER", voucher);
  t.putNumber("JSEQ", seq);
  t.putNumber("JBAL", static_cast<double>(cents) / 100);
  t.putString("JDESC1", "g" + std::to_string(gen) + " n" + std::to_string(n));
}

bool appendVoucher(MultiRowWrite& w, Table& t, const std::string& voucher, int n, int gen, std::mt19937& rng) {
  long sum = 0;
  for (int seq = 1; seq <= n; ++seq) {
    long cents = seq < n ? static_cast<long>(rng() % 200000) - 100000 : -sum;
    sum += cents;
    if (!w.append(t)) return false;
    putLine(t, voucher, seq, n, gen, cents);
  }
  return true;
}

std::vector<uint32_t> rowsOf(Table& t, const std::string& voucher) {
  std::vector<uint32_t> rows;
  t.setOrder("GLCUSEQ");
  std::string key = std::string("GL") + std::string(13, ' ') + voucher + std::string(10 - voucher.size(), ' ');
  for (t.seek(key); !t.eof() && t.getString("JVOUCHER") == voucher + std::string(10 - voucher.size(), ' '); t.skip())
    rows.push_back(t.recNo());
  return rows;
}

// What the visible rows say: voucher -> {generation, lines seen, lines
// claimed, sum in cents}.
struct Seen {
  int gen = -1, lines = 0, claimed = 0;
  long cents = 0;
  bool consistent = true;
};

std::map<std::string, Seen> visibleVouchers(const std::string& table) {
  std::map<std::string, Seen> out;
  auto t = Table::open(table, engine::OpenMode::kShared);
  for (t->goTop(); !t->eof(); t->skip()) {
    std::string v = t->getString("JVOUCHER");
    v.erase(v.find_last_not_of(' ') + 1);
    std::string desc = t->getString("JDESC1");
    int gen = std::stoi(desc.substr(1)), n = std::stoi(desc.substr(desc.find(" n") + 2));
    Seen& s = out[v];
    if (s.gen != -1 && (s.gen != gen || s.claimed != n)) s.consistent = false;
    s.gen = gen;
    s.claimed = n;
    ++s.lines;
    s.cents += std::lround(t->getNumber("JBAL") * 100);
  }
  return out;
}

}  // namespace

TEST(CommitLog, AWriteIsInvisibleUntilCommittedAndWholeAfterwardsAnAbandonedOneLeavesNothing) {
  Books books;
  std::mt19937 rng(7);
  auto writer = books.open();
  auto reader = books.open();
  {
    MultiRowWrite w(books.dir.path().string());
    ASSERT_TRUE(appendVoucher(w, *writer, "1", 4, 0, rng));
    writer->goTop();  // moving away writes the last row, still hidden
    EXPECT_TRUE(visibleVouchers(books.table).empty());
    EXPECT_FALSE(reader->seek("GL"));
    w.commit();
  }
  auto seen = visibleVouchers(books.table);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen["1"].lines, 4);
  EXPECT_EQ(seen["1"].cents, 0);
  EXPECT_TRUE(reader->seek("GL"));

  // A replacement abandoned half-way changes nothing.
  std::vector<uint32_t> old_rows = rowsOf(*writer, "1");
  ASSERT_TRUE(writer->lockFile());
  {
    MultiRowWrite w(books.dir.path().string());
    for (uint32_t r : old_rows) w.remove(*writer, r);
    ASSERT_TRUE(appendVoucher(w, *writer, "1", 2, 1, rng));
  }
  seen = visibleVouchers(books.table);
  EXPECT_EQ(seen["1"].gen, 0);
  EXPECT_EQ(seen["1"].lines, 4);

  // Committed, the old lines go and the new ones come in one step.
  {
    MultiRowWrite w(books.dir.path().string());
    for (uint32_t r : old_rows) w.remove(*writer, r);
    ASSERT_TRUE(appendVoucher(w, *writer, "1", 2, 2, rng));
    w.commit();
  }
  writer->unlock();
  seen = visibleVouchers(books.table);
  EXPECT_EQ(seen["1"].gen, 2);
  EXPECT_EQ(seen["1"].lines, 2);
  EXPECT_TRUE(seen["1"].consistent);

  // A rewrite abandoned before its commit leaves the row as it was, also
  // once the table moves on or lets its lock go.
  uint32_t row = rowsOf(*writer, "1").front();
  writer->goTo(row);
  std::string before = writer->getString("JDESC1");
  ASSERT_TRUE(writer->lockRecord());
  {
    MultiRowWrite w(books.dir.path().string());
    writer->putString("JDESC1", "abandoned");
    w.rewrite(*writer);
  }
  writer->unlock();
  writer->goTop();
  reader->goTo(row);
  EXPECT_EQ(reader->getString("JDESC1"), before);
  for (const auto& tag : enginetest::glcutrnTags()) {
    auto check = engine::verifyIndex(books.table, books.dir.file(tag.tag + ".ntx"));
    EXPECT_TRUE(check.current) << tag.tag << ": " << check.problem;
  }
}

TEST(CommitLog, ReplayFinishesACommittedWriteWhoseRevealWasLostAndIgnoresARecordCutShort) {
  Books books;
  std::mt19937 rng(11);
  std::vector<uint32_t> rows;
  {
    auto t = books.open();
    MultiRowWrite w(books.dir.path().string());
    ASSERT_TRUE(appendVoucher(w, *t, "7", 3, 0, rng));
    w.commit();
    rows = rowsOf(*t, "7");
    ASSERT_EQ(rows.size(), 3u);
    // As if the process had died inside the reveal: one row went live.
    ASSERT_TRUE(t->lockFile());
    t->impl().setDeletedAt(rows[1], true);
    t->impl().setDeletedAt(rows[2], true);
  }
  // A second record cut short at the end of the log never committed.
  {
    std::ofstream log(books.logPath(), std::ios::binary | std::ios::app);
    log << "CVW1\x40\x00\x00\x00partial";
  }
  EXPECT_EQ(visibleVouchers(books.table)["7"].lines, 1);
  engine::ReplayResult r = engine::recoverWrites(books.dir.path().string());
  EXPECT_EQ(r.records, 1u);
  EXPECT_EQ(r.rows, 2u);
  auto seen = visibleVouchers(books.table);
  EXPECT_EQ(seen["7"].lines, 3);
  EXPECT_EQ(seen["7"].cents, 0);
  EXPECT_EQ(std::filesystem::file_size(books.logPath()), 0u);
}

TEST(CommitLog, AReaderUnderTheGateNeverSeesHalfAWrite) {
  Books books;
  std::atomic<bool> stop{false};
  engine::setSyncOnCommit(false);
  std::thread writer([&] {
    std::mt19937 rng(3);
    auto t = books.open();
    for (int i = 0; i < 200 && !stop; ++i) {
      MultiRowWrite w(books.dir.path().string());
      if (appendVoucher(w, *t, std::to_string(i), 2 + i % 5, 0, rng)) w.commit();
    }
    stop = true;
  });
  int reads = 0, unbalanced = 0;
  while (!stop) {
    engine::ReadGate gate(books.dir.path().string());
    for (const auto& [v, s] : visibleVouchers(books.table)) unbalanced += s.cents != 0 || s.lines != s.claimed;
    ++reads;
  }
  writer.join();
  engine::setSyncOnCommit(true);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(unbalanced, 0);
}

namespace {

// One operation of the crash test's writer, as reported through the pipe.
struct Op {
  int32_t kind;  // 0 add, 1 update, 2 delete
  int32_t voucher, lines, gen;
  int32_t done;  // 0 before the commit, 1 after it returned
};

[[noreturn]] void writeForever(const Books& books, int first_voucher, int fd) {
  try {
    engine::setSyncOnCommit(false);  // a killed process keeps what it handed to the system
    auto t = books.open();
    std::mt19937 rng(static_cast<unsigned>(first_voucher));
    std::vector<int> mine;
    for (int gen = 1, next = first_voucher;; ++gen) {
      Op op{0, 0, 2 + static_cast<int32_t>(rng() % 6), gen, 0};
      if (mine.size() > 3 && rng() % 3 == 0) op.kind = 1 + static_cast<int32_t>(rng() % 2);
      op.voucher = op.kind == 0 ? next++ : mine[rng() % mine.size()];
      if (op.kind == 2) op.lines = 0;
      std::string v = std::to_string(op.voucher);
      if (write(fd, &op, sizeof op) != sizeof op) _exit(3);
      MultiRowWrite w(books.dir.path().string());
      if (op.kind != 0) {
        std::vector<uint32_t> rows = rowsOf(*t, v);
        if (!t->lockFile()) _exit(2);
        for (uint32_t r : rows) w.remove(*t, r);
      }
      if (op.kind != 2 && !appendVoucher(w, *t, v, op.lines, gen, rng)) _exit(2);
      w.commit();
      t->unlock();
      if (op.kind == 0) mine.push_back(op.voucher);
      if (op.kind == 2) std::erase(mine, op.voucher);
      op.done = 1;
      if (write(fd, &op, sizeof op) != sizeof op) _exit(3);
    }
  } catch (...) {
    _exit(4);
  }
}

}  // namespace

TEST(CommitLog, AWriterKilledAtRandomMomentsLeavesEveryVoucherWholeAndLosesNoAcknowledgedOne) {
  Books books;
  std::mt19937 rng(2024);
  struct Expect {
    int lines, gen;  // lines 0: deleted
  };
  std::map<int, Expect> acked;
  int kills_in_write = 0, replayed = 0, rebuilt = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      writeForever(books, 100000 * (round + 1), fds[1]);
    }
    close(fds[1]);
    // The clock starts once the writer is at work.
    Op op, last{};
    bool in_flight = read(fds[0], &op, sizeof op) == sizeof op;
    last = op;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << WEXITSTATUS(status);
    while (read(fds[0], &op, sizeof op) == sizeof op) {
      in_flight = !op.done;
      last = op;
      if (op.done) acked[op.voucher] = {op.lines, op.gen};
    }
    close(fds[0]);
    kills_in_write += in_flight;

    replayed += engine::recoverWrites(books.dir.path().string()).records > 0;
    for (const auto& tag : enginetest::glcutrnTags()) {
      auto check = engine::checkIndex(books.table, books.dir.file(tag.tag + ".ntx"), tag.expression);
      if (!check.current) {
        ++rebuilt;
        auto t = Table::open(books.table, engine::OpenMode::kExclusive);
        t->createIndex(books.dir.file(tag.tag + ".ntx"), tag.expression, tag.unique);
      }
    }

    // Every visible voucher is whole and balanced, and is what its last
    // acknowledged write left, or what the write cut off in flight made of it.
    auto seen = visibleVouchers(books.table);
    long total = 0;
    for (const auto& [v, s] : seen) {
      EXPECT_TRUE(s.consistent && s.lines == s.claimed) << "voucher " << v << " has " << s.lines << " of " << s.claimed;
      EXPECT_EQ(s.cents, 0) << "voucher " << v;
      total += s.cents;
    }
    EXPECT_EQ(total, 0);
    for (const auto& [v, e] : acked) {
      auto it = seen.find(std::to_string(v));
      bool flight = in_flight && last.voucher == v;
      bool as_acked = e.lines == 0 ? it == seen.end() : it != seen.end() && it->second.gen == e.gen;
      bool as_flight = flight && (last.lines == 0 ? it == seen.end() : it != seen.end() && it->second.gen == last.gen);
      EXPECT_TRUE(as_acked || as_flight) << "voucher " << v << " lost its acknowledged state: expected lines "
                                         << e.lines << " gen " << e.gen << ", found "
                                         << (it == seen.end() ? std::string("nothing")
                                                              : "lines " + std::to_string(it->second.lines) + " gen " +
                                                                    std::to_string(it->second.gen));
    }
    for (const auto& [v, s] : seen)
      EXPECT_TRUE(acked.count(std::stoi(v)) || (in_flight && last.voucher == std::stoi(v))) << "voucher " << v;
    if (HasFailure()) break;
    // The write cut off in flight is now settled one way or the other.
    if (in_flight) {
      auto it = seen.find(std::to_string(last.voucher));
      bool applied = last.lines == 0 ? it == seen.end() : it != seen.end() && it->second.gen == last.gen;
      if (applied) acked[last.voucher] = {last.lines, last.gen};
    }
  }
  std::printf("rounds 40, kills during a write %d, rounds replayed %d, indexes rebuilt %d, vouchers %zu\n",
              kills_in_write, replayed, rebuilt, acked.size());
  EXPECT_GT(kills_in_write, 10);
  for (const auto& tag : enginetest::glcutrnTags()) {
    auto check = engine::verifyIndex(books.table, books.dir.file(tag.tag + ".ntx"));
    EXPECT_TRUE(check.current) << tag.tag << ": " << check.problem;
  }
  engine::setSyncOnCommit(true);
}
