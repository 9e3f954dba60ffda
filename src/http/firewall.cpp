/*
 * Turns a blank-separated list of IPv4 addresses and networks into a sorted map of inclusive
 * address ranges, and answers whether an address falls in one. Each inclusion is merged into the
 * map as soon as it is read, and the collected exclusions are cut out only at the end, so an
 * exclusion wins wherever it stands in the text. The ranges stay disjoint and non-adjacent, which
 * lets a lookup check a single candidate.
 */
#include "http/firewall.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/socket.h"

namespace http {

namespace {

struct Range {
  uint32_t start;
  uint32_t end;
};

std::optional<int> prefixLength(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  // A leading zero is rejected only in two-digit text, so "0" means /0 while "05" fails.
  if (text.size() == 2 && text[0] == '0') return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 32) return std::nullopt;
  return n;
}

std::optional<int> maskLength(std::string_view text) {
  std::optional<uint32_t> mask = platform::parseIpv4(text);
  if (!mask) return std::nullopt;
  int ones = 0;
  while (ones < 32 && (*mask & (0x80000000u >> ones))) ++ones;
  uint32_t expected = ones == 0 ? 0 : ~uint32_t{0} << (32 - ones);
  if (*mask != expected) return std::nullopt;
  return ones;
}

std::optional<Range> parseEntry(std::string_view entry) {
  size_t slash = entry.find('/');
  std::optional<uint32_t> address = platform::parseIpv4(entry.substr(0, slash));
  if (!address) return std::nullopt;
  int prefix = 32;
  if (slash != std::string_view::npos) {
    std::string_view suffix = entry.substr(slash + 1);
    std::optional<int> length =
        suffix.find('.') == std::string_view::npos ? prefixLength(suffix) : maskLength(suffix);
    if (!length) return std::nullopt;
    prefix = *length;
  }
  uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  uint32_t start = *address & mask;
  return Range{start, start | ~mask};
}

}  // namespace

std::optional<FirewallFilter> FirewallFilter::parse(std::string_view text) {
  FirewallFilter filter;
  std::vector<Range> exclusions;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t blank = text.find(' ', pos);
    std::string_view entry = text.substr(pos, blank == std::string_view::npos ? text.npos : blank - pos);
    pos = blank == std::string_view::npos ? text.size() : blank + 1;
    // Skipping empty pieces lets repeated, leading or trailing blanks separate entries.
    if (entry.empty()) continue;
    bool exclusion = entry.front() == '!';
    if (exclusion) entry.remove_prefix(1);
    std::optional<Range> range = parseEntry(entry);
    if (!range) return std::nullopt;
    if (exclusion) {
      exclusions.push_back(*range);
    } else {
      filter.include(range->start, range->end);
    }
  }
  for (const Range& r : exclusions) filter.exclude(r.start, r.end);
  return filter;
}

bool FirewallFilter::refuses(uint32_t address) const {
  // Only the range just before the first one starting above the address can hold it.
  auto it = ranges_.upper_bound(address);
  if (it == ranges_.begin()) return false;
  --it;
  return it->second >= address;
}

void FirewallFilter::include(uint32_t start, uint32_t end) {
  // Ranges that overlap or touch the new one fuse with it. Computing in 64
  // bits keeps "one past the end" meaningful at 255.255.255.255.
  uint64_t new_start = start;
  uint64_t new_end = end;
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin()) {
    auto prev = std::prev(it);
    // Touching ranges fuse as well: with [0,9] stored, including [10,20] gives [0,20].
    if (uint64_t{prev->second} + 1 >= new_start) it = prev;
  }
  while (it != ranges_.end() && uint64_t{it->first} <= new_end + 1) {
    new_start = std::min<uint64_t>(new_start, it->first);
    new_end = std::max<uint64_t>(new_end, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(static_cast<uint32_t>(new_start), static_cast<uint32_t>(new_end));
}

void FirewallFilter::exclude(uint32_t start, uint32_t end) {
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin()) {
    auto prev = std::prev(it);
    if (prev->second >= start) it = prev;
  }
  while (it != ranges_.end() && it->first <= end) {
    uint32_t range_start = it->first;
    uint32_t range_end = it->second;
    it = ranges_.erase(it);
    // Reached only when range_start < start, so start - 1 cannot wrap; likewise end + 1 below is
    // computed only when range_end > end.
    if (range_start < start) ranges_.emplace(range_start, start - 1);
    if (range_end > end) ranges_.emplace(end + 1, range_end);
  }
}

}  // namespace http
