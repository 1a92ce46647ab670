// Local copies end to end: edits are never replaced without --force, backups keep the old bytes,
// and the status view tells every state of a copy apart. Each step is a run of the qvcfs program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "hosts/sampleworkspace/tests/test_support.h"
#include "tools/qvcfs/local_copies.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

// Runs qvcfs as alice and bob against one shared workspace and checks which bytes end up in their
// local copies. Each test first stores a file as alice with --create, and later commands count on
// that workspace. The parameterised tests cross three ways of making an edit with three commands
// that would replace it, while the plain tests follow undo, status, list, failed checkouts and
// linked files. State carries over from step to step within a test, so the order of the commands
// is part of what is tested.
class CliLocalEditsTest : public CliTest {
 protected:
  // Alice adds report.txt ("stored\n"); her read-only copy is in place.
  int AddReport() {
    WriteBytes(Sources() / "report.txt", "stored\n");
    return Ok("alice", {"--create", "add", (Sources() / "report.txt").string()})["oid"];
  }
  // Must match the home folder layout the fixture gives its users; for alice it ends in
  // home-alice/.local/state/qvcfs, where the backups are expected.
  fs::path StateFolder(const std::string& user) const {
    return folder_.Path("home-" + user) / ".local" / "state" / "qvcfs";
  }
  static void MakeWritable(const fs::path& file) {
    ASSERT_EQ(0, chmod(file.c_str(), 0644));
  }
  // Joins both streams, so a search finds the text whichever one carried it.
  static std::string Text(const ProgramRun& run) { return run.out + run.err; }
};

// How a copy came to hold edits that the workspace never gave it.
struct EditCase {
  const char* name;
  // Runs the steps that leave an edited copy of oid at `copy` for alice; returns nothing.
  void (*make)(CliLocalEditsTest& test, const std::string& id, const fs::path& copy);
};

// The parameter pairs an edit with the name of the command that must refuse it. The test object
// itself is passed to the edit's steps, so they run against the same workspace.
class CliRefusedReplacementTest : public CliLocalEditsTest,
                                  public ::testing::WithParamInterface<
                                      std::tuple<EditCase, const char*>> {};

// All three end with "my edit\n" in the copy, but they differ in what surrounds it: no checkout, a
// live checkout, and an undone checkout with a read-only copy. A program that judged by the write
// bit alone would miss the last one.
const EditCase kEdits[] = {
    {"EditedAfterChmod", [](CliLocalEditsTest&, const std::string&, const fs::path& copy) {
       // Changes the mode behind the program's back, so only the file itself can reveal the edit.
       // A failed ASSERT in here leaves the lambda, not the calling test.
       ASSERT_EQ(0, chmod(copy.c_str(), 0644));
       WriteBytes(copy, "my edit\n");
     }},
    {"EditedWhileCheckedOut", [](CliLocalEditsTest& test, const std::string& id,
                                 const fs::path& copy) {
       test.Step("alice", {"checkout", id});
       WriteBytes(copy, "my edit\n");
     }},
    {"KeptReadOnlyByUndo", [](CliLocalEditsTest& test, const std::string& id,
                              const fs::path& copy) {
       test.Step("alice", {"checkout", id});
       WriteBytes(copy, "my edit\n");
       test.Step("alice", {"undo", id});
       // Confirms the precondition that sets this case apart: the edit sits in a file that looks
       // like an untouched read-only copy.
       ASSERT_TRUE(IsReadOnly(copy));
     }},
};

TEST_P(CliRefusedReplacementTest, RefusesThenReplacesWithForceKeepingABackup) {
  const auto& [edit, command] = GetParam();
  const int oid = AddReport();
  const std::string id = std::to_string(oid);
  const fs::path copy = CheckoutPath("alice", oid, "report.txt");
  // Must follow AddReport, since the add is what puts the copy in place.
  edit.make(*this, id, copy);

  // Without --force the command has to fail, and its description must name both the copy at risk
  // and the option that gets past the refusal.
  const Json refusal = Refused("alice", {command, id});
  const std::string why = Descriptions(refusal);
  EXPECT_NE(std::string::npos, why.find(copy.string())) << why;
  EXPECT_NE(std::string::npos, why.find("--force")) << why;
  EXPECT_EQ("my edit\n", ReadBytes(copy)) << "a refusal replaces nothing";

  const Json forced = Ok("alice", {command, id, "--force"});
  EXPECT_EQ("stored\n", ReadBytes(copy));
  // Checked before the conversion below, because reading a string out of a JSON null throws.
  ASSERT_TRUE(forced["backup"].is_string()) << forced;
  const fs::path backup = forced["backup"].get<std::string>();
  EXPECT_EQ("my edit\n", ReadBytes(backup));
  // The backup lies directly in the backups folder, not in a subfolder of it.
  EXPECT_EQ(StateFolder("alice") / "backups", backup.parent_path());
  // The readable form prints where the backup is.
  WriteBytes(copy, "another edit\n");
  const ProgramRun readable = Run("alice", {command, id, "--force"});
  ASSERT_EQ(0, readable.status) << readable.err;
  // Matches only up to the state folder, since the test does not predict the name of the backup
  // file.
  EXPECT_NE(std::string::npos, readable.out.find("kept at " + StateFolder("alice").string()))
      << readable.out;
}

// Three edits times three commands give nine tests.
INSTANTIATE_TEST_SUITE_P(
    Table, CliRefusedReplacementTest,
    ::testing::Combine(::testing::ValuesIn(kEdits), ::testing::Values("get", "latest",
                                                                        "checkout")),
    [](const auto& info) {
      // Joins the two parts into a unique name such as EditedAfterChmod_get.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// Covers the two cases with no edits to lose: a copy that equals an older stored version, and one
// that equals the newest. Neither needs --force, and the null backup shows that nothing was set
// aside.
TEST_F(CliLocalEditsTest, AnUnchangedOrStaleCopyIsReplacedWithoutAsking) {
  const int oid = AddReport();
  const std::string id = std::to_string(oid);
  // Bob's read-only copy of the first version, then Alice stores a second one.
  Ok("bob", {"get", id});
  Ok("alice", {"checkout", id});
  WriteBytes(CheckoutPath("alice", oid, "report.txt"), "second\n");
  Ok("alice", {"checkin", id});
  const fs::path bobs = CheckoutPath("bob", oid, "report.txt");
  // Asked before the latest command runs, because that command brings the copy up to date and ends
  // the stale state.
  EXPECT_EQ("stale", Ok("bob", {"status", id})["files"][0]["state"]);
  const Json latest = Ok("bob", {"latest", id});
  EXPECT_EQ("second\n", ReadBytes(bobs));
  EXPECT_TRUE(latest["backup"].is_null());
  // Alice's copy is the stored version: checking it out again touches nothing.
  const Json again = Ok("alice", {"checkout", id});
  EXPECT_TRUE(again["backup"].is_null());
}

// Changes one byte of `copy` in place and puts back its size, modification and access times
// and mode, as a tool that restores times (cp -p, tar, rsync -t) or someone hiding an edit would.
void EditKeepingSizeAndTimes(const fs::path& copy) {
  struct stat before {};
  ASSERT_EQ(0, stat(copy.c_str(), &before));
  ASSERT_EQ(0, chmod(copy.c_str(), 0644));
  std::string bytes = ReadBytes(copy);
  ASSERT_FALSE(bytes.empty());
  bytes[0] ^= 0x20;
  WriteBytes(copy, bytes);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(0, utimensat(AT_FDCWD, copy.c_str(), times, 0));
  ASSERT_EQ(0, chmod(copy.c_str(), before.st_mode & 07777));
  struct stat after {};
  ASSERT_EQ(0, stat(copy.c_str(), &after));
  ASSERT_EQ(before.st_size, after.st_size);
  ASSERT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  ASSERT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// The ways the client comes to record a copy it placed (none reads the copy again after the
// transfer), and a record that a later comparison brought up to date.
struct RecordedCase {
  const char* name;
  void (*make)(CliLocalEditsTest& test, const std::string& id, const fs::path& copy);
};

const RecordedCase kRecorded[] = {
    {"Added", [](CliLocalEditsTest&, const std::string&, const fs::path&) {}},
    {"CheckedOut", [](CliLocalEditsTest& test, const std::string& id, const fs::path& copy) {
       fs::remove(copy);
       test.Step("alice", {"checkout", id});
     }},
    {"CheckedIn", [](CliLocalEditsTest& test, const std::string& id, const fs::path& copy) {
       test.Step("alice", {"checkout", id});
       WriteBytes(copy, "second\n");
       test.Step("alice", {"checkin", id});
     }},
    {"Got", [](CliLocalEditsTest& test, const std::string& id, const fs::path& copy) {
       fs::remove(copy);
       test.Step("alice", {"get", id});
     }},
    {"FetchedLatest", [](CliLocalEditsTest& test, const std::string& id, const fs::path& copy) {
       fs::remove(copy);
       test.Step("alice", {"latest", id});
     }},
    {"ComparedSinceByGet", [](CliLocalEditsTest& test, const std::string& id, const fs::path&) {
       test.Step("alice", {"get", id});
     }},
};

class CliRecordedCopyTest : public CliLocalEditsTest,
                            public ::testing::WithParamInterface<RecordedCase> {};

// An edit that keeps the copy's size, times and mode is told apart all the same: the record
// holds what was placed, and every look compares it with the bytes the copy holds then.
TEST_P(CliRecordedCopyTest, AnEditKeepingSizeAndTimesIsStillAnEdit) {
  const int oid = AddReport();
  const std::string id = std::to_string(oid);
  const fs::path copy = CheckoutPath("alice", oid, "report.txt");
  GetParam().make(*this, id, copy);
  const Json unchanged = Ok("alice", {"status", id});
  const std::string placedState = unchanged["files"][0]["state"].get<std::string>();
  EXPECT_EQ("current", placedState) << unchanged;
  const std::string placed = ReadBytes(copy);

  EditKeepingSizeAndTimes(copy);
  EXPECT_EQ("modified", Ok("alice", {"status", id})["files"][0]["state"]);
  const Json refusal = Refused("alice", {"get", id});
  EXPECT_EQ("0x80070050", refusal["hr"]) << "ERROR_FILE_EXISTS: " << refusal;
  EXPECT_NE(placed, ReadBytes(copy)) << "a refusal replaces nothing";
  const Json forced = Ok("alice", {"get", id, "--force"});
  EXPECT_EQ(placed, ReadBytes(copy));
  EXPECT_TRUE(forced["backup"].is_string()) << forced;
}

// The record is the version placed: once another user stores a newer one, the copy left as it
// was is stale, not modified, and is replaced without asking.
TEST_P(CliRecordedCopyTest, ACopyLeftAsPlacedIsStaleOnceTheStoredVersionMovesOn) {
  const int oid = AddReport();
  const std::string id = std::to_string(oid);
  const fs::path copy = CheckoutPath("alice", oid, "report.txt");
  GetParam().make(*this, id, copy);
  const std::string placed = ReadBytes(copy);
  if (Ok("alice", {"summary", id})["checkoutOwner"] == "alice") Ok("alice", {"undo", id});
  Ok("bob", {"checkout", id});
  WriteBytes(CheckoutPath("bob", oid, "report.txt"), "bob's version\n");
  Ok("bob", {"checkin", id});

  EXPECT_EQ(placed, ReadBytes(copy));
  EXPECT_EQ("stale", Ok("alice", {"status", id})["files"][0]["state"]);
  const Json got = Ok("alice", {"get", id});
  EXPECT_TRUE(got["backup"].is_null()) << got;
  EXPECT_EQ("bob's version\n", ReadBytes(copy));
  EXPECT_EQ("current", Ok("alice", {"status", id})["files"][0]["state"]);
}

INSTANTIATE_TEST_SUITE_P(Table, CliRecordedCopyTest, ::testing::ValuesIn(kRecorded),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliLocalEditsTest, UndoKeepsTheEditsAndUndoRestorePutsTheStoredVersionBack) {
  const int oid = AddReport();
  const std::string id = std::to_string(oid);
  const fs::path copy = CheckoutPath("alice", oid, "report.txt");
  Ok("alice", {"checkout", id});
  WriteBytes(copy, "first edit\n");
  const ProgramRun undo = Run("alice", {"undo", id});
  ASSERT_EQ(0, undo.status) << undo.err;
  EXPECT_NE(std::string::npos, undo.out.find("keeps its edits and is read-only")) << undo.out;
  EXPECT_EQ("first edit\n", ReadBytes(copy));
  EXPECT_TRUE(IsReadOnly(copy));

  // The undo above left "first edit\n" in the copy, so a plain checkout would be refused here;
  // --force moves that edit out of the way.
  Ok("alice", {"checkout", id, "--force"});
  WriteBytes(copy, "second edit\n");
  // With --restore the stored bytes return without --force, and the edit is still kept as a
  // backup.
  const Json restored = Ok("alice", {"undo", id, "--restore"});
  EXPECT_EQ("stored\n", ReadBytes(copy));
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_EQ("second edit\n", ReadBytes(restored["backup"].get<std::string>()));
  EXPECT_TRUE(Ok("alice", {"summary", id})["checkoutOwner"].is_null());
  EXPECT_EQ("current", Ok("alice", {"status", id})["files"][0]["state"]);
}

TEST_F(CliLocalEditsTest, StatusShowsEveryStateOfALocalCopy) {
  const int oid = AddReport();
  const std::string id = std::to_string(oid);
  WriteBytes(Sources() / "notes.txt", "linked\n");
  const int linked = Ok("alice", {"add", "--linked", (Sources() / "notes.txt").string()})["oid"];
  const fs::path alices = CheckoutPath("alice", oid, "report.txt");
  const fs::path bobs = CheckoutPath("bob", oid, "report.txt");

  auto state = [&](const std::string& user) {
    const Json status = Ok(user, {"status", id});
    EXPECT_EQ(1u, status["files"].size());
    return status["files"][0]["state"].get<std::string>();
  };
  EXPECT_EQ("current", state("alice"));
  EXPECT_EQ("missing", state("bob"));
  Ok("bob", {"get", id, "--writable"});
  EXPECT_EQ("writable without a checkout", state("bob"));
  Ok("bob", {"get", id, "--force"});
  EXPECT_EQ("current", state("bob"));
  Ok("alice", {"checkout", id});
  EXPECT_EQ("current", state("alice"));
  WriteBytes(alices, "edited\n");
  EXPECT_EQ("modified", state("alice"));
  Ok("alice", {"checkin", id});
  EXPECT_EQ("current", state("alice"));
  EXPECT_EQ("stale", state("bob"));

  // Every file, one line each, with its holder and path.
  Ok("bob", {"checkout", std::to_string(linked)});
  const Json all = Ok("alice", {"status"});
  ASSERT_EQ(2u, all["files"].size());
  EXPECT_EQ(alices.string(), all["files"][0]["path"]);
  EXPECT_EQ(false, all["files"][0]["linked"]);
  EXPECT_TRUE(all["files"][0]["checkoutOwner"].is_null());
  EXPECT_EQ(true, all["files"][1]["linked"]);
  EXPECT_EQ("bob", all["files"][1]["checkoutOwner"]);
  EXPECT_EQ((Sources() / "notes.txt").string(), all["files"][1]["path"]);
  const ProgramRun readable = Run("alice", {"status"});
  ASSERT_EQ(0, readable.status) << readable.err;
  // Since when bob holds it is the time of his checkout.
  const std::string shown = std::regex_replace(
      readable.out, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"), "<time>");
  EXPECT_EQ("Workspace " + Workspace().string() + " (user alice)\n" + id +
                "  report.txt  embedded  not checked out  current  " + alices.string() + "\n" +
                std::to_string(linked) +
                "  notes.txt  linked  checked out by bob since <time>  in place  " +
                (Sources() / "notes.txt").string() + "\n",
            shown);
  EXPECT_TRUE(std::regex_match(all["files"][1]["checkedOutAt"].get<std::string>(),
                               std::regex("20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z")))
      << all.dump();
  EXPECT_NE(std::string::npos, Text(Run("bob", {"status"})).find("checked out to you"));
  Refused("alice", {"status", "99"});
  (void)bobs;
}

// A workspace of more files than the status view looks at in one batch, its copies in every
// state and its records in both forms the client has written (the SHA-256 alone, and with the
// piece digest): each file keeps its place, its path and its state, in the readable view and in
// JSON alike.
TEST_F(CliLocalEditsTest, StatusOfManyFilesTellsEachOneInItsPlace) {
  const int first = AddReport();
  ASSERT_EQ(1, first);
  constexpr int kFiles = 5000;
  // The other files are the first one's rows again under their own OIDs and names.
  sample::testing::RunSql(Workspace(), ("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 "
                                        "FROM n WHERE i < " + std::to_string(kFiles) + ") "
                                        "INSERT INTO files (oid, filename, link_path, checksum, "
                                        "is_linked, sha256, version, link_recorded_by) "
                                        "SELECT i, 'f' || i || '.txt', link_path, checksum, "
                                        "is_linked, sha256, version, link_recorded_by "
                                        "FROM n, files WHERE files.oid = 1; "
                                        "INSERT INTO versions SELECT files.oid, v.version, "
                                        "v.stored_by, v.stored_at, v.size, v.checksum, v.sha256, "
                                        "v.comment FROM files, versions AS v "
                                        "WHERE files.oid > 1 AND v.oid = 1")
                                           .c_str());
  const std::string stored = "stored\n";
  const std::string edited = "edited\n";
  const std::string storedSha = Sha256Hex(stored.data(), stored.size());
  const std::string editedSha = Sha256Hex(edited.data(), edited.size());
  const fs::path records =
      StateFolder("alice") / "copies" / Sha256Hex(Identifier().data(), Identifier().size());
  const std::string pieces = ReadLocalFile(CheckoutPath("alice", 1, "report.txt")).pieces;
  const char* const states[] = {"missing", "current", "modified", "stale",
                                "writable without a checkout", "current"};
  auto stateOf = [&](int oid) { return oid == 1 ? "current" : states[oid % 6]; };
  for (int oid = 2; oid <= kFiles; ++oid) {
    const std::string state = stateOf(oid);
    const fs::path copy = CheckoutPath("alice", oid, "f" + std::to_string(oid) + ".txt");
    if (state == "missing") continue;
    fs::create_directories(copy.parent_path());
    WriteBytes(copy, state == "modified" || state == "stale" ? edited : stored);
    if (state != "writable without a checkout") ASSERT_EQ(0, chmod(copy.c_str(), 0444));
    // A stale copy is an older version as the client placed it, recorded as earlier clients did;
    // every sixth a current copy recorded with its piece digest.
    if (state == "stale") WriteBytes(records / std::to_string(oid), editedSha + "\n");
    if (oid % 6 == 5) WriteBytes(records / std::to_string(oid), storedSha + " " + pieces + "\n");
  }

  const Json all = Ok("alice", {"status"});
  ASSERT_EQ(static_cast<size_t>(kFiles), all["files"].size());
  const ProgramRun readable = Run("alice", {"status"});
  ASSERT_EQ(0, readable.status) << readable.err;
  std::istringstream lines(readable.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ("Workspace " + Workspace().string() + " (user alice)", line);
  for (int oid = 1; oid <= kFiles; ++oid) {
    SCOPED_TRACE(oid);
    const std::string name = oid == 1 ? "report.txt" : "f" + std::to_string(oid) + ".txt";
    const std::string path = CheckoutPath("alice", oid, name).string();
    const Json& row = all["files"][oid - 1];
    EXPECT_EQ(oid, row["oid"]);
    EXPECT_EQ(stateOf(oid), row["state"]);
    EXPECT_EQ(path, row["path"]);
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(std::to_string(oid) + "  " + name + "  embedded  not checked out  " + stateOf(oid) +
                  "  " + path,
              line);
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

// Of three files alice holds the first, bob the second and nobody the third, so --mine gives one,
// --checked-out two and the plain list three.
TEST_F(CliLocalEditsTest, ListFiltersAndMineAnswersWithItsExitStatus) {
  const int first = AddReport();
  WriteBytes(Sources() / "b.txt", "b\n");
  WriteBytes(Sources() / "c.txt", "c\n");
  const int second = Ok("alice", {"add", (Sources() / "b.txt").string()})["oid"];
  Ok("alice", {"add", (Sources() / "c.txt").string()});
  Ok("alice", {"checkout", std::to_string(first)});
  Ok("bob", {"checkout", std::to_string(second)});

  const Json mine = Ok("alice", {"list", "--mine"});
  ASSERT_EQ(1u, mine["files"].size());
  EXPECT_EQ(first, mine["files"][0]["oid"]);
  const Json held = Ok("alice", {"list", "--checked-out"});
  ASSERT_EQ(2u, held["files"].size());
  EXPECT_EQ(second, held["files"][1]["oid"]);
  EXPECT_EQ(3u, Ok("alice", {"list"})["files"].size());

  // Scripts can branch on the exit status: 0 when the caller holds the file, 1 when somebody else
  // or nobody does.
  EXPECT_EQ(0, Run("alice", {"mine", std::to_string(first)}).status);
  EXPECT_EQ(1, Run("alice", {"mine", std::to_string(second)}).status);
  // The literal 3 is the third file added, and counts on a new workspace numbering its files from
  // 1.
  EXPECT_EQ(1, Run("alice", {"mine", "3"}).status);
}

// A checkout first records the holder and then writes the copy. When the second part fails the
// command reports an error but the hold remains, so the message must say so and name the undo
// command.
TEST_F(CliLocalEditsTest, ACheckoutWhoseCopyCannotBeWrittenSaysItIsHeldAndHowToRelease) {
  const int oid = AddReport();
  const std::string id = std::to_string(oid);
  // A file stands where Bob's OID folder would be made, so his copy cannot be written.
  const fs::path folder = CheckoutPath("bob", oid, "report.txt").parent_path();
  // Creates only the level above; the OID folder's own path has to stay free for the plain file
  // that blocks it.
  fs::create_directories(folder.parent_path());
  WriteBytes(folder, "in the way\n");

  const Json refusal = Refused("bob", {"checkout", id});
  const std::string why = Descriptions(refusal);
  EXPECT_NE(std::string::npos, why.find("is now checked out to you")) << why;
  EXPECT_NE(std::string::npos, why.find("'qvcfs undo " + id + "'")) << why;
  EXPECT_EQ("bob", Ok("alice", {"summary", id})["checkoutOwner"]);
  // Undo has to work although no copy was ever written, or Bob could not let go of the file.
  Ok("bob", {"undo", id});
  EXPECT_TRUE(Ok("alice", {"summary", id})["checkoutOwner"].is_null());
}

// While alice holds the linked file, bob can neither check it out, remove it nor undo her
// checkout. After her check-in he takes it himself, and his own hold does not stop him from
// removing it.
TEST_F(CliLocalEditsTest, LinkedFilesAreHeldExclusivelyAndRemoveTakesOutWhatNobodyElseHolds) {
  WriteBytes(Sources() / "notes.txt", "linked\n");
  const int linked =
      Ok("alice", {"--create", "add", "--linked", (Sources() / "notes.txt").string()})["oid"];
  const std::string id = std::to_string(linked);
  Ok("alice", {"checkout", id});
  const Json refusal = Refused("bob", {"checkout", id});
  EXPECT_EQ("E_ACCESSDENIED", refusal["hr"]);
  EXPECT_NE(std::string::npos, Descriptions(refusal).find("alice")) << Descriptions(refusal);
  EXPECT_EQ("E_ACCESSDENIED", Refused("bob", {"remove", id})["hr"]);
  Refused("bob", {"undo", id});
  Ok("alice", {"checkin", id});
  Ok("bob", {"checkout", id});
  EXPECT_EQ("bob", Ok("alice", {"summary", id})["checkoutOwner"]);
  Ok("bob", {"remove", id});
  EXPECT_TRUE(Ok("alice", {"list"})["files"].empty());
  EXPECT_NE(std::string::npos, Descriptions(Refused("alice", {"remove", id})).find(id));
  // Removal drops the workspace's record only; the source it pointed to keeps its bytes.
  EXPECT_EQ("linked\n", ReadBytes(Sources() / "notes.txt")) << "the linked file stays";
}

}  // namespace
}  // namespace qv::cli::testing
