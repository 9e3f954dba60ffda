#pragma once
// Zip archives of a directory's files, as the backups keep them: one entry
// per plain file under its bare name, with the file's modification time.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace datastore {

// Called before each file is added: the file's path, its 0-based position
// and the number of files.
using AddingFileFn = std::function<void(const std::string& path, size_t index, size_t count)>;

// Writes the archive `zip_path` (deflate at `level`, -1 for the library's
// default level) from every plain file of `dir` (no sub-directories, links or
// hidden files), entries in name order. An existing archive of that name is
// replaced only once the new one is complete. Raises a "FILE" error naming
// the file when a file cannot be read or the archive cannot be written; no
// partial archive is left behind.
void zipDirectoryFiles(const std::string& dir, const std::string& zip_path, const AddingFileFn& adding = {},
                       int level = -1);

// What an extraction reports as it goes.
struct ExtractObserver {
  // Before an entry is written, with its name.
  std::function<void(const std::string& name)> extracting;
  // While an entry is written: bytes written so far of its size.
  std::function<void(uint64_t written, uint64_t size)> progress;
  // An entry left out, with the reason.
  std::function<void(const std::string& name, const std::string& reason)> skipped;
};

// Why an archive entry may not be extracted into an environment directory,
// or "" when it may: its name must be a plain file name (no directory part,
// no "." or "..", no drive letter, no control characters) of a file an
// environment directory holds (isEnvironmentFileName: no commit log, no
// files of other kinds), and the entry must not be a symbolic link.
// `unix_mode` is the entry's Unix file mode (0 when the archive was not made
// on Unix).
std::string archiveEntryRefusal(const std::string& name, uint32_t unix_mode);

// One bound of an extraction and the setting it comes from, which a refusal
// names.
struct ExtractLimit {
  uint64_t value = 0;
  std::string setting;
};

// What one extraction may take from an archive, so that an upload cannot fill
// the disk: entries in the archive (whatever their names), uncompressed bytes
// of one entry and of all entries extracted, and how many times its
// compressed size an entry may inflate to once past its first MiB (tables
// padded with blanks shrink a lot, a deflate bomb about a thousandfold).
struct ExtractLimits {
  ExtractLimit entries, entry_bytes, total_bytes, ratio;
};

// Extracts every entry of the archive `zip_path` that archiveEntryRefusal
// accepts into the existing directory `dir` under its name, replacing a file
// of that name, with the entry's stored date and time; the others are
// reported to `observer.skipped` and left out. Every entry's data is checked
// against its CRC. Returns the names written, in archive order.
//
// The sizes the archive declares are held against `limits` before anything
// is written or reported, and the bytes actually inflated while writing: an
// archive past a limit raises ("API", 12, "Archive refused by the restore
// limit <setting> = <value>: <what>"). Raises a "FILE" error when the archive
// cannot be read (missing, truncated, not a zip archive), an entry fails its
// CRC check or a file cannot be written. After an error, what was written
// before stays.
std::vector<std::string> extractArchiveFiles(const std::string& zip_path, const std::string& dir,
                                             const ExtractLimits& limits, const ExtractObserver& observer = {});

}  // namespace datastore
