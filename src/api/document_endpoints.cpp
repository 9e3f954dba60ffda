/*
 * Serves the receivable and payable document endpoints, the cash endpoints and the two party
 * activity reports, each as a handler passed to runEndpoint, which resolves the caller and
 * environment before the handler runs. The receivable and payable endpoints share one set of
 * helpers that differ only in the Side they pass down to the transactions layer. Get, list, add
 * and update write JSON text that is already built with APIWRITE and return a null Value, so the
 * frame encodes nothing more. The deletes instead return an envelope, which the frame encodes.
 */
#include "api/document_endpoints.h"

#include "api/frame.h"
#include "transactions/document_books.h"
#include "transactions/cash.h"
#include "transactions/documents.h"
#include "transactions/party_activity.h"

namespace api {

using process::Value;
using transactions::Side;

namespace {

// Before the work runs, the frame identifies the caller, checks the named right for that caller
// and resolves the environment, so every handler can use call.userId and call.envId.
const EndpointNeeds kTx{.user = true, .environment = true, .right = "tx"};
const EndpointNeeds kReport{.user = true, .environment = true, .right = "report"};

// The journal code and number a get or delete names, trimmed.
struct Codes {
  std::string journal, number;
};
// Both codes come from the body members "journalCode" and "voucherCode", passed through
// namingCode; the same pair later names the deleted record in the answer.
Codes codesOf(const Value& body) {
  return {transactions::namingCode(body, "journalCode"), transactions::namingCode(body, "voucherCode")};
}

// The answer echoes the codes as the request gave them, after namingCode, and does not read them
// back from the store.
Value deleted(const Codes& c) {
  Value out = okEnvelope();
  out.set("journalCode", c.journal);
  out.set("voucherCode", c.number);
  return finish(out);
}

void get(http::RequestContext& ctx, Side side) {
  runEndpoint(ctx, kTx, [side](ApiCall& call) {
    Codes c = codesOf(call.body);
    // Returning a null Value tells the frame that the answer is already written, so no second
    // document is appended.
    APIWRITE(call.ctx, okAnswer(transactions::documentGet(side, call.envId, c.journal, c.number)));
    return Value();
  });
}

void list(http::RequestContext& ctx, Side side) {
  runEndpoint(ctx, kTx, [side](ApiCall& call) {
    std::string items;
    // documentList fills `items` with the objects' JSON text and returns how many it wrote;
    // listAnswer puts the count and the brackets around that text without copying it.
    size_t count = transactions::documentList(side, call.envId, call.body, items);
    APIWRITE(call.ctx, listAnswer(count, std::move(items)));
    return Value();
  });
}

void add(http::RequestContext& ctx, Side side) {
  runEndpoint(ctx, kTx, [side](ApiCall& call) {
    APIWRITE(call.ctx, okAnswer(transactions::documentAdd(side, call.envId, call.body)));
    return Value();
  });
}

void update(http::RequestContext& ctx, Side side) {
  runEndpoint(ctx, kTx, [side](ApiCall& call) {
    APIWRITE(call.ctx, okAnswer(transactions::documentUpdate(side, call.envId, call.body)));
    return Value();
  });
}

void remove(http::RequestContext& ctx, Side side) {
  runEndpoint(ctx, kTx, [side](ApiCall& call) {
    Codes c = codesOf(call.body);
    // When the delete raises, the error goes out through runEndpoint and the error document is
    // answered in place of the deleted envelope.
    transactions::documentDelete(side, call.envId, c.journal, c.number);
    return deleted(c);
  });
}

void activity(http::RequestContext& ctx, Side side) {
  runEndpoint(ctx, kReport, [side](ApiCall& call) {
    APIWRITE(call.ctx, okAnswer(transactions::partyActivity(side, call.envId, call.body)));
    return Value();
  });
}

}  // namespace

// Each receivable endpoint is the shared helper with Side::kReceivable; the payable endpoints
// below pass Side::kPayable.
void PROCESSARGET(http::RequestContext& ctx) { get(ctx, Side::kReceivable); }
void PROCESSARLIST(http::RequestContext& ctx) { list(ctx, Side::kReceivable); }
void PROCESSARADD(http::RequestContext& ctx) { add(ctx, Side::kReceivable); }
void PROCESSARUPDATE(http::RequestContext& ctx) { update(ctx, Side::kReceivable); }
void PROCESSARDELETE(http::RequestContext& ctx) { remove(ctx, Side::kReceivable); }
void PROCESSCUSTACTIVITY(http::RequestContext& ctx) { activity(ctx, Side::kReceivable); }

void PROCESSAPGET(http::RequestContext& ctx) { get(ctx, Side::kPayable); }
void PROCESSAPLIST(http::RequestContext& ctx) { list(ctx, Side::kPayable); }
void PROCESSAPADD(http::RequestContext& ctx) { add(ctx, Side::kPayable); }
void PROCESSAPUPDATE(http::RequestContext& ctx) { update(ctx, Side::kPayable); }
void PROCESSAPDELETE(http::RequestContext& ctx) { remove(ctx, Side::kPayable); }
void PROCESSVENDACTIVITY(http::RequestContext& ctx) { activity(ctx, Side::kPayable); }

// The cash endpoints have no Side and call the cash functions directly, but they follow the same
// answer pattern as the documents.
void PROCESSCHGET(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    Codes c = codesOf(call.body);
    APIWRITE(call.ctx, okAnswer(transactions::cashGet(call.envId, c.journal, c.number)));
    return Value();
  });
}

void PROCESSCHLIST(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    std::string items;
    size_t count = transactions::cashList(call.envId, call.body, items);
    APIWRITE(call.ctx, listAnswer(count, std::move(items)));
    return Value();
  });
}

void PROCESSCHADD(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    APIWRITE(call.ctx, okAnswer(transactions::cashAdd(call.envId, call.body)));
    return Value();
  });
}

void PROCESSCHUPDATE(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    APIWRITE(call.ctx, okAnswer(transactions::cashUpdate(call.envId, call.body)));
    return Value();
  });
}

void PROCESSCHDELETE(http::RequestContext& ctx) {
  runEndpoint(ctx, kTx, [](ApiCall& call) {
    Codes c = codesOf(call.body);
    transactions::cashDelete(call.envId, c.journal, c.number);
    return deleted(c);
  });
}

}  // namespace api
