#pragma once
// The machine's IPv4 network interfaces.
#include <string>
#include <vector>

namespace platform {

// One IPv4 address of a network interface.
struct Ipv4Interface {
  std::string name;  // interface name, e.g. "eth0"
  std::string ip;    // dotted address, e.g. "192.168.1.20"
  std::string mask;  // dotted netmask, e.g. "255.255.255.0"
};

// Every IPv4 address the operating system reports for its interfaces, in
// the order it reports them (loopback included). Empty when the list cannot
// be read.
std::vector<Ipv4Interface> ipv4Interfaces();

}  // namespace platform
