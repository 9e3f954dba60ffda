#pragma once
// The stop watch of the process: it notices stop requests (Ctrl-C, the
// terminate signal, the stop file) from the start on and ends a process
// that does not end by itself soon after one.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace startup {

// How long the process may take to end after a stop request before the
// stop watch ends it. Every write of the books is atomic (a row through the
// table engine's commit, several rows through the commit log that start-up
// replays) and a torn index is found and rebuilt at the next start, so ending
// the process is safe; this is the last resort for work that does not look
// at the stop flag (an index rebuild, a backup, an import).
inline constexpr auto kStopGrace = std::chrono::seconds(3);
// How often stop requests are looked for.
inline constexpr auto kStopPoll = std::chrono::milliseconds(100);

// Watches for stop requests from the start on, start-up included: the stop
// signals and the stop file. A request marks the process as stopping (long
// work looks at that flag), and from then on the process has kStopGrace to
// end by itself. Destroying the watch tells it the process has ended its work.
class StopWatch {
 public:
  StopWatch();
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

 private:
  bool waitEnded(std::chrono::steady_clock::duration d);
  void watch();

  std::mutex mutex_;  // guards ended_
  std::condition_variable wake_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace startup
