// What a restore takes from an archive: only the files a company directory
// holds, and nothing at all from an archive past one of its limits.
#include "datastore/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "import/zip_fixture.h"
#include "process/error.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using datastore::ExtractLimits;
using import::testing::Entries;

namespace {

// Bytes that deflate hardly shrinks.
std::string noise(size_t n) {
  // The fixed seed makes the bytes the same on every run; random bytes give deflate almost nothing
  // to shrink.
  std::mt19937 rng(5);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// 1000 entries, 2 MiB (2097152) per entry, 4 MiB (4194304) in total, and an inflation ratio of
// 200.
ExtractLimits limits() {
  return {{1000, "maxRestoreEntries"}, {2 << 20, "maxRestoreEntryBytes"}, {4 << 20, "maxRestoreBytes"},
          {200, "maxRestoreRatio"}};
}

// Sorted so the result does not depend on directory order.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Each entry must be either returned and written to "out", or reported once to the skipped
// callback, never both. Letter case alone does not exclude a name: "glmast.DBF" is taken.
TEST(Archive, OnlyTheFilesACompanyDirectoryHoldsAreExtracted) {
  struct Case {
    const char* name;
    bool taken;
  };
  const Case cases[] = {
      {"GLCUTRN.dbf", true}, {"GLCUSEQ.ntx", true},  {"VEND.ntx", true},      {"FRR.hb", true},
      {"GLSYSFL.dbf", true}, {"CURRENCY.dbf", true}, {"AC.XBS", true},        {"GL.XBS.bak", true},
      {"glmast.DBF", true},  {"COMMIT.LOG", false},  {"UAMAST.dbf", false},   {"notes.txt", false},
      {"GLCUTRN.ntx", false}, {"X.dbf", false},      {"GLMAST.dbf.exe", false}, {"FRR.sdt", false},
  };
  testsupport::TempDir dir("archive");
  Entries entries;
  for (const Case& c : cases) entries.push_back({c.name, std::string("data of ") + c.name});
  import::testing::writeZip(dir.file("a.zip"), entries);
  fs::create_directory(dir.path() / "out");
  std::vector<std::string> skipped;
  datastore::ExtractObserver observer;
  observer.skipped = [&](const std::string& name, const std::string&) { skipped.push_back(name); };
  // The entries are written through the zip test fixture, and the observer collects the names that
  // are skipped.
  std::vector<std::string> taken = datastore::extractArchiveFiles(dir.file("a.zip"), dir.file("out"), limits(), observer);
  for (const Case& c : cases) {
    bool in = std::find(taken.begin(), taken.end(), c.name) != taken.end();
    bool out = std::find(skipped.begin(), skipped.end(), c.name) != skipped.end();
    EXPECT_EQ(in, c.taken) << c.name;
    EXPECT_EQ(out, !c.taken) << c.name;
    EXPECT_EQ(fs::exists(dir.path() / "out" / c.name), c.taken) << c.name;
  }
  EXPECT_EQ(datastore::archiveEntryRefusal("COMMIT.LOG", 0), "the server's own commit log");
}

// Every case breaks exactly one limit. Both observer callbacks count, so a refusal must come
// before any entry is announced or written.
TEST(Archive, AnArchivePastALimitIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    Entries entries;
    const char* limit;  // the start of the refusal's description
  };
  // Worked figures: 2097152 + 1 bytes is one past the entry limit; 2 × 2097152 + 1 = 4194305 is
  // one past the total; 2 MiB of blanks deflates far beyond 200:1; 1001 entries is one past 1000.
  std::vector<Case> cases = {
      {"one entry past its bytes", {{"GLMAST.dbf", "small"}, {"GLCUTRN.dbf", noise((2 << 20) + 1)}},
       "Archive refused by the restore limit maxRestoreEntryBytes = 2097152: GLCUTRN.dbf inflates to 2097153 bytes"},
      {"entries past the total", {{"GLMAST.dbf", noise(2 << 20)}, {"GLCUTRN.dbf", noise(2 << 20)}, {"VEND.dbf", "x"}},
       "Archive refused by the restore limit maxRestoreBytes = 4194304: the entries to restore inflate to 4194305 bytes"},
      {"an entry that inflates too much", {{"GLCUTRN.dbf", std::string(2 << 20, ' ')}},
       "Archive refused by the restore limit maxRestoreRatio = 200: GLCUTRN.dbf inflates "},
      {"too many entries", {}, "Archive refused by the restore limit maxRestoreEntries = 1000: the archive holds 1001 entries"},
  };
  // Runs i from 0 to 1000 inclusive, so the last case holds 1001 entries.
  for (int i = 0; i <= 1000; ++i) cases.back().entries.push_back({"J" + std::to_string(i) + ".txt", "x"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir("archive");
    import::testing::writeZip(dir.file("a.zip"), c.entries);
    fs::create_directory(dir.path() / "out");
    int announced = 0;
    datastore::ExtractObserver observer;
    observer.extracting = [&](const std::string&) { ++announced; };
    observer.skipped = [&](const std::string&, const std::string&) { ++announced; };
    try {
      datastore::extractArchiveFiles(dir.file("a.zip"), dir.file("out"), limits(), observer);
      ADD_FAILURE() << "not refused";
    } catch (const process::Error& e) {
      EXPECT_EQ(e.subsystem(), "API");
      // rfind(prefix, 0) == 0 checks that the description starts with the prefix. The ratio case's
      // prefix stops before its figures.
      EXPECT_EQ(e.description().rfind(c.limit, 0), 0u) << e.description();
    }
    EXPECT_EQ(announced, 0);
    EXPECT_TRUE(filesIn(dir.path() / "out").empty());
  }
}

// 3 << 19 is 1572864 bytes (1.5 MiB) of noise: past the first MiB but barely compressible, so
// within the ratio. 1 << 20 blanks is exactly one MiB; it shrinks far past 200:1 yet is taken, so
// the ratio does not apply within the first MiB.
TEST(Archive, AnEntryWithinTheRatioOrTheFirstMebibyteIsTaken) {
  testsupport::TempDir dir("archive");
  // A file past its first MiB within the ratio, and one of blanks that
  // shrinks a thousandfold but is no larger than a MiB.
  std::string table = noise(3 << 19);
  import::testing::writeZip(dir.file("a.zip"), {{"GLCUTRN.dbf", table}, {"GLMAST.dbf", std::string(1 << 20, ' ')}});
  fs::create_directory(dir.path() / "out");
  EXPECT_EQ(datastore::extractArchiveFiles(dir.file("a.zip"), dir.file("out"), limits()),
            (std::vector<std::string>{"GLCUTRN.dbf", "GLMAST.dbf"}));
}
