/*
 * Builds the table that maps request paths to endpoint handlers, and tells which paths are upload
 * routes. ROUTETABLE writes each path relative to the API root and then prefixes every path with
 * the root it is given. A table built for one root therefore matches nothing under another, and
 * must be built again if the root changes. isUploadRoute compares against the same prefixed form,
 * so both need the same root string.
 */
#include "api/routes.h"

#include "api/account_endpoints.h"
#include "api/backup_endpoints.h"
#include "api/environment_endpoints.h"
#include "api/gldata_endpoints.h"
#include "api/import_endpoints.h"
#include "api/listing_endpoints.h"
#include "api/statement_downloads.h"
#include "api/login.h"
#include "api/maintenance.h"
#include "api/num_endpoints.h"
#include "api/openapi.h"
#include "api/rate_endpoints.h"
#include "api/coa_download.h"
#include "api/document_endpoints.h"
#include "api/frr_download.h"
#include "api/party_endpoints.h"
#include "api/system_endpoints.h"
#include "api/users.h"
#include "api/voucher_endpoints.h"

namespace api {

// Returns a fresh table on each call and keeps no copy. Entries stay in the order written, which
// is the order a caller scanning the vector meets them.
RouteTable ROUTETABLE(const std::string& api_root) {
  // Every path starts with "/" so that prefixing joins cleanly with a root that has no trailing
  // slash: "/api" and "/login" give "/api/login". A root ending in "/" would give "/api//login".
  RouteTable t = {
      {"/environmentlist", PROCESSENVLIST},
      {"/environmentupdate", PROCESSENVUPDATE},
      {"/environmentadd", PROCESSENVADD},
      {"/environmentdelete", PROCESSENVDELETE},
      {"/environmentcopy", PROCESSENVCOPY},
      {"/environmentrename", PROCESSENVRENAME},
      {"/updatelockdate", PROCESSUPDATELOCKDATE},
      {"/login", PROCESSLOGIN},
      {"/reload", PROCESSRELOAD},
      {"/usergetcurrent", PROCESSUSERGETCURRENT},
      {"/userupdatecurrent", PROCESSUSERUPDATECURRENT},
      {"/userget", PROCESSUSERGET},
      {"/userlist", PROCESSUSERLIST},
      {"/userupdate", PROCESSUSERUPDATE},
      {"/userupdatepassword", PROCESSUSERUPDATEPASSWORD},
      {"/useradd", PROCESSUSERADD},
      {"/userdelete", PROCESSUSERDELETE},
      {"/accountget", PROCESSACCOUNTGET},
      {"/accountlist", PROCESSACCOUNTLIST},
      {"/accountupdate", PROCESSACCOUNTUPDATE},
      {"/accountadd", PROCESSACCOUNTADD},
      {"/accountdelete", PROCESSACCOUNTDELETE},
      {"/currencyget", PROCESSCURRENCYGET},
      {"/currencylist", PROCESSCURRENCYLIST},
      {"/currencyupdate", PROCESSCURRENCYUPDATE},
      {"/currencyadd", PROCESSCURRENCYADD},
      {"/currencydelete", PROCESSCURRENCYDELETE},
      {"/customerget", PROCESSCUSTOMERGET},
      {"/customerlist", PROCESSCUSTOMERLIST},
      {"/customerupdate", PROCESSCUSTOMERUPDATE},
      {"/customeradd", PROCESSCUSTOMERADD},
      {"/customerdelete", PROCESSCUSTOMERDELETE},
      {"/vendorget", PROCESSVENDORGET},
      {"/vendorlist", PROCESSVENDORLIST},
      {"/vendorupdate", PROCESSVENDORUPDATE},
      {"/vendoradd", PROCESSVENDORADD},
      {"/vendordelete", PROCESSVENDORDELETE},
      {"/txget", PROCESSTXGET},
      {"/txlist", PROCESSTXLIST},
      {"/txupdate", PROCESSTXUPDATE},
      {"/txadd", PROCESSTXADD},
      {"/txdelete", PROCESSTXDELETE},
      {"/voucherget", PROCESSVOUCHERGET},
      {"/voucherlist", PROCESSVOUCHERLIST},
      {"/voucheradd", PROCESSVOUCHERADD},
      {"/voucherupdate", PROCESSVOUCHERUPDATE},
      {"/voucherdelete", PROCESSVOUCHERDELETE},
      {"/arget", PROCESSARGET},
      {"/arlist", PROCESSARLIST},
      {"/aradd", PROCESSARADD},
      {"/arupdate", PROCESSARUPDATE},
      {"/ardelete", PROCESSARDELETE},
      {"/customeractivity", PROCESSCUSTACTIVITY},
      {"/apget", PROCESSAPGET},
      {"/aplist", PROCESSAPLIST},
      {"/apadd", PROCESSAPADD},
      {"/apupdate", PROCESSAPUPDATE},
      {"/apdelete", PROCESSAPDELETE},
      {"/vendoractivity", PROCESSVENDACTIVITY},
      {"/chget", PROCESSCHGET},
      {"/chlist", PROCESSCHLIST},
      {"/chadd", PROCESSCHADD},
      {"/chupdate", PROCESSCHUPDATE},
      {"/chdelete", PROCESSCHDELETE},
      {"/gldata", PROCESSGLDATA},
      {"/gldatacomp", PROCESSGLDATACOMP},
      {"/tasklist", PROCESSTASKLIST},
      {"/taskpurge", PROCESSTASKPURGE},
      {"/logdownload", PROCESSLOGDOWNLOAD},
      {"/rebuildindexes", PROCESSREBUILDINDEXES},
      {"/cleardata", PROCESSCLEARDATA},
      {"/numget", PROCESSNUMGET},
      {"/numlist", PROCESSNUMLIST},
      {"/numupdate", PROCESSNUMUPDATE},
      {"/numadd", PROCESSNUMADD},
      {"/numdelete", PROCESSNUMDELETE},
      {"/exrateget", PROCESSEXCHANGERATEGET},
      {"/exrategetlatest", PROCESSEXCHANGERATEGETLATEST},
      {"/exratelist", PROCESSEXCHANGERATELIST},
      {"/exrateupdate", PROCESSEXCHANGERATEUPDATE},
      {"/exrateadd", PROCESSEXCHANGERATEADD},
      {"/exratedelete", PROCESSEXCHANGERATEDELETE},
      {"/downloadcoa", PROCESSDOWNLOADCOAXLSX},
      {"/downloadtb", PROCESSDOWNLOADTBXLSX},
      {"/downloadbs", PROCESSDOWNLOADBSXLSX},
      {"/downloadpl", PROCESSDOWNLOADPLXLSX},
      {"/downloadplcomp", PROCESSDOWNLOADPLCXLSX},
      {"/downloadjl", PROCESSDOWNLOADJLXLSX},
      {"/gllist", PROCESSGLLIST},
      {"/downloadactvtyrpt", PROCESSDOWNLOADACTIVITYREPORTXLSX},
      {"/downloadfrrsdt", PROCESSDOWNLOADFRRSDT},
      {"/backupdatafiles", PROCESSBACKUPDATAFILES},
      {"/restorelastbackup", PROCESSRESTORELASTBACKUP},
      {"/restorebackup", PROCESSRESTOREBACKUP},
      {"/backuplist", PROCESSBACKUPLIST},
      {"/backupdownload", PROCESSBACKUPDOWNLOAD},
      {"/backupupload", PROCESSBACKUPUPLOAD},
      {"/backupdelete", PROCESSBACKUPDELETE},
      {"/importupload", PROCESSIMPORTUPLOAD},
      {"/importlist", PROCESSIMPORTLIST},
      {"/importdeleteall", PROCESSIMPORTDELETEALL},
      {"/importfiles", PROCESSIMPORTFILES},
      {"/ping", PROCESSPING},
      {"/sysinfo", PROCESSSYSINFO},
      {"/openapi.json", PROCESSOPENAPI},
  };
  // Prefixing is done in place after the list is built, so the literal paths stay short. An empty
  // root leaves every path as written, for example "/ping".
  for (auto& [path, handler] : t) path = api_root + path;
  // The caller owns the returned table; the handlers in it are plain function pointers wrapped as
  // EndpointHandler.
  return t;
}

// The match is exact against the same root-plus-path concatenation ROUTETABLE builds. A trailing
// slash or a query string makes it false, and only these two paths count as uploads.
bool isUploadRoute(const std::string& api_root, const std::string& path) {
  return path == api_root + "/backupupload" || path == api_root + "/importupload";
}

}  // namespace api
