/*
 * Five chart-of-accounts handlers run through runEndpoint with the same needs. Each passes the
 * request's environment id and body to a masterdata function and shapes its result into the
 * answer. Get, add and update wrap the account in okEnvelope, the list goes through listAnswer,
 * and delete answers only the code.
 */
#include "api/account_endpoints.h"

#include "api/frame.h"
#include "masterdata/accounts.h"

namespace api {

using process::Value;

namespace {

// A token user, an environment and the "db" right, shared by all five handlers.
const EndpointNeeds kAccountNeeds{.user = true, .environment = true, .right = "db"};

}  // namespace

void PROCESSACCOUNTGET(http::RequestContext& ctx) {
  runEndpoint(ctx, kAccountNeeds,
              [](ApiCall& call) { return finish(okEnvelope(masterdata::getAccount(call.envId, call.body))); });
}

void PROCESSACCOUNTLIST(http::RequestContext& ctx) {
  runEndpoint(ctx, kAccountNeeds,
              [](ApiCall& call) { return listAnswer(masterdata::listAccounts(call.envId, call.body)); });
}

void PROCESSACCOUNTADD(http::RequestContext& ctx) {
  runEndpoint(ctx, kAccountNeeds,
              [](ApiCall& call) { return finish(okEnvelope(masterdata::addAccount(call.envId, call.body))); });
}

void PROCESSACCOUNTUPDATE(http::RequestContext& ctx) {
  runEndpoint(ctx, kAccountNeeds, [](ApiCall& call) {
    return finish(okEnvelope(masterdata::updateAccount(call.envId, call.body)));
  });
}

void PROCESSACCOUNTDELETE(http::RequestContext& ctx) {
  runEndpoint(ctx, kAccountNeeds, [](ApiCall& call) {
    std::string code = masterdata::deleteAccount(call.envId, call.body);
    Value answer = okEnvelope();
    answer.set("acCode", Value(code));
    return finish(answer);
  });
}

}  // namespace api
