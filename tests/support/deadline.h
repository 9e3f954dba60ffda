#pragma once
// Runs a piece of a test that must end within a time, so a test of a limit
// ends even on a build where the limit fails: work still running at the
// deadline cannot be stopped from here, so the test program says what hung
// and ends with a failure status.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

inline void runWithDeadline(const std::string& what, int seconds, std::function<void()> work) {
  struct Shared {
    std::mutex mutex;  // guards done and error
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)] {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->error = error;
    shared->ended.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->ended.wait_for(lock, std::chrono::seconds(seconds), [&] { return shared->done; })) {
    std::fprintf(stderr, "FAILED: %s did not end within %d s\n", what.c_str(), seconds);
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (shared->error) std::rethrow_exception(shared->error);
}

}  // namespace testsupport
