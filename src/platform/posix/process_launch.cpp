#include "platform/process_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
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

// Owns a file descriptor.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void execContained(int in, int out, const char* program, char* const* argv, const rlimit* memory,
                                const rlimit* cpu) {
  // It dies with the server (with the thread that waits for it).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(127);
  // Nothing of the server (connections, tables, logs) stays open in it.
  if (::close_range(3, UINT_MAX, 0) != 0)
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  if (memory) ::setrlimit(RLIMIT_AS, memory);
  if (cpu) ::setrlimit(RLIMIT_CPU, cpu);
  ::execv(program, argv);
  ::_exit(127);
}

// Feeds the input to the child and collects its output until it closes its
// output or must be killed; answers whether it was killed.
using Clock = std::chrono::steady_clock;

bool exchange(pid_t pid, int in, int out, std::string_view input, const IsolationLimits& limits,
              Clock::time_point deadline, const std::function<bool()>& keep_going, IsolatedRun& r) {
  size_t written = 0;
  char buf[65536];
  for (;;) {
    if (limits.time_ms > 0 && Clock::now() >= deadline) r.timedOut = true;
    else if (keep_going && !keep_going()) r.stopped = true;
    else if (limits.max_output > 0 && r.output.size() > limits.max_output) r.tooMuchOutput = true;
    if (r.timedOut || r.stopped || r.tooMuchOutput) {
      ::kill(pid, SIGKILL);
      return true;
    }
    pollfd fds[2] = {{out, POLLIN, 0}, {in, POLLOUT, 0}};
    nfds_t n = in >= 0 && written < input.size() ? 2 : 1;
    int ready = ::poll(fds, n, 50);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (n == 2 && fds[1].revents) {
      ssize_t w = ::send(in, input.data() + written, std::min<size_t>(input.size() - written, sizeof buf),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) written += static_cast<size_t>(w);
      // A child that stops reading gets no more; its output decides.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::shutdown(in, SHUT_WR);
        written = input.size();
      }
    }
    if (fds[0].revents) {
      ssize_t got = ::read(out, buf, sizeof buf);
      if (got == 0) return false;
      if (got > 0) r.output.append(buf, static_cast<size_t>(got));
      else if (errno != EINTR && errno != EAGAIN) return false;
    }
  }
}

}  // namespace

IsolatedRun runIsolated(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                        const IsolationLimits& limits, const std::function<bool()>& keep_going) {
  IsolatedRun r;
  if (anyNul(program, args) || program.find('/') == std::string::npos) {
    r.osError = EINVAL;
    return r;
  }
  ArgVector argv(program, args);
  int sv[2], pp[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    r.osError = errno;
    return r;
  }
  Fd in_parent{sv[0]}, in_child{sv[1]};
  if (::pipe2(pp, O_CLOEXEC) != 0) {
    r.osError = errno;
    return r;
  }
  Fd out_parent{pp[0]}, out_child{pp[1]};
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.time_ms);
  rlimit memory{}, cpu{};
  if (limits.memory_bytes > 0) memory.rlim_cur = memory.rlim_max = limits.memory_bytes;
  // A backstop should the server itself be gone: the child cannot outrun
  // its CPU time by more than a second.
  if (limits.time_ms > 0) cpu.rlim_cur = cpu.rlim_max = static_cast<rlim_t>(limits.time_ms / 1000 + 2);
  pid_t pid = ::fork();
  if (pid < 0) {
    r.osError = errno;
    return r;
  }
  if (pid == 0)
    execContained(in_child.fd, out_child.fd, program.c_str(), argv.get(), limits.memory_bytes > 0 ? &memory : nullptr,
                  limits.time_ms > 0 ? &cpu : nullptr);
  r.started = true;
  in_child.reset();
  out_child.reset();
  ::fcntl(out_parent.fd, F_SETFL, ::fcntl(out_parent.fd, F_GETFL) | O_NONBLOCK);
  bool killed = exchange(pid, in_parent.fd, out_parent.fd, input, limits, deadline, keep_going, r);
  in_parent.reset();
  out_parent.reset();
  int status = 0;
  // Its output is closed: it ends on its own, or is killed at the limit like
  // a child still writing.
  while (!killed) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      r.exitCode = exitCodeOf(status);
      return r;
    }
    if (w < 0 && errno != EINTR) return r;
    if (limits.time_ms > 0 && Clock::now() >= deadline) r.timedOut = killed = true;
    else if (keep_going && !keep_going()) r.stopped = killed = true;
    if (killed) ::kill(pid, SIGKILL);
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exitCode = exitCodeOf(status);
  return r;
}

std::string ownExecutablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string readStandardInput() {
  std::string all;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) all.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  return all;
}

bool writeStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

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
