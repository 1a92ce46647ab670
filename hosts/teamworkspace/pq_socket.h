// What the team host does with libpq's socket itself (PQsocket), one file per platform: waiting
// for it with a bound, letting the kernel hold more of a local connection's sends, and cutting a
// connection whose server no longer answers.
#pragma once

namespace qv::team {

// What WidenLocalSendBuffer asks for.
inline constexpr int kLocalSendBufferBytes = 4 << 20;

enum class SocketWait {
  kReady,        // readable (with `write`: or writable), or failed: libpq finds out which
  kTimedOut,     // `waitMs` passed first
  kInterrupted,  // a signal ended the wait early: wait again for what is left
};

// Waits at most `waitMs` milliseconds (-1: without a bound) on `socket`.
SocketWait WaitOnSocket(int socket, bool write, int waitMs) noexcept;

// On a connection over a Unix-domain socket, lets the kernel hold up to 4 MiB (within its limit,
// net.core.wmem_max) of what this process sends, instead of its default of about 208 KiB: a
// whole 1 MiB chunk statement, and the next, then wait in the socket while the server still
// stores the one before, so the server takes each in at memory speed rather than in steps of the
// default buffer, each waiting for this process to run again. A TCP connection is left to the
// system's own sizing, which fixing a size would switch off. A failure changes nothing.
void WidenLocalSendBuffer(int socket) noexcept;

// Shuts both directions of `socket` down, so that whatever waits on it ends at once; the
// descriptor stays libpq's to close.
void ShutDownSocket(int socket) noexcept;

}  // namespace qv::team
