#include "datastore/archive.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "process/error.h"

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

// Writes the current entry to `path`, checking its CRC; reports progress.
void writeEntry(unzFile uf, const std::string& name, const std::string& path, uint64_t size,
                const ExtractObserver& observer) {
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
    if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) {
      unzCloseCurrentFile(uf);
      fail("Cannot write", path);
    }
    written += static_cast<uint64_t>(n);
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
  if (name.find('.') == std::string::npos) return "a name that does not match *.*";
  return "";
}

std::vector<std::string> extractArchiveFiles(const std::string& zip_path, const std::string& dir,
                                             const ExtractObserver& observer) {
  UnzipGuard guard{unzOpen64(zip_path.c_str())};
  if (!guard.uf) fail("Cannot read archive", zip_path);
  std::vector<std::string> names;
  int rc = unzGoToFirstFile(guard.uf);
  while (rc == UNZ_OK) {
    unz_file_info64 info{};
    std::vector<char> raw(65536);
    if (unzGetCurrentFileInfo64(guard.uf, &info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0, nullptr, 0) !=
        UNZ_OK)
      fail("Cannot read archive", zip_path);
    std::string name(raw.data(), std::min<size_t>(info.size_filename, raw.size() - 1));
    std::string refusal = archiveEntryRefusal(name, unixMode(info));
    if (!refusal.empty()) {
      if (observer.skipped) observer.skipped(name, refusal);
    } else {
      if (observer.extracting) observer.extracting(name);
      std::string path = dir + platform::kPathSeparator + name;
      writeEntry(guard.uf, name, path, info.uncompressed_size, observer);
      if (platform::setModificationTime(path, entrySeconds(info.tmu_date))) fail("Cannot write", path);
      names.push_back(name);
    }
    rc = unzGoToNextFile(guard.uf);
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) fail("Cannot read archive", zip_path);
  return names;
}

}  // namespace datastore
