/*
 * Builds the persisted table layouts in code and derives every lookup and process-wide map from
 * them. The builders chr, num, dat and lgc make field definitions, and one function per table
 * assembles its TableDef. environmentTables keeps those tables in a function-local static vector
 * built on first call, and findTable, indexedTables, STRUCTS, INDEXES and isEnvironmentFileName
 * all read that vector. indexedTables puts the four tables of kFirstIndexed first, then the other
 * tagged tables in creation order, and INDEXES follows that order. The GEN functions only force
 * the statics to be built, apart from GENSYSDBSTRUCTS, which builds a fresh map each call.
 */
#include "datastore/catalogue.h"

#include <algorithm>
#include <cctype>

namespace datastore {

namespace {

namespace f = field;

// Character fields never carry decimals. An empty key means the field gets no JSON key, so
// defaultFieldMap leaves it out.
FieldDef chr(const char* name, int width, const char* key = "") { return {name, 'C', width, 0, key}; }
FieldDef num(const char* name, int width, int decimals, const char* key = "") {
  return {name, 'N', width, decimals, key};
}
// Dates always take width 8 and logical fields width 1; callers cannot choose another width.
FieldDef dat(const char* name, const char* key = "") { return {name, 'D', 8, 0, key}; }
FieldDef lgc(const char* name, const char* key = "") { return {name, 'L', 1, 0, key}; }

// The only environment table without tags, so indexedTables and INDEXES leave it out.
TableDef zepx() {
  return {table::ZEPX,
          {chr(f::CONAME, 100, "companyName"), chr(f::COADDR, 200, "companyAddress"),
           dat(f::YSTART, "startOfYear"), dat(f::YEND, "endOfYear"), dat(f::LOCKDATE, "lockDate"),
           chr(f::ACEARNING, 10, "acEarning"), chr(f::ACAR, 10, "acReceivable"),
           chr(f::ACAP, 10, "acPayable"), chr(f::ACBANK, 10, "acBank"),
           chr(f::ACEXDIFF, 10, "acExchangeDifferences"), lgc(f::MULTICCY, "multiCurrency"),
           chr(f::BASECCY, 3, "baseCurrency"), lgc(f::SYSEXRATE, "useSysExRate"),
           chr(f::KQFRRPATH, 200, "kqFRRPath")},
          {}};
}

TableDef numTable() {
  return {table::NUM,
          {chr(f::TYPE, 1, "type"), chr(f::GROUP, 15, "group"), num(f::LAST, 10, 0, "last")},
          {{tag::NUM, "TYPE+GROUP", false}}};
}

// GLCUUNQ is the only tag in the catalogue marked unique, so it is the only INDEXES entry whose
// value has two elements.
TableDef glcutrn() {
  return {table::GLCUTRN,
          {chr(f::JACCT, 10, "acCode"), chr(f::JCURCY, 3, "ccyCode"), dat(f::JADATE, "txDate"),
           dat(f::JPDATE, "postedDate"), chr(f::JJRNCODE, 15, "journalCode"),
           chr(f::JVOUCHER, 10, "voucherCode"), chr(f::JDESC1, 100, "description1"),
           chr(f::JDESC2, 30, "description2"), chr(f::JJOURNAL, 7, "journalNo"),
           num(f::JBAL, 16, 2, "balance"), num(f::JSEQ, 3, 0, "seq"), num(f::JBASE, 5, 0, "base"),
           num(f::JEXRATE, 9, 6, "exRate"), num(f::JFBAL, 16, 2, "fBalance"),
           chr(f::JUSER, 10, "user"), dat(f::JLUDATE, "luDate"), chr(f::JTYPE, 2, "type"),
           chr(f::JREF, 20, "reference")},
          {{tag::GLCUSEQ, "JJRNCODE+JVOUCHER+STR(JSEQ,3)", false},
           {tag::GLCUUNQ, "JJRNCODE+JVOUCHER", true},
           {tag::GLCUACC, "JACCT+JCURCY+DTOS(JADATE)", false},
           {tag::GLCUDATE, "JACCT+DTOS(JADATE)", false}}};
}

// MGROUP has no JSON key, so defaultFieldMap("GLMAST") has eleven entries for twelve fields.
TableDef glmast() {
  return {table::GLMAST,
          {chr(f::MGROUP, 2), chr(f::MACCT, 10, "acCode"), chr(f::MCURCY, 3, "ccyCode"),
           chr(f::MNAME, 100, "acName1"), chr(f::MNAME2, 30, "acName2"),
           chr(f::MBTYPE, 1, "balType"), chr(f::MPTYPE, 1, "postType"),
           chr(f::MATYPE, 1, "acType"), chr(f::MGFLAG, 1, "isGeneral"),
           chr(f::MGENERAL, 10, "general"), num(f::MLEVEL, 2, 0, "level"),
           chr(f::MCTYPE, 1, "cashFlowType")},
          {{tag::GLMAST, "MACCT+MCURCY", false},
           {tag::GLCURCY, "MCURCY+MACCT", false},
           {tag::GLGROUP, "MGROUP+MACCT+MCURCY", false},
           {tag::GLNAME, "UPPER(MNAME)", false}}};
}

// No field here has a JSON key, so defaultFieldMap("GLYRTRN") is an empty map. The record order
// differs from GLCUTRN: JVOUCHER comes before JJRNCODE, JJCURCY is added and JTYPE is absent.
TableDef glyrtrn() {
  return {table::GLYRTRN,
          {chr(f::JACCT, 10), chr(f::JCURCY, 3), dat(f::JADATE), dat(f::JPDATE),
           chr(f::JVOUCHER, 10), chr(f::JDESC1, 100), chr(f::JDESC2, 30), chr(f::JJRNCODE, 15),
           chr(f::JJOURNAL, 7), num(f::JBAL, 16, 2), num(f::JSEQ, 3, 0), chr(f::JJCURCY, 3),
           num(f::JBASE, 5, 0), num(f::JEXRATE, 9, 6), num(f::JFBAL, 16, 2), chr(f::JUSER, 10),
           dat(f::JLUDATE), chr(f::JREF, 20)},
          {{tag::GLYRTRN, "JACCT+JCURCY+DTOS(JADATE)", false},
           {tag::GLYRVCH, "JJRNCODE+JVOUCHER+STR(JSEQ,3)", false},
           {tag::GLYRDATE, "JACCT+DTOS(JADATE)", false}}};
}

TableDef ccy() {
  return {table::CCY,
          {chr(f::CURCY, 3, "ccyCode"), chr(f::NAME, 60, "ccyName")},
          {{tag::CCY, "CURCY", false}}};
}

TableDef exrate() {
  return {table::EXRATE,
          {chr(f::CURCY, 3, "ccyCode"), dat(f::DATE, "date"), num(f::BASE, 5, 0, "base"),
           num(f::EXRATE, 9, 6, "exRate")},
          {{tag::EXRATE, "DTOS(DATE)+CURCY", false}}};
}

TableDef cust() {
  return {table::CUST,
          {chr(f::CODE, 20, "custCode"), chr(f::NAME, 60, "custName"),
           chr(f::ACAR, 10, "acReceivable")},
          {{tag::CUST, "CODE", false}}};
}

TableDef vend() {
  return {table::VEND,
          {chr(f::CODE, 20, "vendCode"), chr(f::NAME, 60, "vendName"),
           chr(f::ACAP, 10, "acPayable")},
          {{tag::VEND, "CODE", false}}};
}

// AR and AP share one layout; only the party field differs.
TableDef document(const char* name, FieldDef party, const char* seq_tag, const char* inv_tag,
                  const char* inv_key) {
  // The party field is moved into the eighth position, after DUEDATE. inv_key becomes the second
  // tag's expression, for example "CUSTCODE+INVNO" under ARINV for AR.
  return {name,
          {chr(f::JRNCODE, 15, "journalCode"), chr(f::VOUCHER, 10, "voucherCode"),
           dat(f::TXDATE, "txDate"), chr(f::TXTYPE, 1, "txType"), chr(f::INVNO, 20, "invNo"),
           dat(f::INVDATE, "invDate"), dat(f::DUEDATE, "dueDate"), std::move(party),
           chr(f::ACCT, 10, "acCode"), chr(f::DESC, 100, "description"),
           num(f::AMOUNT, 16, 2, "amount"), chr(f::REF, 10, "reference")},
          {{seq_tag, "JRNCODE+VOUCHER", false}, {inv_tag, inv_key, false}}};
}

// ARD and APD share one layout.
TableDef distribution(const char* name, const char* seq_tag) {
  // The single tag uses the same JRNCODE+VOUCHER key as the sequence tag of a document table.
  return {name,
          {chr(f::JRNCODE, 15, "journalCode"), chr(f::VOUCHER, 10, "voucherCode"),
           chr(f::ACCT, 10, "acCode"), chr(f::DESC, 100, "description"),
           num(f::AMOUNT, 16, 2, "amount")},
          {{seq_tag, "JRNCODE+VOUCHER", false}}};
}

TableDef ch() {
  return {table::CH,
          {chr(f::JRNCODE, 15, "journalCode"), chr(f::VOUCHER, 10, "voucherCode"),
           dat(f::TXDATE, "txDate"), chr(f::TXTYPE, 1, "txType"),
           chr(f::PARTYTYPE, 1, "partyType"), chr(f::PARTYCODE, 20, "partyCode"),
           chr(f::ACCT, 10, "acCode"), chr(f::TYPE, 1, "type"), chr(f::CHQ, 20, "cheque"),
           num(f::AMOUNT, 16, 2, "amount"), chr(f::REF, 20, "reference")},
          {{tag::CHSEQ, "JRNCODE+VOUCHER", false},
           {tag::CHPARTY, "PARTYTYPE+PARTYCODE+DTOS(TXDATE)", false}}};
}

TableDef chd() {
  return {table::CHD,
          {chr(f::JRNCODE, 15, "journalCode"), chr(f::VOUCHER, 10, "voucherCode"),
           chr(f::PARTYTYPE, 1, "partyType"), chr(f::PARTYCODE, 20, "partyCode"),
           chr(f::INVNO, 20, "invNo"), chr(f::ACCT, 10, "acCode"),
           num(f::APPLIED, 16, 2, "applied"), num(f::DISCOUNTED, 16, 2, "discounted"),
           chr(f::REF, 20, "reference")},
          {{tag::CHDSEQ, "JRNCODE+VOUCHER", false},
           {tag::CHDINV, "PARTYTYPE+PARTYCODE+INVNO", false}}};
}

process::Value structureOf(const TableDef& t) {
  process::Value list = process::Value::list();
  for (const FieldDef& fd : t.fields) list.asList().push(fieldDefinition(fd));
  return list;
}

// Each tag maps to a one-element list holding its expression. A unique tag gets true as a second
// element: GLCUSEQ gives ["JJRNCODE+JVOUCHER+STR(JSEQ,3)"], while GLCUUNQ gives
// ["JJRNCODE+JVOUCHER", true].
process::Value tagMapOf(const TableDef& t) {
  process::Value tags = process::Value::map();
  for (const TagDef& td : t.tags) {
    process::Value def = process::Value::list();
    def.asList().push(process::Value(td.expression));
    if (td.unique) def.asList().push(process::Value::boolean(true));
    tags.set(td.name, def);
  }
  return tags;
}

// The four tables whose index entries come first, as start-up adds them
// before the table structures.
const char* const kFirstIndexed[] = {table::GLMAST, table::GLCUTRN, table::GLYRTRN, table::NUM};

// The comparison is exact and case-sensitive. indexedTables uses it in its second pass so none of
// the four tables is listed twice.
bool isFirstIndexed(const std::string& name) {
  for (const char* n : kFirstIndexed)
    if (name == n) return true;
  return false;
}

}  // namespace

// Linear search with an exact-case match. For catalogue tables the returned pointer points into
// static storage and stays valid for the whole run.
const FieldDef* TableDef::findField(std::string_view field_name) const {
  for (const FieldDef& fd : fields)
    if (fd.name == field_name) return &fd;
  return nullptr;
}

// The element order here is the creation and upgrade order that the header documents. AR and AP
// differ only in the party field and their tag names.
const std::vector<TableDef>& environmentTables() {
  static const std::vector<TableDef> tables = {
      zepx(),
      numTable(),
      glcutrn(),
      glmast(),
      glyrtrn(),
      ccy(),
      exrate(),
      cust(),
      vend(),
      document(table::AR, chr(f::CUSTCODE, 20, "custCode"), tag::ARSEQ, tag::ARINV,
               "CUSTCODE+INVNO"),
      distribution(table::ARD, tag::ARDSEQ),
      document(table::AP, chr(f::VENDCODE, 20, "vendCode"), tag::APSEQ, tag::APINV,
               "VENDCODE+INVNO"),
      distribution(table::APD, tag::APDSEQ),
      ch(),
      chd(),
  };
  return tables;
}

// UAMAST is kept out of the environment vector, so STRUCTS, INDEXES and isEnvironmentFileName
// never see it. USTAMP has no JSON key, so defaultFieldMap("UAMAST") omits it.
const TableDef& systemTable() {
  static const TableDef uamast = {
      table::UAMAST,
      {chr(f::UID, 10, "userId"), chr(f::UPSWD, 64, "password"), chr(f::UNAME, 40, "userName"),
       chr(f::UENV, 64, "currentEnv"), chr(f::ULNG, 10, "currentLang"),
       chr(f::UACCESS, 20, "access"), chr(f::USTAMP, 16)},
      {{tag::UAMAST, "Upper(UID)", false}}};
  return uamast;
}

// Environment tables are searched before the system table, and every name is matched exactly.
const TableDef* findTable(std::string_view table_name) {
  for (const TableDef& t : environmentTables())
    if (t.name == table_name) return &t;
  if (systemTable().name == table_name) return &systemTable();
  return nullptr;
}

const std::vector<const TableDef*>& indexedTables() {
  // Each name in kFirstIndexed is an environment table, so findTable returns a real pointer for
  // all four. The result is 15 tables minus ZEPX, giving 14 entries.
  static const std::vector<const TableDef*> order = [] {
    std::vector<const TableDef*> out;
    for (const char* name : kFirstIndexed) out.push_back(findTable(name));
    for (const TableDef& t : environmentTables())
      if (!t.tags.empty() && !isFirstIndexed(t.name)) out.push_back(&t);
    return out;
  }();
  return order;
}

bool isEnvironmentFileName(std::string_view name) {
  auto same = [&](const std::string& known) {
    // The four-iterator std::equal also compares lengths, so "glmast.dbf" matches "GLMAST.dbf" but
    // a prefix such as "GLMAST.db" does not. The cast to unsigned char keeps tolower defined for
    // bytes above 127.
    return std::equal(name.begin(), name.end(), known.begin(), known.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  for (const TableDef& t : environmentTables()) {
    // A table accepts its name plus ".dbf", and each of its tags accepts the tag name plus ".ntx",
    // for example GLCUSEQ.ntx.
    if (same(t.name + kTableExtension)) return true;
    for (const TagDef& tag : t.tags)
      if (same(tag.name + kIndexExtension)) return true;
  }
  for (const char* t : {legacy::GLSYSFL, legacy::CURRENCY})
    if (same(std::string(t) + kTableExtension)) return true;
  // Each settings file is accepted both as is and with the suffix added, for example "AC.XBS" and
  // "AC.XBS.bak".
  for (const char* f : {envfile::AC_XBS, envfile::GL_XBS})
    if (same(f) || same(std::string(f) + envfile::kConvertedSuffix)) return true;
  return same(envfile::FRR_SCRIPT);
}

// The type letter becomes a one-character string, so GLMAST's MLEVEL gives ["MLEVEL", "N", 2, 0].
process::Value fieldDefinition(const FieldDef& fd) {
  return process::Value::list({process::Value(fd.name), process::Value(std::string(1, fd.type)),
                               process::Value::integer(fd.width),
                               process::Value::integer(fd.decimals)});
}

// An unknown table returns the same empty map as a table whose fields have no keys, so callers
// cannot tell the two apart.
process::Value defaultFieldMap(std::string_view table_name) {
  process::Value map = process::Value::map();
  const TableDef* t = findTable(table_name);
  if (!t) return map;
  for (const FieldDef& fd : t->fields)
    if (!fd.json_key.empty()) map.set(fd.name, process::Value(fd.json_key));
  return map;
}

const process::Value& INDEXES() {
  // Tables are entered in indexedTables order, which gives the map its verification order (GLMAST
  // first). Each value comes from tagMapOf.
  static const process::Value indexes = [] {
    process::Value map = process::Value::map();
    for (const TableDef* t : indexedTables()) map.set(t->name, tagMapOf(*t));
    return map;
  }();
  return indexes;
}

const process::Value& STRUCTS() {
  static const process::Value structs = [] {
    process::Value map = process::Value::map();
    for (const TableDef& t : environmentTables()) map.set(t.name, structureOf(t));
    return map;
  }();
  return structs;
}

// The returned reference is discarded; the call only triggers the one-time build.
void GENINDEXMAPPING() { INDEXES(); }

const process::Value& GENDBSTRUCTS() {
  INDEXES();
  return STRUCTS();
}

// Nothing is cached here, so each caller gets its own map and may change it without affecting
// STRUCTS.
process::Value GENSYSDBSTRUCTS() {
  process::Value map = process::Value::map();
  map.set(systemTable().name, structureOf(systemTable()));
  return map;
}

}  // namespace datastore
