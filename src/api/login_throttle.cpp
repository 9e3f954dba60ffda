/*
 * Paces login attempts with per-key counters kept under one mutex. admit runs before a password
 * check. A user-and-address pair that succeeded recently is paced on its own counter. Otherwise
 * the address and the user key are each paced, and a user whose counter is exhausted may still
 * pass on a slower clean counter when the address has few recent failures. Each admitted attempt
 * spends its share up front. finish, run by LoginAttempt's destructor, records a failure against
 * the address, or on success clears the user's counters and refunds the address.
 */
#include "api/login_throttle.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace api {

void LoginThrottle::setLimits(const Limits& limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

// The budget of `key` allows `burst` attempts at once and one more per
// `interval`: an attempt must wait until no more than burst - 1 intervals
// are still to be paid off.
int64_t LoginThrottle::waitFor(const Counts& counts, const std::string& key, int64_t now_ms, int burst,
                               int64_t interval) {
  auto it = counts.find(key);
  if (it == counts.end()) return 0;
  // With burst 5 and interval 1000 ms, five quick spends leave due_ms at now+5000, so excess is
  // 5000 - 4000 = 1000 and a sixth attempt waits one second.
  int64_t excess = it->second.due_ms - now_ms - static_cast<int64_t>(burst - 1) * interval;
  return std::max<int64_t>(excess, 0);
}

// Attempts that are still running have spent their part already, so
// parallel guesses cannot pass the burst or the pacing together.
void LoginThrottle::spend(Counts& counts, const std::string& key, int64_t now_ms, int64_t interval) {
  if (counts.size() >= kMaxEntries && !counts.count(key)) makeRoom(counts, now_ms);
  Count& c = counts[key];
  // Idle time does not bank up: a paid-off key starts again from now, so a pause cannot buy more
  // than the burst.
  c.due_ms = std::max(c.due_ms, now_ms) + interval;
  c.last_used_ms = now_ms;
}

void LoginThrottle::giveBack(Counts& counts, const std::string& key, int64_t interval) {
  auto it = counts.find(key);
  // Only lowers due_ms; a key already erased is left alone.
  if (it != counts.end()) it->second.due_ms -= interval;
}

void LoginThrottle::fail(Counts& counts, const std::string& key, int64_t now_ms) {
  if (counts.size() >= kMaxEntries && !counts.count(key)) makeRoom(counts, now_ms);
  Count& c = counts[key];
  // Failures older than kForgetAfterMs are dropped before the new one is counted, and the count is
  // capped at 1000.
  if (now_ms - c.last_failure_ms > kForgetAfterMs) c.failures = 0;
  c.failures = std::min(c.failures + 1, 1000);
  c.last_failure_ms = now_ms;
  c.last_used_ms = now_ms;
}

void LoginThrottle::forget(Counts& counts, const std::string& key) { counts.erase(key); }

// Forgets what is paid off and has no recent failure; when that is not
// enough, the half used longest ago. An attacker who fills the table with
// fresh names only pushes out other fresh names.
void LoginThrottle::makeRoom(Counts& counts, int64_t now_ms) {
  std::erase_if(counts, [&](const auto& kv) {
    return kv.second.due_ms <= now_ms && now_ms - kv.second.last_failure_ms > kForgetAfterMs;
  });
  if (counts.size() < kMaxEntries) return;
  std::vector<int64_t> times;
  times.reserve(counts.size());
  for (const auto& [key, c] : counts) times.push_back(c.last_used_ms);
  // Cuts at the median last-use time; every entry at or before the cut is removed, so ties can
  // take out more than half.
  auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
  std::nth_element(times.begin(), middle, times.end());
  int64_t cut = *middle;
  std::erase_if(counts, [&](const auto& kv) { return kv.second.last_used_ms <= cut; });
}

bool LoginThrottle::knownPair(const std::string& pair, int64_t now_ms) {
  auto it = known_.find(pair);
  if (it == known_.end()) return false;
  // A success older than kRememberSuccessMs no longer counts and is erased on this lookup.
  if (now_ms - it->second > kRememberSuccessMs) {
    known_.erase(it);
    return false;
  }
  return true;
}

bool LoginThrottle::cleanAddress(const std::string& address, int64_t now_ms) const {
  auto it = addresses_.find(address);
  if (it == addresses_.end() || now_ms - it->second.last_failure_ms > kForgetAfterMs) return true;
  // An address counts as clean while its recent failures stay below freeFailures.
  return it->second.failures < limits_.freeFailures;
}

int64_t LoginThrottle::admit(const std::string& user_key, const std::string& address, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  const Limits& l = limits_;
  std::string pair = user_key + "\n" + address;
  if (knownPair(pair, now_ms)) {
    if (int64_t wait = waitFor(pairs_, pair, now_ms, l.freeFailures, l.retryMs)) return wait;
    spend(pairs_, pair, now_ms, l.retryMs);
    spend(addresses_, address, now_ms, l.retryMs);
    return 0;
  }
  if (int64_t wait = waitFor(addresses_, address, now_ms, l.freeFailures, l.retryMs)) return wait;
  int64_t user_wait = waitFor(users_, user_key, now_ms, l.freeFailures, l.retryMs);
  if (user_wait == 0) {
    spend(users_, user_key, now_ms, l.retryMs);
  } else {
    // If the user's counter is exhausted, only a clean address may pass on the clean counter; a
    // refusal reports the shorter of the two waits.
    if (l.cleanBurst <= 0 || !cleanAddress(address, now_ms)) return user_wait;
    int64_t clean_wait = waitFor(clean_, user_key, now_ms, l.cleanBurst, l.cleanIntervalMs);
    if (clean_wait > 0) return std::min(user_wait, clean_wait);
    spend(clean_, user_key, now_ms, l.cleanIntervalMs);
  }
  spend(addresses_, address, now_ms, l.retryMs);
  return 0;
}

void LoginThrottle::finish(const std::string& user_key, const std::string& address, int64_t now_ms,
                           bool succeeded) {
  std::lock_guard lock(mutex_);
  std::string pair = user_key + "\n" + address;
  if (!succeeded) {
    fail(addresses_, address, now_ms);
    return;
  }
  forget(users_, user_key);
  forget(clean_, user_key);
  forget(pairs_, pair);
  giveBack(addresses_, address, limits_.retryMs);
  // When remembered successes reach kMaxEntries, expired ones are erased first, and the map is
  // cleared if it is still full.
  if (known_.size() >= kMaxEntries) {
    std::erase_if(known_, [&](const auto& kv) { return now_ms - kv.second > kRememberSuccessMs; });
    if (known_.size() >= kMaxEntries) known_.clear();
  }
  known_[pair] = now_ms;
}

LoginThrottle& loginThrottle() {
  static LoginThrottle throttle;
  return throttle;
}

LoginAttempt::~LoginAttempt() { loginThrottle().finish(key_, address_, throttleClockMs(), succeeded_); }

int64_t throttleClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace api
