#pragma once
// Winsock for the Windows implementations in platform/: started once per
// process before the first socket call, and never stopped (the process's
// end releases it).
#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform::win {

// Starts Winsock 2.2 the first time it is called; later calls do nothing.
// False when Winsock could not be started (WSAGetLastError tells why).
bool startWinsock();

// Switches a socket to non-blocking mode: every wait of the server goes
// through a poll with a time limit, never through a blocking call.
bool setNonBlocking(SOCKET s);

}  // namespace platform::win
