// The account's user name on Windows: GetUserNameW.
#include "hosts/core/account.h"

namespace qv::hostcore {

HostText AccountUserName() {
  // UNLEN (256) characters and the terminator.
  wchar_t name[257];
  DWORD length = 257;
  if (!GetUserNameW(name, &length) || length == 0) return HostText();
  return HostText(name, length - 1);
}

}  // namespace qv::hostcore
