#pragma once
// Earlier-generation data sets for the conversion tests, written as the
// legacy product left them: its DBF tables (GLMAST with opening balances,
// GLYRTRN with posted history, GLSYSFL, CURRENCY) and a settings file.
#include <memory>
#include <string>
#include <vector>

#include "datastore/engine/table.h"
#include "import/xpf_builder.h"
#include "import/zep_conversion.h"

namespace import::testing {

namespace eng = datastore::engine;

struct LegacyAccount {
  std::string acct, ccy, name, name2, atype, btype, ptype;
  double bal0 = 0, fbal0 = 0;
};

struct LegacyLine {
  std::string acct, date, voucher;  // date as yyyymmdd
  double bal = 0;
  std::string ccy;
  double base = 1, rate = 1, fbal = 0;
};

struct LegacyRate {
  std::string ccy, cdate;  // "mm/yy"
  double base = 1, rate = 1;
};

struct LegacyDataSet {
  bool multi = true;
  std::string company = "Acme Ltd";
  bool encode_company = false;
  int32_t year_start_jdn = 2460036;  // 2023-04-01
  int32_t next_year_jdn = 2460402;   // 2024-04-01
  std::string base = "HKD";
  std::string pl_ac = "3000", ex_ac = "3900";
  std::vector<LegacyAccount> accounts;
  std::vector<LegacyLine> history;
  std::vector<LegacyRate> rates;

  static void create(const std::string& path, const eng::Structure& s) { eng::createTable(path, s); }

  template <typename Fill>
  static void append(const std::string& path, Fill fill) {
    auto t = eng::Table::open(path, eng::OpenMode::kExclusive);
    t->append();
    fill(*t);
    t->commit();
    t->close();
  }

  // Writes the settings file and the legacy tables into `dir`.
  void writeTo(const std::string& dir) const {
    XpfBuilder x;
    x.name("CO_NAME").textValue(encode_company ? ZEPENCODE(company) : company);
    x.name("C_MONTH1").dateValue(year_start_jdn);
    x.name("N_MONTH1").dateValue(next_year_jdn);
    if (multi) x.name("BASE_CURCY").textValue(base);
    x.name("AN_ARRAY").arrayOf(2).integerValue(1).textValue("dropped");
    x.writeTo(dir + (multi ? "/AC.XBS" : "/GL.XBS"));

    create(dir + "/GLSYSFL.dbf", {{"PL_AC", 'C', 10, 0}, {"EX_AC", 'C', 10, 0}});
    append(dir + "/GLSYSFL.dbf", [&](eng::Table& t) {
      t.putString("PL_AC", pl_ac);
      t.putString("EX_AC", ex_ac);
    });
    if (multi) writeCurrencies(dir);
    create(dir + "/GLMAST.dbf", {{"MACCT", 'C', 10, 0}, {"MCURCY", 'C', 3, 0}, {"MNAME", 'C', 40, 0},
                                 {"MNAME2", 'C', 30, 0}, {"MATYPE", 'C', 1, 0}, {"MBTYPE", 'C', 1, 0},
                                 {"MPTYPE", 'C', 1, 0}, {"MCBAL0", 'N', 16, 2}, {"MCFBAL0", 'N', 16, 2}});
    for (const LegacyAccount& a : accounts)
      append(dir + "/GLMAST.dbf", [&](eng::Table& t) {
        t.putString("MACCT", a.acct);
        t.putString("MCURCY", a.ccy);
        t.putString("MNAME", a.name);
        t.putString("MNAME2", a.name2);
        t.putString("MATYPE", a.atype);
        t.putString("MBTYPE", a.btype);
        t.putString("MPTYPE", a.ptype);
        t.putNumber("MCBAL0", a.bal0);
        t.putNumber("MCFBAL0", a.fbal0);
      });
    create(dir + "/GLYRTRN.dbf", {{"JACCT", 'C', 10, 0}, {"JCURCY", 'C', 3, 0}, {"JADATE", 'D', 8, 0},
                                  {"JVOUCHER", 'C', 10, 0}, {"JDESC1", 'C', 100, 0}, {"JBAL", 'N', 16, 2},
                                  {"JBASE", 'N', 5, 0}, {"JEXRATE", 'N', 9, 6}, {"JFBAL", 'N', 16, 2}});
    for (const LegacyLine& l : history)
      append(dir + "/GLYRTRN.dbf", [&](eng::Table& t) {
        t.putString("JACCT", l.acct);
        t.putString("JCURCY", l.ccy);
        t.putDate("JADATE", l.date);
        t.putString("JVOUCHER", l.voucher);
        t.putString("JDESC1", "history " + l.voucher);
        t.putNumber("JBAL", l.bal);
        t.putNumber("JBASE", l.base);
        t.putNumber("JEXRATE", l.rate);
        t.putNumber("JFBAL", l.fbal);
      });
  }

  void writeCurrencies(const std::string& dir) const {
    create(dir + "/CURRENCY.dbf",
           {{"CURCY", 'C', 3, 0}, {"CDATE", 'C', 5, 0}, {"CBASE", 'N', 5, 0}, {"CEXRATE", 'N', 9, 6}});
    for (const LegacyRate& r : rates)
      append(dir + "/CURRENCY.dbf", [&](eng::Table& t) {
        t.putString("CURCY", r.ccy);
        t.putString("CDATE", r.cdate);
        t.putNumber("CBASE", r.base);
        t.putNumber("CEXRATE", r.rate);
      });
  }

  // The multi-currency example: cash with a blank and a USD record, a bank
  // account with EUR and USD records only, a summary account, system
  // accounts, and history with the vouchers V7 and V9.
  static LegacyDataSet example() {
    LegacyDataSet d;
    d.encode_company = true;
    d.rates = {{"USD", "03/23", 1, 7.8}, {"EUR", "12/22", 1, 8.5}, {"HKD", "03/23", 1, 1}};
    d.accounts = {
        {"1000", "", "Assets", "", "A", "D", "N", 0, 0},
        {"1100", "", "Cash", "in hand", "", "D", "Y", 1000, 0},
        {"1100", "USD", "Cash", "in hand", "", "D", "Y", 780, 100},
        {"1200", "EUR", "Bank", "", "", "D", "Y", 850, 100},
        {"1200", "USD", "Bank", "", "", "D", "Y", 1560, 200},
        {"2000", "", "Payables", "", "", "C", "Y", -500, 0},
        {"3000", "", "Retained", "", "C", "C", "Y", -3690, 0},
        {"3900", "", "Exchange", "differences", "C", "C", "Y", 0, 0},
        {"4000", "", "Sales", "", "I", "C", "Y", 0, 0},
        {"IIII000", "", "System", "", "I", "C", "Y", 77, 0},
        {"1100999", "", "System", "", "A", "D", "Y", 88, 0},
    };
    d.history = {
        {"1100", "20230331", "V7", 100, "", 1, 1, 100},  {"4000", "20230331", "V7", -100, "", 1, 1, -100},
        {"1100", "20230331", "V9", 50, "", 1, 1, 50},    {"4000", "20230331", "V9", -50, "", 1, 1, -50},
        {"1100", "20230401", "V7", 20, "", 1, 1, 20},    {"4000", "20230401", "V7", -20, "", 1, 1, -20},
        {"1200", "20230402", "V8", 78, "USD", 1, 7.8, 10}, {"2000", "20230402", "V8", -78, "", 1, 1, -78},
    };
    return d;
  }
};

}  // namespace import::testing
