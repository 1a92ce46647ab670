// Workspace addresses that name a database server rather than a workspace file.
#pragma once

#include <string>

namespace qv::cli {

// Whether `address` is a PostgreSQL connection URI (postgresql:// or postgres://, in any case).
bool IsServerAddress(const std::string& address);

// Whether the URI carries a password, as user:password@ or as a password= parameter. Such an
// address is refused: it would be seen in the process list, the shell's history and error texts;
// libpq's own sources (~/.pgpass, PGPASSWORD, a service file) supply passwords instead.
bool AddressHoldsPassword(const std::string& address);

}  // namespace qv::cli
