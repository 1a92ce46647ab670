// The registry file of the POSIX layer: where it is, and reading and replacing it under its lock.
//
// The file holds REGEDIT4 text (registry_text.h). A commit writes a new file beside it, on the
// storage device, and renames it over the old one, so a reader sees the old file or the new one,
// whole: readers take no lock and never wait. Writers take an exclusive lock on a lock file
// beside it (the registry file itself is replaced on every commit), waited for at most
// RegistryLockWait(); a writer still waiting after RegistryWaitNoticeDelay() says so in one line
// on stderr, naming the file and how long it waits at most. Only a
// regular file is ever read, written or locked: a FIFO, folder, device or socket in its place is
// refused at once, never opened in a way that could block.
//
// Every failure here leaves an error-information object on the calling thread whose
// description says what failed, on which file, why, and what to do.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/com/com.h"
#include "platform/posix/registry_model.h"
#include "platform/posix/unique_fd.h"

namespace qv::plat::posix {

// The registry file's path: $QVCFILESVCS_REGISTRY, else under $XDG_CONFIG_HOME or
// $HOME/.config. Empty when none of them is set.
std::string RegistryFilePath();

// How long a writer waits for the lock before it gives up with HRESULT_FROM_WIN32(ERROR_BUSY):
// 10 seconds unless set otherwise (tests shorten it).
std::chrono::milliseconds RegistryLockWait();
void SetRegistryLockWait(std::chrono::milliseconds wait);

// How long a writer waits for the lock before it says on stderr that it is waiting: 1 second
// unless set otherwise.
std::chrono::milliseconds RegistryWaitNoticeDelay();
void SetRegistryWaitNoticeDelay(std::chrono::milliseconds delay);

// Reads the last complete registry file, without a lock and so without waiting for a writer.
// A missing file is an empty registry. REGDB_E_READREGDB when it cannot be read or parsed or is
// not a regular file.
HRESULT ReadRegistryFile(RegistryModel* model);

// The outcome of OpenRegularFile: error is the errno of a failed open (0 on success); kind says
// what stands at the path when it is not a regular file ("a FIFO", "a folder", "a device",
// "a socket"), and is null otherwise.
struct OpenedFile {
  int error = 0;
  const char* kind = nullptr;
};

// Opens a regular file without ever blocking: whatever else stands at the path is refused before
// it is opened, and again after (it may have been swapped in between). On success *fd holds the
// descriptor, switched back to blocking for the reads and writes that follow; on failure it is
// empty.
OpenedFile OpenRegularFile(const std::string& path, int flags, mode_t mode, UniqueFd* fd);

// Leaves an error-information object with the description (UTF-8) on the calling thread and
// returns hr.
HRESULT PublishRegistryFailure(HRESULT hr, const std::string& description);

}  // namespace qv::plat::posix
