// Windows: every name goes to the wide (UTF-16) calls, converted from the
// server's UTF-8, so names outside ASCII work whatever the system's ANSI code
// page is. A name that is not well-formed UTF-8 reaches no file call.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <vector>

#include "platform/exchange_steps.h"
#include "platform/windows/wide.h"

namespace platform {

namespace fs = std::filesystem;
using win::lastError;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
constexpr int64_t kEpochOffsetSeconds = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;

std::error_code invalid() { return std::make_error_code(std::errc::invalid_argument); }

// The wide form of a path for a file call; nothing for an empty name, a NUL
// or bytes that are not UTF-8.
std::optional<std::wstring> widePath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return win::toWide(path);
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (ok()) ::CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// Opens a file or directory (FILE_FLAG_BACKUP_SEMANTICS lets a directory
// open) for reading its attributes only, following links.
HANDLE openForInfo(const std::wstring& path, DWORD access = 0, DWORD flags = 0) {
  return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags,
                       nullptr);
}

void toUnixTime(const FILETIME& ft, int64_t& seconds, int32_t& nanos) {
  uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  seconds = static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochOffsetSeconds;
  nanos = static_cast<int32_t>(ticks % kTicksPerSecond) * 100;
}

bool isLink(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// A link (symbolic link or junction) is reported as a link, never as what it
// points to. Hidden: the hidden or system attribute, or a name beginning
// with "." as on the other systems (the server names its own scratch
// directories so).
DirEntry entryFromFind(const WIN32_FIND_DATAW& fd) {
  DirEntry e;
  e.name = win::toUtf8(fd.cFileName);
  e.symlink = isLink(fd.dwFileAttributes, fd.dwReserved0);
  e.directory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !e.symlink;
  e.size = e.directory ? 0 : (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  toUnixTime(fd.ftLastWriteTime, e.modifiedSeconds, e.modifiedNanos);
  e.hidden = (!e.name.empty() && e.name[0] == '.') ||
             (fd.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
  e.readOnly = (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return e;
}

bool isDotName(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Calls `fn` with every entry of a directory but "." and ".."; false when
// the directory cannot be read.
template <typename Fn>
bool forEachEntry(const std::wstring& dir, Fn fn) {
  std::wstring pattern = dir;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    if (!isDotName(fd.cFileName)) fn(fd);
  } while (::FindNextFileW(h, &fd));
  if (::GetLastError() != ERROR_NO_MORE_FILES) ok = false;
  ::FindClose(h);
  return ok;
}

std::wstring join(const std::wstring& dir, const wchar_t* name) {
  std::wstring p = dir;
  if (!p.empty() && p.back() != L'\\' && p.back() != L'/') p += L'\\';
  return p + name;
}

// The attributes of a path after following links; INVALID_FILE_ATTRIBUTES
// when it does not exist (or a link leads nowhere).
DWORD followedAttributes(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return a;
  Handle h(openForInfo(path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.ok() || !::GetFileInformationByHandle(h.h, &info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Windows refuses to delete what carries the read-only attribute; the other
// systems look at the directory's permission only. The attribute is taken
// off first so both remove the same things.
void clearReadOnly(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY)
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

std::error_code removeEntry(const std::wstring& path, DWORD attributes) {
  clearReadOnly(path, attributes);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ::DeleteFileW(path.c_str()) ? std::error_code() : lastError();
  std::error_code first;
  // A directory link is removed as a link: its target's entries are not walked.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    bool listed = forEachEntry(path, [&](const WIN32_FIND_DATAW& fd) {
      std::error_code ec = removeEntry(join(path, fd.cFileName), fd.dwFileAttributes);
      if (ec && !first) first = ec;
    });
    if (!listed && !first) first = lastError();
  }
  if (first) return first;
  return ::RemoveDirectoryW(path.c_str()) ? std::error_code() : lastError();
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  // NTFS compares names without regard to case.
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::vector<std::wstring> components(const std::wstring& path) {
  std::vector<std::wstring> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find_first_of(L"\\/", i);
    if (j == std::wstring::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The path made absolute with "." and ".." resolved by name (as Windows
// itself resolves them before any link is looked at), and then its longest
// existing part replaced by the final path the system reports, with every
// link resolved. Nothing when even the drive cannot be opened.
std::optional<std::wstring> resolvedPath(const std::wstring& path) {
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring head(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, head.data(), nullptr);
  head.resize(n);
  std::wstring tail;
  for (;;) {
    Handle h(openForInfo(head));
    if (h.ok()) {
      DWORD len = ::GetFinalPathNameByHandleW(h.h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (len == 0) return std::nullopt;
      std::wstring final(len, L'\0');
      len = ::GetFinalPathNameByHandleW(h.h, final.data(), len, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      final.resize(len);
      if (final.rfind(L"\\\\?\\UNC\\", 0) == 0)
        final = L"\\\\" + final.substr(8);
      else if (final.rfind(L"\\\\?\\", 0) == 0)
        final = final.substr(4);
      return final + tail;
    }
    while (!head.empty() && (head.back() == L'\\' || head.back() == L'/')) head.pop_back();
    size_t cut = head.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return std::nullopt;
    tail = L"\\" + head.substr(cut + 1) + tail;
    head.resize(cut + 1);  // "C:\" must keep its separator to name the root
  }
}

}  // namespace

std::optional<std::vector<DirEntry>> listDirectory(const std::string& dir) {
  auto w = widePath(dir);
  if (!w) return std::nullopt;
  std::vector<DirEntry> out;
  if (!forEachEntry(*w, [&](const WIN32_FIND_DATAW& fd) { out.push_back(entryFromFind(fd)); }))
    return std::nullopt;
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

std::optional<DirEntry> fileStatus(const std::string& path) {
  auto w = widePath(path);
  if (!w || w->find_first_of(L"*?") != std::wstring::npos) return std::nullopt;
  std::wstring p = *w;
  while (p.size() > 1 && (p.back() == L'\\' || p.back() == L'/') && p[p.size() - 2] != L':') p.pop_back();
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileExW(p.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h != INVALID_HANDLE_VALUE) {
    ::FindClose(h);
    return entryFromFind(fd);
  }
  // A drive's root has no entry of its own to find.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  fd = WIN32_FIND_DATAW{};
  fd.dwFileAttributes = data.dwFileAttributes;
  fd.ftLastWriteTime = data.ftLastWriteTime;
  fd.nFileSizeHigh = data.nFileSizeHigh;
  fd.nFileSizeLow = data.nFileSizeLow;
  DirEntry e = entryFromFind(fd);
  e.hidden = (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
  return e;
}

bool fileExists(const std::string& path) {
  auto w = widePath(path);
  if (!w) return false;
  DWORD a = followedAttributes(*w);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool directoryExists(const std::string& path) {
  auto w = widePath(path);
  if (!w) return false;
  DWORD a = followedAttributes(*w);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::error_code makeDirectories(const std::string& path) {
  auto w = widePath(path);
  if (!w) return invalid();
  std::error_code ec;
  fs::create_directories(fs::path(*w), ec);
  if (ec) return ec;
  DWORD a = followedAttributes(*w);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code removeTree(const std::string& path) {
  auto w = widePath(path);
  if (!w) return invalid();
  DWORD a = ::GetFileAttributesW(w->c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? std::error_code() : win::errorCode(err);
  }
  return removeEntry(*w, a);
}

std::error_code moveDirectory(const std::string& from, const std::string& to) {
  auto wf = widePath(from), wt = widePath(to);
  if (!wf || !wt) return invalid();
  DWORD a = ::GetFileAttributesW(wf->c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0 || (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::make_error_code(std::errc::not_a_directory);
  if (exists(*wt)) return std::make_error_code(std::errc::file_exists);
  // Without MOVEFILE_COPY_ALLOWED a directory is only renamed, never copied.
  if (::MoveFileExW(wf->c_str(), wt->c_str(), 0)) return {};
  std::error_code ec = lastError();
  if (ec != std::errc::cross_device_link) return ec;
  // Another volume: copy, then remove the source only once the copy is whole.
  ec.clear();
  fs::copy(fs::path(*wf), fs::path(*wt), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    DWORD partial = ::GetFileAttributesW(wt->c_str());
    if (partial != INVALID_FILE_ATTRIBUTES) removeEntry(*wt, partial);
    return ec;
  }
  return removeEntry(*wf, a);
}

std::error_code copyFile(const std::string& from, const std::string& to) {
  auto wf = widePath(from), wt = widePath(to);
  if (!wf || !wt) return invalid();
  // A read-only file at the target would refuse to be replaced.
  DWORD a = ::GetFileAttributesW(wt->c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) clearReadOnly(*wt, a);
  return ::CopyFileW(wf->c_str(), wt->c_str(), FALSE) ? std::error_code() : lastError();
}

std::error_code renameFile(const std::string& from, const std::string& to) {
  auto wf = widePath(from), wt = widePath(to);
  if (!wf || !wt) return invalid();
  return ::MoveFileExW(wf->c_str(), wt->c_str(), MOVEFILE_REPLACE_EXISTING) ? std::error_code() : lastError();
}

// Windows has no call that swaps two names in one step.
std::error_code exchangePaths(const std::string& a, const std::string& b) { return detail::exchangeInSteps(a, b); }

std::error_code deleteFile(const std::string& path) {
  auto w = widePath(path);
  if (!w) return invalid();
  DWORD a = ::GetFileAttributesW(w->c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) clearReadOnly(*w, a);
  return ::DeleteFileW(w->c_str()) ? std::error_code() : lastError();
}

std::error_code setModificationTime(const std::string& path, int64_t utc_seconds, int32_t nanos) {
  auto w = widePath(path);
  if (!w || nanos < 0 || nanos > 999999999 || utc_seconds < -kEpochOffsetSeconds) return invalid();
  uint64_t ticks = static_cast<uint64_t>(utc_seconds + kEpochOffsetSeconds) * kTicksPerSecond +
                   static_cast<uint64_t>(nanos / 100);
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  Handle h(openForInfo(*w, FILE_WRITE_ATTRIBUTES));
  if (!h.ok()) return lastError();
  return ::SetFileTime(h.h, nullptr, nullptr, &ft) ? std::error_code() : lastError();
}

bool isInside(const std::string& root, const std::string& path) {
  auto wr = widePath(root), wp = widePath(path);
  if (!wr || !wp) return false;
  auto r = resolvedPath(*wr), p = resolvedPath(*wp);
  if (!r || !p) return false;
  std::vector<std::wstring> rc = components(*r), pc = components(*p);
  if (rc.empty() || pc.size() < rc.size()) return false;
  for (size_t i = 0; i < rc.size(); ++i)
    if (!sameName(rc[i], pc[i])) return false;
  return true;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  auto w = widePath(path);
  if (!w) return std::nullopt;
  Handle h(::CreateFileW(w->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) return std::nullopt;
  std::string out;
  LARGE_INTEGER size;
  if (::GetFileSizeEx(h.h, &size)) out.reserve(static_cast<size_t>(size.QuadPart));
  char buf[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.h, buf, sizeof buf, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

std::error_code writeWholeFile(const std::string& path, const std::string& bytes) {
  auto w = widePath(path);
  if (!w) return invalid();
  // OPEN_ALWAYS and a cut rather than CREATE_ALWAYS, which refuses an
  // existing hidden file.
  Handle h(::CreateFileW(w->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok() || !::SetEndOfFile(h.h)) return lastError();
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30)), put = 0;
    if (!::WriteFile(h.h, bytes.data() + done, chunk, &put, nullptr)) return lastError();
    done += put;
  }
  return {};
}

std::string currentDirectory() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::string();
  std::wstring dir(n, L'\0');
  n = ::GetCurrentDirectoryW(n, dir.data());
  dir.resize(n);
  return win::toUtf8(dir);
}

std::string uniqueFileSuffix() {
  static std::atomic<uint64_t> counter{0};
  return std::to_string(::GetCurrentProcessId()) + "." + std::to_string(::GetCurrentThreadId()) + "." +
         std::to_string(counter.fetch_add(1));
}

std::FILE* openSharedReadWrite(const std::string& path) {
  auto w = widePath(path);
  if (!w) return nullptr;
  // Neither truncated nor appended to: a repeated name writes over the old
  // lines from the start. The handle is not inherited by started programs.
  HANDLE h = ::CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = ::_fdopen(fd, "r+b");
  if (!f) ::_close(fd);
  return f;
}

}  // namespace platform
