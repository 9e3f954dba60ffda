/*
 * Wraps the Linux file-system calls the program needs behind plain return values. Failure comes
 * back as an empty optional, false or a std::error_code. Functions taking paths refuse any holding
 * a NUL byte, and most also refuse an empty one. Listings and status use lstat, so symbolic links
 * are described as links rather than followed. Beyond moves and copies, the file offers an atomic
 * swap of two paths, a test for paths under a root, whole-file reads and writes, and a name suffix
 * unique per process and thread.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// Directories report size 0, names starting with a dot count as hidden, and read-only means only
// that the owner lacks write permission.
DirEntry entryFromStat(const std::string& name, const struct stat& st) {
  DirEntry e;
  e.name = name;
  e.directory = S_ISDIR(st.st_mode);
  e.symlink = S_ISLNK(st.st_mode);
  e.size = e.directory ? 0 : static_cast<uint64_t>(st.st_size);
  e.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  e.modifiedNanos = static_cast<int32_t>(st.st_mtim.tv_nsec);
  e.hidden = !name.empty() && name[0] == '.';
  e.readOnly = (st.st_mode & S_IWUSR) == 0;
  return e;
}

// Paths reach C calls as NUL-terminated strings, so an embedded NUL would silently cut the path
// short.
bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

std::optional<std::vector<DirEntry>> listDirectory(const std::string& dir) {
  if (dir.empty() || hasNul(dir)) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<DirEntry> out;
  // increment(ec) keeps a failing read from throwing; the check after the loop then fails the
  // whole listing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    struct stat st {};
    // An entry removed between the read and the stat is simply not listed.
    if (::lstat(it->path().c_str(), &st) == 0) out.push_back(entryFromStat(name, st));
  }
  if (ec) return std::nullopt;
  // Sorted by byte order of the names, so upper-case names come before lower-case ones, whatever
  // order the directory returned.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

std::optional<DirEntry> fileStatus(const std::string& path) {
  if (path.empty() || hasNul(path)) return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // The name is the last component of path; it is empty for a path ending in a separator.
  return entryFromStat(fs::path(path).filename().string(), st);
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  // Unlike fileStatus, this follows symbolic links: a link to a regular file counts, and a
  // dangling link does not.
  return !hasNul(path) && fs::is_regular_file(path, ec);
}

bool directoryExists(const std::string& path) {
  std::error_code ec;
  return !hasNul(path) && fs::is_directory(path, ec);
}

std::error_code makeDirectories(const std::string& path) {
  if (path.empty() || hasNul(path)) return std::make_error_code(std::errc::invalid_argument);
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return ec;
  // Even when no error was reported, this makes sure a directory is what now stands at path.
  if (!fs::is_directory(path, ec)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code removeTree(const std::string& path) {
  if (path.empty() || hasNul(path)) return std::make_error_code(std::errc::invalid_argument);
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

std::error_code moveDirectory(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty() || hasNul(from) || hasNul(to))
    return std::make_error_code(std::errc::invalid_argument);
  std::error_code ec;
  // symlink_status refuses a symbolic link to a directory as the source, and it treats a dangling
  // link at the target as existing.
  if (!fs::is_directory(fs::symlink_status(from, ec))) return std::make_error_code(std::errc::not_a_directory);
  if (fs::exists(fs::symlink_status(to, ec))) return std::make_error_code(std::errc::file_exists);
  fs::rename(from, to, ec);
  // Any result other than a cross-device failure is returned as is, including success.
  if (ec != std::errc::cross_device_link) return ec;
  // Another file system: copy, then remove the source only once the copy is whole.
  ec.clear();
  // copy_symlinks copies links as links rather than the files they point to.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    // A partial copy is removed, so failure leaves the target absent, as it was before.
    fs::remove_all(to, ignored);
    return ec;
  }
  fs::remove_all(from, ec);
  return ec;
}

std::error_code copyFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty() || hasNul(from) || hasNul(to))
    return std::make_error_code(std::errc::invalid_argument);
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return ec;
}

std::error_code renameFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty() || hasNul(from) || hasNul(to))
    return std::make_error_code(std::errc::invalid_argument);
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

std::error_code exchangePaths(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty() || hasNul(a) || hasNul(b)) return std::make_error_code(std::errc::invalid_argument);
  // RENAME_EXCHANGE swaps the two names in one atomic step. Both paths must already exist, and a
  // file system without support returns an error.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return lastError();
  return {};
}

std::error_code deleteFile(const std::string& path) {
  if (path.empty() || hasNul(path)) return std::make_error_code(std::errc::invalid_argument);
  if (::unlink(path.c_str()) != 0) return lastError();
  return {};
}

std::error_code setModificationTime(const std::string& path, int64_t utc_seconds, int32_t nanos) {
  if (path.empty() || hasNul(path)) return std::make_error_code(std::errc::invalid_argument);
  if (nanos < 0 || nanos > 999999999) return std::make_error_code(std::errc::invalid_argument);
  struct timespec times[2];
  // UTIME_OMIT leaves the access time untouched. Flags of 0 follow a final symbolic link.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(utc_seconds);
  times[1].tv_nsec = nanos;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return lastError();
  return {};
}

// Both paths are made absolute and resolved through dot components and existing symbolic links
// before comparing, so "/data/db/../x" is not inside "/data/db". A path equal to the root counts
// as inside it.
bool isInside(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty() || hasNul(root) || hasNul(path)) return false;
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return false;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  // Compare whole components so that "/data/db2" is not taken to be inside "/data/db".
  auto ri = r.begin(), pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi) {
    // A root written with a trailing separator ends in an empty component, which must not require
    // a matching empty component in path.
    if (ri->empty() && std::next(ri) == r.end()) break;  // trailing separator of the root
    if (pi == p.end() || *ri != *pi) return false;
  }
  return true;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  if (path.empty() || hasNul(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // Copies the file through its stream buffer; an empty file yields an empty string, not a
  // failure.
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::error_code writeWholeFile(const std::string& path, const std::string& bytes) {
  if (path.empty() || hasNul(path)) return std::make_error_code(std::errc::invalid_argument);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::make_error_code(std::errc::io_error);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // close() flushes the stream, so write errors may only show after it; the state check that
  // follows catches them.
  out.close();
  if (!out) return std::make_error_code(std::errc::io_error);
  return {};
}

std::string currentDirectory() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  return ec ? std::string() : dir.string();
}

std::string uniqueFileSuffix() {
  // The process id, thread id and a process-wide counter together keep suffixes distinct between
  // processes, between threads and between calls.
  static std::atomic<uint64_t> counter{0};
  return std::to_string(::getpid()) + "." + std::to_string(static_cast<long>(::syscall(SYS_gettid))) + "." +
         std::to_string(counter.fetch_add(1));
}

// Opens for reading and writing, creating the file with mode 0644 if it is absent. Close-on-exec
// keeps the descriptor out of launched programs. If fdopen fails, the descriptor is closed so it
// does not leak.
std::FILE* openSharedReadWrite(const std::string& path) {
  if (path.empty() || hasNul(path)) return nullptr;
  // No O_TRUNC, no O_APPEND: a repeated name writes over the old lines from the start.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "r+b");
  if (!f) ::close(fd);
  return f;
}

}  // namespace platform
