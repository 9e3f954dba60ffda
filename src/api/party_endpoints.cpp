/*
 * Routes the fifteen customer, vendor and currency endpoints through five shared handlers. Each
 * handler takes the CodeList that selects which kind of record the masterdata code functions work
 * on. Every handler runs under the same needs and wraps the masterdata result in the common answer
 * envelope. Only the list handler answers through listAnswer instead of okEnvelope and finish.
 */
#include "api/party_endpoints.h"

#include "api/frame.h"
#include "masterdata/parties.h"

namespace api {

using masterdata::CodeList;
using process::Value;

namespace {

const EndpointNeeds kPartyNeeds{.user = true, .environment = true, .right = "db"};

void get(http::RequestContext& ctx, const CodeList& list) {
  // The list is captured by reference, so it must stay alive until runEndpoint has finished
  // calling the lambda.
  runEndpoint(ctx, kPartyNeeds, [&list](ApiCall& call) {
    return finish(okEnvelope(masterdata::getCode(list, call.envId, call.body)));
  });
}

void listAll(http::RequestContext& ctx, const CodeList& list) {
  runEndpoint(ctx, kPartyNeeds, [&list](ApiCall& call) {
    // The body is passed on as a whole; paging and filtering are left to listCodes.
    return listAnswer(masterdata::listCodes(list, call.envId, call.body));
  });
}

void add(http::RequestContext& ctx, const CodeList& list) {
  runEndpoint(ctx, kPartyNeeds, [&list](ApiCall& call) {
    return finish(okEnvelope(masterdata::addCode(list, call.envId, call.body)));
  });
}

void update(http::RequestContext& ctx, const CodeList& list) {
  runEndpoint(ctx, kPartyNeeds, [&list](ApiCall& call) {
    return finish(okEnvelope(masterdata::updateCode(list, call.envId, call.body)));
  });
}

void remove(http::RequestContext& ctx, const CodeList& list) {
  runEndpoint(ctx, kPartyNeeds, [&list](ApiCall& call) {
    // deleteCode answers the code it removed. The answer names that code under the list's own
    // code_key, so each kind of record echoes it under its own member name.
    std::string code = masterdata::deleteCode(list, call.envId, call.body);
    Value answer = okEnvelope();
    answer.set(list.code_key, Value(code));
    return finish(answer);
  });
}

}  // namespace

// Each wrapper below does nothing but pick the list; all behaviour lives in the five handlers
// above.
void PROCESSCUSTOMERGET(http::RequestContext& ctx) { get(ctx, masterdata::customers()); }
void PROCESSCUSTOMERLIST(http::RequestContext& ctx) { listAll(ctx, masterdata::customers()); }
void PROCESSCUSTOMERADD(http::RequestContext& ctx) { add(ctx, masterdata::customers()); }
void PROCESSCUSTOMERUPDATE(http::RequestContext& ctx) { update(ctx, masterdata::customers()); }
void PROCESSCUSTOMERDELETE(http::RequestContext& ctx) { remove(ctx, masterdata::customers()); }

// Vendors use the same handlers with the vendor list.
void PROCESSVENDORGET(http::RequestContext& ctx) { get(ctx, masterdata::vendors()); }
void PROCESSVENDORLIST(http::RequestContext& ctx) { listAll(ctx, masterdata::vendors()); }
void PROCESSVENDORADD(http::RequestContext& ctx) { add(ctx, masterdata::vendors()); }
void PROCESSVENDORUPDATE(http::RequestContext& ctx) { update(ctx, masterdata::vendors()); }
void PROCESSVENDORDELETE(http::RequestContext& ctx) { remove(ctx, masterdata::vendors()); }

// Currencies use the same handlers with the currency list.
void PROCESSCURRENCYGET(http::RequestContext& ctx) { get(ctx, masterdata::currencies()); }
void PROCESSCURRENCYLIST(http::RequestContext& ctx) { listAll(ctx, masterdata::currencies()); }
void PROCESSCURRENCYADD(http::RequestContext& ctx) { add(ctx, masterdata::currencies()); }
void PROCESSCURRENCYUPDATE(http::RequestContext& ctx) { update(ctx, masterdata::currencies()); }
void PROCESSCURRENCYDELETE(http::RequestContext& ctx) { remove(ctx, masterdata::currencies()); }

}  // namespace api
