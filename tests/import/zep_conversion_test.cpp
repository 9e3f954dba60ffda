// The conversion of an earlier-generation data set in place: what it keeps
// safe when it fails. What it produces is checked through the real start-up
// in the integration tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "datastore/catalogue.h"
#include "datastore/data_dir_fixture.h"
#include "datastore/upgrade.h"
#include "import/zep_conversion.h"
#include "import/zep_fixture.h"
#include "process/error.h"
#include "process/text.h"

namespace {

namespace fs = std::filesystem;
using import::testing::LegacyDataSet;

TEST(ZepEncode, InvertsBitSevenExceptBlanksAndIsItsOwnInverse) {
  // Every byte except a blank has bit 7 flipped, so 'A' becomes 0xC1. Both 0x20 and 0xA0 stay as
  // they are, and applying the encoding twice restores all 256 byte values.
  EXPECT_EQ(import::ZEPENCODE("A z"), "\xC1 \xFA");
  EXPECT_EQ(import::ZEPENCODE("\xC1 \xA0\x01"), "A \xA0\x81");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(import::ZEPENCODE(import::ZEPENCODE(all)), all);
}

class ZepConversion : public datastore::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // Works on a copy of the published settings with its own config, pointing backupPath and
    // tempPath under the test root, then publishes that copy.
    auto s = std::make_shared<process::Settings>(*process::SETTINGS());
    s->config = s->config.deepCopy();
    s->config.set("backupPath", process::Value(root_ + "/backups"));
    s->config.set("tempPath", process::Value(root_ + "/tmp"));
    process::publishSettings(s);
    dir_ = makeEnv("acme");
  }

  // The data set as start-up leaves it for the conversion: tables at the
  // current layouts, index files built.
  void prepare(const LegacyDataSet& data) {
    data.writeTo(dir_);
    datastore::UPGRADEALLDB(dir_);
    // Builds every index that INDEXES lists for each table. The first element of a definition is
    // passed as the key, and whether a second element exists sets the last argument.
    for (const auto& [table, tags] : datastore::INDEXES().asMap()) {
      datastore::TableGuard g(datastore::DBMUSE(dir_ + "/" + table + ".dbf", table, true));
      for (const auto& [tag, def] : tags.asMap())
        datastore::CREATEINDEX(dir_ + "/" + tag + ".ntx", def.asList()[0].asText(), def.asList().size() > 1);
    }
  }

  // Takes a snapshot of each file name and its bytes, so a failed conversion can be shown to leave
  // the directory unchanged byte for byte.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      out[e.path().filename().string()] = ss.str();
    }
    return out;
  }

  size_t archives() const {
    // Counts the .zip archives under backups, or 0 when that directory does not exist.
    return fs::exists(root_ + "/backups") ? filesEndingWith(root_ + "/backups", ".zip").size() : 0;
  }

  // Replaces the opening balance of account `acct` by raw bytes.
  void damageOpeningBalance(const std::string& acct, const std::string& raw) {
    auto t = datastore::engine::Table::open(dir_ + "/GLMAST.dbf", datastore::engine::OpenMode::kExclusive);
    for (t->goTop(); !t->eof(); t->skip(1))
      if (process::trimBlanks(t->getString("MACCT")) == acct) t->putRaw("MCBAL0", raw);
    t->close();
  }

  size_t historyLinesConverted() {
    auto t = datastore::engine::Table::open(dir_ + "/GLCUTRN.dbf", datastore::engine::OpenMode::kShared);
    size_t n = 0;
    // rfind(..., 0) == 0 tests that JJRNCODE begins with "KQ".
    for (t->goTop(); !t->eof(); t->skip(1)) n += t->getString("JJRNCODE").rfind("KQ", 0) == 0;
    return n;
  }

  std::string dir_;
};

TEST_F(ZepConversion, SettingsFilesDecideWhetherADirectoryHoldsEarlierData) {
  EXPECT_FALSE(import::ISZEPDATA(dir_));
  std::ofstream(dir_ + "/AC.XBS") << "x";
  // AC.XBS alone is not enough: GLSYSFL.dbf must be there too. GL.XBS can stand in place of
  // AC.XBS.
  EXPECT_FALSE(import::ISZEPDATA(dir_));  // the multi-currency edition also has GLSYSFL
  std::ofstream(dir_ + "/GLSYSFL.dbf") << "x";
  EXPECT_TRUE(import::ISZEPDATA(dir_));
  fs::rename(dir_ + "/AC.XBS", dir_ + "/AC.XBS.bak");
  EXPECT_FALSE(import::ISZEPDATA(dir_));
  std::ofstream(dir_ + "/GL.XBS") << "x";
  EXPECT_TRUE(import::ISZEPDATA(dir_));
}

TEST_F(ZepConversion, AFailureHalfWayPutsTheDirectoryBackAndTheNextAttemptConverts) {
  prepare(LegacyDataSet::example());
  // Met after the settings, the rates and the emptied transaction lines.
  damageOpeningBalance("4000", "   12x4.00");
  auto before = files();
  try {
    import::convertZepDirectory(dir_);
    ADD_FAILURE() << "the damaged table was converted";
  } catch (const process::Error& e) {
    EXPECT_EQ(e.subsystem(), process::kSubsystemTable) << e.description();
  }
  // After the failure the directory matches the snapshot, one archive was taken, and the working
  // copy is gone.
  EXPECT_EQ(files(), before);
  EXPECT_EQ(archives(), 1u);
  EXPECT_FALSE(fs::exists(root_ + "/tmp/zep-conversion/acme"));

  // Once repaired, the next attempt converts. AC.XBS is renamed to .bak, so the directory no
  // longer counts as earlier data. The 8 history lines are converted and a second archive is
  // taken.
  damageOpeningBalance("4000", "      0.00");
  import::convertZepDirectory(dir_);
  EXPECT_TRUE(fs::exists(dir_ + "/AC.XBS.bak"));
  EXPECT_FALSE(fs::exists(dir_ + "/AC.XBS"));
  EXPECT_FALSE(import::ISZEPDATA(dir_));
  EXPECT_EQ(historyLinesConverted(), 8u);
  EXPECT_EQ(archives(), 2u);
}

TEST_F(ZepConversion, AnAttemptCutShortIsPutBackBeforeTheNextOne) {
  prepare(LegacyDataSet::example());
  // A crash after the copy was taken and the history already emptied.
  std::string store = root_ + "/tmp/zep-conversion/acme";
  fs::create_directories(store);
  for (const auto& e : fs::directory_iterator(dir_)) fs::copy_file(e.path(), store / e.path().filename());
  std::ofstream(store + "/.complete");
  auto history = datastore::engine::Table::open(dir_ + "/GLYRTRN.dbf", datastore::engine::OpenMode::kExclusive);
  history->zap();
  history->close();
  std::ofstream(dir_ + "/GLCUTRN.TMP") << "left by the crash";
  import::convertZepDirectory(dir_);
  EXPECT_EQ(historyLinesConverted(), 8u);
  EXPECT_FALSE(fs::exists(dir_ + "/GLCUTRN.TMP"));
  EXPECT_FALSE(fs::exists(store));
}

TEST_F(ZepConversion, ADamagedOrIncompleteSettingsFileChangesNothing) {
  LegacyDataSet data = LegacyDataSet::example();
  prepare(data);
  auto before = files();
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"unknown type", import::testing::XpfBuilder().name("CO_NAME").type(0x1F).bytes(), "CO_NAME Unknown type: 0x1F"},
      {"no year", import::testing::XpfBuilder().name("CO_NAME").textValue("x").bytes(), "C_MONTH1 missing in AC.XBS"},
      {"not a saved-variable file", "plain text", "AC.XBS is not a saved-variable file"},
  };
  for (const Case& c : cases) {
    // Each case overwrites AC.XBS and puts its bytes into the snapshot. Everything must then stay
    // as it was, with AC.XBS exactly as written.
    std::ofstream(dir_ + "/AC.XBS", std::ios::binary | std::ios::trunc) << c.bytes;
    before["AC.XBS"] = c.bytes;
    try {
      import::convertZepDirectory(dir_);
      ADD_FAILURE() << c.what;
    } catch (const process::Error& e) {
      EXPECT_NE(e.description().find(c.message), std::string::npos) << c.what << ": " << e.description();
    }
    EXPECT_EQ(files(), before) << c.what;
  }
}

}  // namespace
