#pragma once
// Crash tests: a child process writes and reports what it did through a pipe,
// and is killed with SIGKILL at a random moment. Linux only (fork, signals).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace testsupport {

// Forks a child that runs `work(report_fd)`, which must never return (it
// writes fixed-size Report records to the descriptor until it is killed).
// The clock of `delay` starts when the child is at work: after its first
// report when `after_first_report`, else at once. Returns every report the
// child wrote, or nothing (with a test failure) when the child could not be
// started or ended on its own.
template <class Report>
std::optional<std::vector<Report>> killAfter(const std::function<void(int report_fd)>& work,
                                             std::chrono::microseconds delay, bool after_first_report) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return std::nullopt;
  }
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    work(fds[1]);
    _exit(5);  // work returned: the parent sees an exit instead of a kill
  }
  close(fds[1]);
  std::vector<Report> reports;
  Report r;
  if (after_first_report && read(fds[0], &r, sizeof r) == sizeof r) reports.push_back(r);
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  while (read(fds[0], &r, sizeof r) == sizeof r) reports.push_back(r);
  close(fds[0]);
  if (!WIFSIGNALED(status)) {
    ADD_FAILURE() << "the writer stopped on its own: " << WEXITSTATUS(status);
    return std::nullopt;
  }
  return reports;
}

}  // namespace testsupport
