#include "datastore/archive.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/engine/commit_log.h"
#include "platform/files.h"
#include "process/error.h"
#include "process/errors.h"

namespace datastore {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw process::Error::runtime(process::kSubsystemFile, 1, what + " " + path, 0, "zip", {path});
}

zip_fileinfo entryInfo(int64_t utc_seconds) {
  zip_fileinfo info{};
  std::time_t t = static_cast<std::time_t>(utc_seconds);
  std::tm local{};
  localtime_r(&t, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return info;
}

// Closes the archive on every way out; a failed archive is removed.
struct ZipGuard {
  zipFile zf;
  std::string path;
  bool done = false;
  ~ZipGuard() {
    if (done) return;
    if (zf) zipClose(zf, nullptr);
    platform::deleteFile(path);
  }
};

void addFile(zipFile zf, const std::string& path, const platform::DirEntry& e, int level) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("Cannot read", path);
  zip_fileinfo info = entryInfo(e.modifiedSeconds);
  if (zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, level,
                            e.size >= 0xFFFFFFFFull ? 1 : 0) != ZIP_OK)
    fail("Cannot write", path);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n > 0 && zipWriteInFileInZip(zf, buf.data(), static_cast<unsigned>(n)) != ZIP_OK) fail("Cannot write", path);
  }
  if (in.bad()) fail("Cannot read", path);
  if (zipCloseFileInZip(zf) != ZIP_OK) fail("Cannot write", path);
}

}  // namespace

void zipDirectoryFiles(const std::string& dir, const std::string& zip_path, const AddingFileFn& adding,
                       int level) {
  auto entries = platform::listDirectory(dir);
  if (!entries) fail("Cannot list", dir);
  std::string partial = zip_path + ".part";
  ZipGuard guard{zipOpen64(partial.c_str(), APPEND_STATUS_CREATE), partial};
  if (!guard.zf) fail("Cannot create", partial);
  std::vector<const platform::DirEntry*> files;
  for (const platform::DirEntry& e : *entries)
    if (!e.directory && !e.symlink && !e.hidden) files.push_back(&e);
  for (size_t i = 0; i < files.size(); ++i) {
    std::string path = dir + platform::kPathSeparator + files[i]->name;
    if (adding) adding(path, i, files.size());
    addFile(guard.zf, path, *files[i], level < 0 ? Z_DEFAULT_COMPRESSION : level);
  }
  int rc = zipClose(guard.zf, nullptr);
  guard.zf = nullptr;
  if (rc != ZIP_OK) fail("Cannot write", partial);
  if (platform::renameFile(partial, zip_path)) fail("Cannot write", zip_path);
  guard.done = true;
}

namespace {

// Closes the archive being read on every way out.
struct UnzipGuard {
  unzFile uf;
  ~UnzipGuard() {
    if (uf) unzClose(uf);
  }
};

// The entry's stored local date and time as UTC seconds.
int64_t entrySeconds(const tm_unz& d) {
  std::tm t{};
  t.tm_sec = static_cast<int>(d.tm_sec);
  t.tm_min = static_cast<int>(d.tm_min);
  t.tm_hour = static_cast<int>(d.tm_hour);
  t.tm_mday = static_cast<int>(d.tm_mday);
  t.tm_mon = static_cast<int>(d.tm_mon);
  t.tm_year = static_cast<int>(d.tm_year) - 1900;
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}

// The file-type bits of a Unix file mode, as archives made on Unix store
// them whatever system reads the archive.
constexpr uint32_t kUnixTypeMask = 0170000, kUnixRegular = 0100000, kUnixLink = 0120000;

// The Unix file mode of an entry made on Unix, 0 otherwise.
uint32_t unixMode(const unz_file_info64& info) {
  constexpr uLong kHostUnix = 3;
  return (info.version >> 8) == kHostUnix ? static_cast<uint32_t>(info.external_fa >> 16) : 0;
}

// An entry of the archive being read, as its central directory describes it.
struct Entry {
  std::string name;
  unz_file_info64 info{};
  std::string refusal;  // why it is left out, "" when it is extracted
};

// Calls `fn` with every entry of the archive in order, standing on it.
template <class Fn>
void forEachEntry(unzFile uf, const std::string& zip_path, Fn fn) {
  std::vector<char> raw(65536);
  int rc = unzGoToFirstFile(uf);
  while (rc == UNZ_OK) {
    Entry e;
    if (unzGetCurrentFileInfo64(uf, &e.info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0, nullptr, 0) !=
        UNZ_OK)
      fail("Cannot read archive", zip_path);
    e.name.assign(raw.data(), std::min<size_t>(e.info.size_filename, raw.size() - 1));
    e.refusal = archiveEntryRefusal(e.name, unixMode(e.info));
    fn(e);
    rc = unzGoToNextFile(uf);
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) fail("Cannot read archive", zip_path);
}

// An entry may inflate to any size up to this without the ratio guard: small
// files (an empty table, a fresh index) shrink to almost nothing.
constexpr uint64_t kRatioFreeBytes = 1u << 20;

// Holds an extraction to its limits, first with the sizes the archive
// declares, then with the bytes actually inflated.
class Budget {
 public:
  explicit Budget(const ExtractLimits& limits) : limits_(limits) {}

  void entries(uint64_t count) const {
    if (count > limits_.entries.value) refuse(limits_.entries, "the archive holds " + std::to_string(count) + " entries");
  }
  // `bytes` of the entry `e` so far.
  void entry(const Entry& e, uint64_t bytes) const {
    if (bytes > limits_.entry_bytes.value)
      refuse(limits_.entry_bytes, e.name + " inflates to " + std::to_string(bytes) + " bytes");
    const uint64_t packed = e.info.compressed_size, ratio = limits_.ratio.value;
    // bytes <= packed * ratio, without overflow
    bool within_ratio = bytes <= kRatioFreeBytes ||
                        (packed > 0 && (bytes / packed < ratio || (bytes / packed == ratio && bytes % packed == 0)));
    if (!within_ratio) {
      refuse(limits_.ratio, e.name + " inflates " + std::to_string(packed ? bytes / packed : bytes) +
                                " times its compressed size");
    }
  }
  // `bytes` more of all entries.
  void add(uint64_t bytes) {
    total_ += bytes;
    if (total_ > limits_.total_bytes.value)
      refuse(limits_.total_bytes, "the entries to restore inflate to " + std::to_string(total_) + " bytes");
  }

 private:
  [[noreturn]] static void refuse(const ExtractLimit& limit, const std::string& what) {
    process::raiseFormatted(process::kArchiveRefused, limit.setting, std::to_string(limit.value), what);
  }
  const ExtractLimits& limits_;
  uint64_t total_ = 0;
};

// Writes the current entry to `path`, checking its CRC and the bytes it
// inflates to; reports progress.
void writeEntry(unzFile uf, const Entry& e, const std::string& path, Budget& budget, const ExtractObserver& observer) {
  const std::string& name = e.name;
  const uint64_t size = e.info.uncompressed_size;
  if (unzOpenCurrentFile(uf) != UNZ_OK) fail("Cannot read archive entry", name);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!out) {
    unzCloseCurrentFile(uf);
    fail("Cannot write", path);
  }
  std::vector<char> buf(1 << 18);
  uint64_t written = 0;
  for (;;) {
    int n = unzReadCurrentFile(uf, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      unzCloseCurrentFile(uf);
      fail(n == UNZ_CRCERROR ? "CRC error in" : "Cannot read archive entry", name);
    }
    if (n == 0) break;
    written += static_cast<uint64_t>(n);
    try {
      budget.entry(e, written);
      budget.add(static_cast<uint64_t>(n));
    } catch (...) {
      unzCloseCurrentFile(uf);
      throw;
    }
    if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) {
      unzCloseCurrentFile(uf);
      fail("Cannot write", path);
    }
    if (observer.progress) observer.progress(written, size);
  }
  // The CRC is compared once the whole entry has been read.
  int rc = unzCloseCurrentFile(uf);
  if (rc == UNZ_CRCERROR) fail("CRC error in", name);
  if (rc != UNZ_OK || written != size) fail("Cannot read archive entry", name);
  if (std::fclose(out.release()) != 0) fail("Cannot write", path);
}

}  // namespace

std::string archiveEntryRefusal(const std::string& name, uint32_t unix_mode) {
  if ((unix_mode & kUnixTypeMask) == kUnixLink) return "a symbolic link";
  if (name.empty() || name == "." || name == "..") return "not a file name";
  for (char c : name) {
    if (c == '/' || c == '\\') return "a name with a directory part";
    if (c == ':') return "a name with a drive letter";
    if (static_cast<unsigned char>(c) < 32 || c == 127) return "a name with control characters";
  }
  if (unix_mode != 0 && (unix_mode & kUnixTypeMask) != 0 && (unix_mode & kUnixTypeMask) != kUnixRegular) return "not a plain file";
  if (name == engine::kCommitLogName) return "the server's own commit log";
  if (!isEnvironmentFileName(name)) return "not a file of a company directory";
  return "";
}

std::vector<std::string> extractArchiveFiles(const std::string& zip_path, const std::string& dir,
                                             const ExtractLimits& limits, const ExtractObserver& observer) {
  UnzipGuard guard{unzOpen64(zip_path.c_str())};
  if (!guard.uf) fail("Cannot read archive", zip_path);
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(guard.uf, &global) != UNZ_OK) fail("Cannot read archive", zip_path);
  // The reader walks as many entries as the archive's end record counts
  // (or, for the count that means "unknown", as its directory holds).
  Budget declared(limits);
  declared.entries(global.number_entry);
  uint64_t seen = 0;
  forEachEntry(guard.uf, zip_path, [&](const Entry& e) {
    declared.entries(++seen);
    if (!e.refusal.empty()) return;
    declared.entry(e, e.info.uncompressed_size);
    declared.add(e.info.uncompressed_size);
  });

  Budget inflated(limits);
  std::vector<std::string> names;
  seen = 0;
  forEachEntry(guard.uf, zip_path, [&](const Entry& e) {
    inflated.entries(++seen);
    if (!e.refusal.empty()) {
      if (observer.skipped) observer.skipped(e.name, e.refusal);
      return;
    }
    if (observer.extracting) observer.extracting(e.name);
    std::string path = dir + platform::kPathSeparator + e.name;
    writeEntry(guard.uf, e, path, inflated, observer);
    if (platform::setModificationTime(path, entrySeconds(e.info.tmu_date))) fail("Cannot write", path);
    names.push_back(e.name);
  });
  return names;
}

}  // namespace datastore
