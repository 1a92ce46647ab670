// A stored file's history as the client lists it: one version for each store, by whom and of
// which contents, and a clear refusal for a file the workspace does not hold.
#include <gtest/gtest.h>

#include "hosts/sampleworkspace/tests/test_support.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

class CliHistoryTest : public CliTest {};

TEST_F(CliHistoryTest, EachStoreAddsAVersionNamingItsUserAndContents) {
  const fs::path report = Sources() / "report.txt";
  WriteBytes(report, "first\n");
  const int oid = Ok("alice", {"--create", "add", report.string()})["oid"];
  const std::string id = std::to_string(oid);
  const Json added = Ok("alice", {"summary", id});

  Ok("bob", {"checkout", id});
  WriteBytes(CheckoutPath("bob", oid, "report.txt"), "bob's longer edit\n");
  Ok("bob", {"checkin", id});
  const Json checkedIn = Ok("bob", {"summary", id});

  const Json log = Ok("alice", {"log", id});
  EXPECT_EQ(oid, log["oid"]);
  const Json& versions = log["versions"];
  ASSERT_EQ(2u, versions.size()) << log.dump();
  EXPECT_EQ(1, versions[0]["version"]);
  EXPECT_EQ("alice", versions[0]["storedBy"]);
  EXPECT_EQ(6, versions[0]["size"]);
  EXPECT_EQ(added["checksum"], versions[0]["checksum"]);
  EXPECT_EQ(2, versions[1]["version"]);
  EXPECT_EQ("bob", versions[1]["storedBy"]);
  EXPECT_EQ(18, versions[1]["size"]);
  EXPECT_EQ(checkedIn["checksum"], versions[1]["checksum"]);
  for (const Json& version : versions) {
    EXPECT_EQ(64u, version["sha256"].get<std::string>().size()) << version.dump();
    EXPECT_FALSE(version["storedAt"].get<std::string>().empty());
  }
  EXPECT_NE(versions[0]["sha256"], versions[1]["sha256"]);

  // The readable form gives one line a version, oldest first.
  const ProgramRun readable = Run("alice", {"log", id});
  EXPECT_EQ(0, readable.status) << readable.err;
  EXPECT_EQ(0u, readable.out.find("version 1 ")) << readable.out;
  EXPECT_NE(std::string::npos, readable.out.find("\nversion 2 ")) << readable.out;
  EXPECT_NE(std::string::npos, readable.out.find("18 bytes")) << readable.out;
}

TEST_F(CliHistoryTest, AFileTheWorkspaceDoesNotHoldIsRefusedByItsOid) {
  const fs::path report = Sources() / "report.txt";
  WriteBytes(report, "only\n");
  Ok("alice", {"--create", "add", report.string()});
  const Json refusal = Refused("alice", {"log", "999"});
  EXPECT_EQ("E_INVALIDARG", refusal["hr"]);
  EXPECT_NE(std::string::npos, Descriptions(refusal).find("OID 999")) << Descriptions(refusal);
  EXPECT_NE(std::string::npos, Descriptions(refusal).find("qvcfs list")) << Descriptions(refusal);
}

TEST_F(CliHistoryTest, AnOlderVersionComesAsANewReadOnlyFileAndReplacesNothing) {
  const fs::path report = Sources() / "report.txt";
  WriteBytes(report, "first\n");
  const int oid = Ok("alice", {"--create", "add", report.string()})["oid"];
  const std::string id = std::to_string(oid);
  Ok("alice", {"checkout", id});
  const fs::path checkedOut = CheckoutPath("alice", oid, "report.txt");
  WriteBytes(checkedOut, "second\n");
  Ok("alice", {"checkin", id});

  const fs::path exports = Sources() / "exports";
  fs::create_directories(exports);
  const Json got = Ok("bob", {"get", id, "--version", "1", "--to", exports.string()});
  const fs::path copy = exports / "report.txt";
  EXPECT_EQ(copy.string(), got["path"]);
  EXPECT_EQ(1, got["version"]);
  EXPECT_EQ("first\n", ReadBytes(copy));
  EXPECT_TRUE(IsReadOnly(copy));

  // A second fetch into the same folder leaves the file there as it is, as does a fetch of a
  // version the file does not have; without --to the checkout tree is never touched.
  const Json again = Refused("bob", {"get", id, "--version", "2", "--to", exports.string()});
  EXPECT_NE(std::string::npos, Descriptions(again).find("exists already")) << again.dump();
  EXPECT_EQ("first\n", ReadBytes(copy));
  const Json missing = Refused("bob", {"get", id, "--version", "7", "--to", exports.string()});
  EXPECT_EQ("E_INVALIDARG", missing["hr"]);
  EXPECT_NE(std::string::npos, Descriptions(missing).find("qvcfs log " + id)) << missing.dump();
  const Json noFolder = Refused("alice", {"get", id, "--version", "1"});
  EXPECT_NE(std::string::npos, Descriptions(noFolder).find("--to")) << noFolder.dump();
  EXPECT_EQ("second\n", ReadBytes(checkedOut));
}

// Stored contents changed behind the host's back: the version is checked as it is written, and a
// refusal, after the last piece or at the first byte beyond the recorded size, leaves nothing in
// the folder, not even the temporary the pieces went into.
TEST_F(CliHistoryTest, ADamagedVersionLeavesNothingInTheFolder) {
  const struct {
    const char* damage;
    const char* what;
  } kCases[] = {
      {"UPDATE pieces SET data = substr(data, 1, 2) || X'78' || substr(data, 4)", "are damaged"},
      {"INSERT INTO pieces (oid, version, seq, data) "
       "SELECT oid, version, max(seq) + 1, X'00' FROM pieces",
       "were recorded"},
  };
  const fs::path report = Sources() / "report.txt";
  WriteBytes(report, std::string(3u << 20, 'r'));
  const fs::path exports = Sources() / "exports";
  fs::create_directories(exports);
  for (const auto& c : kCases) {
    const int oid = Ok("alice", {"--create", "add", report.string()})["oid"];
    sample::testing::RunSql(Workspace(), c.damage);
    const Json refusal =
        Refused("bob", {"get", std::to_string(oid), "--version", "1", "--to", exports.string()});
    EXPECT_EQ("E_FAIL", refusal["hr"]) << c.damage;
    EXPECT_NE(std::string::npos, Descriptions(refusal).find(c.what)) << refusal.dump();
    EXPECT_NE(std::string::npos, Descriptions(refusal).find("Nothing was put in"))
        << refusal.dump();
    EXPECT_TRUE(fs::is_empty(exports)) << c.damage;
    sample::testing::RunSql(Workspace(), "DELETE FROM pieces");
  }
}

}  // namespace
}  // namespace qv::cli::testing
