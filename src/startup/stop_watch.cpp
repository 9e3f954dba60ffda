#include "startup/stop_watch.h"

#include <cstdlib>
#include <iostream>

#include "platform/console.h"
#include "platform/files.h"
#include "process/stop.h"

namespace startup {

namespace {

// Turns a stop signal or the stop file, if one has come, into the process's
// stop request.
void noteRequest() {
  switch (platform::stopRequested()) {
    case platform::StopRequest::kCtrlC: std::cout << "Ctrl-C pressed!" << std::endl; process::requestStop(); return;
    case platform::StopRequest::kTerminate:
      std::cout << "Terminate signal received!" << std::endl;
      process::requestStop();
      return;
    case platform::StopRequest::kNone: break;
  }
  if (platform::fileExists(".uhttpd.stop")) {
    std::cout << ".uhttpd.stop found!" << std::endl;
    platform::deleteFile(".uhttpd.stop");
    process::requestStop();
  }
}

}  // namespace

StopWatch::StopWatch() : thread_([this] { watch(); }) {}

StopWatch::~StopWatch() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// True once the process has ended its work (the destructor ran).
bool StopWatch::waitEnded(std::chrono::steady_clock::duration d) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, d, [this] { return ended_; });
}

void StopWatch::watch() {
  while (!process::stopRequested()) {
    if (waitEnded(kStopPoll)) return;
    noteRequest();
  }
  if (waitEnded(kStopGrace)) return;
  std::cout << "The server did not stop within " << kStopGrace.count()
            << " seconds of the stop request; ending it." << std::endl;
  std::_Exit(0);
}

}  // namespace startup
