#pragma once
// The persisted format of the books: which tables exist, every field of every
// table with its type, width and decimals, and every index tag with its key
// expression. The rest of the system reads the format from here, either
// typed (TableDef) or as the process-wide maps STRUCTS and INDEXES.
//
// Table, field and tag names are defined once below and used from here.
#include <string>
#include <string_view>
#include <vector>

#include "process/value.h"

namespace datastore {

// Table names. The table file is the name with the extension "dbf".
namespace table {
inline constexpr const char* UAMAST = "UAMAST";  // users, in the data directory
inline constexpr const char* ZEPX = "ZEPX";
inline constexpr const char* NUM = "NUM";
inline constexpr const char* GLCUTRN = "GLCUTRN";
inline constexpr const char* GLMAST = "GLMAST";
inline constexpr const char* GLYRTRN = "GLYRTRN";
inline constexpr const char* CCY = "CCY";
inline constexpr const char* EXRATE = "EXRATE";
inline constexpr const char* CUST = "CUST";
inline constexpr const char* VEND = "VEND";
inline constexpr const char* AR = "AR";
inline constexpr const char* ARD = "ARD";
inline constexpr const char* AP = "AP";
inline constexpr const char* APD = "APD";
inline constexpr const char* CH = "CH";
inline constexpr const char* CHD = "CHD";
}  // namespace table

// Index tag names. The index file is the tag name with the extension ".ntx".
namespace tag {
inline constexpr const char* UAMAST = "UAMAST";
inline constexpr const char* NUM = "NUM";
inline constexpr const char* GLCUSEQ = "GLCUSEQ";
inline constexpr const char* GLCUUNQ = "GLCUUNQ";
inline constexpr const char* GLCUACC = "GLCUACC";
inline constexpr const char* GLCUDATE = "GLCUDATE";
inline constexpr const char* GLMAST = "GLMAST";
inline constexpr const char* GLCURCY = "GLCURCY";
inline constexpr const char* GLGROUP = "GLGROUP";
inline constexpr const char* GLNAME = "GLNAME";
inline constexpr const char* GLYRTRN = "GLYRTRN";
inline constexpr const char* GLYRVCH = "GLYRVCH";
inline constexpr const char* GLYRDATE = "GLYRDATE";
inline constexpr const char* CCY = "CCY";
inline constexpr const char* EXRATE = "EXRATE";
inline constexpr const char* CUST = "CUST";
inline constexpr const char* VEND = "VEND";
inline constexpr const char* ARSEQ = "ARSEQ";
inline constexpr const char* ARINV = "ARINV";
inline constexpr const char* ARDSEQ = "ARDSEQ";
inline constexpr const char* APSEQ = "APSEQ";
inline constexpr const char* APINV = "APINV";
inline constexpr const char* APDSEQ = "APDSEQ";
inline constexpr const char* CHSEQ = "CHSEQ";
inline constexpr const char* CHPARTY = "CHPARTY";
inline constexpr const char* CHDSEQ = "CHDSEQ";
inline constexpr const char* CHDINV = "CHDINV";
}  // namespace tag

// Field names, shared by every table that has a field of that name.
namespace field {
// UAMAST
inline constexpr const char* UID = "UID";
inline constexpr const char* UPSWD = "UPSWD";
inline constexpr const char* UNAME = "UNAME";
inline constexpr const char* UENV = "UENV";
inline constexpr const char* ULNG = "ULNG";
inline constexpr const char* UACCESS = "UACCESS";
// A random text given to each user record when it is created; login tokens
// carry it, so a token outlives neither its user nor a user deleted and
// created again under the same id. Never answered.
inline constexpr const char* USTAMP = "USTAMP";
// ZEPX
inline constexpr const char* CONAME = "CONAME";
inline constexpr const char* COADDR = "COADDR";
inline constexpr const char* YSTART = "YSTART";
inline constexpr const char* YEND = "YEND";
inline constexpr const char* LOCKDATE = "LOCKDATE";
inline constexpr const char* ACEARNING = "ACEARNING";
inline constexpr const char* ACAR = "ACAR";
inline constexpr const char* ACAP = "ACAP";
inline constexpr const char* ACBANK = "ACBANK";
inline constexpr const char* ACEXDIFF = "ACEXDIFF";
inline constexpr const char* MULTICCY = "MULTICCY";
inline constexpr const char* BASECCY = "BASECCY";
inline constexpr const char* SYSEXRATE = "SYSEXRATE";
inline constexpr const char* KQFRRPATH = "KQFRRPATH";
// NUM
inline constexpr const char* TYPE = "TYPE";
inline constexpr const char* GROUP = "GROUP";
inline constexpr const char* LAST = "LAST";
// GLCUTRN, GLYRTRN
inline constexpr const char* JACCT = "JACCT";
inline constexpr const char* JCURCY = "JCURCY";
inline constexpr const char* JADATE = "JADATE";
inline constexpr const char* JPDATE = "JPDATE";
inline constexpr const char* JJRNCODE = "JJRNCODE";
inline constexpr const char* JVOUCHER = "JVOUCHER";
inline constexpr const char* JDESC1 = "JDESC1";
inline constexpr const char* JDESC2 = "JDESC2";
inline constexpr const char* JJOURNAL = "JJOURNAL";
inline constexpr const char* JBAL = "JBAL";
inline constexpr const char* JSEQ = "JSEQ";
inline constexpr const char* JJCURCY = "JJCURCY";
inline constexpr const char* JBASE = "JBASE";
inline constexpr const char* JEXRATE = "JEXRATE";
inline constexpr const char* JFBAL = "JFBAL";
inline constexpr const char* JUSER = "JUSER";
inline constexpr const char* JLUDATE = "JLUDATE";
inline constexpr const char* JTYPE = "JTYPE";
inline constexpr const char* JREF = "JREF";
// GLMAST
inline constexpr const char* MGROUP = "MGROUP";
inline constexpr const char* MACCT = "MACCT";
inline constexpr const char* MCURCY = "MCURCY";
inline constexpr const char* MNAME = "MNAME";
inline constexpr const char* MNAME2 = "MNAME2";
inline constexpr const char* MBTYPE = "MBTYPE";
inline constexpr const char* MPTYPE = "MPTYPE";
inline constexpr const char* MATYPE = "MATYPE";
inline constexpr const char* MGFLAG = "MGFLAG";
inline constexpr const char* MGENERAL = "MGENERAL";
inline constexpr const char* MLEVEL = "MLEVEL";
inline constexpr const char* MCTYPE = "MCTYPE";
// CCY, EXRATE, CUST, VEND
inline constexpr const char* CURCY = "CURCY";
inline constexpr const char* NAME = "NAME";
inline constexpr const char* DATE = "DATE";
inline constexpr const char* BASE = "BASE";
inline constexpr const char* EXRATE = "EXRATE";
inline constexpr const char* CODE = "CODE";
// AR, ARD, AP, APD, CH, CHD
inline constexpr const char* JRNCODE = "JRNCODE";
inline constexpr const char* VOUCHER = "VOUCHER";
inline constexpr const char* TXDATE = "TXDATE";
inline constexpr const char* TXTYPE = "TXTYPE";
inline constexpr const char* INVNO = "INVNO";
inline constexpr const char* INVDATE = "INVDATE";
inline constexpr const char* DUEDATE = "DUEDATE";
inline constexpr const char* CUSTCODE = "CUSTCODE";
inline constexpr const char* VENDCODE = "VENDCODE";
inline constexpr const char* ACCT = "ACCT";
inline constexpr const char* DESC = "DESC";
inline constexpr const char* AMOUNT = "AMOUNT";
inline constexpr const char* REF = "REF";
inline constexpr const char* PARTYTYPE = "PARTYTYPE";
inline constexpr const char* PARTYCODE = "PARTYCODE";
inline constexpr const char* CHQ = "CHQ";
inline constexpr const char* APPLIED = "APPLIED";
inline constexpr const char* DISCOUNTED = "DISCOUNTED";
}  // namespace field

// Tables and fields of the earlier product generation's data, read only by
// its conversion; no current layout has them.
namespace legacy {
inline constexpr const char* GLSYSFL = "GLSYSFL";    // system settings
inline constexpr const char* CURRENCY = "CURRENCY";  // currencies with their month-end rate
inline constexpr const char* PL_AC = "PL_AC";        // profit-and-loss carry-forward account
inline constexpr const char* EX_AC = "EX_AC";        // exchange-difference account
inline constexpr const char* CURCY = "CURCY";
inline constexpr const char* CDATE = "CDATE";        // "mm/yy" month of the rate
inline constexpr const char* CBASE = "CBASE";
inline constexpr const char* CEXRATE = "CEXRATE";
inline constexpr const char* MCBAL0 = "MCBAL0";      // GLMAST: opening balance, base currency
inline constexpr const char* MCFBAL0 = "MCFBAL0";    // GLMAST: opening balance, record's currency
}  // namespace legacy

// The file extensions of tables and index files.
inline constexpr const char* kTableExtension = ".dbf";
inline constexpr const char* kIndexExtension = ".ntx";

// Files of an environment directory besides its tables and index files.
namespace envfile {
inline constexpr const char* FRR_SCRIPT = "FRR.hb";  // the company's own FRR script
// The earlier generation's settings: multi-currency and single-currency
// edition. Its conversion appends kConvertedSuffix to the one it read.
inline constexpr const char* AC_XBS = "AC.XBS";
inline constexpr const char* GL_XBS = "GL.XBS";
inline constexpr const char* kConvertedSuffix = ".bak";
}  // namespace envfile

// True when a file of that name belongs in an environment directory: a table
// or an index file of the catalogue (GLMAST.dbf, GLCUSEQ.ntx), a table of the
// earlier generation's data, its settings files (also as the conversion
// renamed them), or the FRR script. Letter case is not compared, as the
// systems the earlier generation ran on did not.
bool isEnvironmentFileName(std::string_view name);

// One field of a table: name, type letter (C, N, D or L), width in bytes,
// decimals, and the key under which the API exposes it ("" for none).
struct FieldDef {
  std::string name;
  char type = 'C';
  int width = 0;
  int decimals = 0;
  std::string json_key;
};

// One index tag: its name (also the index file's name), the key expression
// text exactly as stored in the index file, and whether it is unique.
struct TagDef {
  std::string name;
  std::string expression;
  bool unique = false;
};

// One table: its fields in record order and its tags in catalogue order
// (the first tag becomes the active order when all are opened together).
struct TableDef {
  std::string name;
  std::vector<FieldDef> fields;
  std::vector<TagDef> tags;
  // The field of that name, or nullptr.
  const FieldDef* findField(std::string_view field_name) const;
};

// The fifteen environment tables in creation and upgrade order (ZEPX, NUM,
// GLCUTRN, GLMAST, GLYRTRN, CCY, EXRATE, CUST, VEND, AR, ARD, AP, APD, CH,
// CHD). Built once on first use; read-only afterwards and safe to read from
// any thread.
const std::vector<TableDef>& environmentTables();

// The users table UAMAST with its one tag (UAMAST, "Upper(UID)"). Its tag is
// not part of INDEXES: the start-up code builds that index itself.
const TableDef& systemTable();

// The environment table or the system table of that name (exact, upper
// case), or nullptr when the catalogue has none.
const TableDef* findTable(std::string_view table_name);

// The environment tables in index verification and rebuild order: GLMAST,
// GLCUTRN, GLYRTRN, NUM, then the other tables that have tags in creation
// order. ZEPX has no tags and is not listed.
const std::vector<const TableDef*>& indexedTables();

// A field definition as the 4-element list [name, type letter, width, decimals].
process::Value fieldDefinition(const FieldDef& f);

// The field map (field name -> JSON key) of a table from the catalogue's
// JSON key column, in field order; fields without a key are left out.
// Answers an empty map for a table the catalogue lacks. A new map each call.
process::Value defaultFieldMap(std::string_view table_name);

// STRUCTS: ordered map from environment table name to its structure, the
// list of field definitions. Built once on first use (thread-safe) and never
// changed afterwards: callers must not modify it.
const process::Value& STRUCTS();

// INDEXES: ordered map from table name to an ordered map from tag name to
// [key expression] or [key expression, true] for a unique tag. Fourteen
// tables, twenty-six tags, in verification order. Built once on first use
// (thread-safe) and never changed afterwards: callers must not modify it.
const process::Value& INDEXES();

// Makes sure INDEXES is built. Start-up calls it before GENDBSTRUCTS.
void GENINDEXMAPPING();

// Makes sure STRUCTS (and INDEXES) are built and returns STRUCTS.
const process::Value& GENDBSTRUCTS();

// A new map { "UAMAST" -> its structure }; changes nothing.
process::Value GENSYSDBSTRUCTS();

}  // namespace datastore
