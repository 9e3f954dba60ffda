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

// True for the upload endpoints ("/backupupload", "/importupload" below
// `api_root`): the server streams their body to a temporary file, handed to
// the endpoint as RequestContext::UPLOAD_FILE, instead of "BODY_RAW".
bool isUploadRoute(const std::string& api_root, const std::string& path);

}  // namespace api
