#pragma once
// An environment of its own per test, in a temporary data directory, with a
// small chart of accounts: the transactions are driven in-process, without a
// server. Chart: 1000 Assets (general) over 1100 Cash and 1200 Bank; 2000
// Payables; 3000 Retained earnings; 3900 Exchange differences; 4000 Sales;
// 4100 Old sales (deleted); 5000 Rent.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "datastore/catalogue.h"
#include "datastore/data_dir_fixture.h"
#include "datastore/environments.h"
#include "datastore/envpath.h"
#include "datastore/records.h"
#include "datastore/table_access.h"
#include "datastore/upgrade.h"
#include "masterdata/numbering.h"
#include "process/error.h"
#include "process/errors.h"
#include "process/json.h"
#include "process/text.h"
#include "transactions/cash.h"
#include "transactions/documents.h"
#include "transactions/gl_rows.h"
#include "transactions/journal_listing.h"
#include "transactions/vouchers.h"

namespace transactions::testing {

inline process::Value J(const std::string& json) {
  auto v = process::jsonDecode(json);
  if (!v) throw std::runtime_error("bad test JSON: " + json);
  return *v;
}

// The error document of a catalogue error, as the server writes it.
inline std::string errorDocument(const process::CatalogueError& e) {
  process::Value doc = process::Value::map();
  doc.set("subSystem", process::Value(e.subsystem));
  doc.set("subCode", process::Value::integer(e.code));
  doc.set("description", process::Value(e.description));
  return process::jsonEncode(doc);
}

// What an endpoint would answer, without the HTTP around it: status 200 and
// the answer's JSON, or 400 and the error document as the server writes it.
struct Answer {
  int status = 200;
  std::string body;
  const process::Value& json() const {
    if (!parsed) parsed = process::jsonDecode(body);
    return *parsed;
  }
  mutable std::optional<process::Value> parsed;
};

class BooksTest : public datastore::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    namespace ds = datastore;
    std::string dir = makeEnv("acme");
    ASSERT_TRUE(ds::UPGRADEALLDB(dir));
    for (const ds::TableDef* t : ds::indexedTables()) {
      ds::TableGuard g(ds::ENVOPENDB("acme", t->name, "", false));
      for (const ds::TagDef& tag : t->tags) ds::ENVCREATEINDEX("acme", tag.name, tag.expression, tag.unique);
    }
    ds::appendDefaultCounters(dir);
    ds::ENVSCAN();
    ds::installEnvPathResolver();
    env_ = ds::ENVIDBYNAME("acme");
    account("1000", "Assets", "Y");
    account("1100", "Cash", "");
    account("1200", "Bank", "");
    account("2000", "Payables", "");
    account("3000", "Retained", "");
    account("3900", "ExDiff", "");
    account("4000", "Sales", "");
    account("5000", "Rent", "");
    account("4100", "Old sales", "", true);
  }

  void TearDown() override {
    datastore::setEnvPathResolver({});
    DataDirTest::TearDown();
  }

  // The endpoint `path` of the voucher, row, document and cash families run
  // in-process on `json`.
  Answer call(const std::string& path, const std::string& json) {
    using process::Value;
    Value body = J(json);
    auto text = [&](const char* key) { return body.at(key).asText(); };
    auto data = [](const Value& v) {
      Value answer = Value::map();
      answer.set("ok", Value::boolean(true));
      answer.set("data", v);
      return process::jsonEncode(answer);
    };
    auto list = [](const Value& v) {
      Value answer = Value::map();
      answer.set("count", Value::integer(static_cast<int64_t>(v.asList().size())));
      answer.set("data", v);
      return process::jsonEncode(answer);
    };
    auto document = [](const std::string& object) { return R"({"ok":true,"data":)" + object + "}"; };
    auto documents = [&](const std::function<size_t(std::string&)>& walk) {
      std::string out;
      size_t n = walk(out);
      return R"({"count":)" + std::to_string(n) + R"(,"data":[)" + out + "]}";
    };
    const std::map<std::string, std::function<std::string()>> endpoints = {
        {"/voucheradd", [&] { return data(voucherAdd(env_, body)); }},
        {"/voucherupdate", [&] { return data(voucherUpdate(env_, body)); }},
        {"/voucherdelete", [&] { voucherDelete(env_, text("journalCode"), text("voucherCode")); return data(Value()); }},
        {"/voucherget", [&] { return data(voucherGet(env_, text("journalCode"), text("voucherCode"))); }},
        {"/voucherlist", [&] { return list(voucherList(env_, body)); }},
        {"/txadd", [&] { return data(txAdd(env_, body)); }},
        {"/txupdate", [&] { return data(txUpdate(env_, body)); }},
        {"/txdelete", [&] { txDelete(env_, text("_recordNo")); return data(Value()); }},
        {"/txget", [&] { return data(txGet(env_, text("_recordNo"))); }},
        {"/txlist", [&] { return list(txList(env_, body)); }},
        {"/aradd", [&] { return document(documentAdd(Side::kReceivable, env_, body)); }},
        {"/apadd", [&] { return document(documentAdd(Side::kPayable, env_, body)); }},
        {"/arupdate", [&] { return document(documentUpdate(Side::kReceivable, env_, body)); }},
        {"/ardelete", [&] {
           documentDelete(Side::kReceivable, env_, text("journalCode"), text("voucherCode"));
           return data(Value());
         }},
        {"/arlist", [&] { return documents([&](std::string& o) { return documentList(Side::kReceivable, env_, body, o); }); }},
        {"/aplist", [&] { return documents([&](std::string& o) { return documentList(Side::kPayable, env_, body, o); }); }},
        {"/chadd", [&] { return document(cashAdd(env_, body)); }},
        {"/chlist", [&] { return documents([&](std::string& o) { return cashList(env_, body, o); }); }},
        {"/updatelockdate", [&] { lockDate(text("lockDate")); return data(Value()); }},
    };
    try {
      return {200, endpoints.at(path)(), std::nullopt};
    } catch (const process::Error& e) {
      Value doc = Value::map();
      doc.set("subSystem", Value(e.subsystem()));
      doc.set("subCode", Value::integer(e.subCode()));
      doc.set("description", Value(e.description()));
      return {400, process::jsonEncode(doc), std::nullopt};
    }
  }

  // Sets the last number of the journal's counter.
  void setCounter(const std::string& journal, int64_t last) {
    namespace ds = datastore;
    ds::TableGuard g(masterdata::openCounters(env_));
    ds::Table& t = g.table();
    ASSERT_TRUE(t.seek("J" + process::fitWidth(journal, 15)));
    ds::RecordLock lock(t);
    t.putNumber(ds::field::LAST, static_cast<double>(last));
    t.commit();
  }

  // Adds an account to the chart, marked deleted when `deleted`.
  void account(const std::string& code, const std::string& name, const std::string& general, bool deleted = false) {
    namespace ds = datastore;
    ds::TableGuard g(ds::ENVOPENDB(env_, ds::table::GLMAST, ds::table::GLMAST));
    ds::Table& t = g.table();
    ds::ENVOPENALLINDEX(t, env_, ds::table::GLMAST);
    ASSERT_TRUE(t.append());
    t.putString(ds::field::MACCT, code);
    t.putString(ds::field::MNAME, name);
    t.putString(ds::field::MGFLAG, general);
    if (deleted) t.deleteRecord();
    t.commit();
    t.unlock();
  }

  // Stores environment settings (keys of the environment record, e.g.
  // "lockDate", "multiCurrency") and reads the registry again.
  void settings(const process::Value& values) {
    namespace ds = datastore;
    {
      ds::TableGuard g(ds::ENVOPENDB(env_, ds::table::ZEPX, ds::table::ZEPX));
      ds::Table& t = g.table();
      if (t.recCount() == 0) ASSERT_TRUE(t.append());
      else t.goTo(1);
      ds::HASHTORECORD(t, values, ds::envSettingsFieldMap());
      t.commit();
      t.unlock();
    }
    ds::ENVSCAN();
  }
  // Sets the environment's lock date ("yyyy-mm-dd").
  void lockDate(const std::string& date) {
    process::Value v = process::Value::map();
    v.set("lockDate", date);
    settings(v);
  }

  // The number of rows of `table` (deleted ones left out).
  size_t rows(const char* table) {
    namespace ds = datastore;
    ds::TableGuard g(ds::ENVOPENDB(env_, table, table));
    size_t n = 0;
    for (g.table().goTop(); !g.table().eof(); g.table().skip()) ++n;
    return n;
  }

  std::string env_;
};

}  // namespace transactions::testing
