// What the team host does with libpq's socket itself (PQsocket), one file per platform: waiting
// for it with a bound, and cutting a connection whose server no longer answers.
#pragma once

namespace qv::team {

enum class SocketWait {
  kReady,        // readable (with `write`: or writable), or failed: libpq finds out which
  kTimedOut,     // `waitMs` passed first
  kInterrupted,  // a signal ended the wait early: wait again for what is left
};

// Waits at most `waitMs` milliseconds (-1: without a bound) on `socket`.
SocketWait WaitOnSocket(int socket, bool write, int waitMs) noexcept;

// Shuts both directions of `socket` down, so that whatever waits on it ends at once; the
// descriptor stays libpq's to close.
void ShutDownSocket(int socket) noexcept;

}  // namespace qv::team
