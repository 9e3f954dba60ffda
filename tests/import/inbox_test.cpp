// Listing the import inbox costs memory and answer bytes in proportion to
// the preview it shows, not to what a file claims to hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "import/inbox.h"
#include "import/zip_fixture.h"
#include "process/json.h"
#include "process/settings.h"
#include "support/temp_dir.h"

namespace import {
namespace {

using process::Value;

// A figure of this process's status in kB ("VmHWM", "VmRSS"); -1 when absent.
long statusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

class InboxListing : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = process::SETTINGS();
    auto s = std::make_shared<process::Settings>();
    s->config.set("importPath", Value(dir_.str() + "/imports"));
    process::publishSettings(s);
    std::filesystem::create_directories(dir_.str() + "/imports");
  }
  void TearDown() override { process::publishSettings(previous_); }

  std::string path(const std::string& name) const { return dir_.str() + "/imports/" + name; }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  // Lists the inbox holding only `name`: the growth of the peak resident
  // memory over the resident memory before it (kB) and the answer.
  std::pair<long, Value> listAlone(const std::string& name) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    long before = statusKb("VmRSS");
    Value answer = listInbox();
    long peak = statusKb("VmHWM");
    std::filesystem::remove(path(name));
    return {peak - before, answer};
  }

  testsupport::TempDir dir_{"inbox"};
  std::shared_ptr<const process::Settings> previous_;
};

TEST_F(InboxListing, FilesThatClaimMuchAreListedFromABoundedPreview) {
  if (statusKb("VmHWM") < 0) GTEST_SKIP() << "no process status to measure";
  // One cell at the last column in each row: a few kilobytes that spell
  // millions of empty cells.
  std::string wide_rows;
  for (int r = 1; r <= 300; ++r)
    wide_rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
  // One record of millions of fields; a journal CSV of many lines; a long
  // text file.
  std::string fields, journal, text;
  for (int i = 0; i < 3'000'000; ++i) fields += "1,";
  for (int i = 0; i < 200'000; ++i) journal += "R" + std::to_string(i % 997) + ",20240105,1000,Line,,5.00,,1,1,5.00\r\n";
  while (text.size() < (8u << 20)) text += "Some line of a long text file that is no known export\r\n";

  struct Case {
    std::string name, type;
    int64_t records;
    const std::string* bytes;  // none: the workbook
  };
  for (const Case& c : {Case{"wide.xlsx", "unknown", 0, nullptr}, Case{"fields.csv", "unknown", 0, &fields},
                        Case{"JV.csv", "zepgljorunal.csv", 200'000, &journal},
                        Case{"notes.txt", "unknown", 0, &text}}) {
    if (c.bytes) put(c.name, *c.bytes);
    else testing::writeZip(path(c.name), {{"xl/worksheets/sheet1.xml", testing::sheetXml(wide_rows)}});
    auto [grown_kb, answer] = listAlone(c.name);
    RecordProperty(c.name + " kB", std::to_string(grown_kb));
    ASSERT_EQ(answer.asList().items.size(), 1u) << c.name;
    const Value& info = answer.asList().items[0];
    EXPECT_EQ(info.get("type").asText(), c.type) << c.name;
    EXPECT_EQ(info.get("records").asInt(), c.records) << c.name;
    EXPECT_LT(grown_kb, 48 * 1024) << c.name << ": memory grew by " << grown_kb << " kB";
    EXPECT_LT(process::jsonEncode(answer).size(), 256u * 1024) << c.name;
  }
}

}  // namespace
}  // namespace import
