#include "api/routes.h"

#include "api/environment_endpoints.h"
#include "api/system_endpoints.h"

namespace api {

RouteTable ROUTETABLE(const std::string& api_root) {
  RouteTable t = {
      {"/environmentlist", PROCESSENVLIST},
      {"/environmentupdate", PROCESSENVUPDATE},
      {"/environmentadd", PROCESSENVADD},
      {"/environmentdelete", PROCESSENVDELETE},
      {"/environmentcopy", PROCESSENVCOPY},
      {"/environmentrename", PROCESSENVRENAME},
      {"/updatelockdate", PROCESSUPDATELOCKDATE},
      {"/tasklist", PROCESSTASKLIST},
      {"/taskpurge", PROCESSTASKPURGE},
      {"/ping", PROCESSPING},
  };
  for (auto& [path, handler] : t) path = api_root + path;
  return t;
}

}  // namespace api
