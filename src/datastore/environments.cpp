/*
 * Keeps the process-wide registry of environments (each a plain directory under the acPath
 * setting) and answers lookups by id, by name and for paths. ENVSCAN builds a fresh vector from
 * the directory listing, and ENVBYNAME copies the current vector and replaces or appends one
 * entry. Both hand the new vector to publish(), whose mutex guards only the shared pointer, so
 * readers take snapshot() and search their copy without holding any lock. Each record comes from
 * readEnvironment, which reads the first ZEPX record of the directory or falls back to default
 * settings. GENDEFAULTDB seeds the users table and a "default" directory at start-up, and
 * installEnvPathResolver routes the table layer's id lookups through ENVPATH.
 */
#include "datastore/environments.h"

#include <filesystem>
#include <mutex>

#include "datastore/catalogue.h"
#include "datastore/envpath.h"
#include "datastore/table_access.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "process/clock.h"
#include "process/errors.h"
#include "process/passwords.h"
#include "process/settings.h"
#include "process/text.h"
#include "process/utils.h"

namespace datastore {

using process::Value;

namespace {

struct Env {
  std::string id;
  std::string name;
  Value record;  // never changed after it is published
};
using Registry = std::vector<Env>;

// The registry is replaced as a whole by every scan and by ENVBYNAME's
// single-entry updates (copy on write); the mutex guards only the pointer.
std::mutex g_registry_mutex;
// Starts as an empty vector, and every publish passes a freshly made one, so snapshot() never
// answers null and callers dereference it directly.
std::shared_ptr<const Registry> g_registry = std::make_shared<Registry>();

// The returned pointer keeps its vector alive even if a scan publishes a new one meanwhile, so a
// caller may search it at leisure.
std::shared_ptr<const Registry> snapshot() {
  std::lock_guard lock(g_registry_mutex);
  return g_registry;
}

void publish(std::shared_ptr<const Registry> r) {
  std::lock_guard lock(g_registry_mutex);
  g_registry = std::move(r);
}

// Linear search; the first entry with the id wins. The pointer is valid only while the caller
// holds the snapshot it searched.
const Env* findById(const Registry& r, const std::string& id) {
  for (const Env& e : r)
    if (e.id == id) return &e;
  return nullptr;
}

std::string acPath() { return process::SETTINGS()->text("acPath"); }

// The settings of an environment whose directory has no ZEPX table yet.
void addDefaultSettings(Value& rec) {
  process::Date today = process::TODAY();
  rec.set("companyName", "");
  rec.set("companyAddress", "");
  rec.set("startOfYear", Value(process::Date{today.year, 1, 1}.toIso()));
  rec.set("endOfYear", Value(process::Date{today.year, 12, 31}.toIso()));
  rec.set("lockDate", Value(process::Date{}.toIso()));
  rec.set("acEarning", "");
  rec.set("acReceivable", "");
  rec.set("acPayable", "");
  rec.set("acBank", "");
  rec.set("acExchangeDifferences", "");
  rec.set("multiCurrency", Value::boolean(false));
  rec.set("baseCurrency", "");
  rec.set("useSysExRate", Value::boolean(false));
  rec.set("kqFRRPath", "");
}

// The id is the SHA-256 hex of the name. With a ZEPX table, the record gets "_recordNo" and
// "_isDeleted" from RECORDTOHASH plus the mapped settings of the table's top record. Without one,
// it gets the fourteen defaults instead.
Value readEnvironment(const std::string& name) {
  Value rec = Value::map();
  rec.set("envId", Value(ENVIDBYNAME(name)));
  rec.set("envName", Value(name));
  std::string zepx = joinPath(joinPath(acPath(), name), std::string(table::ZEPX) + kTableExtension);
  if (platform::fileExists(zepx)) {
    TableGuard guard(DBMUSE(zepx, table::ZEPX));
    Table& t = guard.table();
    t.goTop();
    Value settings = RECORDTOHASH(t, envSettingsFieldMap());
    for (const auto& [k, v] : settings.asMap()) rec.set(k, v);
  } else {
    addDefaultSettings(rec);
  }
  return rec;
}

}  // namespace

const Value& envSettingsFieldMap() {
  static const Value map = defaultFieldMap(table::ZEPX);
  return map;
}

std::string ENVIDBYNAME(const std::string& name) { return platform::sha256Hex(name); }

// The directory is read before the registry is copied. Every entry with the same id gets the new
// record; with none, it is appended at the end.
Value ENVBYNAME(const std::string& name) {
  Value rec = readEnvironment(name);
  std::string id = rec.get("envId").asText();
  auto next = std::make_shared<Registry>(*snapshot());
  bool replaced = false;
  for (Env& e : *next)
    if (e.id == id) {
      e.record = rec;
      replaced = true;
    }
  if (!replaced) next->push_back({id, name, rec});
  publish(next);
  // A deep copy, so the caller cannot change the record now published.
  return rec.deepCopy();
}

// If the listing fails, the registry published is empty.
void ENVSCAN() {
  auto next = std::make_shared<Registry>();
  auto entries = platform::listDirectory(acPath());
  if (entries) {
    for (const platform::DirEntry& d : *entries) {
      // Only a plain directory counts: not hidden, read-only or a link.
      if (d.attributes() != "D" || d.name == "." || d.name == "..") continue;
      Value rec = readEnvironment(d.name);
      next->push_back({rec.get("envId").asText(), d.name, rec});
    }
  }
  publish(next);
}

// With fallback, an unknown id answers a copy of the first record in registry order, or a null
// Value when the registry is empty.
Value ENVBYID(const std::string& id, bool fallback) {
  auto r = snapshot();
  if (const Env* e = findById(*r, id)) return e->record.deepCopy();
  if (!fallback) process::raise(process::kNotFound);
  return r->empty() ? Value() : r->front().record.deepCopy();
}

Value ENVLIST() {
  Value out = Value::list();
  for (const Env& e : *snapshot()) out.asList().push(e.record.deepCopy());
  return out;
}

// Joins acPath with the registered name, not with the id.
std::string ENVPATH(const std::string& id) {
  auto r = snapshot();
  const Env* e = findById(*r, id);
  if (!e) process::raise(process::kNotFound);
  return joinPath(acPath(), e->name);
}

std::string ENVPATHBYNAME(const std::string& name) {
  namespace fs = std::filesystem;
  // A name is one directory below acPath: separators would create a nested
  // directory that the scan never lists as this environment.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) process::raise(process::kInvalidRequest);
  // A name beginning with "." is a hidden directory the scan never lists, and
  // control characters would reach directory and log file names.
  if ((!name.empty() && name.front() == '.') || process::hasControlCharacters(name))
    process::raise(process::kInvalidRequest);
  // Both paths are normalised and stripped of trailing separators (keeping a lone "/"), so that
  // "acPath/" compares equal to "acPath".
  fs::path root = platform::fsPath(acPath()).lexically_normal();
  fs::path full = (root / platform::fsPath(name)).lexically_normal();
  std::string r = platform::utf8Path(root), f = platform::utf8Path(full);
  auto separator = [](char c) { return c == '/' || c == platform::kPathSeparator; };
  while (r.size() > 1 && separator(r.back())) r.pop_back();
  while (f.size() > 1 && separator(f.back())) f.pop_back();
  // Requires a separator right after the root. For example, with root "/data/ac", a result
  // "/data/acx" shares the prefix but is refused, and an empty name normalises to the root itself,
  // which fails the size test.
  if (f.size() <= r.size() || f.compare(0, r.size(), r) != 0 || !separator(f[r.size()]))
    process::raise(process::kInvalidRequest);
  return f;
}

// Each append must succeed, or kLockFailed is raised, leaving any counters already appended in
// place. RecordLock adopts the lock the append took and drops it after that record's commit.
void appendDefaultCounters(const std::string& dir) {
  TableGuard guard(DBMUSE(joinPath(dir, std::string(table::NUM) + kTableExtension), table::NUM));
  Table& t = guard.table();
  for (const char* group : {"GL", "AR", "AP", "CH"}) {
    if (!t.append()) process::raise(process::kLockFailed);
    RecordLock appended(t, std::adopt_lock);
    t.putString(field::TYPE, "J");
    t.putString(field::GROUP, group);
    t.putNumber(field::LAST, 0);
    t.commit();
  }
}

// An unknown id raises through ENVBYID; lock-date text that does not parse gives the empty date.
process::Date envLockDate(const std::string& env_id) {
  std::string text = ENVBYID(env_id).get("lockDate").asText();
  auto d = process::Date::parse(text);
  return d ? *d : process::Date{};
}

// The users table is closed when its guard's scope ends, before any directory is made or scanned.
void GENDEFAULTDB() {
  std::string ac = acPath();
  {
    // A reload runs while logins go on: wait for them to close the table.
    TableGuard guard(DBMUSEWAITING(joinPath(ac, std::string(table::UAMAST) + kTableExtension), table::UAMAST, true));
    Table& t = guard.table();
    if (t.recCount() == 0) {
      // The table is open exclusively: the append cannot be refused.
      t.append();
      t.putString(field::UID, "admin");
      t.putString(field::UPSWD, process::hashPassword(process::SETTINGS()->text("adminPassword")));
      t.putString(field::USTAMP, process::newUserStamp());
      t.putString(field::UNAME, "Default Admin");
      t.commit();
      t.unlock();
    }
    // Runs on every call, whether or not the administrator was just added.
    CREATEINDEX(t, joinPath(ac, std::string(tag::UAMAST) + kIndexExtension), "Upper(UID)", false);
  }
  // Only when the registry holds no environment; the scan then lists the new "default" directory.
  if (snapshot()->empty()) {
    platform::makeDirectories(joinPath(ac, "default"));
    ENVSCAN();
  }
}

// From here on, envDirectory resolves ids through the registry and raises kNotFound for
// unregistered ones.
void installEnvPathResolver() { setEnvPathResolver(ENVPATH); }

}  // namespace datastore
