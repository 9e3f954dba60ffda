#pragma once
// The address filter: a list of IPv4 addresses and networks whose
// connections are refused, with "!" entries cut out of them again.
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace http {

class FirewallFilter {
 public:
  // Parses entries separated by blanks: a dotted IPv4 address, optionally
  // followed by "/" and a prefix length (0 to 32, no leading zeros or sign)
  // or by "/" and a dotted mask whose one bits are contiguous from the top
  // (all zero bits means /0); no suffix means /32. A leading "!" makes an
  // exclusion, cut out after all inclusions are merged. Nothing when any
  // entry breaks these rules. An empty text gives a filter refusing nothing.
  static std::optional<FirewallFilter> parse(std::string_view text);

  // True when the address (host byte order) lies inside one of the ranges.
  bool refuses(uint32_t address) const;

  // The disjoint, non-adjacent inclusive ranges: start -> end.
  const std::map<uint32_t, uint32_t>& ranges() const { return ranges_; }

 private:
  void include(uint32_t start, uint32_t end);
  void exclude(uint32_t start, uint32_t end);

  std::map<uint32_t, uint32_t> ranges_;
};

}  // namespace http
