#pragma once
// Slows down password guessing. Failed logins are counted per user id and
// per client address; after kFreeFailures of them, the next attempt for that
// id or from that address is admitted only after a delay that doubles with
// every further failure (1 s, 2 s, 4 s ... up to kMaxDelayMs), and only one
// at a time. An attempt that comes too early is refused without looking at
// the password, so a refused attempt costs nothing and teaches nothing.
// Counts are forgotten after kForgetAfterMs without a failure.
//
// So that guessing at the administrator's id, or from a shared address (a
// proxy, an office), cannot keep the administrator out, an address from
// which a user has logged in before is held back for that user only by the
// failures of that user id from that address.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace api {

class LoginThrottle {
 public:
  static constexpr int kFreeFailures = 5;
  static constexpr int64_t kFirstDelayMs = 1000;
  static constexpr int64_t kMaxDelayMs = 15 * 60 * 1000;
  static constexpr int64_t kForgetAfterMs = 60 * 60 * 1000;
  static constexpr int64_t kRememberSuccessMs = 30LL * 24 * 60 * 60 * 1000;
  // Entries kept per kind at most; the oldest go first beyond it.
  static constexpr size_t kMaxEntries = 100000;

  // Asks to check a password for `user_key` from `address` at `now_ms` (a
  // monotonic clock). Answers 0 when the attempt may go on, and the caller
  // must then report its outcome with finish(); otherwise answers the
  // milliseconds to wait before asking again.
  int64_t admit(const std::string& user_key, const std::string& address, int64_t now_ms);

  // The outcome of an admitted attempt. A failure counts for the id, the
  // address and the pair of both; a success clears the id's and the pair's
  // counts and remembers the address as one this user logs in from.
  void finish(const std::string& user_key, const std::string& address, int64_t now_ms, bool succeeded);

 private:
  struct Count {
    int failures = 0;
    int in_flight = 0;  // admitted attempts not yet finished
    int64_t last_failure_ms = 0;
    int64_t blocked_until_ms = 0;
  };
  using Counts = std::unordered_map<std::string, Count>;

  static int64_t delayAfter(int failures);
  static int64_t waitFor(Counts& counts, const std::string& key, int64_t now_ms);
  static void start(Counts& counts, const std::string& key, int64_t now_ms);
  static void end(Counts& counts, const std::string& key, int64_t now_ms, bool failed, bool clear);
  static void makeRoom(Counts& counts, int64_t now_ms);
  bool knownPair(const std::string& pair, int64_t now_ms);

  std::mutex mutex_;  // guards the four maps below
  Counts users_;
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
