#include "api/login_throttle.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace api {

int64_t LoginThrottle::delayAfter(int failures) {
  if (failures < kFreeFailures) return 0;
  int doublings = std::min(failures - kFreeFailures, 20);
  return std::min(kFirstDelayMs << doublings, kMaxDelayMs);
}

int64_t LoginThrottle::waitFor(Counts& counts, const std::string& key, int64_t now_ms) {
  auto it = counts.find(key);
  if (it == counts.end()) return 0;
  Count& c = it->second;
  if (c.in_flight == 0 && now_ms - c.last_failure_ms > kForgetAfterMs) {
    counts.erase(it);
    return 0;
  }
  if (c.blocked_until_ms > now_ms) return c.blocked_until_ms - now_ms;
  // Attempts that are still running count as failures until they end, so
  // parallel guesses cannot pass the free ones or one delay together.
  if (c.in_flight > 0 && c.failures + c.in_flight >= kFreeFailures) return kFirstDelayMs;
  return 0;
}

void LoginThrottle::start(Counts& counts, const std::string& key, int64_t now_ms) {
  if (counts.size() >= kMaxEntries && !counts.count(key)) makeRoom(counts, now_ms);
  ++counts[key].in_flight;
}

void LoginThrottle::end(Counts& counts, const std::string& key, int64_t now_ms, bool failed, bool clear) {
  auto it = counts.find(key);
  if (it == counts.end()) return;  // made room for others meanwhile
  Count& c = it->second;
  c.in_flight = std::max(0, c.in_flight - 1);
  if (clear) {
    c.failures = 0;
    c.blocked_until_ms = 0;
  }
  if (failed) {
    c.failures = std::min(c.failures + 1, 1000);
    c.last_failure_ms = now_ms;
    if (int64_t delay = delayAfter(c.failures); delay > 0) c.blocked_until_ms = now_ms + delay;
  }
  if (c.in_flight == 0 && c.failures == 0) counts.erase(it);
}

// Forgets what has expired; when that is not enough, the half with the
// oldest failures. An attacker who fills the table with fresh names only
// pushes out other fresh names.
void LoginThrottle::makeRoom(Counts& counts, int64_t now_ms) {
  std::erase_if(counts, [&](const auto& kv) {
    return kv.second.in_flight == 0 && now_ms - kv.second.last_failure_ms > kForgetAfterMs;
  });
  if (counts.size() < kMaxEntries) return;
  std::vector<int64_t> times;
  times.reserve(counts.size());
  for (const auto& [key, c] : counts) times.push_back(c.last_failure_ms);
  auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
  std::nth_element(times.begin(), middle, times.end());
  int64_t cut = *middle;
  std::erase_if(counts, [&](const auto& kv) { return kv.second.last_failure_ms <= cut; });
}

bool LoginThrottle::knownPair(const std::string& pair, int64_t now_ms) {
  auto it = known_.find(pair);
  if (it == known_.end()) return false;
  if (now_ms - it->second > kRememberSuccessMs) {
    known_.erase(it);
    return false;
  }
  return true;
}

int64_t LoginThrottle::admit(const std::string& user_key, const std::string& address, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  std::string pair = user_key + "\n" + address;
  int64_t wait = knownPair(pair, now_ms)
                     ? waitFor(pairs_, pair, now_ms)
                     : std::max(waitFor(addresses_, address, now_ms), waitFor(users_, user_key, now_ms));
  if (wait > 0) return wait;
  start(users_, user_key, now_ms);
  start(addresses_, address, now_ms);
  start(pairs_, pair, now_ms);
  return 0;
}

void LoginThrottle::finish(const std::string& user_key, const std::string& address, int64_t now_ms,
                           bool succeeded) {
  std::lock_guard lock(mutex_);
  std::string pair = user_key + "\n" + address;
  end(users_, user_key, now_ms, !succeeded, succeeded);
  end(addresses_, address, now_ms, !succeeded, false);
  end(pairs_, pair, now_ms, !succeeded, succeeded);
  if (!succeeded) return;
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
