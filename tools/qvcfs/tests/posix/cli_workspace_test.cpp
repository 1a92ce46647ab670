// The client against one workspace shared by several users and processes, across restarts, and
// against database files that are missing or damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

class CliWorkspaceTest : public CliTest {
 protected:
  int AddReport(const std::string& contents) {
    const fs::path report = Sources() / "report.txt";
    WriteBytes(report, contents);
    return Ok("alice", {"--create", "add", report.string()})["oid"];
  }
};

TEST_F(CliWorkspaceTest, ASecondUsersCheckoutIsRefusedNamingTheHolder) {
  const int oid = AddReport("shared\n");
  const std::string id = std::to_string(oid);
  Ok("alice", {"checkout", id});

  const Json refusal = Refused("bob", {"checkout", id});
  EXPECT_EQ("E_ACCESSDENIED", refusal["hr"]);
  EXPECT_NE(std::string::npos, Descriptions(refusal).find("alice")) << Descriptions(refusal);
  // Bob got no writable copy: either none at all or a read-only one.
  const fs::path bobsCopy = CheckoutPath("bob", oid, "report.txt");
  EXPECT_TRUE(!fs::exists(bobsCopy) || IsReadOnly(bobsCopy));
  EXPECT_EQ("alice", Ok("bob", {"summary", id})["checkoutOwner"]);
  EXPECT_EQ(false, No("bob", {"mine", id})["checkedOutToMe"]);

  // The readable form says the same on standard error, and nothing on standard output.
  const ProgramRun readable = Run("bob", {"checkout", id});
  EXPECT_EQ(1, readable.status);
  EXPECT_EQ("", readable.out);
  EXPECT_EQ(0u, readable.err.find("qvcfs: checkout of OID " + id + " failed: E_ACCESSDENIED\n"))
      << readable.err;
  EXPECT_NE(std::string::npos, readable.err.find("alice")) << readable.err;

  // Bob cannot check in or undo what Alice holds.
  Refused("bob", {"undo", id});
  EXPECT_EQ("alice", Ok("bob", {"summary", id})["checkoutOwner"]);

  // Once Alice has checked in, Bob gets it, with the stored contents.
  WriteBytes(CheckoutPath("alice", oid, "report.txt"), "alice's edit\n");
  Ok("alice", {"checkin", id});
  EXPECT_EQ(bobsCopy.string(), Ok("bob", {"checkout", id})["path"]);
  EXPECT_EQ("alice's edit\n", ReadBytes(bobsCopy));
  EXPECT_TRUE(IsWritable(bobsCopy));
  EXPECT_EQ("bob", Ok("alice", {"summary", id})["checkoutOwner"]);
}

TEST_F(CliWorkspaceTest, TwoProcessesRacingForOneCheckoutHaveExactlyOneWinner) {
  int wins[2] = {0, 0};
  const std::string users[2] = {"alice", "bob"};
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = std::to_string(AddReport("round " + std::to_string(round) + "\n"));
    const std::vector<ProgramRun> runs = RunTogether(
        {Start(users[0], {"--json", "checkout", id}), Start(users[1], {"--json", "checkout", id})});
    ASSERT_EQ(2u, runs.size());
    ASSERT_TRUE((runs[0].status == 0 && runs[1].status == 1) ||
                (runs[0].status == 1 && runs[1].status == 0))
        << "round " << round << ": " << runs[0].status << " " << runs[0].out << runs[0].err
        << " / " << runs[1].status << " " << runs[1].out << runs[1].err;
    const int winner = runs[0].status == 0 ? 0 : 1;
    ++wins[winner];
    const Json refusal = Json::parse(runs[1 - winner].out);
    EXPECT_NE(std::string::npos, Descriptions(refusal).find(users[winner]))
        << Descriptions(refusal);
    EXPECT_EQ(users[winner], Ok("alice", {"summary", id})["checkoutOwner"]);
    const fs::path winnersCopy = CheckoutPath(users[winner], std::stoi(id), "report.txt");
    EXPECT_EQ("round " + std::to_string(round) + "\n", ReadBytes(winnersCopy));
    EXPECT_TRUE(IsWritable(winnersCopy));
  }
  // Not a requirement, but a race one side always wins would not be testing much.
  std::printf("alice won %d, bob won %d of %d rounds\n", wins[0], wins[1], kRounds);
}

TEST_F(CliWorkspaceTest, AServerAddressIsNeverTakenForAFileAndItsPasswordNeverShown) {
  for (const std::string address : {"postgresql://alice:s3cret@db.example/team",
                                    "postgres://db.example/team?password=s3cret",
                                    // A server that cannot be there (a socket folder that
                                    // does not exist), so no name lookup is waited for.
                                    "postgresql://%2Fnonexistent-qv-socket/team"}) {
    ProgramStart start = Start("alice", {"--json", "--create", "list"});
    start.arguments[1] = address;
    const ProgramRun run = RunProgram(start);
    EXPECT_EQ(1, run.status) << address;
    EXPECT_EQ(std::string::npos, run.out.find("s3cret")) << run.out;
    EXPECT_EQ(std::string::npos, run.err.find("s3cret")) << run.err;
    const bool password = address.find("s3cret") != std::string::npos;
    EXPECT_EQ(password, (run.out + run.err).find(".pgpass") != std::string::npos) << run.out;
    // Nothing was made for it in the working folder.
    EXPECT_FALSE(fs::exists(Folder("postgresql:"))) << address;
    EXPECT_FALSE(fs::exists(Folder("postgres:"))) << address;
  }
}

TEST_F(CliWorkspaceTest, StateSurvivesBetweenRuns) {
  // Every step below is a new process that opens the database afresh.
  const int oid = AddReport("v1\n");
  const std::string id = std::to_string(oid);
  Ok("alice", {"checkout", id});
  const Json mine = Ok("alice", {"mine", id});
  EXPECT_EQ(true, mine["checkedOutToMe"]);
  WriteBytes(CheckoutPath("alice", oid, "report.txt"), "v2\n");
  Ok("alice", {"checkin", id});
  // A second user on a fresh data folder gets the stored v2, not the v1 first added.
  const fs::path exports = Folder("bob-exports");
  Ok("bob", {"get", id, "--to", exports.string()});
  EXPECT_EQ("v2\n", ReadBytes(exports / "report.txt"));
}

// What a client must never do to a database file it cannot use: change it.
struct BadDatabaseCase {
  const char* name;
  std::function<void(const fs::path& workspace, const fs::path& goodWorkspace)> make;
  std::vector<std::string> arguments;
  const char* reasonFragment;
};

class CliBadDatabaseTest : public CliWorkspaceTest,
                           public ::testing::WithParamInterface<BadDatabaseCase> {};

TEST_P(CliBadDatabaseTest, GivesAClearErrorAndChangesNothing) {
  const BadDatabaseCase& c = GetParam();
  // A real workspace with one file, made elsewhere, for the cases that damage a copy of it.
  const fs::path good = Folder("good.qvws");
  {
    ProgramStart start = Start("alice", {});
    WriteBytes(Sources() / "report.txt", "contents\n");
    start.arguments = {"--workspace", good.string(), "--create", "--user", "alice", "add",
                       (Sources() / "report.txt").string()};
    ASSERT_EQ(0, RunProgram(start).status);
  }
  c.make(Workspace(), good);
  const bool existed = fs::exists(Workspace());
  const std::string before = existed ? ReadBytes(Workspace()) : std::string();
  // The good workspace's own folder is there already; the refused one must add none.
  const fs::path tree = DataFolder("alice") / "ZEVureRazovedud";
  auto folders = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(tree)) names.insert(entry.path().string());
    return names;
  };
  const std::set<std::string> foldersBefore = folders();

  std::vector<std::string> arguments = c.arguments;
  for (std::string& argument : arguments) {
    if (argument == "@source") argument = (Sources() / "report.txt").string();
  }
  const Json refusal = Refused("alice", arguments);
  EXPECT_NE(std::string::npos, Descriptions(refusal).find(c.reasonFragment))
      << Descriptions(refusal);
  const std::string told = refusal["action"].get<std::string>() + "\n" + Descriptions(refusal);
  EXPECT_NE(std::string::npos, told.find(Workspace().string())) << "the error names the file: "
                                                                << told;
  EXPECT_EQ(existed, fs::exists(Workspace()));
  if (existed) {
    EXPECT_EQ(before, ReadBytes(Workspace())) << "the database file was changed";
  }
  EXPECT_EQ(foldersBefore, folders()) << "a checkout folder was made for a workspace never opened";
  EXPECT_EQ("contents\n", ReadBytes(Sources() / "report.txt"));
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(Workspace().string() + suffix)) << suffix;
  }

  const ProgramRun readable = Run("alice", arguments);
  EXPECT_EQ(1, readable.status);
  EXPECT_EQ(0u, readable.err.find("qvcfs: opening the workspace ")) << readable.err;
}

std::string Garbage() {
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  return bytes;
}

const BadDatabaseCase kBadDatabases[] = {
    {"MissingForAListing", [](const fs::path&, const fs::path&) {}, {"list"},
     "There is no workspace database at"},
    {"MissingForAnAdd", [](const fs::path&, const fs::path&) {}, {"add", "@source"},
     "There is no workspace database at"},
    {"MissingForACheckout", [](const fs::path&, const fs::path&) {}, {"checkout", "1"},
     "There is no workspace database at"},
    {"NotADatabase", [](const fs::path& ws, const fs::path&) { WriteBytes(ws, Garbage()); },
     {"checkout", "1"}, "is not a workspace database"},
    {"NotADatabaseEvenWithCreate",
     [](const fs::path& ws, const fs::path&) { WriteBytes(ws, Garbage()); },
     {"--create", "add", "@source"}, "is not a workspace database"},
    {"TextFile", [](const fs::path& ws, const fs::path&) { WriteBytes(ws, "hello\n"); },
     {"list"}, "is not a workspace database"},
    {"EmptyFileWithoutCreate", [](const fs::path& ws, const fs::path&) { WriteBytes(ws, ""); },
     {"list"}, "is an empty database"},
    {"CutInHalf",
     [](const fs::path& ws, const fs::path& good) {
       const std::string bytes = ReadBytes(good);
       WriteBytes(ws, bytes.substr(0, bytes.size() / 2));
     },
     {"summary", "1"}, "workspace database"},
    {"HeaderOverwritten",
     [](const fs::path& ws, const fs::path& good) {
       std::string bytes = ReadBytes(good);
       for (size_t i = 0; i < 100 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
       WriteBytes(ws, bytes);
     },
     {"checkout", "1"}, "is not a workspace database"},
};

INSTANTIATE_TEST_SUITE_P(Table, CliBadDatabaseTest, ::testing::ValuesIn(kBadDatabases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::cli::testing
