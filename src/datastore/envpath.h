#pragma once
// Where an environment's tables live. The environment registry owns the
// mapping from environment id to directory; the table layer asks through a
// resolver that the registry installs at start-up, so the table layer does
// not depend on the registry.
#include <functional>
#include <string>

namespace datastore {

// Answers the directory of an environment id, or raises the error the
// registry answers for an unknown id.
using EnvPathResolver = std::function<std::string(const std::string& env_id)>;

// Installs the resolver used by envDirectory (and so by ENVOPENDB and the
// other ENV functions). An empty function restores the default: the id is
// taken as the name of a directory below the table engine's default
// directory. Safe to call from any thread; normally called once at start-up.
void setEnvPathResolver(EnvPathResolver resolver);

// The directory of the environment `env_id` through the installed resolver.
// The default resolver raises ("API", 3, "Not found") for an id that is
// empty, is "." or "..", or holds a path separator, so an id can never lead
// out of the data directory.
std::string envDirectory(const std::string& env_id);

// The environment name of a directory: its last path component.
std::string envNameOfDirectory(const std::string& dir);

// `dir` joined with `name` by one separator; `name` alone when `dir` is
// empty (the table engine then looks in its default directory).
std::string joinPath(const std::string& dir, const std::string& name);

}  // namespace datastore
