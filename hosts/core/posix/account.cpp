// The account's user name on POSIX: the password database's entry of the effective user.
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "hosts/core/host_text.h"
#include "hosts/core/account.h"

namespace qv::hostcore {

HostText AccountUserName() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr) {
    return HostText();
  }
  try {
    return FromUtf8(std::string(found->pw_name), OLESTR("The account name"));
  } catch (const HostFailure&) {
    return HostText();
  }
}

}  // namespace qv::hostcore
