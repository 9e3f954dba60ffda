// Multi-row writes are never half present after the writer is killed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>

#include "commit_log_books.h"
#include "datastore/engine/index_check.h"
#include "support/killed_child.h"

using namespace commitlogtest;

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
    auto reports = testsupport::killAfter<Op>(
        [&](int fd) { writeForever(books, 100000 * (round + 1), fd); }, std::chrono::microseconds(rng() % 20000),
        /*after_first_report=*/true);
    ASSERT_TRUE(reports);
    // The last report tells whether a write was cut off in flight.
    bool in_flight = !reports->empty() && !reports->back().done;
    Op last = reports->empty() ? Op{} : reports->back();
    for (const Op& op : *reports)
      if (op.done) acked[op.voucher] = {op.lines, op.gen};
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
