/*
 * Serves a file or directory path into a request's response. UPROCFILES normalizes the path,
 * rejects "/../", stats it, checks it resolves inside the optional root, and then branches. A
 * regular file goes to serveFile, which answers conditional requests before sending the bytes. A
 * directory goes to serveDirectory, which redirects, serves an index page, or builds a listing.
 * Every outcome is written into context.status, its headers or its body. serveStaticFile is the
 * same call with a fixed root and listings off.
 */
#include "http/static_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "http/html.h"
#include "http/http_date.h"
#include "http/mime.h"
#include "http/request_context.h"
#include "http/response.h"
#include "process/clock.h"
#include "http/status.h"
#include "platform/files.h"

namespace http {

namespace fs = std::filesystem;

namespace {

// Each pass removes one slash of the first "//" it finds, so "a///b" becomes "a//b" and then
// "a/b".
std::string collapseSlashes(std::string path) {
  size_t pos;
  while ((pos = path.find("//")) != std::string::npos) path.erase(pos, 1);
  return path;
}

// The modification time in nanoseconds since the epoch, when it can be read.
std::optional<int64_t> modifiedNanos(const fs::path& p) {
  std::error_code ec;
  fs::file_time_type t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
}

// Rounds toward negative infinity, unlike plain division: -1500000000 ns gives -1 - 1 = -2, while
// -2000000000 ns gives exactly -2.
int64_t floorSeconds(int64_t nanos) {
  return nanos / 1000000000 - (nanos % 1000000000 < 0 ? 1 : 0);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream data;
  data << in.rdbuf();
  // A stream error during the copy yields an empty body rather than a partial one.
  return in.bad() ? std::string() : std::move(data).str();
}

// An absent or empty header gives no date; otherwise the parsed value is whole seconds, scaled by
// 1e9 where it is compared with nanosecond times.
std::optional<int64_t> requestDate(const RequestContext& context, std::string_view key) {
  std::string_view text = context.serverText(key);
  if (text.empty()) return std::nullopt;
  return parseHttpDateUtc(text);
}

// Resolves the path, following links, and checks it stays inside the root.
// The target exists (it was examined before).
bool insideRoot(const fs::path& target, std::string_view root) {
  return platform::isInside(std::string(root), platform::utf8Path(target));
}

void serveFile(RequestContext& context, const fs::path& p, const std::string& path) {
  std::optional<int64_t> modified = modifiedNanos(p);
  std::optional<int64_t> since = requestDate(context, "HTTP_IF_MODIFIED_SINCE");
  // The header date is whole seconds against nanosecond file times. A file modified at 10.4 s with
  // If-Modified-Since at 10 s compares 10400000000 > 10000000000, so the file is sent, not a 304.
  if (since && modified && *modified <= *since * 1000000000) {
    context.status = 304;
    return;
  }
  // Reached only when no 304 was chosen; a file newer than the header date answers 412.
  std::optional<int64_t> unmodified = requestDate(context, "HTTP_IF_UNMODIFIED_SINCE");
  if (unmodified && modified && *modified > *unmodified * 1000000000) {
    context.status = status::kPreconditionFailed;
    return;
  }
  UADDHEADER(context, "Cache-Control", "no-cache");
  UADDHEADER(context, "Content-Type", MIMEFNAME(path, "application/octet-stream"));
  // The header carries the time floored to whole seconds.
  if (modified) UADDHEADER(context, "Last-Modified", formatHttpDateUtc(floorSeconds(*modified)));
  context.body += readFile(p);
}

struct ListingEntry {
  std::string name;
  bool directory = false;
  uintmax_t size = 0;
  int64_t modified = 0;
};

std::string listingTime(int64_t nanos) {
  process::DateTime t = process::utcSecondsToLocal(floorSeconds(nanos));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month,
                t.date.day, t.hour, t.minute, t.second);
  return text;
}

void serveListing(RequestContext& context, const fs::path& dir) {
  std::vector<ListingEntry> entries;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    ListingEntry item;
    item.name = platform::utf8Path(e.path().filename());
    // Names starting with '.' are left out of the listing.
    if (item.name.starts_with('.')) continue;
    item.directory = e.is_directory(ec);
    item.size = item.directory ? 0 : e.file_size(ec);
    // An unreadable modification time is listed as epoch zero.
    item.modified = modifiedNanos(e.path()).value_or(0);
    entries.push_back(std::move(item));
  }
  std::string sort_by;
  if (const process::Value* s = context.GET.asMap().find("s")) {
    if (const std::string* text = s->tryText()) sort_by = *text;
  }
  // Directories always come first and sort by name. Files sort by size for "?s=s" or by time for
  // "?s=m", falling back to name on ties and for any other value of "s".
  std::sort(entries.begin(), entries.end(), [&](const ListingEntry& a, const ListingEntry& b) {
    if (a.directory != b.directory) return a.directory;
    if (!a.directory && sort_by == "s" && a.size != b.size) return a.size < b.size;
    if (!a.directory && sort_by == "m" && a.modified != b.modified) return a.modified < b.modified;
    return a.name < b.name;
  });
  std::string& out = context.body;
  out += "<html><body><h1>Index of ";
  out += UHTMLENCODE(context.serverText("SCRIPT_NAME"));
  out += "</h1><pre>";
  out += "<a href=\"?s=n\">Name</a><a href=\"?s=m\">Modified</a><a href=\"?s=s\">Size</a>\r\n<hr>";
  for (const ListingEntry& e : entries) {
    std::string shown = e.directory ? e.name + "/" : e.name;
    out += e.directory ? "[DIR] " : "      ";
    out += ULINK(shown, UURLENCODE(e.name) + (e.directory ? "/" : ""));
    // Pads the shown name to 50 columns so the times line up; longer names get no padding.
    if (shown.size() < 50) out.append(50 - shown.size(), ' ');
    out += listingTime(e.modified);
    if (!e.directory) out += "  " + std::to_string(e.size);
    out += "\r\n";
  }
  out += "<hr></pre></body></html>";
}

void serveDirectory(RequestContext& context, const fs::path& dir, const std::string& path,
                    bool allow_listing) {
  // The redirect target is rebuilt from the HTTPS flag, Host and SCRIPT_NAME, not from the
  // filesystem path.
  if (!path.ends_with('/')) {
    bool https = false;
    if (const process::Value* v = context.SERVER.asMap().find("HTTPS")) https = v->tryBool().value_or(false);
    std::string url = https ? "https://" : "http://";
    url += context.serverText("HTTP_HOST");
    url += context.serverText("SCRIPT_NAME");
    url += "/";
    UREDIRECT(context, url);
    return;
  }
  // index.html wins over index.htm. Either is sent as text/html without the conditional-date
  // checks that serveFile makes.
  for (const char* index : {"index.html", "index.htm"}) {
    fs::path page = dir / index;
    std::error_code ec;
    if (fs::is_regular_file(page, ec)) {
      UADDHEADER(context, "Cache-Control", "no-cache");
      UADDHEADER(context, "Content-Type", "text/html");
      context.body += readFile(page);
      return;
    }
  }
  if (!allow_listing) {
    context.status = status::kForbidden;
    return;
  }
  serveListing(context, dir);
}

}  // namespace

void UPROCFILES(RequestContext& context, const std::string& raw_path, bool allow_listing,
                std::string_view root) {
  std::string path = collapseSlashes(raw_path);
  // Tested only after slashes are collapsed.
  if (path.find("/../") != std::string::npos) {
    context.status = status::kForbidden;
    return;
  }
  fs::path p = platform::fsPath(path);
  std::error_code ec;
  fs::file_status status = fs::status(p, ec);
  if (ec || !fs::exists(status)) {
    context.status = status::kNotFound;
    return;
  }
  // An empty root skips the containment check. The path must exist first, because insideRoot
  // resolves links on an existing target.
  if (!root.empty() && !insideRoot(p, root)) {
    context.status = status::kForbidden;
    return;
  }
  if (fs::is_regular_file(status)) {
    serveFile(context, p, path);
  } else if (fs::is_directory(status)) {
    serveDirectory(context, p, path, allow_listing);
  } else {
    context.status = status::kNotFound;
  }
}

void serveStaticFile(RequestContext& context, const std::string& root, const std::string& rest) {
  // Passing root as both prefix and bound keeps the resolved path inside it.
  UPROCFILES(context, root + "/" + rest, false, root);
}

}  // namespace http
