// The name of the account the process runs as: the default user of a new workspace object.
#pragma once

#include "hosts/core/host_failure.h"

namespace qv::hostcore {

// The account's user name; empty when the platform cannot tell.
HostText AccountUserName();

}  // namespace qv::hostcore
