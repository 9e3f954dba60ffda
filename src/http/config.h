#pragma once
// The server's configuration: an ordered list of keys with typed values,
// callbacks and the route table included. Run() starts from defaultConfig()
// and overlays the caller's keys; every key given must exist there with a
// value of the same type.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/mount_table.h"

namespace http {

class UHttpd;
class UHttpdConnection;

// Receives one finished log line ("LogAccess", "LogError").
using LogCallback = std::function<void(const std::string& line)>;
// Receives a debugging event: its name first, then its values as text.
using TraceCallback = std::function<void(const std::vector<std::string>& values)>;
// Called on the HTTP thread whenever a second passes without a new connection.
using IdleCallback = std::function<void(UHttpd& server)>;
// Called on the worker thread after every dispatched request.
using PostProcessCallback = std::function<void()>;
// Handles an error that escaped a handler or the connection loop on a worker
// thread. It must not throw; whatever it throws is dropped.
using ErrorHandlerCallback = std::function<void(std::exception_ptr error, UHttpd& server)>;
// Sees every parsed request before dispatch with the bytes still buffered on
// the connection; a non-empty result is sent as the complete raw response.
using RequestFilterCallback =
    std::function<std::string(UHttpdConnection& connection, const std::string& buffered)>;

// One configuration value. Numbers are doubles; "SupportedMethods" is a list of texts.
using ConfigValue =
    std::variant<bool, double, std::string, std::vector<std::string>, LogCallback, TraceCallback,
                 IdleCallback, PostProcessCallback, ErrorHandlerCallback, RequestFilterCallback,
                 MountTable>;

// An ordered map of configuration keys to values. A repeated key keeps its
// first position and takes the last value.
class Config {
 public:
  Config& set(std::string_view key, ConfigValue value);
  Config& set(std::string_view key, int number) { return set(key, ConfigValue(double(number))); }
  Config& set(std::string_view key, double number) { return set(key, ConfigValue(number)); }
  Config& set(std::string_view key, bool flag) { return set(key, ConfigValue(flag)); }
  Config& set(std::string_view key, const char* text) {
    return set(key, ConfigValue(std::string(text)));
  }
  // The value of a key, or nullptr when the key is not set.
  const ConfigValue* find(std::string_view key) const;
  const std::vector<std::pair<std::string, ConfigValue>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, ConfigValue>> entries_;
};

// The defaults, in order: "SSL" false, "Port" 80, "BindAddress" "0.0.0.0",
// "SocketReuse" false, "LogAccess", "LogError", "Trace", "Idle",
// "PostProcessRequest" (no-ops), "ErrorHandler" (the default policy),
// "Mount" (empty), "PrivateKeyFilename" "", "CertificateFilename" "",
// "RequestFilter" (no-op), "FirewallFilter" "" (refuses nothing), "SupportedMethods"
// {"GET", "POST"}, and the limits "MaxHeaderBytes" 65536,
// "MaxRequestLineBytes" 16384, "MaxBodyBytes" 16777216 (a body held in
// memory), "MaxUploadBytes" 536870912 (a body of an upload route, kept in a
// file), "MinBodyBytesPerSecond" 16384 (the average a body must reach once
// it has taken more than 120 seconds), "MaxConnections" 10000 and
// "MaxConnectionsPerAddress" 4000 (open connections in all and from one
// client address), and "TempPath" "" (the directory of upload files; ""
// means the working directory).
// A no-op callback is an empty function.
Config defaultConfig();

// Overlays `given` on the defaults into `effective`. Returns the failure text
// "Invalid config option '<key>'" for the first key that is not a default key
// or whose value's type differs; nothing when all keys are valid.
std::optional<std::string> buildEffectiveConfig(const Config& given, Config& effective);

// Typed access to an effective configuration (which holds every key).
template <typename T>
const T& configGet(const Config& config, std::string_view key) {
  return std::get<T>(*config.find(key));
}

}  // namespace http
