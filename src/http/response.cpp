/*
 * Stores the handler's status, headers and body in a RequestContext and turns them into a raw HTTP
 * response. Header writes go through UADDHEADER, which strips line breaks and keeps one entry per
 * name. That lets MAKERESPONSEHEAD add or replace Date, Content-Length and server-supplied headers
 * at the end without making duplicates. A file body replaces the in-memory bytes, and only its
 * size reaches the head.
 */
#include "http/response.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <memory>
#include <utility>

#include "http/http_date.h"

namespace http {

namespace {

struct StatusEntry {
  int code;
  std::string_view text;
};

constexpr StatusEntry kStatusTable[] = {
    {100, "100 Continue"},
    {101, "101 Switching Protocols"},
    {200, "200 OK"},
    {201, "201 Created"},
    {202, "202 Accepted"},
    {203, "203 Non-Authoritative Information"},
    {204, "204 No Content"},
    {205, "205 Reset Content"},
    {206, "206 Partial Content"},
    {300, "300 Multiple Choices"},
    {301, "301 Moved Permanently"},
    {302, "302 Found"},
    {303, "303 See Other"},
    {304, "304 Not Modified"},
    {305, "305 Use Proxy"},
    {307, "307 Temporary Redirect"},
    {400, "400 Bad Request"},
    {401, "401 Unauthorized"},
    {402, "402 Payment Required"},
    {403, "403 Forbidden"},
    {404, "404 Not Found"},
    {405, "405 Method Not Allowed"},
    {406, "406 Not Acceptable"},
    {407, "407 Proxy Authentication Required"},
    {408, "408 Request Timeout"},
    {409, "409 Conflict"},
    {410, "410 Gone"},
    {411, "411 Length Required"},
    {412, "412 Precondition Failed"},
    {413, "413 Request Entity Too Large"},
    {414, "414 Request-URI Too Long"},
    {415, "415 Unsupprted Media Type"},
    {416, "416 Requested Range Not Satisfiable"},
    {417, "417 Expectation Failed"},
    {500, "500 Internal Server Error"},
    {501, "501 Not Implemented"},
    {502, "502 Bad Gateway"},
    {503, "503 Service Unavailable"},
    {504, "504 Gateway Timeout"},
    {505, "505 HTTP Version Not Supported"},
};

// Lowers ASCII only; bytes outside A-Z, UTF-8 bytes included, compare exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string withoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

// A linear scan of the table. An unknown code such as 299 gives the 500 text in the status line,
// while context.status keeps 299.
std::string_view statusText(int code) {
  for (const StatusEntry& e : kStatusTable) {
    if (e.code == code) return e.text;
  }
  return "500 Internal Server Error";
}

bool headerNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void USETSTATUSCODE(RequestContext& context, int code) { context.status = code; }
void USETSTATUSCODE(int code) { USETSTATUSCODE(requireCurrentRequest(), code); }

void UADDHEADER(RequestContext& context, std::string_view name, std::string_view value) {
  // The name is cleaned before the comparison, so a name sent with a CR or LF inside matches the
  // header it spells without them.
  std::string clean_name = withoutLineBreaks(name);
  for (Header& h : context.headers) {
    if (headerNameEquals(h.name, clean_name)) {
      h.value = withoutLineBreaks(value);
      return;
    }
  }
  context.headers.push_back(Header{std::move(clean_name), withoutLineBreaks(value)});
}
void UADDHEADER(std::string_view name, std::string_view value) {
  UADDHEADER(requireCurrentRequest(), name, value);
}

std::optional<std::string> UGETHEADER(const RequestContext& context, std::string_view name) {
  for (const Header& h : context.headers) {
    // The lookup name is compared as given, with no line breaks removed.
    if (headerNameEquals(h.name, name)) return h.value;
  }
  return std::nullopt;
}
std::optional<std::string> UGETHEADER(std::string_view name) {
  return UGETHEADER(requireCurrentRequest(), name);
}

void UWRITE(RequestContext& context, std::string_view text) { context.body.append(text); }
void UWRITE(std::string_view text) { UWRITE(requireCurrentRequest(), text); }

bool UWRITEFILE(RequestContext& context, const std::string& path, bool remove_when_sent) {
  auto file = std::make_unique<RequestContext::BodyFile>();
  // remove_path is set before the checks, so when either check fails, destroying file runs
  // ~BodyFile and removes the path. The context stays untouched, because body and body_file change
  // only after both checks pass.
  if (remove_when_sent) file->remove_path = path;
  std::filesystem::path name(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(name, ec);
  if (ec) return false;
  file->in.open(name, std::ios::binary);
  if (!file->in) return false;
  // The size comes from file_size before the open, so a file that grows afterwards does not change
  // the announced length.
  file->size = size;
  // Where an open file's name can go (POSIX), it goes at once, so nothing is
  // left behind even when the process ends while sending; elsewhere it goes
  // when the body is let go.
  if (remove_when_sent && std::filesystem::remove(name, ec)) file->remove_path.clear();
  // If the early removal failed, remove_path stays set and ~BodyFile removes the file after
  // closing it. The in-memory body is dropped because the file replaces it.
  context.body.clear();
  context.body_file = std::move(file);
  return true;
}

uint64_t bodySize(const RequestContext& context) {
  // With a file body, its fixed size counts and any body bytes are ignored.
  return context.body_file ? context.body_file->size : context.body.size();
}

void UREDIRECT(RequestContext& context, std::string_view url, int code) {
  context.status = code;
  UADDHEADER(context, "Location", url);
}
void UREDIRECT(std::string_view url, int code) { UREDIRECT(requireCurrentRequest(), url, code); }

void MAKERESPONSEHEAD(RequestContext& context, std::string& out) {
  // Extra headers go through UADDHEADER, so they replace a handler's header of the same name;
  // entries whose value is not text are skipped.
  if (const process::Value* extra = context.SERVER.asMap().find("ADD_HEADERS")) {
    if (const process::Map* map = extra->tryMap()) {
      for (const auto& [name, value] : *map) {
        if (const std::string* text = value.tryText()) UADDHEADER(context, name, *text);
      }
    }
  }
  bool has_type = false;
  for (const Header& h : context.headers) {
    if (headerNameEquals(h.name, "Content-Type")) has_type = true;
  }
  // Checked after ADD_HEADERS so that a Content-Type from there counts. It is pushed directly
  // because no entry of that name exists.
  if (!has_type) context.headers.push_back(Header{"Content-Type", "text/html"});
  // Date and Content-Length replace any value a handler set, and calling this function again
  // replaces them rather than adding copies.
  UADDHEADER(context, "Date", currentHttpDate());
  // 24 characters hold the 20 digits of the largest uint64_t.
  char length[24];
  auto [end, ec] = std::to_chars(length, length + sizeof length, bodySize(context));
  UADDHEADER(context, "Content-Length", std::string_view(length, static_cast<size_t>(end - length)));

  out.clear();
  // Only an exact "HTTP/1.0" protocol gets a 1.0 status line; an absent or unusual protocol gets
  // HTTP/1.1.
  out.append(context.serverText("SERVER_PROTOCOL") == "HTTP/1.0" ? "HTTP/1.0 " : "HTTP/1.1 ");
  out.append(statusText(context.status));
  out.append("\r\n");
  for (const Header& h : context.headers) appendHeader(out, h.name, h.value);
  out.append("\r\n");
}

void MAKERESPONSE(RequestContext& context, std::string& out, size_t* head_length) {
  MAKERESPONSEHEAD(context, out);
  // head_length is taken before the body is appended, so it marks where the body starts in out.
  if (head_length) *head_length = out.size();
  out.append(context.body);
}

std::string MAKERESPONSE(RequestContext& context) {
  std::string out;
  MAKERESPONSE(context, out);
  return out;
}

}  // namespace http
