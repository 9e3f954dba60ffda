#include "datastore/archive.h"

#include <minizip/zip.h>

#include <ctime>
#include <fstream>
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

void addFile(zipFile zf, const std::string& path, const platform::DirEntry& e) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("Cannot read", path);
  zip_fileinfo info = entryInfo(e.modifiedSeconds);
  if (zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, e.size >= 0xFFFFFFFFull ? 1 : 0) != ZIP_OK)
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

void zipDirectoryFiles(const std::string& dir, const std::string& zip_path) {
  auto entries = platform::listDirectory(dir);
  if (!entries) fail("Cannot list", dir);
  std::string partial = zip_path + ".part";
  ZipGuard guard{zipOpen64(partial.c_str(), APPEND_STATUS_CREATE), partial};
  if (!guard.zf) fail("Cannot create", partial);
  for (const platform::DirEntry& e : *entries) {
    if (e.directory || e.symlink || e.hidden) continue;
    addFile(guard.zf, dir + platform::kPathSeparator + e.name, e);
  }
  int rc = zipClose(guard.zf, nullptr);
  guard.zf = nullptr;
  if (rc != ZIP_OK) fail("Cannot write", partial);
  if (platform::renameFile(partial, zip_path)) fail("Cannot write", zip_path);
  guard.done = true;
}

}  // namespace datastore
