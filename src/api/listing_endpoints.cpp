/*
 * Serves the GL listing as JSON and two workbook downloads. The listing handler writes the
 * envelope head into a SpooledAnswer, then GETGLLIST walks the ledger and calls a JsonListing sink
 * account by account and section by section. The sink buffers each section's entries in a second
 * SpooledAnswer, because the section's sums are written before the entries but are known only at
 * endSection. The downloads read query texts and hand a workbook generator to
 * serveWorkbookDownload.
 */
#include "api/listing_endpoints.h"

#include "api/frame.h"
#include "api/spooled_answer.h"
#include "api/workbook_download.h"
#include "process/errors.h"
#include "process/json.h"
#include "process/text.h"
#include "reporting/gllist.h"
#include "reporting/listing_workbooks.h"
#include "transactions/valuation.h"

namespace api {

using process::Date;
using process::Value;

namespace {

const EndpointNeeds kReport{.user = true, .environment = true, .right = "report"};

// A missing or non-text query value reads as an empty string.
std::string queryText(const http::RequestContext& ctx, const char* key) {
  const std::string* t = ctx.GET.get(key).tryText();
  return t ? *t : "";
}

void appendText(std::string& out, const std::string& text) { process::appendJsonText(out, text); }

void appendAmount(std::string& out, double v) { process::appendNumber(out, transactions::amountNumber(v)); }

// Writes the listing as JSON while it is walked, into an answer that goes
// to a file once it grows large: one section's entries are gathered (in a
// file of their own when there are very many) until its sums, which come
// first in the section, are known.
class JsonListing : public reporting::GlListSink {
 public:
  // Entries of one section up to this size stay in memory.
  static constexpr size_t kSectionHoldBytes = size_t{16} << 20;

  explicit JsonListing(SpooledAnswer& answer)
      : answer_(answer), out_(answer.text()), entries_(kSectionHoldBytes) {}

  // Opens an account object and its journals map; endAccount writes the closing braces of both, so
  // the calls must pair. The section counter restarts so the first currency key gets no leading
  // comma.
  void beginAccount(const std::string& code, const std::string& name1, bool deleted) override {
    if (accounts_++) out_ += ',';
    out_ += "{\"acCode\":";
    appendText(out_, code);
    out_ += ",\"acName1\":";
    appendText(out_, name1);
    if (deleted) out_ += ",\"isDeleted\":true";
    out_ += ",\"journals\":{";
    sections_ = 0;
  }

  void beginSection(const reporting::GlListSection&) override { entry_count_ = 0; }

  // The comma depends only on entry_count_, so beginSection must run before a section's first
  // entry.
  void entry(const reporting::GlListEntry& e) override {
    std::string& out = entries_.text();
    if (entry_count_++) out += ',';
    e.appendJson(out);
    entries_.spill();
  }

  // Writes the currency key and the six sums, then the buffered entries. For a section in EUR:
  // "EUR":{"bf":…,"dr":…,"cr":…,"fbf":…,"fdr":…,"fcr":…,"entries":[…]}.
  void endSection(const reporting::GlListSection& s) override {
    if (sections_++) out_ += ',';
    appendText(out_, s.currency);
    out_ += ':';
    const std::pair<const char*, double> figures[] = {{"bf", s.bf},   {"dr", s.dr},   {"cr", s.cr},
                                                      {"fbf", s.fbf}, {"fdr", s.fdr}, {"fcr", s.fcr}};
    char sep = '{';
    for (const auto& [key, v] : figures) {
      out_ += sep;
      sep = ',';
      out_ += '"';
      out_ += key;
      out_ += "\":";
      appendAmount(out_, v);
    }
    out_ += ",\"entries\":[";
    answer_.append(entries_);
    out_ += "]}";
  }

  void endAccount() override {
    out_ += "}}";
    // Spilling is offered once per account, after that account's JSON is closed.
    answer_.spill();
  }

 private:
  SpooledAnswer& answer_;
  std::string& out_;  // the answer's text
  SpooledAnswer entries_;
  size_t accounts_ = 0, sections_ = 0, entry_count_ = 0;
};

// A body date: absent or "" is none; other text must be a date.
Date bodyDate(const Value& body, const char* key) {
  // A null counts as absent, a non-text value such as a number raises, and empty text means no
  // date.
  if (!body.has(key) || body.get(key).isNull()) return Date{};
  const std::string* t = body.get(key).tryText();
  if (!t) process::raise(process::kInvalidRequest);
  if (t->empty()) return Date{};
  std::optional<Date> d = Date::parse(*t);
  if (!d) process::raise(process::kInvalidRequest);
  return *d;
}

std::string bodyText(const Value& body, const char* key) {
  if (!body.has(key) || body.get(key).isNull()) return "";
  // Surrounding blanks are trimmed, so " 1000 " and "1000" give the same account bound.
  return process::trimBlanks(body.get(key).asText());
}

}  // namespace

void PROCESSGLLIST(http::RequestContext& ctx) {
  runEndpoint(ctx, kReport, [](ApiCall& call) {
    reporting::GlListQuery q;
    q.env_id = call.envId;
    q.from_account = bodyText(call.body, "fromAcCode");
    q.to_account = bodyText(call.body, "toAcCode");
    q.from = bodyDate(call.body, "fromDate");
    q.to = bodyDate(call.body, "toDate");
    // Unposted entries are included unless the body has includesUnposted with a false value.
    q.include_unposted = !call.body.has("includesUnposted") || call.body.get("includesUnposted").asBool();
    Value echo = Value::map();
    echo.set("fromAcCode", q.from_account);
    echo.set("toAcCode", q.to_account);
    echo.set("fromDate", q.from.empty() ? "" : q.from.toIso());
    echo.set("toDate", q.to.empty() ? "" : q.to.toIso());
    echo.set("includesUnposted", Value::boolean(q.include_unposted));
    // {"ok":true,"data":{...echo...,"data":[listing]},"now":...}, written as
    // the listing is walked.
    SpooledAnswer answer;
    std::string& out = answer.text();
    out = "{\"ok\":true,\"data\":";
    process::jsonEncodeTo(echo, out);
    // Drops the echo map's closing brace so the listing goes in as a further "data" member; the
    // "]}" written after the walk closes the array and then the map.
    out.pop_back();
    out += ",\"data\":[";
    JsonListing listing(answer);
    reporting::GETGLLIST(q, listing);
    out += "]},\"now\":";
    appendText(out, nowText());
    out += '}';
    answer.answer(call.ctx);
    return Value();
  });
}

void PROCESSDOWNLOADJLXLSX(http::RequestContext& ctx) {
  runEndpoint(ctx, kReport, [](ApiCall& call) {
    std::string env = call.envId;
    // Journal bounds are upper-cased, so "ab" and "AB" give the same bounds.
    std::string from_journal = process::upperAscii(queryText(call.ctx, "fromJournal"));
    std::string to_journal = process::upperAscii(queryText(call.ctx, "toJournal"));
    std::string from = queryText(call.ctx, "from"), to = queryText(call.ctx, "to");
    serveWorkbookDownload(
        call.ctx, [&] { return reporting::GENJLXLSX(env, from_journal, to_journal, from, to); }, "Journals.xlsx",
        true);
    return Value();
  });
}

void PROCESSDOWNLOADACTIVITYREPORTXLSX(http::RequestContext& ctx) {
  runEndpoint(ctx, kReport, [](ApiCall& call) {
    std::string env = call.envId;
    std::string from_ac = process::trimBlanks(queryText(call.ctx, "fromAC"));
    std::string to_ac = process::trimBlanks(queryText(call.ctx, "toAC"));
    // A from or to that does not parse becomes an empty Date instead of an error.
    Date from = Date::parse(queryText(call.ctx, "from")).value_or(Date{});
    Date to = Date::parse(queryText(call.ctx, "to")).value_or(Date{});
    serveWorkbookDownload(
        call.ctx, [&] { return reporting::GENACTIVITYREPORTXLSX(env, from_ac, to_ac, from, to); },
        "ActivityReport.xlsx", true);
    return Value();
  });
}

}  // namespace api
