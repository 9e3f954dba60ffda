/*
 * HTTP endpoints for vouchers and transaction rows. Each runs through runEndpoint with the same
 * needs: a user, an environment and the "tx" right. Each handler takes members from the request
 * body and passes them, with the caller's environment id, to the matching transactions function.
 * Single results go back wrapped by okEnvelope and finish, and lists by listAnswer.
 */
#include "api/voucher_endpoints.h"

#include "api/frame.h"
#include "datastore/records.h"
#include "process/text.h"
#include "transactions/gl_rows.h"
#include "transactions/journal_listing.h"
#include "transactions/vouchers.h"

namespace api {

using process::Value;

namespace {

// Shared by all ten endpoints, so a change here alters the access rule of every voucher and
// transaction call.
const EndpointNeeds kTx{.user = true, .environment = true, .right = "tx"};

}  // namespace

void PROCESSVOUCHERGET(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    // The journal and voucher codes are passed on as given, without the trimming that the delete
    // endpoint applies.
    return finish(okEnvelope(transactions::voucherGet(call.envId, call.body.at("journalCode").asText(),
                                                      call.body.at("voucherCode").asText())));
  });
}

void PROCESSVOUCHERLIST(http::RequestContext& ctx) {
  // The whole body goes to voucherList as its list options.
  runEndpoint(ctx, kTx, [](ApiCall& call) { return listAnswer(transactions::voucherList(call.envId, call.body)); });
}

void PROCESSVOUCHERADD(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    return finish(okEnvelope(transactions::voucherAdd(call.envId, call.body)));
  });
}

void PROCESSVOUCHERUPDATE(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    return finish(okEnvelope(transactions::voucherUpdate(call.envId, call.body)));
  });
}

void PROCESSVOUCHERDELETE(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    // Both codes are trimmed before the delete, and the answer echoes these trimmed forms, so the
    // caller sees the codes actually used.
    std::string journal = process::trimBlanks(call.body.at("journalCode").asText());
    std::string number = process::trimBlanks(call.body.at("voucherCode").asText());
    transactions::voucherDelete(call.envId, journal, number);
    Value out = okEnvelope();
    out.set("journalCode", journal);
    out.set("voucherCode", number);
    return finish(out);
  });
}

void PROCESSTXGET(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    // The record number is read from the body as text under kRecordNoKey and handed to txGet
    // unchanged.
    return finish(okEnvelope(transactions::txGet(call.envId, call.body.at(datastore::kRecordNoKey).asText())));
  });
}

void PROCESSTXLIST(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) { return listAnswer(transactions::txList(call.envId, call.body)); });
}

void PROCESSTXADD(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    // A body that is not a map is replaced by an empty map, so txAdd always receives a map.
    return finish(okEnvelope(transactions::txAdd(call.envId, call.body.isMap() ? call.body : Value::map())));
  });
}

void PROCESSTXUPDATE(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    return finish(okEnvelope(transactions::txUpdate(call.envId, call.body)));
  });
}

void PROCESSTXDELETE(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    // Unlike the voucher delete, the answer carries no identifying members, only the empty
    // envelope.
    transactions::txDelete(call.envId, call.body.at(datastore::kRecordNoKey).asText());
    return finish(okEnvelope());
  });
}

}  // namespace api
