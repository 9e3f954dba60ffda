#pragma once
// Earlier-generation data sets for the conversion tests, written as the
// legacy product left them: its DBF tables (GLMAST with opening balances,
// GLYRTRN with posted history, GLSYSFL, CURRENCY) and a settings file.
#include <memory>
#include <string>
#include <variant>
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

  // A field value of a legacy table, written by the field's type.
  using Cell = std::variant<std::string, double>;

  // Creates the table `path` with the fields `s` and one record per row, its
  // cells in field order (text for C and D fields, numbers for N fields).
  static void writeTable(const std::string& path, const eng::Structure& s, const std::vector<std::vector<Cell>>& rows) {
    eng::createTable(path, s);
    auto t = eng::Table::open(path, eng::OpenMode::kExclusive);
    for (const std::vector<Cell>& row : rows) {
      t->append();
      for (size_t i = 0; i < row.size(); ++i) {
        if (s[i].type == 'N') t->putNumber(s[i].name, std::get<double>(row[i]));
        else if (s[i].type == 'D') t->putDate(s[i].name, std::get<std::string>(row[i]));
        else t->putString(s[i].name, std::get<std::string>(row[i]));
      }
    }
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

    writeTable(dir + "/GLSYSFL.dbf", {{"PL_AC", 'C', 10, 0}, {"EX_AC", 'C', 10, 0}}, {{pl_ac, ex_ac}});
    if (multi) writeCurrencies(dir);
    std::vector<std::vector<Cell>> rows;
    for (const LegacyAccount& a : accounts)
      rows.push_back({a.acct, a.ccy, a.name, a.name2, a.atype, a.btype, a.ptype, a.bal0, a.fbal0});
    writeTable(dir + "/GLMAST.dbf",
               {{"MACCT", 'C', 10, 0}, {"MCURCY", 'C', 3, 0}, {"MNAME", 'C', 40, 0}, {"MNAME2", 'C', 30, 0},
                {"MATYPE", 'C', 1, 0}, {"MBTYPE", 'C', 1, 0}, {"MPTYPE", 'C', 1, 0}, {"MCBAL0", 'N', 16, 2},
                {"MCFBAL0", 'N', 16, 2}},
               rows);
    rows.clear();
    for (const LegacyLine& l : history)
      rows.push_back({l.acct, l.ccy, l.date, l.voucher, "history " + l.voucher, l.bal, l.base, l.rate, l.fbal});
    writeTable(dir + "/GLYRTRN.dbf",
               {{"JACCT", 'C', 10, 0}, {"JCURCY", 'C', 3, 0}, {"JADATE", 'D', 8, 0}, {"JVOUCHER", 'C', 10, 0},
                {"JDESC1", 'C', 100, 0}, {"JBAL", 'N', 16, 2}, {"JBASE", 'N', 5, 0}, {"JEXRATE", 'N', 9, 6},
                {"JFBAL", 'N', 16, 2}},
               rows);
  }

  void writeCurrencies(const std::string& dir) const {
    std::vector<std::vector<Cell>> rows;
    for (const LegacyRate& r : rates) rows.push_back({r.ccy, r.cdate, r.base, r.rate});
    writeTable(dir + "/CURRENCY.dbf",
               {{"CURCY", 'C', 3, 0}, {"CDATE", 'C', 5, 0}, {"CBASE", 'N', 5, 0}, {"CEXRATE", 'N', 9, 6}}, rows);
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
