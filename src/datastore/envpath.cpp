/*
 * Resolves an environment id to its directory through a replaceable resolver, falling back to a
 * directory named by the id under the engine's default directory. It also provides path helpers
 * that accept both '/' and '\\' as separators.
 */
#include "datastore/envpath.h"

#include <memory>
#include <mutex>

#include "datastore/engine/table.h"
#include "platform/files.h"
#include "process/errors.h"

namespace datastore {

namespace {

std::mutex g_resolver_mutex;  // guards g_resolver (replaced as a whole)
std::shared_ptr<const EnvPathResolver> g_resolver;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Rejects ids that could name another directory: empty, "." or "..", or holding a separator, a NUL
// or ':'. With no engine default directory, "acme" resolves to "./acme".
std::string defaultResolve(const std::string& env_id) {
  bool bad = env_id.empty() || env_id == "." || env_id == "..";
  for (char c : env_id)
    if (isSeparator(c) || c == '\0' || c == ':') bad = true;
  if (bad) process::raise(process::kNotFound);
  std::string root = engine::defaultDirectory();
  return joinPath(root.empty() ? "." : root, env_id);
}

}  // namespace

void setEnvPathResolver(EnvPathResolver resolver) {
  std::shared_ptr<const EnvPathResolver> next;
  if (resolver) next = std::make_shared<const EnvPathResolver>(std::move(resolver));
  std::lock_guard lock(g_resolver_mutex);
  g_resolver = std::move(next);
}

// The pointer is copied under the lock and the resolver runs outside it; the copy keeps that
// function alive even if another thread installs a new one meanwhile.
std::string envDirectory(const std::string& env_id) {
  std::shared_ptr<const EnvPathResolver> resolver;
  {
    std::lock_guard lock(g_resolver_mutex);
    resolver = g_resolver;
  }
  return resolver ? (*resolver)(env_id) : defaultResolve(env_id);
}

// Trailing separators are skipped first: "/x/acme//" gives "acme", and a string of separators only
// gives "".
std::string envNameOfDirectory(const std::string& dir) {
  size_t end = dir.size();
  while (end > 0 && isSeparator(dir[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !isSeparator(dir[begin - 1])) --begin;
  return dir.substr(begin, end - begin);
}

// Adds no separator when `dir` already ends in one: "a/" and "b" give "a/b".
std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (isSeparator(dir.back())) return dir + name;
  return dir + platform::kPathSeparator + name;
}

}  // namespace datastore
