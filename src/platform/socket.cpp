/*
 * Converts between dotted IPv4 text and a 32-bit address in host byte order, shared by both
 * systems.
 */
#include "platform/socket.h"

// The address texts of both systems; the sockets themselves are in
// posix/socket.cpp and windows/socket.cpp.

namespace platform {

std::optional<uint32_t> parseIpv4(std::string_view text) {
  uint32_t result = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    uint32_t part = 0;
    // The cap stops at a fourth digit, so "1234" is rejected as digits > 3 before part can
    // overflow; "010" reads as 10.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || part > 255) return std::nullopt;
    result = (result << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return result;
}

std::string formatIpv4(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

}  // namespace platform
