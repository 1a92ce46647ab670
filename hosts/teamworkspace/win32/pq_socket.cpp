// libpq on Windows hands out its SOCKET as an int (PQsocket); Winsock takes it back as one.
#include "hosts/teamworkspace/pq_socket.h"

#include <winsock2.h>

namespace qv::team {

SocketWait WaitOnSocket(int socket, bool write, int waitMs) noexcept {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket);
  entry.events = static_cast<SHORT>(POLLRDNORM | (write ? POLLWRNORM : 0));
  const int ready = WSAPoll(&entry, 1, waitMs);
  if (ready > 0) return SocketWait::kReady;
  if (ready == 0) return SocketWait::kTimedOut;
  return WSAGetLastError() == WSAEINTR ? SocketWait::kInterrupted : SocketWait::kReady;
}

// libpq reaches a server over TCP here, whose buffers Windows sizes by itself.
void WidenLocalSendBuffer(int) noexcept {}

void ShutDownSocket(int socket) noexcept { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

}  // namespace qv::team
