/*
 * Lists IPv4 interfaces from getifaddrs as name, dotted address and netmask, skipping entries
 * without an IPv4 address. An interface with several IPv4 addresses appears once per address.
 */
#include "platform/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace platform {

namespace {

std::string dotted(const struct sockaddr* sa) {
  // A missing or non-IPv4 address, such as an absent netmask, prints as 0.0.0.0.
  if (!sa || sa->sa_family != AF_INET) return "0.0.0.0";
  char buf[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const struct sockaddr_in*>(sa);
  if (!::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return "0.0.0.0";
  return buf;
}

}  // namespace

std::vector<Ipv4Interface> ipv4Interfaces() {
  std::vector<Ipv4Interface> out;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    out.push_back({it->ifa_name ? it->ifa_name : "", dotted(it->ifa_addr), dotted(it->ifa_netmask)});
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace platform
