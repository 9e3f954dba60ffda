#pragma once
// File system helpers. Every operating-system file call of the server goes
// through here so that a Windows build needs only a second implementation of
// this file pair. Failures are reported as std::error_code (empty on success)
// or as an empty optional; the callers turn them into their own errors.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// The separator this platform writes between path components.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// True for a character that separates path components here: '/' and, on
// Windows, '\\' as well.
inline constexpr bool isPathSeparator(char c) { return c == '/' || c == kPathSeparator; }

// The last component of a path ("" when it ends in a separator).
std::string fileNamePart(std::string_view path);
// fileNamePart() without its last extension ("GLCUTRN" of "db/GLCUTRN.dbf").
std::string fileStem(std::string_view path);
// Everything before the last component: "." when there is no separator, the
// root itself ("/", "C:\\") for a name directly in it.
std::string directoryPart(std::string_view path);

// A UTF-8 path as a std::filesystem path, and back. Every text of the
// server is UTF-8, but the std::filesystem constructors and string() of a
// narrow text use the system's narrow encoding, which on Windows is not
// UTF-8: a name outside ASCII would come out as another name.
inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8Path(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// One entry of a directory listing, described without following a symbolic
// link: a link is reported as a link, never as what it points to.
struct DirEntry {
  std::string name;             // file name only, no directory
  uint64_t size = 0;            // bytes; 0 for directories
  int64_t modifiedSeconds = 0;  // modification time, UTC seconds since the epoch
  int32_t modifiedNanos = 0;    // sub-second part of the modification time
  bool directory = false;
  bool symlink = false;
  // The name begins with "."; on Windows also the hidden or system attribute.
  bool hidden = false;
  bool readOnly = false;  // the owner may not write it (Windows: the read-only attribute)

  // The xBase attribute letters of the entry, in this order: "D" directory,
  // "H" hidden, "R" read-only, "L" symbolic link; "" for a plain file. A
  // plain directory is exactly "D".
  std::string attributes() const;
};

// Lists the entries of a directory, sorted by name (bytes), without "." and
// "..". Nothing when the directory cannot be read.
std::optional<std::vector<DirEntry>> listDirectory(const std::string& dir);

// Describes one path without following a final symbolic link. Nothing when
// it does not exist or cannot be examined. The name is the path's last part
// (on Windows as the directory spells it, which may differ in case).
std::optional<DirEntry> fileStatus(const std::string& path);

// True when the path names an existing regular file (following links).
bool fileExists(const std::string& path);
// True when the path names an existing directory (following links).
bool directoryExists(const std::string& path);

// Creates the directory with all missing parents; an existing directory is
// success. Fails when the path or a parent exists as a file.
std::error_code makeDirectories(const std::string& path);

// Removes a directory with everything below it. Symbolic links inside are
// removed as links; what they point to is left alone. A missing path is
// success.
std::error_code removeTree(const std::string& path);

// Moves a directory (with its contents) to a new path that must not exist.
// Works across file systems by copying and then removing the source; when
// the copy fails half-way, the partial copy is removed and the source stays.
std::error_code moveDirectory(const std::string& from, const std::string& to);

// Copies a regular file's bytes to a new path, replacing an existing file
// there.
std::error_code copyFile(const std::string& from, const std::string& to);

// Renames a file or directory within one file system; an existing file at
// the new path is replaced.
std::error_code renameFile(const std::string& from, const std::string& to);

// Swaps two existing paths (files or directories) of one file system, so
// that `b` is never left half moved. Linux swaps in a single step: no
// observer ever finds either path missing. Windows has no such call: there
// the swap takes three renames, during which `b` is briefly missing, and a
// marker file beside `b` lets finishInterruptedExchanges() complete or undo
// a swap the end of the process cut short.
std::error_code exchangePaths(const std::string& a, const std::string& b);

// Completes or undoes every exchangePaths() onto an entry of `dir` that the
// end of a process interrupted. Nothing to do where the swap is one step.
// Must not run while another thread of the process exchanges paths there.
std::error_code finishInterruptedExchanges(const std::string& dir);

// Deletes one file (not a directory). A missing file is an error.
std::error_code deleteFile(const std::string& path);

// Sets a file's modification time (UTC seconds since the epoch plus
// nanoseconds); its access time is left unchanged.
std::error_code setModificationTime(const std::string& path, int64_t utc_seconds,
                                    int32_t nanos = 0);

// True when `path`, made absolute and with every symbolic link, "." and ".."
// resolved, equals `root` (resolved the same way) or lies below it. A path
// that leads out of the root through a link is outside. Empty paths and
// paths holding a NUL byte are never inside.
bool isInside(const std::string& root, const std::string& path);

// Reads a whole file. Nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);
// Replaces a file's content with the bytes (creating it when missing).
std::error_code writeWholeFile(const std::string& path, const std::string& bytes);

// The process's working directory; "" when it cannot be found out.
std::string currentDirectory();

// A name part unique to this process, thread and call, for temporary files
// beside the file they will replace.
std::string uniqueFileSuffix();

// Opens a file for reading and writing that other readers and writers may
// open at the same time. An existing file is neither truncated nor appended
// to: the position is its beginning. A missing file is created. Returns
// nullptr when the file cannot be opened; the caller closes the stream.
std::FILE* openSharedReadWrite(const std::string& path);

}  // namespace platform
