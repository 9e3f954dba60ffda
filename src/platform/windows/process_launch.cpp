#include "platform/process_launch.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/windows/wide.h"

namespace platform {

namespace {

// Quotes one argument so that the C runtime's command-line parser (which
// every ordinary Windows program uses) hands it back exactly as given:
// backslashes are literal except before a quote, where they and the quote
// are escaped.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The command line of the program and its arguments; nothing when a text is
// not valid UTF-8 or holds a NUL.
std::optional<std::wstring> commandLine(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line;
  appendQuoted(line, program);
  for (const std::string& a : args) {
    std::optional<std::wstring> w = win::toWide(a);
    if (!w) return std::nullopt;
    line += L' ';
    appendQuoted(line, *w);
  }
  return line;
}

std::wstring directoryOfExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

std::optional<std::wstring> searchIn(const std::wstring& dirs, const std::wstring& program) {
  if (dirs.empty()) return std::nullopt;
  wchar_t found[MAX_PATH * 4];
  DWORD n = ::SearchPathW(dirs.c_str(), program.c_str(), L".exe", static_cast<DWORD>(std::size(found)), found,
                          nullptr);
  if (n == 0 || n >= std::size(found)) return std::nullopt;
  return std::wstring(found, n);
}

// The program file to start. A name without a folder is looked up beside
// the server's executable (where its helper programs are installed) and
// then in PATH, never in the working directory, which holds data; ".exe" is
// added when the name has no extension.
std::optional<std::wstring> resolveProgram(const std::string& program) {
  std::optional<std::wstring> name = win::toWide(program);
  if (!name || name->empty()) return std::nullopt;
  if (name->find_first_of(L"\\/:") != std::wstring::npos) {
    if (::GetFileAttributesW(name->c_str()) != INVALID_FILE_ATTRIBUTES) return name;
    std::wstring with_exe = *name + L".exe";
    if (::GetFileAttributesW(with_exe.c_str()) != INVALID_FILE_ATTRIBUTES) return with_exe;
    return std::nullopt;
  }
  if (auto beside = searchIn(directoryOfExecutable(), *name)) return beside;
  DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(size, L'\0');
  if (size) path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
  return searchIn(path, *name);
}

// Owns the two handles CreateProcessW returns.
struct ProcessHandles {
  PROCESS_INFORMATION info{};
  ~ProcessHandles() {
    if (info.hThread) ::CloseHandle(info.hThread);
    if (info.hProcess) ::CloseHandle(info.hProcess);
  }
};

// The standard handles of the server, made inheritable and listed as the
// only handles the child inherits (files the server has open stay its own).
class StandardHandles {
 public:
  StandardHandles() {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      HANDLE h = ::GetStdHandle(which);
      bool usable = h && h != INVALID_HANDLE_VALUE && ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      std_[count_++] = usable ? h : nullptr;
      if (usable && std::find(list_, list_ + listed_, h) == list_ + listed_) list_[listed_++] = h;
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes_.resize(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
    ready_ = listed_ > 0 && ::InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
             ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list_, listed_ * sizeof(HANDLE),
                                         nullptr, nullptr);
  }
  ~StandardHandles() {
    if (ready_) ::DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data()));
  }
  StandardHandles(const StandardHandles&) = delete;
  StandardHandles& operator=(const StandardHandles&) = delete;

  bool ready() const { return ready_; }
  void fill(STARTUPINFOEXW& si) {
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = std_[0];
    si.StartupInfo.hStdOutput = std_[1];
    si.StartupInfo.hStdError = std_[2];
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
  }

 private:
  HANDLE std_[3] = {};
  HANDLE list_[3] = {};
  size_t count_ = 0, listed_ = 0;
  std::string attributes_;
  bool ready_ = false;
};

// Starts the program; the Windows error code when it cannot be started.
DWORD start(const std::string& program, const std::vector<std::string>& args, bool detached,
            ProcessHandles& process) {
  std::optional<std::wstring> file = resolveProgram(program);
  if (!file) return program.find('\0') != std::string::npos ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
  std::optional<std::wstring> line = commandLine(*file, args);
  if (!line) return ERROR_INVALID_PARAMETER;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  std::optional<StandardHandles> inherited;
  if (detached) {
    // Its own process group and no console: Ctrl-C in the server's console
    // does not reach it, and it outlives the server.
    flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  } else {
    inherited.emplace();
    if (inherited->ready()) {
      inherited->fill(si);
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  bool inherit = inherited && inherited->ready();
  if (!::CreateProcessW(file->c_str(), line->data(), nullptr, nullptr, inherit, flags, nullptr, nullptr,
                        &si.StartupInfo, &process.info))
    return ::GetLastError();
  return ERROR_SUCCESS;
}

int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_BAD_EXE_FORMAT: return ENOEXEC;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    default: return EINVAL;
  }
}

// Owns a handle.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

// A pipe whose one end (`child`) the child inherits; the server's end is not
// inheritable.
bool makePipe(Handle& read_end, Handle& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!::CreatePipe(&read_end.h, &write_end.h, &sa, 0)) return false;
  return ::SetHandleInformation(child_reads ? write_end.h : read_end.h, HANDLE_FLAG_INHERIT, 0);
}

// The job that holds the child: ended with it when the last handle closes,
// one process at most (the script host starts nothing), and the memory limit.
bool makeJob(Handle& job, uint64_t memory_bytes) {
  job.h = ::CreateJobObjectW(nullptr, nullptr);
  if (!job.h) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                          JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                          JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
  info.BasicLimitInformation.ActiveProcessLimit = 1;
  if (memory_bytes > 0) {
    info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    info.ProcessMemoryLimit = static_cast<SIZE_T>(memory_bytes);
  }
  return ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info);
}

}  // namespace

IsolatedRun runIsolated(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                        const IsolationLimits& limits, const std::function<bool()>& keep_going) {
  using Clock = std::chrono::steady_clock;
  IsolatedRun r;
  std::optional<std::wstring> file = win::toWide(program);
  std::optional<std::wstring> line = file ? commandLine(*file, args) : std::nullopt;
  if (!line || file->find_first_of(L"\\/") == std::wstring::npos) {
    r.osError = ERROR_INVALID_PARAMETER;
    return r;
  }
  Handle in_read, in_write, out_read, out_write, job;
  if (!makePipe(in_read, in_write, true) || !makePipe(out_read, out_write, false) || !makeJob(job, limits.memory_bytes)) {
    r.osError = static_cast<int>(::GetLastError());
    return r;
  }
  // Only the two pipe ends are handed on. The child has no console (it is
  // started without a window, so Ctrl-C does not reach it either) and hence
  // no standard error: what it would print there is lost.
  HANDLE inherited[2] = {in_read.h, out_write.h};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attributes(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    r.osError = static_cast<int>(::GetLastError());
    return r;
  }
  bool listed = ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                            nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_read.h;
  si.StartupInfo.hStdOutput = out_write.h;
  si.StartupInfo.hStdError = nullptr;
  si.lpAttributeList = attrs;
  ProcessHandles process;
  // Suspended until it is in the job, so nothing it does escapes the limits.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  bool created = listed && ::CreateProcessW(file->c_str(), line->data(), nullptr, nullptr, TRUE, flags, nullptr,
                                            nullptr, &si.StartupInfo, &process.info);
  DWORD create_error = created ? ERROR_SUCCESS : ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  if (!created) {
    r.osError = static_cast<int>(create_error);
    return r;
  }
  if (!::AssignProcessToJobObject(job.h, process.info.hProcess)) {
    r.osError = static_cast<int>(::GetLastError());
    ::TerminateProcess(process.info.hProcess, 128 + 9);
    ::WaitForSingleObject(process.info.hProcess, INFINITE);
    return r;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.time_ms);
  ::ResumeThread(process.info.hThread);
  r.started = true;
  in_read.reset();
  out_write.reset();

  // Pipes block: the input is written and the output read on threads of
  // their own, so neither side can wait for the other.
  std::mutex output_mutex;  // guards r.output while the reader runs
  std::atomic<size_t> output_size{0};
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 1u << 20));
      if (!::WriteFile(in_write.h, rest.data(), chunk, &n, nullptr) || n == 0) break;
      rest.remove_prefix(n);
    }
    in_write.reset();
  });
  std::thread reader([&] {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(out_read.h, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard lock(output_mutex);
      r.output.append(buf, n);
      output_size = r.output.size();
    }
  });
  for (;;) {
    if (::WaitForSingleObject(process.info.hProcess, 50) == WAIT_OBJECT_0) break;
    if (limits.time_ms > 0 && Clock::now() >= deadline) r.timedOut = true;
    else if (keep_going && !keep_going()) r.stopped = true;
    else if (limits.max_output > 0 && output_size.load() > limits.max_output) r.tooMuchOutput = true;
    if (r.timedOut || r.stopped || r.tooMuchOutput) {
      // The exit code a killed program reports on Linux.
      ::TerminateJobObject(job.h, 128 + 9);
      ::WaitForSingleObject(process.info.hProcess, INFINITE);
      break;
    }
  }
  // The child has ended: its ends of the pipes are closed, so both threads
  // see a broken pipe and finish.
  writer.join();
  reader.join();
  DWORD code = 0;
  r.exitCode = ::GetExitCodeProcess(process.info.hProcess, &code) ? static_cast<int>(code) : -1;
  return r;
}

std::string ownExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      return win::toUtf8(path);
    }
    path.resize(path.size() * 2);
  }
}

std::string readStandardInput() {
  // The handle itself, not the C runtime's stdin: no text-mode translation.
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string all;
  char buf[65536];
  DWORD n = 0;
  while (in && in != INVALID_HANDLE_VALUE && ::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) all.append(buf, n);
  return all;
}

bool writeStandardOutput(std::string_view bytes) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(out, bytes.data(), chunk, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

RunResult runAndWait(const std::string& program, const std::vector<std::string>& args, long timeout_ms) {
  RunResult r;
  ProcessHandles process;
  DWORD error = start(program, args, false, process);
  if (error != ERROR_SUCCESS) {
    r.osError = static_cast<int>(error);
    return r;
  }
  r.started = true;
  DWORD limit = timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : INFINITE;
  if (::WaitForSingleObject(process.info.hProcess, limit) == WAIT_TIMEOUT) {
    // Windows has no signals: the program is ended with the exit code a
    // killed program reports on Linux.
    ::TerminateProcess(process.info.hProcess, 128 + 9);
    ::WaitForSingleObject(process.info.hProcess, INFINITE);
    r.timedOut = true;
  }
  DWORD code = 0;
  r.exitCode = ::GetExitCodeProcess(process.info.hProcess, &code) ? static_cast<int>(code) : -1;
  return r;
}

bool startDetached(const std::string& program, const std::vector<std::string>& args) {
  ProcessHandles process;
  DWORD error = start(program, args, true, process);
  if (error != ERROR_SUCCESS) {
    errno = errnoOf(error);
    return false;
  }
  return true;
}

bool shellOpen(const std::string& target, const std::vector<std::string>& args) {
  std::optional<std::wstring> file = win::toWide(target);
  if (!file || file->empty()) return false;
  std::wstring parameters;
  for (const std::string& a : args) {
    std::optional<std::wstring> w = win::toWide(a);
    if (!w) return false;
    if (!parameters.empty()) parameters += L' ';
    appendQuoted(parameters, *w);
  }
  // The shell's handlers may use COM; the call works without it for most
  // targets, so a failure to initialise is not an error.
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", file->c_str(),
                                                          parameters.empty() ? nullptr : parameters.c_str(),
                                                          nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  // ShellExecuteW reports success as a value above 32.
  return result > 32;
}

}  // namespace platform
