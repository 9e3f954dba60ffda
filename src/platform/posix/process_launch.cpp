#include "platform/process_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// Owns the argv array handed to spawn/exec: program first, then the
// arguments, then a null pointer.
class ArgVector {
 public:
  ArgVector(const std::string& program, const std::vector<std::string>& args) {
    strings_.push_back(program);
    strings_.insert(strings_.end(), args.begin(), args.end());
    for (auto& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Resolves a program name through PATH before any fork, so the child only
// calls execv (which is safe between fork and exec in a threaded process).
std::string resolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

bool anyNul(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty() || hasNul(program)) return true;
  for (const auto& a : args)
    if (hasNul(a)) return true;
  return false;
}

// Waits for the child, killing it when the deadline passes.
void waitWithLimit(pid_t pid, long timeout_ms, RunResult& r) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, timeout_ms > 0 ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return;
    if (w == 0 && Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      r.timedOut = true;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    if (w == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.exitCode = exitCodeOf(status);
}

}  // namespace

RunResult runAndWait(const std::string& program, const std::vector<std::string>& args,
                     long timeout_ms) {
  RunResult r;
  if (anyNul(program, args)) {
    r.osError = EINVAL;
    return r;
  }
  ArgVector argv(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.get(), environ);
  if (rc != 0) {
    r.osError = rc;
    return r;
  }
  r.started = true;
  waitWithLimit(pid, timeout_ms, r);
  // posix_spawnp reports a missing program as exit status 127 on some systems.
  return r;
}

bool startDetached(const std::string& program, const std::vector<std::string>& args) {
  if (anyNul(program, args)) {
    errno = EINVAL;
    return false;
  }
  std::string resolved = resolveProgram(program);
  if (resolved.empty()) {
    errno = ENOENT;
    return false;
  }
  ArgVector argv(program, args);
  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it (close-on-exec), so the parent reads end of file.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = e;
    return false;
  }
  if (child == 0) {
    ::close(fds[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execv(resolved.c_str(), argv.get());
      int e = errno;
      ssize_t ignored = ::write(fds[1], &e, sizeof e);
      (void)ignored;
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t n;
  while ((n = ::read(fds[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  if (n > 0) {
    errno = exec_error;
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = EAGAIN;
    return false;
  }
  return true;
}

bool shellOpen(const std::string& target, const std::vector<std::string>& args) {
  if (target.empty()) return false;
  if (!args.empty()) return startDetached(target, args);
  return startDetached("xdg-open", {target});
}

}  // namespace platform
