#pragma once
// Slows down password guessing without locking the owner out. Checked
// attempts are paced per user id and per client address: a burst of
// freeFailures failed attempts, then one more per retryMs (a failure spends
// one, a success gives its own back). An attempt that comes too early is
// refused without looking at the password, so a refused attempt costs
// nothing and teaches nothing; the refusal says how long to wait.
//
// Guessing at an id from elsewhere must not keep its owner out:
// - an address from which the user has logged in before is held back for
//   that user only by the failures of that user id from that address;
// - an address without recent failures (fewer than freeFailures in the last
//   hour) that finds the id held back gets a small budget of its own per id
//   (cleanBurst attempts, one more per cleanIntervalMs), which addresses
//   that keep failing never reach. So a user who knows the password gets in
//   within cleanIntervalMs while an attacker floods from a few addresses.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace api {

class LoginThrottle {
 public:
  struct Limits {
    int freeFailures = 5;
    int64_t retryMs = 1000;
    int cleanBurst = 3;
    int64_t cleanIntervalMs = 20000;
  };
  // Failure counts are forgotten after this long without a failure.
  static constexpr int64_t kForgetAfterMs = 60 * 60 * 1000;
  static constexpr int64_t kRememberSuccessMs = 30LL * 24 * 60 * 60 * 1000;
  // Entries kept per kind at most; the oldest go first beyond it.
  static constexpr size_t kMaxEntries = 100000;

  LoginThrottle() = default;
  explicit LoginThrottle(const Limits& limits) : limits_(limits) {}
  // Replaces the limits (a settings reload); counts stay.
  void setLimits(const Limits& limits);

  // Asks to check a password for `user_key` from `address` at `now_ms` (a
  // monotonic clock). Answers 0 when the attempt may go on, and the caller
  // must then report its outcome with finish(); otherwise answers the
  // milliseconds to wait before asking again.
  int64_t admit(const std::string& user_key, const std::string& address, int64_t now_ms);

  // The outcome of an admitted attempt. A failure counts for the id, the
  // address and the pair of both; a success clears the id's pacing (both of
  // its budgets) and the pair's, gives the address back what the attempt
  // spent, and remembers the address as one this user logs in from.
  void finish(const std::string& user_key, const std::string& address, int64_t now_ms, bool succeeded);

 private:
  // Pacing: `due_ms` is when the spent attempts are paid off (each admitted
  // attempt moves it on by one interval); failures count what failed lately.
  struct Count {
    int64_t due_ms = 0;
    int failures = 0;
    int64_t last_failure_ms = 0;
    int64_t last_used_ms = 0;
  };
  using Counts = std::unordered_map<std::string, Count>;
  static int64_t waitFor(const Counts& counts, const std::string& key, int64_t now_ms, int burst, int64_t interval);
  static void spend(Counts& counts, const std::string& key, int64_t now_ms, int64_t interval);
  static void giveBack(Counts& counts, const std::string& key, int64_t interval);
  static void fail(Counts& counts, const std::string& key, int64_t now_ms);
  static void forget(Counts& counts, const std::string& key);
  static void makeRoom(Counts& counts, int64_t now_ms);
  bool knownPair(const std::string& pair, int64_t now_ms);
  bool cleanAddress(const std::string& address, int64_t now_ms) const;

  std::mutex mutex_;  // guards everything below
  Limits limits_;
  Counts users_;
  Counts clean_;  // per user key: the budget of addresses without recent failures
  Counts addresses_;
  Counts pairs_;  // user key + "\n" + address
  std::unordered_map<std::string, int64_t> known_;  // pair -> time of its last success
};

// The process's throttle for "/login".
LoginThrottle& loginThrottle();

// One admitted login attempt: counts as failed unless succeeded() is called
// before it ends, whichever way the login ends.
class LoginAttempt {
 public:
  LoginAttempt(std::string user_key, std::string address) : key_(std::move(user_key)), address_(std::move(address)) {}
  ~LoginAttempt();
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;
  void succeeded() { succeeded_ = true; }

 private:
  std::string key_;
  std::string address_;
  bool succeeded_ = false;
};

// Milliseconds of the monotonic clock the throttle runs on.
int64_t throttleClockMs();

}  // namespace api
