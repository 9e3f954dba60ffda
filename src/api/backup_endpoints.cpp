/*
 * Backup and restore handlers run through runEndpoint with the right each one needs, and turn a
 * request into a background task, a file answer or an envelope. Names from the body come through
 * backupNameOf and are checked as plain names, or looked up as archives, before any work starts.
 * Task starts answer with a snapshot of the task as the only item of the envelope's data. A
 * restore reads the environment itself after its name is checked, and hands the task the
 * earlier-generation conversion.
 */
#include "api/backup_endpoints.h"

#include "api/access.h"
#include "api/file_answer.h"
#include "api/frame.h"
#include "api/import_endpoints.h"
#include "datastore/backup.h"
#include "datastore/environments.h"
#include "import/zep_conversion.h"
#include "platform/files.h"
#include "process/error.h"
#include "process/errors.h"
#include "process/tasks.h"

namespace api {

using process::Value;

namespace {

constexpr const char* kBackupRight = "backup";
constexpr const char* kRestoreRight = "restore";

// "backupName" of a JSON body: "" when absent or not text.
std::string backupNameOf(const Value& body) {
  // A body that is not a map has no name.
  if (!body.isMap()) return "";
  Value v = body.get("backupName");  // get() answers a copy: keep it alive while its text is read
  const std::string* s = v.tryText();
  return s ? *s : "";
}

// A restore converts earlier-generation data it brings back.
datastore::LegacyConversion legacyConversion() {
  // Pairs the test for earlier-generation data with the task start that converts it.
  return {import::ISZEPDATA, import::startZepConversionTask};
}

Value taskAnswer(const Value& task) { return finish(okEnvelope(Value::list({process::taskSnapshot(task)}))); }

Value startBackup(ApiCall& call) {
  std::string name = backupNameOf(call.body);
  // A given name must be plain; an empty one is replaced by the default built from the
  // environment's name.
  if (!name.empty() && !datastore::isPlainBackupName(name)) process::raise(process::kInvalidRequest);
  if (name.empty()) name = datastore::defaultBackupName(datastore::ENVBYID(call.envId).get("envName").asText());
  return taskAnswer(datastore::startBackupTask(name, call.envId, call.userId));
}

Value restoreBackup(ApiCall& call) {
  std::string name = backupNameOf(call.body);
  // The name must resolve to an archive before the environment is read, which is why this
  // endpoint's needs leave the environment out.
  if (!datastore::backupArchivePath(name)) process::raise(process::kInvalidRequest);
  call.envId = APIGETENV(call.ctx, call.body);
  return taskAnswer(datastore::startRestoreBackupTask(name, call.envId, call.userId, legacyConversion()));
}

Value download(ApiCall& call) {
  http::RequestContext& ctx = call.ctx;
  beginFileAnswer(ctx);
  // Parameters come from the form for a POST and from the query string otherwise.
  const Value& params = ctx.serverText("REQUEST_METHOD") == "POST" ? ctx.POST : ctx.GET;
  std::string file_name = params.at("backupName").asText() + ".zip";
  std::string dir = datastore::backupDirectory();
  std::string path = dir + platform::kPathSeparator + file_name;
  // The file must have a plain name, lie inside the backup directory and exist; any failure here,
  // or a failed file answer, gives the not-found answer.
  bool allowed = datastore::isPlainBackupName(file_name) && platform::isInside(dir, path) && platform::fileExists(path);
  if (!allowed || !answerFileAt(ctx, path, file_name, params.has("inline"))) return fileNotFound(ctx);
  // The file answer has already been written to ctx, so an empty value is returned.
  return Value();
}

Value upload(ApiCall& call) {
  import::Upload up(datastore::backupDirectory());
  // Parts are received into the backup directory, and the backup list is handed on to build the
  // answer.
  return answerUpload(call, up, kBackupRight, datastore::listBackups);
}

Value deleteBackup(ApiCall& call) {
  std::string name = backupNameOf(call.body);
  // An empty or non-plain name is an invalid request; a plain name with no archive is not found.
  if (!datastore::isPlainBackupName(name)) process::raise(process::kInvalidRequest);
  std::optional<std::string> path = datastore::backupArchivePath(name);
  if (!path) process::raise(process::kNotFound);
  if (std::error_code ec = platform::deleteFile(*path))
    throw process::Error::runtime(process::kSubsystemFile, 1, "Cannot delete " + name + ".zip", ec.value(), "unlink");
  return finish(okEnvelope(Value(name)));
}

}  // namespace

void PROCESSBACKUPDATAFILES(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = true, .environment = true, .right = kBackupRight}, startBackup);
}

void PROCESSRESTORELASTBACKUP(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = true, .environment = true, .right = kRestoreRight}, [](ApiCall& call) {
    return taskAnswer(datastore::startRestoreLastBackupTask(call.envId, call.userId));
  });
}

// The name is checked before the environment: a restore without an archive
// answers "Invalid request" whatever the environment.
void PROCESSRESTOREBACKUP(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = true, .environment = false, .right = kRestoreRight}, restoreBackup);
}

void PROCESSBACKUPLIST(http::RequestContext& ctx) {
  runEndpoint(ctx, {.right = kBackupRight}, [](ApiCall&) { return finish(okEnvelope(datastore::listBackups())); });
}

void PROCESSBACKUPDOWNLOAD(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = true, .environment = false, .right = kBackupRight}, download);
}

void PROCESSBACKUPUPLOAD(http::RequestContext& ctx) {
  // The frame checks no user, environment or right here; kBackupRight is passed on to answerUpload
  // instead.
  runEndpoint(ctx, {.user = false, .environment = false, .right = ""}, upload);
}

void PROCESSBACKUPDELETE(http::RequestContext& ctx) {
  runEndpoint(ctx, {.right = kBackupRight}, deleteBackup);
}

}  // namespace api
