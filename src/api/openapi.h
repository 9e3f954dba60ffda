#pragma once
// The API's own description: an OpenAPI document of every route of the
// route table, kept in src/api/openapi.json and compiled into the program.
#include <string_view>

#include "http/request_context.h"

namespace api {

// The description as kept in the source tree (JSON text).
std::string_view openApiText();

// "/openapi.json": the description, its server URL set to the configured
// API root. Needs no login: it holds no data.
void PROCESSOPENAPI(http::RequestContext& ctx);

}  // namespace api
