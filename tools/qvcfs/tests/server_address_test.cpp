#include "tools/qvcfs/server_address.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

struct AddressCase {
  const char* address;
  bool server;
  bool password;
};

constexpr AddressCase kAddresses[] = {
    {"team.qvws", false, false},
    {"/srv/postgresql://x", false, false},
    {"postgresql://db.example/team", true, false},
    {"POSTGRES://db.example/team", true, false},
    {"postgresql://alice@db1:5432,db2:5432/team?target_session_attrs=read-write", true, false},
    {"postgresql:///team?host=/tmp/sock&passfile=/home/a/.pgpass", true, false},
    {"postgresql://alice:secret@db.example/team", true, true},
    {"postgres://alice:@db.example/team", true, true},
    {"postgresql://db.example/team?sslmode=require&password=secret", true, true},
    {"postgresql://db.example/team?password=secret", true, true},
    // A colon in the host part is a port, not a password.
    {"postgresql://db.example:5433/team", true, false},
};

TEST(ServerAddressTest, TellsServerAddressesAndPasswordsApart) {
  for (const AddressCase& c : kAddresses) {
    EXPECT_EQ(c.server, IsServerAddress(c.address)) << c.address;
    EXPECT_EQ(c.password, AddressHoldsPassword(c.address)) << c.address;
  }
}

}  // namespace
}  // namespace qv::cli
