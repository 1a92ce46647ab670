// Workspace addresses that name a database server rather than a workspace file.
#pragma once

#include <string>

namespace qv::cli {

// Whether `address` is a PostgreSQL connection URI (postgresql:// or postgres://, in any case).
bool IsServerAddress(const std::string& address);

// Whether the URI carries a secret: a password as user:password@ or as a password= parameter, or
// a client key's passphrase (sslpassword=), parameter names read with their %XX escapes decoded
// as the server's client library reads them. Such an address is refused: it would be seen in the
// process list, the shell's history and error texts; libpq's own sources (~/.pgpass, PGPASSWORD,
// a service file) supply passwords instead.
bool AddressHoldsPassword(const std::string& address);

// The server address as the server's client library takes it: the scheme in lower case (libpq
// reads only "postgresql://" and "postgres://" as a URI), everything after it as it is.
std::string LibraryAddress(const std::string& address);

}  // namespace qv::cli
