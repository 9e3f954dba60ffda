#pragma once
// The backup endpoints: start a backup or a restore of the request's
// environment as a background task, and list, download, upload and delete the
// archives of the backup directory. Backups, the list, downloads, uploads and
// deletes need the "backup" right; the two restores need "restore".
#include "http/request_context.h"

namespace api {

// "/backupdatafiles": body "backupName" (optional); {"ok", "data": [task], "now"}.
void PROCESSBACKUPDATAFILES(http::RequestContext& ctx);
// "/restorelastbackup": {"ok", "data": [task], "now"}.
void PROCESSRESTORELASTBACKUP(http::RequestContext& ctx);
// "/restorebackup": body "backupName"; ("API", 2, "Invalid request") when it
// is empty, not a plain name, or names no archive.
void PROCESSRESTOREBACKUP(http::RequestContext& ctx);
// "/backuplist": {"ok", "data": backup entries newest first, "now"}.
void PROCESSBACKUPLIST(http::RequestContext& ctx);
// "/backupdownload": form or query "backupName" and "inline"; the archive's
// bytes, or 404 {"ok": false, "message": "Not found", "now"}.
void PROCESSBACKUPDOWNLOAD(http::RequestContext& ctx);
// "/backupupload": multipart form; {"ok", "uploaded", "data", "now"}, or
// {"ok": false, "now"} for a form without parts.
void PROCESSBACKUPUPLOAD(http::RequestContext& ctx);
// "/backupdelete": body "backupName"; {"ok", "data": name, "now"}.
void PROCESSBACKUPDELETE(http::RequestContext& ctx);

}  // namespace api
