// Multi-row writes are never half present after the writer is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "commit_log_books.h"
#include "datastore/engine/index_check.h"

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
