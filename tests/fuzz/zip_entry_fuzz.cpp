// The zip entry reader of restores on arbitrary bytes taken as an archive,
// extracted under small limits into a scratch directory: it must end with the
// names it wrote or an error, never crash or hang, and whatever it writes is
// a plain file inside the directory, at most as large as the limits allow.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "datastore/archive.h"
#include "process/error.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kTotalBytes = 4u << 20;

// <temp>/corvane-zip-fuzz-<pid>/ holding the archive and the directory
// extracted into, and nothing else.
struct Scratch {
  fs::path root = fs::temp_directory_path() / ("corvane-zip-fuzz-" + std::to_string(getpid()));
  fs::path archive = root / "in.zip";
  fs::path out = root / "out";
  Scratch() {
    fs::remove_all(root);
    fs::create_directories(out);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  {
    std::ofstream f(scratch.archive, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const auto& e : fs::directory_iterator(scratch.out)) fs::remove_all(e.path());
  datastore::ExtractLimits limits{{64, "maxRestoreEntries"},
                                  {1u << 20, "maxRestoreEntryBytes"},
                                  {kTotalBytes, "maxRestoreBytes"},
                                  {200, "maxRestoreRatio"}};
  try {
    datastore::extractArchiveFiles(scratch.archive.string(), scratch.out.string(), limits);
  } catch (const process::Error&) {
  }
  uint64_t written = 0;
  for (const auto& e : fs::directory_iterator(scratch.out)) {
    if (!e.is_regular_file() || e.is_symlink()) std::abort();
    written += e.file_size();
  }
  // Duplicate names overwrite each other, so the files hold at most the total.
  if (written > kTotalBytes) std::abort();
  for (const auto& e : fs::directory_iterator(scratch.root))
    if (e.path() != scratch.archive && e.path() != scratch.out) std::abort();
  return 0;
}
