// The client end to end: each step a run of the qvcfs program, the files on disk checked after
// every step.
#include <gtest/gtest.h>

#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

class CliScenarioTest : public CliTest {};

TEST_F(CliScenarioTest, AddCheckOutEditCheckInGetElsewhereSummaryAndListing) {
  const fs::path report = Sources() / "report.txt";
  const fs::path notes = Sources() / "notes.txt";
  WriteBytes(report, "first version\n");
  WriteBytes(notes, "linked notes\n");

  // An embedded file: stored, and a read-only copy in the checkout tree at once.
  const Json added = Ok("alice", {"--create", "add", report.string()});
  ASSERT_TRUE(added["oid"].is_number_integer());
  const int oid = added["oid"];
  EXPECT_EQ(report.string(), added["file"]);
  EXPECT_EQ(false, added["linked"]);
  const fs::path copy = CheckoutPath("alice", oid, "report.txt");
  EXPECT_EQ("first version\n", ReadBytes(report));
  EXPECT_TRUE(IsWritable(report)) << "the source is never touched";
  EXPECT_EQ("first version\n", ReadBytes(copy));
  EXPECT_TRUE(IsReadOnly(copy));

  // A linked file: only its path is recorded; no local copy.
  const Json linked = Ok("alice", {"add", "--linked", notes.string()});
  const int linkedOid = linked["oid"];
  EXPECT_NE(oid, linkedOid);
  EXPECT_EQ(true, linked["linked"]);
  EXPECT_FALSE(fs::exists(CheckoutPath("alice", linkedOid, "notes.txt").parent_path()));
  EXPECT_EQ("linked notes\n", ReadBytes(notes));

  // Check out: the same copy, now writable, contents unchanged.
  const Json checkedOut = Ok("alice", {"checkout", std::to_string(oid)});
  EXPECT_EQ(copy.string(), checkedOut["path"]);
  EXPECT_TRUE(IsWritable(copy));
  EXPECT_EQ("first version\n", ReadBytes(copy));
  EXPECT_EQ("alice", Ok("alice", {"summary", std::to_string(oid)})["checkoutOwner"]);
  const uint32_t firstChecksum = Ok("alice", {"summary", std::to_string(oid)})["checksum"];

  // Edit and check in: the edit is stored, the copy keeps it and is read-only again.
  WriteBytes(copy, "second version, longer\n");
  Ok("alice", {"checkin", std::to_string(oid)});
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_EQ("second version, longer\n", ReadBytes(copy));
  const Json summary = Ok("alice", {"summary", std::to_string(oid)});
  EXPECT_TRUE(summary["checkoutOwner"].is_null());
  EXPECT_NE(firstChecksum, summary["checksum"].get<uint32_t>());
  EXPECT_EQ("report.txt", summary["filename"]);
  EXPECT_EQ(false, summary["linked"]);
  EXPECT_EQ("first version\n", ReadBytes(report)) << "the source is never touched";

  // A read-only copy of the stored version in another folder.
  const fs::path exports = Folder("exports");
  const Json got = Ok("alice", {"get", std::to_string(oid), "--to", exports.string()});
  EXPECT_EQ((exports / "report.txt").string(), got["path"]);
  EXPECT_EQ(false, got["writable"]);
  EXPECT_EQ("second version, longer\n", ReadBytes(exports / "report.txt"));
  EXPECT_TRUE(IsReadOnly(exports / "report.txt"));
  EXPECT_TRUE(IsReadOnly(copy));

  // The listing shows both files as stored.
  const Json list = Ok("alice", {"list"});
  EXPECT_EQ(Workspace().string(), list["workspace"]);
  EXPECT_EQ("alice", list["user"]);
  ASSERT_EQ(2u, list["files"].size());
  EXPECT_EQ(oid, list["files"][0]["oid"]);
  EXPECT_EQ("report.txt", list["files"][0]["filename"]);
  EXPECT_EQ(false, list["files"][0]["linked"]);
  EXPECT_EQ(23, list["files"][0]["size"]);
  EXPECT_TRUE(list["files"][0]["checkoutOwner"].is_null());
  EXPECT_EQ(linkedOid, list["files"][1]["oid"]);
  EXPECT_EQ(true, list["files"][1]["linked"]);
  EXPECT_EQ(notes.string(), list["files"][1]["linkPath"]);
  EXPECT_TRUE(list["files"][1]["size"].is_null());
}

// A linked file's path names a file on the machine of the user who added it: another user's
// embed is refused by the client itself, before the component reads anything, naming the path
// and who recorded it; holding the file's checkout lets that user embed it.
TEST_F(CliScenarioTest, AnotherUsersLinkPathIsEmbeddedOnlyUnderTheirCheckout) {
  const fs::path key = Sources() / "id_test";
  WriteBytes(key, "alice's key\n");
  const int oid = Ok("alice", {"--create", "add", "--linked", key.string()})["oid"];
  const std::string id = std::to_string(oid);

  const Json refused = Refused("bob", {"embed", id});
  const std::string why = Descriptions(refused);
  EXPECT_EQ("E_ACCESSDENIED", refused["hr"]) << refused;
  EXPECT_NE(std::string::npos, why.find(key.string())) << why;
  EXPECT_NE(std::string::npos, why.find("was recorded by alice")) << why;
  ASSERT_EQ(1u, refused["errors"].size()) << refused;
  EXPECT_EQ("qvcfs", refused["errors"][0]["source"]) << "said before the component is called";
  EXPECT_EQ(true, Ok("bob", {"summary", id})["linked"]);
  EXPECT_FALSE(fs::exists(CheckoutPath("bob", oid, "id_test")));

  Ok("bob", {"checkout", id});
  Ok("bob", {"embed", id});
  EXPECT_EQ(false, Ok("bob", {"summary", id})["linked"]);
  EXPECT_EQ("alice's key\n", ReadBytes(CheckoutPath("bob", oid, "id_test")));
}

// `get` of a file you hold keeps your checked-out copy writable, as the checkout needs it; the
// status then tells it as a checkout, never as a read-only copy that passes for current.
TEST_F(CliScenarioTest, GetOfAFileYouHoldKeepsTheCopyWritable) {
  WriteBytes(Sources() / "plan.txt", "plan\n");
  const int oid = Ok("alice", {"--create", "add", (Sources() / "plan.txt").string()})["oid"];
  const std::string id = std::to_string(oid);
  const fs::path copy = CheckoutPath("alice", oid, "plan.txt");
  Ok("alice", {"checkout", id});
  const Json got = Ok("alice", {"get", id});
  EXPECT_EQ(true, got["writable"]) << got;
  EXPECT_FALSE(IsReadOnly(copy));
  EXPECT_EQ("plan\n", ReadBytes(copy));
  const Json status = Ok("alice", {"status", id});
  EXPECT_EQ("current", status["files"][0]["state"]) << status;
  EXPECT_EQ("alice", Ok("alice", {"summary", id})["checkoutOwner"]);
  // Its edits then go in as after any checkout.
  WriteBytes(copy, "plan, edited\n");
  Ok("alice", {"checkin", id});
  EXPECT_TRUE(IsReadOnly(copy));
  // Without a checkout, get still gives a read-only copy.
  Ok("alice", {"get", id});
  EXPECT_TRUE(IsReadOnly(copy));
}

TEST_F(CliScenarioTest, ALinkedFileIsEmbeddedAndAnUndoneCheckoutKeepsItsEdits) {
  const fs::path notes = Sources() / "notes.txt";
  WriteBytes(notes, "linked notes\n");
  const int oid = Ok("alice", {"--create", "add", "--linked", notes.string()})["oid"];
  const std::string id = std::to_string(oid);
  const fs::path copy = CheckoutPath("alice", oid, "notes.txt");

  // A linked file is edited where it lies: its checkout gives the link path and no copy.
  const Json linkedCheckout = Ok("alice", {"checkout", id});
  EXPECT_EQ(notes.string(), linkedCheckout["path"]);
  EXPECT_EQ(true, linkedCheckout["linked"]);
  EXPECT_FALSE(fs::exists(copy));
  // ... and held exclusively, like an embedded file, until it is undone.
  EXPECT_EQ("alice", Ok("alice", {"summary", id})["checkoutOwner"]);
  EXPECT_EQ(true, Ok("alice", {"mine", id})["checkedOutToMe"]);
  Ok("alice", {"undo", id});
  EXPECT_TRUE(Ok("alice", {"summary", id})["checkoutOwner"].is_null());

  // Embedding stores the linked file's contents and places a read-only copy.
  Ok("alice", {"embed", id});
  EXPECT_EQ(false, Ok("alice", {"summary", id})["linked"]);
  EXPECT_EQ("linked notes\n", ReadBytes(copy));
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_EQ("linked notes\n", ReadBytes(notes));

  EXPECT_EQ(false, No("alice", {"mine", id})["checkedOutToMe"]);
  EXPECT_EQ(copy.string(), Ok("alice", {"checkout", id})["path"]);
  const Json mine = Ok("alice", {"mine", id});
  EXPECT_EQ(true, mine["checkedOutToMe"]);
  EXPECT_EQ(copy.string(), mine["path"]);

  // Undo: the checkout ends, the edit stays, the copy is read-only.
  WriteBytes(copy, "an edit to throw away\n");
  Ok("alice", {"undo", id});
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_EQ("an edit to throw away\n", ReadBytes(copy));
  EXPECT_EQ(false, No("alice", {"mine", id})["checkedOutToMe"]);
  EXPECT_TRUE(Ok("alice", {"summary", id})["checkoutOwner"].is_null());

  // The latest version replaces the local edit with the stored contents, read-only, only when
  // told to, and the edit is kept as a backup.
  Refused("alice", {"latest", id});
  EXPECT_EQ("an edit to throw away\n", ReadBytes(copy));
  const Json latest = Ok("alice", {"latest", id, "--force"});
  EXPECT_EQ(copy.string(), latest["path"]);
  EXPECT_EQ("linked notes\n", ReadBytes(copy));
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_EQ("an edit to throw away\n", ReadBytes(latest["backup"].get<std::string>()));

  // A writable copy on request, without a checkout.
  const Json writable = Ok("alice", {"get", id, "--writable"});
  EXPECT_EQ(true, writable["writable"]);
  EXPECT_TRUE(IsWritable(copy));
  EXPECT_EQ("linked notes\n", ReadBytes(copy));
  EXPECT_TRUE(Ok("alice", {"summary", id})["checkoutOwner"].is_null());
}

TEST_F(CliScenarioTest, ReadableOutputNamesWhatHappened) {
  const fs::path report = Sources() / "report.txt";
  WriteBytes(report, "abc");
  const ProgramRun add = Run("alice", {"--create", "add", report.string()});
  ASSERT_EQ(0, add.status) << add.err;
  EXPECT_EQ("Added " + report.string() + " as OID 1, embedded; a read-only copy is in the "
            "checkout tree.\n", add.out);
  const ProgramRun summary = Run("alice", {"summary", "1"});
  ASSERT_EQ(0, summary.status) << summary.err;
  EXPECT_NE(std::string::npos, summary.out.find("Filename     report.txt\n")) << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("Stored       embedded\n")) << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("Checked out  no")) << summary.out;
  const ProgramRun list = Run("alice", {"list"});
  ASSERT_EQ(0, list.status) << list.err;
  EXPECT_NE(std::string::npos, list.out.find("1  report.txt  embedded, 3 bytes")) << list.out;
}

TEST_F(CliScenarioTest, TheDefaultWorkspaceIsMadeInTheUsersDataFolder) {
  ProgramStart start = Start("alice", {"list"});
  start.arguments = {"--json", "list"};  // no --workspace
  const ProgramRun run = RunProgram(start);
  ASSERT_EQ(0, run.status) << run.err;
  const fs::path expected = DataFolder("alice") / "QVCFileSvcs" / "default.qvws";
  EXPECT_EQ(expected.string(), Json::parse(run.out)["workspace"]);
  EXPECT_TRUE(fs::is_regular_file(expected));
}

TEST_F(CliScenarioTest, AMissingSourceFileIsReportedAndNothingIsStored) {
  const Json refusal =
      Refused("alice", {"--create", "add", (Sources() / "absent.txt").string()});
  EXPECT_NE(std::string::npos, Descriptions(refusal).find("There is no file at"))
      << Descriptions(refusal);
  EXPECT_TRUE(Ok("alice", {"list"})["files"].empty());
}

TEST_F(CliScenarioTest, ACopyInTheWayFailsTheAddWithTheComponentsOwnDescription) {
  // A fresh workspace hands out OID 1 first; a local file already stands where its copy goes
  // (the empty workspace is made first, since its identity names the folder).
  Ok("alice", {"--create", "list"});
  const fs::path inTheWay = CheckoutPath("alice", 1, "report.txt");
  fs::create_directories(inTheWay.parent_path());
  WriteBytes(inTheWay, "an older local copy\n");
  WriteBytes(Sources() / "report.txt", "new contents\n");

  const Json refusal = Refused("alice", {"--create", "add", (Sources() / "report.txt").string()});
  EXPECT_EQ("E_FAIL", refusal["hr"]);
  EXPECT_NE(std::string::npos, refusal["action"].get<std::string>().find("stored it as OID 1"))
      << refusal["action"];
  EXPECT_NE(std::string::npos,
            Descriptions(refusal).find("QVCFileSvcs.Main::AddFile failed CopyFileEx(). LastError"))
      << Descriptions(refusal);
  EXPECT_EQ("an older local copy\n", ReadBytes(inTheWay)) << "an existing copy is never overwritten";
  // The workspace keeps the file it stored; nothing undoes the addition.
  const Json list = Ok("alice", {"list"});
  ASSERT_EQ(1u, list["files"].size());
  EXPECT_EQ(1, list["files"][0]["oid"]);
}

// An edit that keeps the 16-bit checksum (two aligned words swapped) is checked in and kept; a
// check-in without changes says so instead of "Checked in".
TEST_F(CliScenarioTest, AnEditKeepingTheChecksumIsStoredAndNoChangeIsSaidSo) {
  const fs::path table = Sources() / "table.csv";
  WriteBytes(table, "alice,100\nbob,200\n");
  const int oid = Ok("alice", {"--create", "add", table.string()})["oid"];
  const fs::path copy = CheckoutPath("alice", oid, "table.csv");
  Ok("alice", {"checkout", std::to_string(oid)});
  WriteBytes(copy, "alice,200\nbob,100\n");
  EXPECT_EQ(true, Ok("alice", {"checkin", std::to_string(oid)})["changed"]);
  // Another user's fresh copy is the edit, and so is the first user's latest version.
  Ok("bob", {"get", std::to_string(oid)});
  EXPECT_EQ("alice,200\nbob,100\n", ReadBytes(CheckoutPath("bob", oid, "table.csv")));
  Ok("alice", {"latest", std::to_string(oid)});
  EXPECT_EQ("alice,200\nbob,100\n", ReadBytes(copy));

  Ok("alice", {"checkout", std::to_string(oid)});
  const ProgramRun unchanged = Run("alice", {"checkin", std::to_string(oid)});
  EXPECT_EQ(0, unchanged.status) << unchanged.err;
  EXPECT_NE(std::string::npos, unchanged.out.find("no changes")) << unchanged.out;
  EXPECT_EQ(std::string::npos, unchanged.out.find("Checked in")) << unchanged.out;
  EXPECT_TRUE(IsReadOnly(copy));
}

TEST_F(CliScenarioTest, AnUnknownOidIsRefusedWithTheHostsReason) {
  Ok("alice", {"--create", "list"});
  for (const char* command : {"checkout", "checkin", "get", "latest", "undo", "embed",
                              "summary"}) {
    const Json refusal = Refused("alice", {command, "77"});
    EXPECT_NE(std::string::npos, Descriptions(refusal).find("77")) << command << ": "
                                                                  << Descriptions(refusal);
  }
}

}  // namespace
}  // namespace qv::cli::testing
