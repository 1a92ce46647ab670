// The client's state and configuration folders on POSIX: the XDG ones.
#include <cstdlib>

#include "platform/com/files.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/default_workspace.h"
#include "tools/qvcfs/local_copies.h"

namespace qv::cli {

// The first source that yields a folder wins: with XDG_STATE_HOME unset and HOME=/home/u the
// result is /home/u/.local/state/qvcfs. A variable set to an empty string counts as unset, since
// it would otherwise give a relative path.
std::filesystem::path StateFolder() {
  namespace fs = std::filesystem;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state != 0) return fs::u8path(state) / "qvcfs";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != 0) return fs::u8path(home) / ".local" / "state" / "qvcfs";
  OLECHAR dataFolder[1024];
  // Reached only when neither variable helps; FailClient raises, so dataFolder is read only after
  // it has been filled.
  if (!plat::GetRoamingDataFolder(dataFolder, 1024)) {
    FailClient("finding the client's state folder", HRESULT_FROM_WIN32(plat::LastError()),
               "Neither XDG_STATE_HOME nor HOME is set, and the data folder cannot be found.");
  }
  return fs::u8path(ToUtf8(dataFolder)) / "qvcfs-state" / "qvcfs";
}

std::filesystem::path ConfigFolder() {
  namespace fs = std::filesystem;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config != 0) return fs::u8path(config) / "qvcfs";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != 0) return fs::u8path(home) / ".config" / "qvcfs";
  // There is no third source here, unlike in StateFolder: without both variables the call raises
  // and returns no path.
  FailClient("finding the client's configuration folder", E_FAIL,
             "Neither XDG_CONFIG_HOME nor HOME is set.");
}

}  // namespace qv::cli
