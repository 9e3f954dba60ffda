#include "api/routes.h"

#include "api/system_endpoints.h"

namespace api {

RouteTable ROUTETABLE(const std::string& api_root) {
  RouteTable t = {
      {"/tasklist", PROCESSTASKLIST},
      {"/taskpurge", PROCESSTASKPURGE},
      {"/ping", PROCESSPING},
  };
  for (auto& [path, handler] : t) path = api_root + path;
  return t;
}

}  // namespace api
