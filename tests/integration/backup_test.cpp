// Backups and restores over HTTP: a round trip gives back the same tables and
// trial balance, archives are ordinary zip files, names never leave their
// directories, bad archives leave the environment as it was, old table
// layouts are upgraded, and backups taken while clients write are each one
// consistent state of the books.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "datastore/archive.h"
#include "datastore/catalogue.h"
#include "datastore/engine/index_check.h"
#include "datastore/engine/os_file.h"
#include "datastore/engine/table.h"
#include "import/zep_fixture.h"
#include "integration/env_tables.h"
#include "integration/server.h"
#include "integration/suites.h"
#include "platform/digest.h"
#include "process/json.h"
#include "support/commit_log_record.h"

using itest::J;
using itest::Response;
using process::Value;
namespace fs = std::filesystem;
namespace engine = datastore::engine;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates any existing file, so the path ends up holding exactly these bytes.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every plain file of a directory: name -> bytes. Index files and the
// commit log carry the engine's own bookkeeping (writer marks, replayed
// records), so only their presence is compared; tables and other files are
// compared byte for byte.
using Files = std::map<std::string, std::string>;
Files filesOf(const std::string& dir) {
  Files files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    // The .ntx extension marks index files.
    bool bookkeeping = e.path().extension() == ".ntx" || name == "COMMIT.LOG";
    files[name] = bookkeeping ? "" : slurp(e.path().string());
  }
  return files;
}

// What differs between two sets of files: names missing on either side, and
// for files on both the first differing offset. "" when they are equal.
std::string differences(const Files& a, const Files& b) {
  std::string out;
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    if (it == b.end()) {
      out += name + " only on the left\n";
      continue;
    }
    if (bytes == it->second) continue;
    size_t at = 0;
    while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at]) ++at;
    out += name + " differs at byte " + std::to_string(at) + " of " + std::to_string(bytes.size()) + "\n";
  }
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out += name + " only on the right\n";
  return out;
}

// Runs a shell command; its exit status and output.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  // stderr is merged into the captured output, so failure messages show in assertions.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  // pclose returns a wait status, and WEXITSTATUS takes the command's exit code from it.
  return {WEXITSTATUS(rc), out};
}

long centsOf(const Value& v) { return std::lround(v.asDouble() * 100); }

// Separates the parts of the multipart bodies built by upload.
constexpr const char* kBoundary = "----corvaneBackup3";

class Backups : public itest::EnvironmentPerTest {
 protected:
  void SetUp() override {
    EnvironmentPerTest::SetUp();
    waitAllTasks();  // the new environment's index rebuild
  }

  std::string envDir() const { return envDirOf(env_name_); }
  std::string envDirOf(const std::string& name) const { return server_->path("db/" + name); }
  std::string backupDir() const { return server_->path("backups"); }

  // Waits until the task has ended; its final record.
  Value waitTask(const Value& task) const {
    // The loop polls up to 1200 times, 50 ms apart, for about a minute. A status of 0 means the
    // task is still running. A non-list answer fails the test at once and returns an empty Value.
    for (int i = 0; i < 1200; ++i) {
      Response r = server_->post("/tasklist", Value::list({task.get("id")}), admin_);
      Value listed = r.json().get("data");
      if (!listed.isList()) {
        ADD_FAILURE() << r.status << " " << r.body;
        return Value();
      }
      if (listed.asList().size() == 1 && listed.asList()[0].get("status").asDouble() != 0) return listed.asList()[0];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "task did not end";
    return Value();
  }
  void waitAllTasks() const {
    // Waits for every task the server lists, so no earlier job is still touching files when a test
    // starts.
    Value tasks = server_->post("/tasklist", Value(), admin_).json().get("data");
    for (const Value& t : tasks.asList()) waitTask(t);
  }

  // Starts a backup or restore task in environment `env` and waits for its end.
  Value runTask(const std::string& path, const std::string& json, const std::string& env = "") const {
    Value body = J(json);
    // Each task runs in the test's own environment unless another environment id is given.
    body.set("env", Value(env.empty() ? env_id_ : env));
    Response r = server_->post(path, body, admin_);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    // A refused start returns an empty Value, so the caller's checks of message or status fail
    // without reading a missing task list.
    if (r.status != 200) return Value();
    return waitTask(r.json().get("data").asList()[0]);
  }
  Value backup(const std::string& name = "") const {
    // With no name the request is "{}" and the server chooses the name, in the form the first test
    // checks.
    Value done = runTask("/backupdatafiles", name.empty() ? "{}" : R"({"backupName":")" + name + "\"}");
    EXPECT_EQ(done.get("message").asText(), "Completed");
    return done;
  }

  // Builds four accounts, a single-currency year 2024 with earnings account 3000, and three
  // vouchers that debit cash and credit sales: 100 + 250.50 + 75.25 = 425.75.
  void makeBooks() const {
    const char* accounts[] = {
        R"({"acCode":"3000","acName1":"Retained","acType":"C","isGeneral":" ","general":"","level":1,"cashFlowType":" "})",
        R"({"acCode":"1100","acName1":"Cash","acType":"A","isGeneral":" ","general":"","level":1,"cashFlowType":"O"})",
        R"({"acCode":"4000","acName1":"Sales","acType":"I","isGeneral":" ","general":"","level":1,"cashFlowType":" "})",
        R"({"acCode":"5000","acName1":"Rent","acType":"E","isGeneral":" ","general":"","level":1,"cashFlowType":" "})"};
    for (const char* a : accounts) ASSERT_EQ(call("/accountadd", a).status, 200);
    Value settings = J(R"({"startOfYear":"2024-01-01","endOfYear":"2024-12-31","acEarning":"3000","multiCurrency":false})");
    settings.set("envId", Value(env_id_));
    ASSERT_EQ(server_->post("/environmentupdate", settings, admin_).status, 200);
    for (const char* amount : {"100", "250.50", "75.25"}) ASSERT_EQ(addVoucher("1100", "4000", amount).status, 200);
  }
  Response addVoucher(const std::string& dr, const std::string& cr, const std::string& amount,
                      const std::string& env = "") const {
    // A two-line voucher dated 2024-03-01: the first account is debited and the second credited
    // with the same amount. The voucherCode is empty.
    Value body = J(R"({"journalCode":"GL","voucherCode":"","txDate":"2024-03-01","items":[{"acCode":")" + dr +
                   R"(","dr":)" + amount + R"(,"cr":0,"description1":"l"},{"acCode":")" + cr + R"(","dr":0,"cr":)" +
                   amount + R"(,"description1":"l"}]})");
    body.set("env", Value(env.empty() ? env_id_ : env));
    return server_->post("/voucheradd", body, admin_);
  }
  std::string trialBalance(const std::string& env = "") const {
    Value body = J(R"({"to":"2024-12-31"})");
    body.set("env", Value(env.empty() ? env_id_ : env));
    Response r = server_->post("/gldata", body, admin_);
    EXPECT_EQ(r.status, 200) << r.body;
    // Re-encoded as JSON text so that two states of the books compare as strings.
    return process::jsonEncode(r.json().get("data"));
  }

  Response upload(const std::string& file_name, const std::string& content, const std::string& token = "") const {
    // A single form part named "f". The filename is sent as given, so a test can pass names that
    // contain path parts.
    std::string body = std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" +
                       file_name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" +
                       kBoundary + "--\r\n";
    return server_->request("POST", "/api/backupupload", body,
                            {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary,
                             "Authorization: Bearer " + (token.empty() ? admin_ : token)});
  }
  std::string taskLog(const Value& task) const { return slurp(server_->path("logs/" + task.get("logFile").asText())); }
};

TEST_F(Backups, RestoredTablesAndTrialBalanceEqualThoseAtBackupTime) {
  makeBooks();
  std::string tb = trialBalance();
  Value done = backup();
  Files at_backup = filesOf(envDir());
  // The lastbackup directory holds copies identical to the environment's files, with their write
  // times kept, as the loop below checks.
  EXPECT_EQ(differences(filesOf(server_->path("lastbackup")), at_backup), "");
  for (const auto& [name, bytes] : at_backup)
    EXPECT_EQ(fs::last_write_time(server_->path("lastbackup/" + name)), fs::last_write_time(envDir() + "/" + name)) << name;
  Value list = server_->post("/backuplist", Value(), admin_).json().get("data");
  std::string name = list.asList()[0].get("backupName").asText();
  // A server-chosen name is "AC.", the environment name, and 17 digits.
  EXPECT_TRUE(std::regex_match(name, std::regex("AC\\." + env_name_ + "\\.\\d{17}"))) << name;
  std::string log = taskLog(done);
  EXPECT_NE(log.find("Copying GLCUTRN.dbf."), std::string::npos) << log;
  EXPECT_NE(log.find("Creating " + name + ".zip."), std::string::npos) << log;

  // Each pass first changes the books with a voucher and a new account, checks that the trial
  // balance moved, then restores. Files and trial balance must come back exactly to their state at
  // backup time.
  for (const char* restore : {"/restorebackup", "/restorelastbackup"}) {
    SCOPED_TRACE(restore);
    ASSERT_EQ(addVoucher("5000", "1100", "999").status, 200);
    ASSERT_EQ(call("/accountadd", R"({"acCode":"6000","acName1":"Extra","acType":"E","isGeneral":" ","general":"","level":1})").status, 200);
    ASSERT_NE(trialBalance(), tb);
    Value restored = runTask(restore, R"({"backupName":")" + name + "\"}");
    EXPECT_EQ(restored.get("message").asText(), "Completed") << taskLog(restored);
    EXPECT_EQ(differences(filesOf(envDir()), at_backup), "");
    EXPECT_EQ(trialBalance(), tb);
  }
  // What each restore replaced was kept as an ordinary archive.
  int saved = 0;
  for (const auto& e : fs::directory_iterator(backupDir()))
    saved += std::regex_match(e.path().filename().string(),
                              std::regex("AC\\." + env_name_ + "\\.before-restore\\.\\d{17}\\.zip"));
  // Each of the two restores kept what it replaced as a before-restore archive.
  EXPECT_EQ(saved, 2);
}

TEST_F(Backups, ArchivesAreOrdinaryZipFilesWithBareNamesAndFileTimes) {
  makeBooks();
  backup("plain");
  std::string archive = backupDir() + "/plain.zip";
  // unzip -t tests every entry of the archive.
  auto [rc, out] = run("unzip -t " + archive);
  EXPECT_EQ(rc, 0) << out;
  // Python's reader sees bare names and the copies' times (zip keeps even seconds).
  std::string script =
      "import zipfile,os,sys,time\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist():\n"
      "  t=time.localtime(os.path.getmtime(os.path.join(sys.argv[2],i.filename)))\n"
      "  print(i.filename, i.date_time==(t.tm_year,t.tm_mon,t.tm_mday,t.tm_hour,t.tm_min,t.tm_sec//2*2))\n";
  spit(server_->path("zipcheck.py"), script);
  auto [prc, listing] = run("/usr/bin/python3 " + server_->path("zipcheck.py") + " " + archive + " " +
                            server_->path("lastbackup"));
  ASSERT_EQ(prc, 0) << listing;
  std::string expected;
  for (const auto& [name, bytes] : filesOf(server_->path("lastbackup"))) expected += name + " True\n";
  // The script prints True when an entry's stored time equals the copy's time rounded down to even
  // seconds, so a 37-second time is stored as 36. Equality with the sorted map's listing also
  // requires the entries to be in name order.
  EXPECT_EQ(listing, expected);
}

TEST_F(Backups, ListDownloadUploadAndDeleteStayInsideTheBackupDirectory) {
  backup("first");
  // Sleeping past a second gives "second" a later time, so the newest-first list puts it before
  // "first".
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  backup("second");
  // The uploaded name's path parts are dropped: the file lands as notes.txt in the backup
  // directory and is listed without its extension.
  ASSERT_EQ(upload("../../notes.txt", "hello").status, 200);
  Value list = server_->post("/backuplist", Value(), admin_).json().get("data");
  std::vector<std::string> names;
  for (const Value& e : list.asList()) names.push_back(e.get("backupName").asText());
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "notes");  // the upload is the newest file
  EXPECT_LT(std::find(names.begin(), names.end(), "second"), std::find(names.begin(), names.end(), "first"));
  EXPECT_TRUE(fs::exists(backupDir() + "/notes.txt"));
  EXPECT_TRUE(std::regex_match(list.asList()[0].get("date").asText(), std::regex("\\d{4}-\\d\\d-\\d\\d")));
  EXPECT_TRUE(std::regex_match(list.asList()[0].get("time").asText(), std::regex("\\d\\d:\\d\\d:\\d\\d")));

  std::string auth = "Authorization: Bearer " + admin_;
  Response got = server_->request("GET", "/api/backupdownload?backupName=first", "", {auth});
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, slurp(backupDir() + "/first.zip"));
  EXPECT_EQ(got.header("Content-Disposition"), "attachment; filename=\"first.zip\"");
  EXPECT_EQ(got.header("Content-Type"), "application/zip");
  // A form POST with the bare "inline" field asks for inline instead of attachment disposition.
  Response shown = server_->request("POST", "/api/backupdownload", "backupName=first&inline",
                                    {auth, "Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(shown.header("Content-Disposition"), "inline; filename=\"first.zip\"");
  spit(server_->path("secret.zip"), "outside");
  // secret.zip sits beside the backup directory. Names that would reach it, whether plain or
  // percent-encoded, answer the same 404 document as a missing backup.
  for (const char* bad : {"missing", "../secret", "..%2Fsecret", "%2Fetc%2Fpasswd"}) {
    Response r = server_->request("GET", std::string("/api/backupdownload?backupName=") + bad, "", {auth});
    EXPECT_EQ(r.status, 404) << bad;
    EXPECT_EQ(itest::withoutNow(r), R"({"ok":false,"message":"Not found"})") << bad;
  }

  std::string invalid = itest::errdoc::kInvalidRequest;
  for (const char* path : {"/backupdelete", "/restorebackup", "/backupdatafiles"})
    for (const char* bad : {"../secret", "a/b", "..\\\\x"})
      EXPECT_EQ(call(path, R"({"backupName":")" + std::string(bad) + "\"}").body, invalid) << path << " " << bad;
  // An empty name is invalid for delete. A missing name is invalid for a restore but not found for
  // a delete.
  EXPECT_EQ(call("/backupdelete", R"({"backupName":""})").body, invalid);
  EXPECT_EQ(call("/restorebackup", R"({"backupName":"missing"})").body, invalid);
  EXPECT_EQ(call("/backupdelete", R"({"backupName":"missing"})").body, itest::errdoc::kNotFound);
  EXPECT_TRUE(fs::exists(server_->path("secret.zip")));
  EXPECT_EQ(itest::withoutNow(call("/backupdelete", R"({"backupName":"first"})")), R"({"ok":true,"data":"first"})");
  EXPECT_FALSE(fs::exists(backupDir() + "/first.zip"));
}

// Each user has one right set to "N". Every backup endpoint, download and upload included, must be
// denied exactly to nobackup, and a restore exactly to norestore.
TEST_F(Backups, BackupsNeedTheBackupRightAndRestoresTheRestoreRight) {
  backup("rights");
  const std::string denied = itest::errdoc::kAccessDenied;
  std::string auth;
  for (const char* user : {"nobackup", "norestore"}) {
    bool backups_denied = std::string(user) == "nobackup";
    Value add = J(R"({"password":"pw","userName":"U"})");
    add.set("userId", Value(user));
    Value access = Value::map();
    access.set(backups_denied ? "backup" : "restore", Value("N"));
    add.set("access", access);
    ASSERT_EQ(server_->post("/useradd", add, admin_).status, 200);
    std::string token = server_->login(user, "pw");
    auto as = [&](const std::string& path, const std::string& json) {
      Value body = J(json);
      body.set("env", Value(env_id_));
      return server_->post(path, body, token).body == denied;
    };
    for (const char* path : {"/backupdatafiles", "/backuplist", "/backupdelete"})
      EXPECT_EQ(as(path, R"({"backupName":"missing"})"), backups_denied) << user << " " << path;
    EXPECT_EQ(server_->request("GET", "/api/backupdownload?backupName=rights", "", {"Authorization: Bearer " + token}).body == denied,
              backups_denied) << user;
    EXPECT_EQ(upload("r.txt", "x", token).body == denied, backups_denied) << user;
    EXPECT_EQ(as("/restorebackup", R"({"backupName":"missing"})"), !backups_denied) << user;
    if (!backups_denied) {
      EXPECT_TRUE(as("/restorelastbackup", "{}"));
    }
    // Cleanup after each user.
    server_->post("/userdelete", J(R"({"userId":")" + std::string(user) + "\"}"), admin_);
  }
}

TEST_F(Backups, HostileOrBrokenArchivesChangeNothingOutsideOrInTheEnvironment) {
  makeBooks();
  backup("good");
  Files before = filesOf(envDir());
  // Entries that would leave the environment directory are skipped; the rest is restored.
  std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "for n in ['../x.txt','/etc/x.txt','a/b.txt','..\\\\x.txt','C:x.txt']: z.writestr(n,'bad')\n"
      "i=zipfile.ZipInfo('link.txt'); i.create_system=3; i.external_attr=0o120777<<16\n"
      "z.writestr(i,'/etc/passwd')\n"
      "z.writestr('FRR.hb','fine')\n"
      "z.close()\n"
      "s=zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_STORED)\n"
      "s.writestr('GLMAST.dbf',open(sys.argv[3],'rb').read())\n"
      "s.close()\n"
      "d=bytearray(open(sys.argv[2],'rb').read()); d[30+len('GLMAST.dbf')+40]^=0xFF\n"
      "open(sys.argv[2],'wb').write(bytes(d))\n";
  spit(server_->path("hostile.py"), script);
  auto [rc, out] = run("/usr/bin/python3 " + server_->path("hostile.py") + " " + backupDir() + "/hostile.zip " +
                       backupDir() + "/crc.zip " + envDir() + "/GLMAST.dbf");
  ASSERT_EQ(rc, 0) << out;
  std::string good = slurp(backupDir() + "/good.zip");
  // Cutting the last 200 bytes removes the end of the zip, where its central directory lies.
  spit(backupDir() + "/truncated.zip", good.substr(0, good.size() - 200));

  Value hostile = runTask("/restorebackup", R"({"backupName":"hostile"})");
  EXPECT_EQ(hostile.get("message").asText(), "Completed");
  std::string log = taskLog(hostile);
  for (const char* n : {"../x.txt", "/etc/x.txt", "a/b.txt", "C:x.txt", "link.txt"})
    EXPECT_NE(log.find(std::string("Skipping ") + n), std::string::npos) << n << "\n" << log;
  Files after = filesOf(envDir());
  // Only the plain entry was written. With it removed, the environment must equal its state before
  // the restore.
  EXPECT_EQ(after["FRR.hb"], "fine");
  after.erase("FRR.hb");
  EXPECT_EQ(differences(after, before), "");
  // No x.txt was written anywhere under the server's directory.
  for (const auto& e : fs::recursive_directory_iterator(server_->dir()))
    EXPECT_NE(e.path().filename(), "x.txt") << e.path();
  EXPECT_FALSE(fs::exists(envDir() + "/a"));
  EXPECT_FALSE(fs::exists(envDir() + "/link.txt"));

  // Removing FRR.hb makes `before` the expected state again for the failing restores.
  fs::remove(envDir() + "/FRR.hb");
  for (const char* bad : {"truncated", "crc"}) {
    Value failed = runTask("/restorebackup", R"({"backupName":")" + std::string(bad) + "\"}");
    // A failed restore ends with status 3 and a message starting "Error: ", and leaves every file
    // as it was.
    EXPECT_EQ(failed.get("status").asDouble(), 3) << bad;
    EXPECT_EQ(failed.get("message").asText().rfind("Error: ", 0), 0u) << bad;
    EXPECT_EQ(differences(filesOf(envDir()), before), "") << bad;
  }
  EXPECT_EQ(differences(filesOf(envDir()), before), "");
  // No staging directory is left behind in the data root.
  for (const auto& e : fs::directory_iterator(server_->path("db")))
    EXPECT_NE(e.path().filename().string().rfind(".restore.", 0), 0u) << e.path();
}

TEST_F(Backups, ACommitLogInAnArchiveIsNotTakenAndNeverWritesOutsideTheEnvironment) {
  // The log aims at another environment's vendor table and at a table beside
  // the data root, each with the target's own device and inode.
  std::string other = env_name_ + "Other";
  ASSERT_EQ(server_->post("/environmentadd", J(R"({"envName":")" + other + "\"}"), admin_).status, 200);
  waitAllTasks();
  std::string victim = envDirOf(other) + "/VEND.dbf";
  std::string beside = server_->path("x.dbf");
  engine::createTable(beside, engine::readStructure(victim));
  backup("carrier");
  std::string crafted = server_->path("crafted");
  fs::create_directories(crafted);
  // The log is added to a copy of a real backup, so the rest of the archive restores normally.
  for (const auto& e : fs::directory_iterator(server_->path("lastbackup")))
    fs::copy_file(e.path(), crafted + "/" + e.path().filename().string());
  std::vector<testsupport::LoggedTable> aims;
  for (const auto& [name, path] : {std::pair{"../" + other + "/VEND.dbf", victim}, {"../../x.dbf", beside}}) {
    engine::FileId id = engine::OsFile::openIfExists(path).id();
    uint32_t record_len = 1;
    // The record length is 1 flag byte plus every field's length. The image is all 'X' after a
    // blank first byte, written to record 1 of each target.
    for (const auto& f : engine::readStructure(path)) record_len += static_cast<uint32_t>(f.len);
    std::string image(record_len, 'X');
    image[0] = ' ';
    aims.push_back({name, id.device, id.inode, record_len, {{1, image}}});
  }
  spit(crafted + "/COMMIT.LOG", testsupport::commitLogRecord(aims));
  datastore::zipDirectoryFiles(crafted, backupDir() + "/crafted.zip");
  const std::string victim_before = slurp(victim), beside_before = slurp(beside);

  Value done = runTask("/restorebackup", R"({"backupName":"crafted"})");
  EXPECT_EQ(done.get("message").asText(), "Completed") << taskLog(done);
  // The archive's log is skipped, and the environment's own log is left empty.
  EXPECT_NE(taskLog(done).find("Skipping COMMIT.LOG"), std::string::npos) << taskLog(done);
  EXPECT_EQ(fs::file_size(envDir() + "/COMMIT.LOG"), 0u);
  // A rebuild opens every table exclusively, which replays the environment's log.
  Value rebuilt = runTask("/rebuildindexes", "{}");
  EXPECT_EQ(rebuilt.get("message").asText(), "Completed") << taskLog(rebuilt);
  // Even after the rebuild replays the environment's log, both targets keep their bytes and the
  // other environment's vendor table stays empty.
  EXPECT_TRUE(slurp(victim) == victim_before);
  EXPECT_TRUE(slurp(beside) == beside_before);
  EXPECT_EQ(itest::EnvTables{envDirOf(other)}.count("VEND"), 0u);
}

TEST_F(Backups, RestoringAnArchiveOfAnOlderLayoutUpgradesTheTableAndRebuildsItsIndexes) {
  ASSERT_EQ(call("/customeradd", R"({"custCode":"C1","custName":"Acme"})").status, 200);
  // The archive's customer table lacks the layout's last field.
  std::string old = server_->path("old");
  fs::create_directories(old);
  for (const auto& e : fs::directory_iterator(envDir()))
    if (e.path().extension() != ".ntx") fs::copy_file(e.path(), old + "/" + e.path().filename().string());
  engine::Structure current = engine::readStructure(envDir() + "/CUST.dbf");
  engine::Structure older(current.begin(), current.end() - 1);
  fs::remove(old + "/CUST.dbf");
  engine::createTable(old + "/CUST.dbf", older);
  {
    auto t = engine::Table::open(old + "/CUST.dbf", engine::OpenMode::kExclusive);
    ASSERT_TRUE(t->append());
    t->putString(older[0].name, "C1");
    t->close();
  }
  datastore::zipDirectoryFiles(old, backupDir() + "/older.zip");

  Value done = runTask("/restorebackup", R"({"backupName":"older"})");
  EXPECT_EQ(done.get("message").asText(), "Completed") << taskLog(done);
  EXPECT_NE(taskLog(done).find("Rebuild indexes."), std::string::npos);
  // The restored table has the current structure, keeps its one record, and every CUST index
  // defined in INDEXES() matches it.
  EXPECT_EQ(engine::readStructure(envDir() + "/CUST.dbf"), current);
  EXPECT_EQ(itest::EnvTables{envDir()}.count("CUST"), 1u);
  for (const auto& [tag, def] : datastore::INDEXES().get("CUST").asMap()) {
    engine::IndexCheck check = engine::verifyIndex(envDir() + "/CUST.dbf", envDir() + "/" + tag + ".ntx");
    EXPECT_TRUE(check.current) << tag << ": " << check.problem;
  }
}

TEST_F(Backups, RestoringEarlierGenerationDataConvertsItAfterTheIndexRebuild) {
  std::string legacy = server_->path("legacy");
  fs::create_directories(legacy);
  import::testing::LegacyDataSet::example().writeTo(legacy);
  datastore::zipDirectoryFiles(legacy, backupDir() + "/legacy.zip");
  Value done = runTask("/restorebackup", R"({"backupName":"legacy"})");
  EXPECT_EQ(done.get("message").asText(), "Completed") << taskLog(done);
  EXPECT_NE(taskLog(done).find("Converting GL/ZEP to Zepx."), std::string::npos) << taskLog(done);
  EXPECT_TRUE(fs::exists(envDir() + "/AC.XBS.bak"));
  // The company name was encoded in the settings file, yet the converted row reads back as plain
  // text.
  EXPECT_EQ(itest::EnvTables{envDir()}.rows("ZEPX", {"CONAME", "BASECCY"}), std::vector<std::string>{"Acme Ltd/HKD"});
}

TEST_F(Backups, BackupsTakenWhileClientsAddVouchersAreEachOneConsistentState) {
  makeBooks();
  std::atomic<bool> stop{false};
  std::atomic<int> added{0};
  std::vector<std::thread> clients;
  // Eight clients add vouchers until stopped. Even-numbered ones debit cash and odd-numbered ones
  // debit rent, each crediting sales.
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&, c] {
      while (!stop) added += addVoucher(c % 2 ? "5000" : "1100", "4000", std::to_string(c + 1) + ".25").status == 200;
    });
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    names.push_back("busy" + std::to_string(i));
    // Five backups 200 ms apart are taken in the middle of those writes.
    backup(names.back());
  }
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_GT(added.load(), 0);

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The archive as it is: every index of the ledger matches its table.
    std::string unpacked = server_->path("unpacked_" + name);
    auto [rc, out] = run("unzip -q -d " + unpacked + " " + backupDir() + "/" + name + ".zip");
    ASSERT_EQ(rc, 0) << out;
    // Each archive's ledger indexes must match its ledger table as stored, with no rebuild.
    for (const auto& [tag, def] : datastore::INDEXES().get("GLCUTRN").asMap()) {
      engine::IndexCheck check = engine::verifyIndex(unpacked + "/GLCUTRN.dbf", unpacked + "/" + tag + ".ntx");
      EXPECT_TRUE(check.current) << tag << ": " << check.problem;
    }
    // Restored into a fresh environment, it needs no index rebuild and its ledger sums to zero.
    std::string fresh = env_name_ + "_" + name;
    ASSERT_EQ(server_->post("/environmentadd", J(R"({"envName":")" + fresh + "\"}"), admin_).status, 200);
    waitAllTasks();
    // The fresh environment's id is computed as the SHA-256 hex digest of its name.
    std::string fresh_id = platform::sha256Hex(fresh);
    Value done = runTask("/restorebackup", R"({"backupName":")" + name + "\"}", fresh_id);
    ASSERT_EQ(done.get("message").asText(), "Completed") << taskLog(done);
    // A restore needing no index rebuild, with the detail cf summing to zero, shows each archive
    // captured whole vouchers.
    EXPECT_EQ(taskLog(done).find("Rebuild indexes."), std::string::npos);
    Value body = J(R"({"to":"2024-12-31"})");
    body.set("env", Value(fresh_id));
    Response r = server_->post("/gldata", body, admin_);
    ASSERT_EQ(r.status, 200) << r.body;
    Value tb = r.json().get("data").get("data");
    long sum = 0;
    for (const Value& e : tb.asList()) sum += centsOf(e.get("cf"));
    EXPECT_EQ(sum, 0);
  }
}

// A server whose restores may write at most 8 MiB per entry, so an archive
// that inflates past the limit is small and quick to make.
class RestoreLimits : public Backups {
 protected:
  static void SetUpTestSuite() {
    // The suite uses its own server, configured with the per-entry restore limit, in place of the
    // shared one.
    server_ = new itest::Server(J(R"({"maxRestoreEntryBytes":8388608})"));
    admin_ = server_->login("admin", "tulvo");
  }
};

TEST_F(RestoreLimits, ArchivesPastALimitAreRefusedWholeAndFilesNoCompanyHoldsAreSkipped) {
  makeBooks();
  Files before = filesOf(envDir());
  // bomb.zip deflates 64 MiB of zero bytes into a small entry that inflates past 8 MiB. many.zip
  // holds 5001 entries, past the limit of 1000 named in the message. mixed.zip pairs the current
  // GLMAST and an FRR.hb with four entries that must be skipped.
  std::string script =
      "import zipfile,sys\n"
      "d=sys.argv[1]; glmast=open(sys.argv[2],'rb').read()\n"
      "z=zipfile.ZipFile(d+'/bomb.zip','w',zipfile.ZIP_DEFLATED)\n"
      "z.writestr('GLMAST.dbf',glmast); z.writestr('GLCUTRN.dbf',bytes(64<<20)); z.close()\n"
      "z=zipfile.ZipFile(d+'/many.zip','w',zipfile.ZIP_DEFLATED)\n"
      "z.writestr('GLMAST.dbf',glmast)\n"
      "for i in range(5000): z.writestr('J%04d.txt'%i,'x')\n"
      "z.close()\n"
      "z=zipfile.ZipFile(d+'/mixed.zip','w',zipfile.ZIP_DEFLATED)\n"
      "z.writestr('GLMAST.dbf',glmast); z.writestr('FRR.hb','function FRRFill(v,c,p) end')\n"
      "for n in ['COMMIT.LOG','notes.txt','run.exe','UAMAST.dbf']: z.writestr(n,'junk')\n"
      "z.close()\n";
  spit(server_->path("limits.py"), script);
  auto [rc, out] = run("/usr/bin/python3 " + server_->path("limits.py") + " " + backupDir() + " " + envDir() +
                       "/GLMAST.dbf");
  ASSERT_EQ(rc, 0) << out;

  struct Case {
    const char* archive;
    const char* limit;
  };
  // Both archives are refused before anything is extracted: status 3, a message naming the limit,
  // no "Extracting" in the log, and the environment unchanged.
  for (const Case& c : {Case{"bomb", "maxRestoreEntryBytes = 8388608"}, Case{"many", "maxRestoreEntries = 1000"}}) {
    SCOPED_TRACE(c.archive);
    Value refused = runTask("/restorebackup", R"({"backupName":")" + std::string(c.archive) + "\"}");
    EXPECT_EQ(refused.get("status").asDouble(), 3);
    EXPECT_EQ(refused.get("message").asText().rfind(std::string("Error: Archive refused by the restore limit ") + c.limit, 0),
              0u) << refused.get("message").asText();
    EXPECT_EQ(taskLog(refused).find("Extracting"), std::string::npos) << taskLog(refused);
    EXPECT_EQ(differences(filesOf(envDir()), before), "");
  }
  // Refused restores leave no ".restore." staging directory in the data root.
  for (const auto& e : fs::directory_iterator(server_->path("db")))
    EXPECT_NE(e.path().filename().string().rfind(".restore.", 0), 0u) << e.path();

  Value mixed = runTask("/restorebackup", R"({"backupName":"mixed"})");
  EXPECT_EQ(mixed.get("message").asText(), "Completed") << taskLog(mixed);
  for (const char* n : {"COMMIT.LOG", "notes.txt", "run.exe", "UAMAST.dbf"})
    EXPECT_NE(taskLog(mixed).find(std::string("Skipping ") + n), std::string::npos) << n << "\n" << taskLog(mixed);
  Files after = filesOf(envDir());
  EXPECT_EQ(after["FRR.hb"], "function FRRFill(v,c,p) end");
  after.erase("FRR.hb");
  // The mixed restore added only FRR.hb. GLMAST came back with the same bytes, and the skipped
  // names changed nothing.
  EXPECT_EQ(differences(after, before), "");
}

}  // namespace
