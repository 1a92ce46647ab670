// The client's state folder on Windows: the user's local (not roaming) application data, as
// records and backups of local copies belong to this machine; and its configuration folder.
#include <windows.h>
#include <shlobj.h>

#include "platform/com/files.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/default_workspace.h"
#include "tools/qvcfs/local_copies.h"

namespace qv::cli {

std::filesystem::path StateFolder() {
  WCHAR folder[MAX_PATH];
  if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                         SHGFP_TYPE_CURRENT, folder) == S_OK) {
    return std::filesystem::path(folder) / L"qvcfs";
  }
  OLECHAR dataFolder[1024];
  if (!plat::GetRoamingDataFolder(dataFolder, 1024)) {
    FailClient("finding the client's state folder", HRESULT_FROM_WIN32(plat::LastError()),
               "Neither the local nor the roaming application data folder can be found.");
  }
  return std::filesystem::path(dataFolder) / L"qvcfs-state" / L"qvcfs";
}

// The configuration roams with the user, as the checkout tree does: %APPDATA%\qvcfs.
std::filesystem::path ConfigFolder() {
  OLECHAR dataFolder[1024];
  if (!plat::GetRoamingDataFolder(dataFolder, 1024)) {
    FailClient("finding the client's configuration folder", HRESULT_FROM_WIN32(plat::LastError()),
               "The roaming application data folder cannot be found.");
  }
  return std::filesystem::path(dataFolder) / L"qvcfs";
}

}  // namespace qv::cli
