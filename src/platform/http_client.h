#pragma once
// The one HTTP request the system sends itself: a GET to a local server.
#include <optional>
#include <string>

namespace platform {

// Sends "GET path" to 127.0.0.1:port and answers the response body, or
// nothing when no connection could be made or no complete answer came within
// timeout_ms.
std::optional<std::string> httpGetLocal(int port, const std::string& path, int timeout_ms = 3000);

}  // namespace platform
