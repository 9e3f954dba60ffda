// Customers, vendors and currencies as a client keeps them: the one family
// of get, list, add, update and delete, and where its members differ.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "integration/env_tables.h"
#include "integration/server.h"
#include "integration/suites.h"
#include "platform/digest.h"
#include "process/json.h"

using itest::J;
using itest::withoutNow;
using itest::Response;
using itest::Server;
using process::Value;

namespace {

using itest::errdoc::kInvalidRequest;
using itest::errdoc::kNotFound;
using itest::errdoc::kAlreadyExists;


// The values of `key` in a list answer's "data", joined by ",".
std::string column(const Response& r, const std::string& key) {
  // A non-list "data", as in an error answer, yields an empty string.
  std::string out;
  Value data = r.json().get("data");
  if (const process::List* l = data.tryList())
    for (const Value& item : *l) out += (out.empty() ? "" : ",") + item.get(key).asText();
  return out;
}

// A party member of the family: its endpoints' prefix and its keys.
struct Party {
  const char* prefix;  // "/customer" or "/vendor"
  const char* code;
  const char* name;
  const char* account;
  const char* table;
};
// Customers and vendors differ only in these key names and tables, so each party test runs once
// per entry.
const Party kParties[] = {{"/customer", "custCode", "custName", "acReceivable", "CUST"},
                          {"/vendor", "vendCode", "vendName", "acPayable", "VEND"}};

class Parties : public itest::EnvironmentPerTest {
 protected:
  // {"<code key>":"<code>"} plus `more` members.
  static std::string body(const Party& p, const std::string& code, const std::string& more = "") {
    // For example body(customer, "Acme", R"("x":1)") gives {"custCode":"Acme","x":1}.
    return std::string(R"({")") + p.code + R"(":")" + code + "\"" + (more.empty() ? "" : "," + more) + "}";
  }
  void addParty(const Party& p, const std::string& code, const std::string& name) const {
    // ASSERT inside a void helper ends only the helper; the calling test carries on.
    Response r = call(std::string(p.prefix) + "add", body(p, code, std::string(R"(")") + p.name + R"(":")" + name + "\""));
    ASSERT_EQ(r.status, 200) << p.prefix << " " << code << ": " << r.body;
  }
  void addCurrency(const std::string& code, const std::string& name) const {
    Response r = call("/currencyadd", R"({"ccyCode":")" + code + R"(","ccyName":")" + name + "\"}");
    ASSERT_EQ(r.status, 200) << code << ": " << r.body;
  }
  // Reads the test's environment directly from its directory under db.
  itest::EnvTables tables() const { return {server_->path("db/" + env_name_)}; }

};

TEST_F(Parties, PartyAddGetUpdateAndDeleteRoundTrip) {
  for (const Party& p : kParties) {
    const std::string path = p.prefix;
    Response added = call(path + "add", body(p, "Acme", std::string(R"(")") + p.name + R"(":"Acme Ltd",")" +
                                                            p.account + R"(":"1200")"));
    ASSERT_EQ(added.status, 200) << path << ": " << added.body;
    // The first record added is numbered 1 and is not deleted; the document lists the code, name
    // and account in that order.
    std::string expected = std::string(R"({"ok":true,"data":{"_recordNo":1,"_isDeleted":false,")") + p.code +
                           R"(":"Acme",")" + p.name + R"(":"Acme Ltd",")" + p.account + R"(":"1200"}})";
    EXPECT_EQ(withoutNow(added), expected) << path;
    EXPECT_EQ(withoutNow(call(path + "get", body(p, "Acme"))), expected) << path;

    // Only the keys sent change.
    Response updated = call(path + "update", body(p, "Acme", std::string(R"(")") + p.name + R"(":"Acme plc")"));
    ASSERT_EQ(updated.status, 200) << path << ": " << updated.body;
    EXPECT_EQ(updated.json().get("data").get(p.name).asText(), "Acme plc") << path;
    EXPECT_EQ(updated.json().get("data").get(p.account).asText(), "1200") << path;

    Response deleted = call(path + "delete", body(p, "Acme"));
    // A delete answers just the code, with no "data" member.
    EXPECT_EQ(withoutNow(deleted), std::string(R"({"ok":true,")") + p.code + R"(":"Acme"})") << path;
    // After the delete, get, update and delete all answer not found.
    EXPECT_EQ(call(path + "get", body(p, "Acme")).body, kNotFound) << path;
    EXPECT_EQ(call(path + "update", body(p, "Acme")).body, kNotFound) << path;
    EXPECT_EQ(call(path + "delete", body(p, "Acme")).body, kNotFound) << path;
  }
}

TEST_F(Parties, PartyCodesAreCaseSensitiveCutAtTwentyAndRefusedWhenEmptyLongOrTaken) {
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  for (const Party& p : kParties) {
    const std::string path = p.prefix;
    addParty(p, "abc", "Lower");
    addParty(p, twenty, "Twenty");
    struct Case {
      std::string endpoint, code, answer;
    } cases[] = {
        {"get", "ABC", kNotFound},
        {"add", "", kInvalidRequest},
        {"add", twenty + "U", kInvalidRequest},  // 21 characters
        {"add", "abc", kAlreadyExists},
        {"update", twenty + "UVWXY", kInvalidRequest},
    };
    for (const Case& c : cases) {
      Response r = call(path + c.endpoint, body(p, c.code));
      EXPECT_EQ(r.body, c.answer) << path << c.endpoint << " " << c.code;
    }
    // 25 characters whose first 20 are a code find that code.
    Response got = call(path + "get", body(p, twenty + "UVWXY"));
    EXPECT_EQ(got.json().get("data").get(p.name).asText(), "Twenty") << path << ": " << got.body;
    Response deleted = call(path + "delete", body(p, twenty + "UVWXY"));
    // The delete answers the code as sent, all 25 characters, although it removed the 20-character
    // record.
    EXPECT_EQ(deleted.json().get(p.code).asText(), twenty + "UVWXY") << path << ": " << deleted.body;
    // Only "abc" remains in the table once the twenty-character code is deleted.
    EXPECT_EQ(tables().rows(p.table, {"CODE"}), (std::vector<std::string>{"abc"})) << path;
  }
}

TEST_F(Parties, PartyBodyWithoutACodeIsAnErrorDocument) {
  for (const Party& p : kParties)
    for (const char* verb : {"get", "add", "update", "delete"}) {
      Response r = call(std::string(p.prefix) + verb, R"({"other":"x"})");
      EXPECT_EQ(r.status, 400) << p.prefix << verb;
      // A body without the code is refused with subSystem "VALUE".
      EXPECT_EQ(r.json().get("subSystem").asText(), "VALUE") << p.prefix << verb << ": " << r.body;
    }
}

TEST_F(Parties, PartyListFiltersIgnoreCaseAndWalkBothWays) {
  for (const Party& p : kParties) {
    const std::string path = std::string(p.prefix) + "list";
    addParty(p, "K-ab1", "Kestrel trading");  // record 1
    addParty(p, "A-xy", "Abbot and Sons");    // 2
    addParty(p, "Z-AB9", "Zenith");           // 3
    addParty(p, "M-q", "Marlin ABC");         // 4
    // Filters match case-insensitively anywhere in the value: "aB" matches K-ab1 and Z-AB9, and
    // "abC" matches only "Marlin ABC" because "Abbot" has "abb", not "abc".
    std::string code_filter = std::string(R"({"filters":{")") + p.code + R"(":"aB"}})";
    std::string name_filter = std::string(R"({"filters":{")") + p.name + R"(":"abC"}})";
    struct Case {
      // The default order is by code. "start" begins at the first code not below "L". By
      // "_recordNo" the order is the add order, so start "2" with limit 2 gives records 2 and 3.
      // An empty "by" walked backward reverses the record order.
      std::string request, codes;
    } cases[] = {
        {"{}", "A-xy,K-ab1,M-q,Z-AB9"},
        {code_filter, "K-ab1,Z-AB9"},
        {name_filter, "M-q"},
        {R"({"backward":true,"limit":3})", "Z-AB9,M-q,K-ab1"},
        {R"({"start":"L"})", "M-q,Z-AB9"},
        {R"({"by":"_recordNo"})", "K-ab1,A-xy,Z-AB9,M-q"},
        {R"({"by":"_recordNo","start":"2","limit":2})", "A-xy,Z-AB9"},
        {R"({"by":"","backward":true})", "M-q,Z-AB9,A-xy,K-ab1"},
    };
    for (const Case& c : cases) {
      Response r = call(path, c.request);
      ASSERT_EQ(r.status, 200) << path << " " << c.request << " -> " << r.body;
      EXPECT_EQ(column(r, p.code), c.codes) << path << " " << c.request;
      // count always equals the number of items returned.
      EXPECT_EQ(r.json().get("count").asInt(), static_cast<int64_t>(r.json().get("data").asList().size()));
    }
    ASSERT_EQ(call(std::string(p.prefix) + "delete", body(p, "M-q")).status, 200);
    EXPECT_EQ(column(call(path, "{}"), p.code), "A-xy,K-ab1,Z-AB9") << path;
    // The deleted record stays in the table: hidden by default, it is listed again with
    // includesDeleted.
    Response all = call(path, R"({"includesDeleted":true})");
    EXPECT_EQ(column(all, p.code), "A-xy,K-ab1,M-q,Z-AB9") << path;
  }
}

TEST_F(Parties, PartyListWithAnUnknownOrderFailsUnlessWalkingBackFromTheEnd) {
  const Party& p = kParties[0];
  addParty(p, "B", "Second");
  addParty(p, "A", "First");
  // No index serves the order, so a seek is refused by the table engine;
  // walking back from the end needs no seek and goes by record number.
  Response seek = call("/customerlist", R"({"by":"custName"})");
  EXPECT_EQ(seek.status, 400) << seek.body;
  // The failure comes from below the API layer.
  EXPECT_NE(seek.json().get("subSystem").asText(), "API") << seek.body;
  Response back = call("/customerlist", R"({"by":"custName","backward":true})");
  ASSERT_EQ(back.status, 200) << back.body;
  // Walking back by record number yields record 2 ("A") and then record 1 ("B").
  EXPECT_EQ(column(back, "custCode"), "A,B");
}

TEST_F(Parties, CurrencyCodesAreUpperCasedAndAtMostThreeCharacters) {
  Response added = call("/currencyadd", R"({"ccyCode":"usd","ccyName":"US dollar"})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(withoutNow(added),
            R"({"ok":true,"data":{"_recordNo":1,"_isDeleted":false,"ccyCode":"USD","ccyName":"US dollar"}})");
  // Lookups upper-case the code as well, so "uSd" finds USD.
  EXPECT_EQ(call("/currencyget", R"({"ccyCode":"uSd"})").json().get("data").get("ccyName").asText(), "US dollar");
  struct Case {
    const char* endpoint;
    const char* body;
    // Add and update refuse an empty or four-character code, while get and delete answer not found
    // for one; "Usd" upper-cases to the existing USD.
    std::string answer;
  } cases[] = {
      {"/currencyadd", R"({"ccyCode":""})", kInvalidRequest},
      {"/currencyadd", R"({"ccyCode":"USDX"})", kInvalidRequest},
      {"/currencyadd", R"({"ccyCode":"Usd"})", kAlreadyExists},
      {"/currencyupdate", R"({"ccyCode":"USDX"})", kInvalidRequest},
      {"/currencyupdate", R"({"ccyCode":"EUR"})", kNotFound},
      {"/currencyget", R"({"ccyCode":"USDX"})", kNotFound},
      {"/currencydelete", R"({"ccyCode":"USDX"})", kNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.endpoint, c.body).body, c.answer) << c.endpoint << " " << c.body;

  Response updated = call("/currencyupdate", R"({"ccyCode":"usd","ccyName":"Dollar"})");
  EXPECT_EQ(withoutNow(updated),
            R"({"ok":true,"data":{"_recordNo":1,"_isDeleted":false,"ccyCode":"USD","ccyName":"Dollar"}})");
  EXPECT_EQ(withoutNow(call("/currencydelete", R"({"ccyCode":"usd"})")), R"({"ok":true,"ccyCode":"USD"})");
  EXPECT_EQ(call("/currencyget", R"({"ccyCode":"USD"})").body, kNotFound);
}

TEST_F(Parties, CurrencyListWalksCodesOrAddOrderAndFiltersOnTheName) {
  addCurrency("USD", "US dollar");
  addCurrency("EUR", "Euro");
  addCurrency("HKD", "Hong Kong dollar");
  struct Case {
    const char* request;
    const char* codes;
  } cases[] = {
      {"{}", "EUR,HKD,USD"},
      {R"({"by":"_recordNo"})", "USD,EUR,HKD"},
      {R"({"backward":true,"limit":2})", "USD,HKD"},
      {R"({"filters":{"ccyName":"DOLLAR"}})", "HKD,USD"},
      {R"({"filters":{"ccyCode":"EUR"}})", "EUR,HKD,USD"},  // not a currency filter
  };
  for (const Case& c : cases) {
    Response r = call("/currencylist", c.request);
    ASSERT_EQ(r.status, 200) << c.request << " -> " << r.body;
    EXPECT_EQ(column(r, "ccyCode"), c.codes) << c.request;
  }
}

TEST_F(Parties, ConcurrentAddsOfOneCodeCreateOneRecord) {
  constexpr int kClients = 6;
  for (const char* path : {"/customeradd", "/currencyadd"}) {
    std::atomic<int> added{0}, refused{0};
    std::vector<std::thread> clients;
    const std::string json = std::string(path) == "/customeradd" ? R"({"custCode":"SAME"})" : R"({"ccyCode":"JPY"})";
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&] {
        Response r = call(path, json);
        if (r.status == 200) ++added;
        else if (r.body == kAlreadyExists) ++refused;
      });
    for (std::thread& t : clients) t.join();
    // Exactly one of the six adds succeeds and every other one answers already-exists, for
    // customers and for currencies alike.
    EXPECT_EQ(added.load(), 1) << path;
    EXPECT_EQ(refused.load(), kClients - 1) << path;
  }
  EXPECT_EQ(tables().count("CUST"), 1u);
  EXPECT_EQ(tables().count("CCY"), 1u);
}

}  // namespace
