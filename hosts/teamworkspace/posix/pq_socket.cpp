/*
 * Thin POSIX calls on a descriptor that libpq owns: a bounded poll, a larger send buffer for
 * Unix-domain connections, and a shutdown that leaves the descriptor open.
 */
#include "hosts/teamworkspace/pq_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace qv::team {

SocketWait WaitOnSocket(int socket, bool write, int waitMs) noexcept {
  // POLLIN stays set when writing, so incoming data also ends the wait; poll reports hang-ups and
  // errors unasked.
  pollfd entry{socket, static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0};
  const int ready = ::poll(&entry, 1, waitMs);
  if (ready > 0) return SocketWait::kReady;
  if (ready == 0) return SocketWait::kTimedOut;
  return errno == EINTR ? SocketWait::kInterrupted : SocketWait::kReady;
}

void WidenLocalSendBuffer(int socket) noexcept {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.ss_family != AF_UNIX) {
    return;
  }
  const int bytes = kLocalSendBufferBytes;
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void ShutDownSocket(int socket) noexcept { ::shutdown(socket, SHUT_RDWR); }

}  // namespace qv::team
