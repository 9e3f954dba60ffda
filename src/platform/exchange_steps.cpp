#include "platform/exchange_steps.h"

#include <optional>

#include "platform/files.h"
#include "platform/open_file.h"

namespace platform {

namespace {

constexpr std::string_view kParkedSuffix = ".exchange", kMarkerSuffix = ".exchange-with";

struct ExchangeNames {
  std::string parked, marker;
};

std::optional<ExchangeNames> exchangeNames(const std::string& b) {
  std::string p = b;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  size_t cut = p.find_last_of("/\\");
  std::string dir = cut == std::string::npos ? "" : p.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return ExchangeNames{dir + "." + name + std::string(kParkedSuffix), dir + "." + name + std::string(kMarkerSuffix)};
}

bool exists(const std::string& path) { return fileStatus(path).has_value(); }

std::error_code writeMarker(const std::string& marker, const std::string& a) {
  OpenFile f;
  if (std::error_code ec = f.open(marker, true)) return ec;
  if (std::error_code ec = f.writeAt(a.data(), a.size(), 0)) return ec;
  return f.syncData();
}

// Before the second rename `b` is missing: the parked one goes back. After
// it, `b` is the new one and only the parked old one still has to reach the
// marker's path. Without a parked one the renames never began or all ended.
std::error_code finishExchange(const std::string& b, const ExchangeNames& names) {
  if (exists(names.parked)) {
    std::string target = b;
    if (exists(b)) {
      target = readWholeFile(names.marker).value_or("");
      if (target.empty() || exists(target)) return std::make_error_code(std::errc::file_exists);
    }
    if (std::error_code ec = renameFile(names.parked, target)) return ec;
  }
  return deleteFile(names.marker);
}

}  // namespace

std::error_code detail::exchangeInSteps(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return std::make_error_code(std::errc::invalid_argument);
  auto names = exchangeNames(b);
  if (!names) return std::make_error_code(std::errc::invalid_argument);
  if (exists(names->marker))
    if (std::error_code ec = finishExchange(b, *names)) return ec;
  if (!exists(a) || !exists(b)) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (exists(names->parked)) return std::make_error_code(std::errc::file_exists);
  if (std::error_code ec = writeMarker(names->marker, a)) {
    deleteFile(names->marker);
    return ec;
  }
  if (std::error_code ec = renameFile(b, names->parked)) {
    deleteFile(names->marker);
    return ec;
  }
  if (std::error_code ec = renameFile(a, b)) {
    if (!renameFile(names->parked, b)) deleteFile(names->marker);
    return ec;
  }
  // `b` is the new one from here on. Should the last rename fail, the
  // marker stays, and the next swap onto `b` or the next start completes it.
  if (!renameFile(names->parked, a)) deleteFile(names->marker);
  return {};
}

std::error_code finishInterruptedExchanges(const std::string& dir) {
  auto entries = listDirectory(dir);
  if (!entries) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::error_code first;
  for (const DirEntry& e : *entries) {
    const std::string& n = e.name;
    if (e.directory || n.size() <= kMarkerSuffix.size() + 1 || n[0] != '.' || !n.ends_with(kMarkerSuffix)) continue;
    std::string b = dir + kPathSeparator + n.substr(1, n.size() - 1 - kMarkerSuffix.size());
    std::error_code ec = finishExchange(b, *exchangeNames(b));
    if (ec && !first) first = ec;
  }
  return first;
}

}  // namespace platform
