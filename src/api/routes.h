#pragma once
// The route table: every endpoint path (below apiRootUrl) and its handler.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "http/request_context.h"

namespace api {

using EndpointHandler = std::function<void(http::RequestContext&)>;
using RouteTable = std::vector<std::pair<std::string, EndpointHandler>>;

// The endpoints built so far, each path prefixed with `api_root`.
RouteTable ROUTETABLE(const std::string& api_root);

}  // namespace api
