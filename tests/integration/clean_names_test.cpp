// Codes and names with control characters, hidden environment names and
// failed environment adds: refused, and nothing of them stays behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "integration/env_tables.h"
#include "integration/server.h"
#include "integration/suites.h"

using itest::J;
using itest::errdoc::kInvalidRequest;
using itest::Response;

namespace {


// The entries of a directory, "." names included.
std::set<std::string> entriesOf(const std::string& dir) {
  // Each name goes into a std::set, so two listings compare equal whatever order the directory
  // yields them in. std::filesystem::directory_iterator never yields "." or "..", so the names
  // that start with a dot are hidden entries such as ".hidden".
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// JSON escapes of NUL, TAB, CR LF, ESC, DEL, U+0085, the right-to-left
// override and the left-to-right isolate.
const char* const kControls[] = {"\\u0000", "\\t", "\\r\\n", "\\u001b", "\\u007f", "\\u0085", "\\u202e", "\\u2066"};

// Replaces only the first "%s" in `text`. A body without one makes find return npos and replace
// throw std::out_of_range, so every request body below must hold "%s" exactly once. For example,
// "7%s" with "\\t" gives "7\\t", and the JSON parser then reads that as a real tab after the 7.
std::string replaced(std::string text, const std::string& with) {
  return text.replace(text.find("%s"), 2, with);
}

// The tests use the server_, env_id_, admin_ and call members that itest::EnvironmentPerTest
// provides.
class CleanNames : public itest::EnvironmentPerTest {};

TEST_F(CleanNames, ControlCharactersInCodesAndNamesAreRefusedAndNothingIsStored) {
  // One account and one customer exist before the loop, so the update requests have a record to
  // change. The checks after the loop can then see that "Cash" and the count of 1 survived.
  ASSERT_EQ(call("/accountadd", R"({"acCode":"1000","acName1":"Cash"})").status, 200);
  ASSERT_EQ(call("/customeradd", R"({"custCode":"C1","custName":"Chan"})").status, 200);
  // Each body names the text under test as %s.
  const char* requests[][2] = {
      {"/accountadd", R"({"acCode":"7%s","acName1":"Rent"})"},
      {"/accountadd", R"({"acCode":"7000","acName1":"Rent%s"})"},
      {"/accountupdate", R"({"acCode":"1000","acName1":"Cash%s"})"},
      {"/customeradd", R"({"custCode":"C%s2","custName":"Lee"})"},
      {"/customerupdate", R"({"custCode":"C1","custName":"%sChan"})"},
      {"/vendoradd", R"({"vendCode":"V%s","vendName":"Wong"})"},
      {"/vendoradd", R"({"vendCode":"V1","vendName":"Wong%s"})"},
      {"/currencyadd", R"({"ccyCode":"E%s","ccyName":"Euro"})"},
      {"/currencyadd", R"({"ccyCode":"EUR","ccyName":"Eu%sro"})"},
      {"/numadd", R"({"type":"X","group":"G%s","last":0})"},
      {"/voucheradd", R"({"journalCode":"G%s","voucherCode":"","txDate":"2024-01-02","items":[]})"},
      {"/voucheradd", R"({"journalCode":"GL","voucherCode":"1%s","txDate":"2024-01-02","items":[]})"},
      {"/useradd", R"({"userId":"u%s","password":"pw"})"},
      {"/useradd", R"({"userId":"u1","password":"pw","userName":"U%s"})"},
      {"/userupdatecurrent", R"({"userName":"Boss%s"})"},
      {"/userupdate", R"({"userId":"admin","password":"","userName":"Boss%s","access":{}})"},
      {"/environmentadd", R"({"envName":"E%s"})"},
      {"/environmentadd", R"({"envName":"E1","companyName":"Co%s"})"},
      {"/environmentupdate", R"({"companyName":"Co%s"})"},
  };
  // Snapshot of the db directory, taken so that the refused "/environmentadd" requests can be
  // shown to leave no new directory.
  std::set<std::string> dirs_before = entriesOf(server_->path("db"));
  // Eight escapes times nineteen bodies gives 152 requests, and each one must be refused.
  for (const char* control : kControls) {
    for (const auto& [path, body] : requests) {
      std::string json = replaced(body, control);
      // The escape is put into the raw JSON text before parsing, so the decoded value holds the
      // control character itself; "\\r\\n" becomes two characters.
      process::Value v = J(json);
      // Only "/environmentupdate" names its target by envId. Every other request just needs "env"
      // to choose the test's environment.
      if (std::string(path) == "/environmentupdate") v.set("envId", env_id_);
      v.set("env", env_id_);
      Response r = server_->post(path, v, admin_);
      // The whole body must equal the invalid-request document, so any other error, or a success,
      // fails here. The path and the JSON are printed so a failure names its case.
      EXPECT_EQ(r.body, kInvalidRequest) << path << " " << json;
    }
  }
  EXPECT_EQ(entriesOf(server_->path("db")), dirs_before);
  // A count of 1 and the unchanged "Cash" show that the refused add and the refused update of
  // account 1000 both stored nothing.
  EXPECT_EQ(call("/accountlist", "{}").json().get("count").asInt(), 1);
  EXPECT_EQ(call("/accountget", R"({"acCode":"1000"})").json().get("data").get("acName1").asText(), "Cash");
  EXPECT_EQ(call("/customerlist", "{}").json().get("count").asInt(), 1);
  EXPECT_EQ(call("/vendorlist", "{}").json().get("count").asInt(), 0);
  EXPECT_EQ(call("/currencylist", "{}").json().get("count").asInt(), 0);
  // Only the admin user remains, so neither "u" add created a user.
  EXPECT_EQ(call("/userlist", "{}").json().get("count").asInt(), 1);
  // The name is still "Default Admin", so both "/userupdatecurrent" and "/userupdate" were refused
  // without a partial write.
  EXPECT_EQ(call("/usergetcurrent", "{}").json().get("data").get("userName").asText(), "Default Admin");
  // Printable text beyond ASCII stays welcome.
  EXPECT_EQ(call("/vendoradd", R"({"vendCode":"V1","vendName":"Caf\u00e9 \u53f0\u5317"})").status, 200);
}

TEST_F(CleanNames, ControlCharactersInDocumentCodesAndNamesAreRefusedAndNothingIsStored) {
  // A valid sales invoice for customer K1. Its header dr of 10 balances the single item's cr of 10
  // on account 4000.
  const char* invoice = R"({"journalCode":"SJ","voucherCode":"0000000001","custCode":"K1","custName":"Kappa",
      "invNo":"I1","acCode":"1100","txType":"I","description":"Goods","dr":10,
      "items":[{"acCode":"4000","dr":0,"cr":10,"description":"Sales"}]})";
  // A receipt from customer K1 into account 1200. Its item settles invoice I1 on account 1100 for
  // the same 10.
  const char* receipt = R"({"journalCode":"CR","voucherCode":"0000000001","txType":"D","partyType":"C",
      "partyCode":"K1","acCode":"1200","type":"T","cheque":"Q1","dr":10,
      "items":[{"acCode":"1100","dr":0,"cr":10,"invNo":"I1"}]})";
  // The three accounts are added with codes only; they are the ones the invoice and the receipt
  // refer to.
  for (const char* a : {R"({"acCode":"1100"})", R"({"acCode":"1200"})", R"({"acCode":"4000"})"})
    ASSERT_EQ(call("/accountadd", a).status, 200);
  ASSERT_EQ(call("/aradd", invoice).status, 200);
  ASSERT_EQ(call("/chadd", receipt).status, 200);
  // Each body names the text under test as %s.
  const char* requests[][2] = {
      {"/aradd", R"({"journalCode":"S%s","voucherCode":"","custCode":"K2","invNo":"I2","items":[]})"},
      {"/aradd", R"({"journalCode":"SJ","voucherCode":"9%s","custCode":"K2","invNo":"I2","items":[]})"},
      {"/aradd", R"({"journalCode":"SJ","voucherCode":"","custCode":"K%s","invNo":"I2","items":[]})"},
      {"/aradd", R"({"journalCode":"SJ","voucherCode":"","custCode":"K2","custName":"Lee%s","invNo":"I2","items":[]})"},
      {"/aradd", R"({"journalCode":"SJ","voucherCode":"","custCode":"K2","invNo":"I%s","items":[]})"},
      {"/aradd", R"({"journalCode":"SJ","voucherCode":"","custCode":"K2","invNo":"I2","acCode":"11%s","items":[]})"},
      {"/aradd", R"({"journalCode":"SJ","voucherCode":"","custCode":"K2","invNo":"I2","txType":"%s","items":[]})"},
      {"/aradd", R"({"journalCode":"SJ","voucherCode":"","custCode":"K2","invNo":"I2","dr":1,
          "items":[{"acCode":"40%s","dr":0,"cr":1,"description":"Sales"}]})"},
      {"/arupdate", R"({"journalCode":"SJ","voucherCode":"0000000001","custCode":"K1","custName":"%sKappa","invNo":"I1",
          "items":[]})"},
      {"/apadd", R"({"journalCode":"PJ","voucherCode":"","vendCode":"V%s","items":[]})"},
      {"/apadd", R"({"journalCode":"PJ","voucherCode":"","vendCode":"V1","vendName":"Wong%s","items":[]})"},
      {"/chadd", R"({"journalCode":"C%s","voucherCode":"","partyType":"C","partyCode":"K1","items":[]})"},
      {"/chadd", R"({"journalCode":"CR","voucherCode":"","partyType":"%s","partyCode":"K1","items":[]})"},
      {"/chadd", R"({"journalCode":"CR","voucherCode":"","partyType":"C","partyCode":"K%s","items":[]})"},
      {"/chadd", R"({"journalCode":"CR","voucherCode":"","partyType":"C","partyCode":"K1","cheque":"Q%s","items":[]})"},
      {"/chadd", R"({"journalCode":"CR","voucherCode":"","partyType":"C","partyCode":"K1","dr":1,
          "items":[{"acCode":"1100","dr":0,"cr":1,"invNo":"I%s"}]})"},
      {"/chupdate", R"({"journalCode":"CR","voucherCode":"0000000001","partyType":"C","partyCode":"K1","acCode":"12%s",
          "items":[]})"},
  };
  // Eight escapes times seventeen document bodies gives 136 refused requests.
  for (const char* control : kControls) {
    for (const auto& [path, body] : requests) {
      std::string json = replaced(body, control);
      Response r = call(path, json);
      EXPECT_EQ(r.body, kInvalidRequest) << path << " " << json;
    }
  }
  // Posts an empty filter to a list endpoint and answers its "count".
  auto count = [&](const char* path) { return call(path, "{}").json().get("count").asInt(); };
  // Only the invoice and the receipt made before the loop remain. Customer K2 and any vendor were
  // never created by a refused document.
  EXPECT_EQ(count("/arlist"), 1);
  EXPECT_EQ(count("/aplist"), 0);
  EXPECT_EQ(count("/chlist"), 1);
  EXPECT_EQ(count("/customerlist"), 1);
  EXPECT_EQ(count("/vendorlist"), 0);
  // "/arupdate" was refused, so the stored customer name is still "Kappa" and not one led by a
  // control character.
  EXPECT_EQ(call("/arget", R"({"journalCode":"SJ","voucherCode":"0000000001"})").json().get("data").get("custName").asText(),
            "Kappa");
  // "/chupdate" was refused, so the receipt keeps account 1200.
  EXPECT_EQ(call("/chget", R"({"journalCode":"CR","voucherCode":"0000000001"})").json().get("data").get("acCode").asText(),
            "1200");
}

TEST_F(CleanNames, HiddenEnvironmentNamesAreRefusedAndAFailedAddLeavesNoDirectory) {
  std::set<std::string> before = entriesOf(server_->path("db"));
  // A leading dot, a dot name padded with spaces, a lone dot and the empty name must all be
  // refused.
  for (const char* body : {R"({"envName":".hidden"})", R"({"envName":" .x "})", R"({"envName":"."})",
                           R"({"envName":""})"}) {
    EXPECT_EQ(call("/environmentadd", body).body, kInvalidRequest) << body;
  }
  // Copying or renaming the test's environment to a dot name is refused too. server_->post is used
  // here so that envId can be set next to the body.
  for (const char* path : {"/environmentcopy", "/environmentrename"}) {
    process::Value v = J(R"({"newEnvName":".copy"})");
    v.set("envId", env_id_);
    EXPECT_EQ(server_->post(path, v, admin_).body, kInvalidRequest) << path;
  }
  // A settings value the table cannot hold fails the add after its
  // directory was made: the directory goes again.
  Response bad = call("/environmentadd", R"({"envName":"Half","multiCurrency":"maybe"})");
  // Only the status is checked: the failure comes from the settings table, not from the name
  // rules.
  EXPECT_EQ(bad.status, 400) << bad.body;
  // Equal listings show that the directory made for "Half" was removed after the failed add.
  EXPECT_EQ(entriesOf(server_->path("db")), before);
  // Because nothing of the failed add remained, the same name can now be added.
  EXPECT_EQ(call("/environmentadd", R"({"envName":"Half"})").status, 200) << "the name is still free";
}

}  // namespace
