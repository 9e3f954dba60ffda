/*
 * Lists every IPv4 unicast address of each network adapter, paired with the adapter's name and a
 * dotted mask built from the address's prefix length. readAdapters fills one buffer, and
 * ipv4Interfaces walks its linked adapters and their address lists.
 */
#include "platform/netinfo.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <memory>

#include "platform/socket.h"
#include "platform/windows/wide.h"

namespace platform {

namespace {

// The adapter list, read into a buffer that grows until it fits (the list
// can grow between the sizing call and the reading one).
std::unique_ptr<char[]> readAdapters() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  // On ERROR_BUFFER_OVERFLOW the call writes the needed size into `size`, so the next, larger
  // buffer fits unless the list grew again; four overflows give nothing.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto buffer = std::make_unique<char[]>(size);
    ULONG rc = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    if (rc == NO_ERROR) return buffer;
    if (rc != ERROR_BUFFER_OVERFLOW) return nullptr;
  }
  return nullptr;
}

std::string maskOfPrefix(unsigned length) {
  uint32_t mask = length == 0 ? 0 : length >= 32 ? 0xffffffffu : ~((1u << (32 - length)) - 1);
  return formatIpv4(mask);
}

}  // namespace

std::vector<Ipv4Interface> ipv4Interfaces() {
  std::vector<Ipv4Interface> out;
  std::unique_ptr<char[]> buffer = readAdapters();
  // Unreadable adapters give an empty list, the same as having none.
  if (!buffer) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); a; a = a->Next) {
    std::string name = a->FriendlyName ? win::toUtf8(a->FriendlyName) : std::string(a->AdapterName);
    for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      // Host order, the same order maskOfPrefix hands formatIpv4.
      uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
      out.push_back({name, formatIpv4(ip), maskOfPrefix(u->OnLinkPrefixLength)});
    }
  }
  return out;
}

}  // namespace platform
