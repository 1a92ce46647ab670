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
    // Parameter names are read as the client library reads them, escapes decoded.
    {"postgresql://db.example/team?pass%77ord=secret", true, true},
    {"postgresql://db.example/team?sslpassword=key-passphrase", true, true},
    {"postgresql://db.example/team?sslmode=require&%73slpassword", true, true},
    {"postgresql://db.example/team?application_name=password", true, false},
    {"postgresql://db.example/team?passwordless=1&x=%4", true, false},
};

TEST(ServerAddressTest, TellsServerAddressesAndPasswordsApart) {
  for (const AddressCase& c : kAddresses) {
    EXPECT_EQ(c.server, IsServerAddress(c.address)) << c.address;
    EXPECT_EQ(c.password, AddressHoldsPassword(c.address)) << c.address;
  }
}

TEST(ServerAddressTest, OnlyTheSchemeIsWrittenInLowerCaseForTheLibrary) {
  struct {
    const char* given;
    const char* library;
  } const cases[] = {
      {"POSTGRESQL://Alice@DB1/Team?Host=/Sock", "postgresql://Alice@DB1/Team?Host=/Sock"},
      {"Postgres://db/x", "postgres://db/x"},
      {"postgresql://db/x", "postgresql://db/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.library, LibraryAddress(c.given)) << c.given;
}

}  // namespace
}  // namespace qv::cli
