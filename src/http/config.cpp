/*
 * Builds the server's configuration. set replaces a key's value where it stands or appends it,
 * find scans the entries in order, and defaultConfig fixes every known key along with its value
 * type. buildEffectiveConfig overlays the caller's keys on those defaults and refuses any unknown
 * key or any value of a different type.
 */
#include "http/config.h"

#include "http/error_handler.h"

namespace http {

Config& Config::set(std::string_view key, ConfigValue value) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return *this;
    }
  }
  entries_.emplace_back(std::string(key), std::move(value));
  return *this;
}

const ConfigValue* Config::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

Config defaultConfig() {
  Config c;
  c.set("SSL", false);
  // The int overload stores 80 as a double, so a caller may pass an int or a double for "Port";
  // the text "80" fails the type check.
  c.set("Port", 80);
  c.set("BindAddress", "0.0.0.0");
  c.set("SocketReuse", false);
  c.set("LogAccess", LogCallback());
  c.set("LogError", LogCallback());
  c.set("Trace", TraceCallback());
  c.set("Idle", IdleCallback());
  c.set("PostProcessRequest", PostProcessCallback());
  c.set("ErrorHandler", ErrorHandlerCallback(UERRORHANDLER));
  c.set("Mount", MountTable());
  c.set("PrivateKeyFilename", "");
  c.set("CertificateFilename", "");
  c.set("RequestFilter", RequestFilterCallback());
  // The filter lists the addresses to refuse; an empty one refuses nothing,
  // so a server configured without a filter is reachable.
  c.set("FirewallFilter", "");
  c.set("SupportedMethods", std::vector<std::string>{"GET", "POST"});
  c.set("MaxHeaderBytes", 64 * 1024);
  c.set("MaxRequestLineBytes", 16 * 1024);
  c.set("MaxBodyBytes", 16 * 1024 * 1024);
  c.set("MaxUploadBytes", 512 * 1024 * 1024);
  c.set("MinBodyBytesPerSecond", 16 * 1024);
  c.set("MaxConnections", 10000);
  c.set("MaxConnectionsPerAddress", 4000);
  c.set("TempPath", "");
  return c;
}

std::optional<std::string> buildEffectiveConfig(const Config& given, Config& effective) {
  Config result = defaultConfig();
  for (const auto& [key, value] : given.entries()) {
    const ConfigValue* def = result.find(key);
    // index() compares variant alternatives: "Port" given as the text "8080" has index 2, while
    // the default double has index 1, so it is refused.
    if (!def || def->index() != value.index()) return "Invalid config option '" + key + "'";
    result.set(key, value);
  }
  // Assigned only once every key has passed, so a failure leaves `effective` unchanged.
  effective = std::move(result);
  return std::nullopt;
}

}  // namespace http
