// The commands of "System.FileServices" and the host's upkeep commands over both stores, the
// reference host's SQLite and the team host's PostgreSQL: one table of steps, run unchanged on
// each, so a store that answers differently from the other fails the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "hosts/core/content_base64.h"
#include "hosts/core/file_services.h"
#include "hosts/core/host_text.h"
#include "hosts/core/workspace_upkeep.h"
#include "hosts/sampleworkspace/tests/test_support.h"
#include "hosts/sampleworkspace/workspace_store.h"
#include "hosts/teamworkspace/team_file_store.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"
#include "wire/checksum.h"

namespace qv {
namespace {

using hostcore::FileStore;
using hostcore::HostFailure;
using hostcore::HostText;
using sample::testing::CatchRefusal;
using Kind = FileStore::Transaction::Kind;

const HostText kAlice = OLESTR("alice");
const HostText kBob = OLESTR("bob");
// Hashes of the three-byte contents "abc" and "xyz" in lowercase hex; the answers in kSteps spell
// out the same digits.
const HostText kAbcSha256 =
    OLESTR("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
const HostText kXyzSha256 =
    OLESTR("3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282");

std::string Narrow(const HostText& text) { return sample::testing::Narrow(text); }

// One command as a client sends it, and what must come back: the whole response, or (with
// `prefix`) its beginning; a failing HRESULT, with the first record's description.
struct Step {
  // Also picks the connection: on the team host the step runs over this user's own login.
  const OLECHAR* user;
  const OLECHAR* command;
  const OLECHAR* request;
  HRESULT result;
  const OLECHAR* answer;
  // Rows that leave this out compare the whole answer, so a change in any attribute or in its
  // order fails them.
  bool prefix = false;
};

// a.txt holds "abc" (checksum 25287, YWJj), then "xyz" (checksum 31221, eHl6).
const Step kSteps[] = {
    {OLESTR("alice"), OLESTR("AddFile"),
     OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' Checksum='25287' IsLinked='0'\rYWJj"),
     S_OK, OLESTR("1")},
    {OLESTR("alice"), OLESTR("GetFile"), OLESTR("1"), S_OK,
     OLESTR("Checksum='25287' IsLinked='0' SHA256='ba7816bf8f01cfea414140de5dae2223b00361a396177a9"
            "cb410ff61f20015ad' Filename='a.txt' LinkPath='/src/a.txt' CheckoutOwner=''\rYWJj")},
    {OLESTR("alice"), OLESTR("AddFile"),
     OLESTR("AddFile Filename='r.xls' LinkPath='/far/r.xls' Checksum='-1' IsLinked='1'\r"), S_OK,
     OLESTR("2")},
    {OLESTR("alice"), OLESTR("GetFileHeader"), OLESTR("2"), S_OK,
     OLESTR("Checksum='-1' IsLinked='1' Filename='r.xls' LinkPath='/far/r.xls' CheckoutOwner=''")},
    {OLESTR("alice"), OLESTR("GetFile"), OLESTR("2"), E_FAIL,
     OLESTR("File 2 is linked to '/far/r.xls'; the workspace holds no contents of it to send.")},
    {OLESTR("alice"), OLESTR("AddFile"),
     OLESTR("AddFile Filename='b.txt' LinkPath='/src/b.txt' Checksum='1' IsLinked='0'\rYWJj"),
     E_INVALIDARG,
     OLESTR("The checksum sent (1) does not match the contents, whose checksum is 25287.")},
    {OLESTR("alice"), OLESTR("IsFileCheckedOutToMe"), OLESTR("IsFileCheckedOutToMe OID='1'"), S_OK,
     OLESTR("")},
    {OLESTR("alice"), OLESTR("CheckoutFile"),
     OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'"), S_OK,
     OLESTR("Checksum='25287' IsLinked='0' SHA256='ba7816bf8f01cfea414140de5dae2223b00361a396177a9"
            "cb410ff61f20015ad' Filename='a.txt' LinkPath='/src/a.txt' CheckoutOwner='alice'")},
    {OLESTR("bob"), OLESTR("CheckoutFile"),
     OLESTR("CheckoutFile OID='1' User='bob' RequireContents='1'"), E_ACCESSDENIED,
     OLESTR("File 1 is checked out to alice. "), true},
    {OLESTR("alice"), OLESTR("IsFileCheckedOutToMe"), OLESTR("IsFileCheckedOutToMe OID='1'"), S_OK,
     OLESTR("CheckoutOwner='alice'")},
    {OLESTR("bob"), OLESTR("IsFileCheckedOutToMe"), OLESTR("IsFileCheckedOutToMe OID='1'"), S_OK,
     OLESTR("")},
    {OLESTR("bob"), OLESTR("CheckinFile"),
     OLESTR("CheckinFile OID='1' Filename='a.txt' Checksum='31221'\reHl6"), E_ACCESSDENIED,
     OLESTR("File 1 is checked out to alice. "), true},
    {OLESTR("alice"), OLESTR("CheckinFile"),
     OLESTR("CheckinFile OID='1' Filename='a.txt' Checksum='31221'\reHl6"), S_OK,
     OLESTR("Unchanged='0' Checksum='31221' IsLinked='0' SHA256='3608bca1e44ea6c4d268eb6db022602698"
            "92c0b42b86bbf1e77a6fa16c3c9282' Filename='a.txt'"),
     true},
    {OLESTR("alice"), OLESTR("UndoCheckout"), OLESTR("UndoCheckout OID='1'"), E_FAIL,
     OLESTR("File 1 is not checked out.")},
    {OLESTR("bob"), OLESTR("GetLatestVersion"),
     OLESTR("GetLatestVersion OID='1' RequireContents='1'"), S_OK,
     OLESTR("Checksum='31221' IsLinked='0' SHA256='3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1"
            "e77a6fa16c3c9282' Filename='a.txt' LinkPath='/src/a.txt' CheckoutOwner=''\reHl6")},
    {OLESTR("bob"), OLESTR("CheckoutFile"),
     OLESTR("CheckoutFile OID='1' User='bob' RequireContents='0'"), S_OK, OLESTR("Checksum="),
     true},
    {OLESTR("bob"), OLESTR("UndoCheckout"), OLESTR("UndoCheckout OID='1'"), S_OK,
     OLESTR("Checksum='31221' IsLinked='0' SHA256='3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1"
            "e77a6fa16c3c9282' Filename='a.txt' LinkPath='/src/a.txt' CheckoutOwner=''")},
    {OLESTR("alice"), OLESTR("ChangeType"),
     OLESTR("ChangeType OID='2' Checksum='25287' IsLinked='0'\rYWJj"), S_OK, OLESTR("Checksum="),
     true},
    {OLESTR("alice"), OLESTR("GetFile"), OLESTR("2"), S_OK,
     OLESTR("Checksum='25287' IsLinked='0' SHA256='ba7816bf8f01cfea414140de5dae2223b00361a396177a9"
            "cb410ff61f20015ad' Filename='r.xls' LinkPath='/far/r.xls' CheckoutOwner=''\rYWJj")},
    {OLESTR("alice"), OLESTR("GetFileHeader"), OLESTR("9"), E_INVALIDARG,
     OLESTR("There is no file with OID 9 in this workspace.")},
    {OLESTR("alice"), OLESTR("Rename"), OLESTR("1"), E_NOTIMPL,
     OLESTR("System.FileServices has no command 'Rename'.")},
};

// Runs the parameterized tests against the store that the parameter names. store_ is the test's
// own view of the workspace, used to set up and inspect it; commands go through StoreOf, which on
// PostgreSQL reaches the same database over a separate login for each user.
class CommandsOverStoresTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Any other parameter takes the PostgreSQL branch, so whether database_ is engaged later tells
    // the tests which store they are on.
    if (std::string(GetParam()) == "SQLite") {
      folder_.emplace();
      store_ = sample::WorkspaceStore::Open(folder_->File("ws.db"),
                                            sample::OpenMode::kCreateIfMissing);
    } else {
      database_.emplace();
      store_ = team::TeamFileStore::Create(database_->Conninfo());
      // Has to be done before the first login as alice or bob, which StoreOf makes only when a
      // command needs it.
      database_->SetUpTeam({"alice", "bob"});
    }
  }

  // The store `user` works on: on the team host each user logs in as their own role.
  FileStore& StoreOf(const HostText& user) {
    // On SQLite both users share the one store, and only the name given to the command tells them
    // apart.
    if (!database_) return *store_;
    // Indexing creates an empty entry on first use, and the reference lets the next line fill it
    // in place. Later calls reuse that connection; if opening throws, the entry stays empty and
    // the next call tries again.
    std::unique_ptr<FileStore>& store = members_[user];
    if (!store) store = team::TeamFileStore::Open(database_->ConninfoAs(Narrow(user)));
    return *store;
  }

  // Sends one command as `user`, who is named both by the connection and in the call, so the two
  // agree on the team host. A refusal leaves as a HostFailure for the caller to catch.
  HostText Run(const HostText& user, const OLECHAR* command, const HostText& request) {
    return hostcore::RunFileService(StoreOf(user), user, hostcore::kFileServicesName, command,
                                  request);
  }

  // Members are destroyed in reverse order of declaration, so the users' connections and store_
  // close before the database or folder beneath them goes away. Keep the stores declared last.
  std::optional<sample::testing::ScratchFolder> folder_;
  std::optional<team::testing::TestDatabase> database_;
  std::unique_ptr<FileStore> store_;
  std::map<HostText, std::unique_ptr<FileStore>> members_;
};

// The rows form one story and cannot be reordered: step 1 creates OID 1, step 3 creates OID 2, and
// the checkout rows rely on who held the file before. For example, step 14 is refused as not
// checked out because the check-in in step 13 ended alice's checkout.
TEST_P(CommandsOverStoresTest, EveryCommandAnswersAsOnTheOtherStore) {
  int row = 0;
  for (const Step& step : kSteps) {
    ++row;
    SCOPED_TRACE("step " + std::to_string(row) + ": " + Narrow(step.request));
    // Stays S_OK unless the command throws, so a command that succeeds where a refusal was
    // expected shows up as a wrong result.
    HRESULT result = S_OK;
    HostText answer;
    try {
      answer = Run(step.user, step.command, step.request);
    } catch (const HostFailure& failure) {
      result = failure.Result();
      // The refusal's text takes the place of the response, so one answer column serves both
      // successes and failures.
      answer = failure.Records()[0].description;
    }
    // EXPECT rather than ASSERT, so a wrong row is reported and the following ones still run; look
    // at the first failing row first, as later ones may only follow from it.
    EXPECT_EQ(step.result, result) << Narrow(answer);
    if (step.prefix) {
      // Searching backwards from position 0 can match only at the very start, so 0 means the
      // answer begins with the expected text and npos means it does not.
      EXPECT_EQ(0u, answer.rfind(step.answer, 0)) << Narrow(answer);
    } else {
      EXPECT_EQ(HostText(step.answer), answer);
    }
  }
}

// Replays the same table and then reads the history it left. File 1 gets "abc" from the AddFile of
// step 1 and "xyz" from the check-in of step 13, both by alice; bob's refused check-in in step 12
// must leave no version.
TEST_P(CommandsOverStoresTest, EveryStoreOfContentsIsKeptAsAVersion) {
  for (const Step& step : kSteps) {
    try {
      // Refusals are part of the table and are checked by the test above, so here they are only
      // passed over; any other exception still fails the test.
      Run(step.user, step.command, step.request);
    } catch (const HostFailure&) {
    }
  }
  // Begun after the last step, so that the snapshot a reading transaction sees on the team host
  // includes what alice's and bob's connections stored.
  FileStore::Transaction transaction(*store_, Kind::kRead);
  const std::vector<hostcore::StoredVersion> versions = store_->ListVersions(1);
  ASSERT_EQ(2u, versions.size());
  EXPECT_EQ(1, versions[0].version);
  EXPECT_EQ(kAbcSha256, versions[0].sha256);
  EXPECT_EQ(kXyzSha256, versions[1].sha256);
  EXPECT_EQ(kAlice, versions[0].storedBy);
  EXPECT_EQ(kAlice, versions[1].storedBy);
  EXPECT_EQ(3u, versions[1].size);
  EXPECT_FALSE(versions[1].storedAt.empty());
  EXPECT_EQ(std::vector<uint8_t>({'a', 'b', 'c'}), store_->ReadVersion(1, 1));
  // A version that was never stored reads as no value, which keeps it distinct from a version with
  // empty contents.
  EXPECT_EQ(std::nullopt, store_->ReadVersion(1, 3));
  EXPECT_EQ(2, store_->FindFile(1)->version);
  // File 2 began as a link without contents, so the ChangeType of step 18 gave it its first
  // version, not its second.
  EXPECT_EQ(1, store_->FindFile(2)->version);
  // The linked file made embedded has the one version it was embedded with.
  ASSERT_EQ(1u, store_->ListVersions(2).size());
  EXPECT_EQ(kAlice, store_->ListVersions(2)[0].storedBy);
  transaction.Commit();
}

// Contents leave either store piece by piece, never gathered whole, and a response is encoded
// from those pieces: 1 MiB is no whole number of base64 groups, so the bytes that a boundary
// splits must carry over into the text.
TEST_P(CommandsOverStoresTest, ContentsLeaveTheStoreInPiecesAndTravelWhole) {
  // 2,621,441 bytes, that is 2.5 MiB and one byte. Cut at 1 MiB this makes pieces of 1,048,576,
  // 1,048,576 and 524,289 bytes, and the total is no multiple of three either, so the base64 text
  // ends in padding.
  const std::vector<uint8_t> bytes = team::testing::RandomBytes((size_t{5} << 19) + 1, 7);
  const uint32_t checksum = wire::ComputeChecksum(bytes.data(), bytes.size());
  {
    FileStore::Transaction transaction(*store_, Kind::kWrite);
    // Goes straight to the store instead of through an AddFile request, so the checksum is
    // computed here and the contents are passed by pointer; `bytes` has to outlive the call.
    store_->InsertFile(hostcore::NewFile{OLESTR("big.bin"), OLESTR("/src/big.bin"), checksum, false,
                                       &bytes, kAlice});
    transaction.Commit();
  }
  FileStore::Transaction transaction(*store_, Kind::kRead);
  // 0 is not a version number here: it selects the path that streams the current contents, while 1
  // asks for the stored version by number. Both have to hand over the same bytes.
  for (int version : {0, 1}) {
    std::vector<uint8_t> joined;
    size_t pieces = 0;
    size_t largest = 0;
    // Joins the pieces in the order they arrive, so a lost, repeated or swapped piece makes the
    // result differ from the original.
    auto sink = [&](const uint8_t* data, size_t size) {
      joined.insert(joined.end(), data, data + size);
      ++pieces;
      largest = std::max(largest, size);
    };
    if (version == 0) {
      store_->StreamContents(1, sink);
    } else {
      EXPECT_TRUE(store_->StreamVersion(1, version, sink));
    }
    EXPECT_TRUE(joined == bytes) << "version " << version;
    EXPECT_LE(largest, size_t{1} << 20) << "version " << version;
    // With no piece above 1 MiB, 2.5 MiB and a byte cannot arrive in fewer than three; a store
    // that gathered the file whole would hand over one.
    EXPECT_GE(pieces, 3u) << "version " << version;
  }
  // Only version 1 exists. The store must return false without calling the sink at all, since a
  // caller may already have begun its output when the first bytes arrive.
  EXPECT_FALSE(store_->StreamVersion(1, 2, [](const uint8_t*, size_t) {
    ADD_FAILURE() << "a version that does not exist handed bytes";
  }));
  // On SQLite the command below runs on this same store object, so the reading transaction is
  // ended first.
  transaction.Commit();

  const HostText response = Run(kAlice, OLESTR("GetFile"), OLESTR("1"));
  HostText expected;
  // Encoded in one go as the reference. 1 MiB is 3 x 349,525 + 1 bytes, so the response's encoder
  // has to carry one byte over the first boundary; padding written there instead would make the
  // texts differ.
  hostcore::AppendBase64(bytes.data(), bytes.size(), &expected);
  // The first carriage return ends the attributes; what follows is the encoded contents.
  const size_t at = response.find(OLESTR('\r'));
  ASSERT_NE(HostText::npos, at);
  // Compares through to the end of the response, so extra text after the contents fails as well.
  EXPECT_TRUE(response.compare(at + 1, HostText::npos, expected) == 0);
}

// The reference host deletes a removed file with its versions; the team host keeps the versions
// (an administrator may restore the file) and refuses the file to every command all the same.
TEST_P(CommandsOverStoresTest, RemovedFilesAreGoneAndTheirOidsNeverReturn) {
  const HostText add =
      OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' Checksum='25287' IsLinked='0'\rYWJj");
  EXPECT_EQ(HostText(OLESTR("1")), Run(kAlice, OLESTR("AddFile"), add));
  // The same name and link path again make a second file: files are told apart by OID alone.
  EXPECT_EQ(HostText(OLESTR("2")), Run(kAlice, OLESTR("AddFile"), add));
  Run(kBob, OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='2' User='bob' RequireContents='0'"));

  // File 2 is held by bob, so alice may not remove it. Bob, as its holder, can do so below without
  // undoing the checkout first.
  HostFailure held = CatchRefusal([&] { hostcore::RemoveStoredFile(StoreOf(kAlice), kAlice, 2); });
  EXPECT_EQ(E_ACCESSDENIED, held.Result());
  hostcore::RemoveStoredFile(StoreOf(kAlice), kAlice, 1);
  hostcore::RemoveStoredFile(StoreOf(kBob), kBob, 2);

  HostFailure gone = CatchRefusal([&] { Run(kAlice, OLESTR("GetFile"), OLESTR("1")); });
  EXPECT_EQ(E_INVALIDARG, gone.Result());
  // Both earlier files are gone by now, so a store that took the highest remaining OID plus one
  // would answer 1 here.
  EXPECT_EQ(HostText(OLESTR("3")), Run(kAlice, OLESTR("AddFile"), add));
  FileStore::Transaction transaction(*store_, Kind::kRead);
  ASSERT_EQ(1u, store_->ListFiles().size());
  EXPECT_EQ(3, store_->ListFiles()[0].oid);
  if (database_) {
    // The removed file is refused to GetFile above, yet its single version can still be listed.
    EXPECT_EQ(1u, store_->ListVersions(1).size());
    const std::vector<hostcore::StoredFile> removed = store_->ListRemovedFiles();
    ASSERT_EQ(2u, removed.size());
    // File 1 was removed by alice first and file 2 by bob second, so ordering by OID and by time
    // of removal give the same list here.
    EXPECT_EQ(kAlice, removed[0].removedBy);
    EXPECT_EQ(kBob, removed[1].removedBy);
    // Removing the file also ended the checkout bob had on it.
    EXPECT_TRUE(removed[1].checkoutOwner.empty());
  } else {
    EXPECT_TRUE(store_->ListVersions(1).empty());
    EXPECT_TRUE(store_->ListRemovedFiles().empty());
  }
  transaction.Commit();
}

// A check-in does several things at once: it stores a version, changes the checksum and ends the
// checkout. A refusal must undo or prevent them together, so the test looks at the history, the
// holder and the contents afterwards.
TEST_P(CommandsOverStoresTest, ARefusedWritingCommandLeavesNothingBehind) {
  Run(kAlice, OLESTR("AddFile"),
      OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' Checksum='25287' IsLinked='0'\rYWJj"));
  Run(kAlice, OLESTR("CheckoutFile"),
      OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'"));
  // Contents that do not match their checksum: the check-in is refused whole.
  CatchRefusal([&] {
    // The contents are "xyz", whose checksum is 31221, not the 1 sent. The refusal itself is not
    // examined here, only what it leaves behind.
    Run(kAlice, OLESTR("CheckinFile"),
        OLESTR("CheckinFile OID='1' Filename='a.txt' Checksum='1'\reHl6"));
  });
  FileStore::Transaction transaction(*store_, Kind::kRead);
  EXPECT_EQ(1u, store_->ListVersions(1).size());
  // A successful check-in would have ended the checkout; after a refused one alice still holds the
  // file and can try again.
  EXPECT_EQ(kAlice, store_->FindFile(1)->checkoutOwner);
  EXPECT_EQ(std::vector<uint8_t>({'a', 'b', 'c'}), store_->ReadContents(1));
  transaction.Commit();
}

// A writing command locks the file's row as it reads it: another client's writing command on the
// same file waits for it, and is refused as busy once its lock timeout has passed.
TEST(TeamFileStoreTest, AWritingTransactionHoldsTheRowOfEveryFileItFinds) {
  team::testing::TestDatabase database;
  std::unique_ptr<FileStore> first = team::TeamFileStore::Create(database.Conninfo());
  // Only bob needs a login: the other side of the contest is the connection that created the
  // workspace.
  database.SetUpTeam({"bob"});
  team::TeamStoreOptions impatient;
  // Far below the default of 10000, so the refusal comes after a fifth of a second instead of ten.
  impatient.lockTimeoutMs = 200;
  std::unique_ptr<FileStore> second =
      team::TeamFileStore::Open(database.ConninfoAs("bob"), impatient);
  hostcore::RunFileService(
      *first, kAlice, hostcore::kFileServicesName, OLESTR("AddFile"),
      OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' Checksum='25287' IsLinked='0'\rYWJj"));

  FileStore::Transaction holding(*first, Kind::kWrite);
  // FindFile has no argument here that asks for a lock, so being in a writing transaction is what
  // must take it. The row stays locked until `holding` commits.
  ASSERT_TRUE(first->FindFile(1).has_value());
  HostFailure busy = CatchRefusal([&] {
    // Bob's command needs the same row, waits the 200 ms and gives up. The first store is idle
    // meanwhile, so without the timeout this single-threaded test would wait forever.
    hostcore::RunFileService(*second, kBob, hostcore::kFileServicesName, OLESTR("CheckoutFile"),
                           OLESTR("CheckoutFile OID='1' User='bob' RequireContents='0'"));
  });
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BUSY), busy.Result()) << team::testing::Describe(busy);
  // A reading command is not held up by the writer.
  EXPECT_EQ(HostText(), hostcore::RunFileService(*second, kBob, hostcore::kFileServicesName,
                                               OLESTR("IsFileCheckedOutToMe"),
                                               OLESTR("IsFileCheckedOutToMe OID='1'")));
  // Ends the transaction and with it the row lock; nothing was changed, so the file is still free
  // to check out.
  holding.Commit();
  // The same request over the same connection now succeeds, which also shows that the earlier
  // refusal left bob's connection usable.
  const HostText held = hostcore::RunFileService(
      *second, kBob, hostcore::kFileServicesName, OLESTR("CheckoutFile"),
      OLESTR("CheckoutFile OID='1' User='bob' RequireContents='0'"));
  EXPECT_TRUE(hostcore::Contains(held, OLESTR("CheckoutOwner='bob'"))) << Narrow(held);
}

// The checkout a client takes after fetching a version itself (one no response can carry) is
// refused for whatever CheckoutFile refuses, and for a version that is no longer the current one.
TEST_P(CommandsOverStoresTest, ACheckoutWithoutContentsKeepsTheRulesOfCheckoutFile) {
  // File 1 has contents and one version, file 2 is only a link, and OID 3 does not exist: one case
  // for each refusal in the table below.
  Run(kAlice, OLESTR("AddFile"),
      OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' Checksum='25287' IsLinked='0'\rYWJj"));
  Run(kAlice, OLESTR("AddFile"),
      OLESTR("AddFile Filename='r.xls' LinkPath='/far/r.xls' Checksum='-1' IsLinked='1'\r"));
  // One attempt that must fail: who asks, for which file, and which version they claim to have
  // fetched.
  struct Refused {
    const OLECHAR* user;
    int32_t oid;
    int32_t version;
    HRESULT result;
    const OLECHAR* description;
  };
  // Tried while nobody holds a file, so none of these can be refused because of a holder. In the
  // last row the file exists and is free, and only the claimed version 2 against the current 1
  // stands in the way.
  const Refused refusals[] = {
      {OLESTR("bob"), 2, 0, E_FAIL,
       OLESTR("File 2 is linked to '/far/r.xls'; the workspace holds no contents of it to check "
              "out.")},
      {OLESTR("bob"), 3, 1, E_INVALIDARG, OLESTR("There is no file with OID 3 in this workspace.")},
      {OLESTR("bob"), 1, 2, E_FAIL,
       OLESTR("File 1's current version is 1, not the version 2 that was fetched: another was "
              "stored meanwhile. Nothing was checked out; check it out again to fetch the "
              "current one.")},
  };
  for (const Refused& refused : refusals) {
    SCOPED_TRACE(Narrow(refused.description));
    const HostFailure failure = CatchRefusal([&] {
      hostcore::CheckoutWithoutContents(StoreOf(refused.user), refused.user, refused.oid,
                                        refused.version);
    });
    EXPECT_EQ(refused.result, failure.Result());
    EXPECT_EQ(HostText(refused.description), failure.Records()[0].description);
  }
  // Version 1 is the current one, so this goes through; it also shows that bob's refused attempt
  // on file 1 left no checkout behind.
  EXPECT_EQ(kAlice, hostcore::CheckoutWithoutContents(StoreOf(kAlice), kAlice, 1, 1).checkoutOwner);
  // Taken again by its holder, it stays as it is; anyone else is refused, naming the holder.
  EXPECT_EQ(kAlice, hostcore::CheckoutWithoutContents(StoreOf(kAlice), kAlice, 1, 1).checkoutOwner);
  // Bob names the right version, so the holder is the only ground for refusing him.
  const HostFailure held = CatchRefusal(
      [&] { hostcore::CheckoutWithoutContents(StoreOf(kBob), kBob, 1, 1); });
  EXPECT_EQ(E_ACCESSDENIED, held.Result());
  EXPECT_EQ(0u, held.Records()[0].description.rfind(OLESTR("File 1 is checked out to alice."), 0))
      << Narrow(held.Records()[0].description);
  FileStore::Transaction transaction(*store_, Kind::kRead);
  EXPECT_EQ(kAlice, store_->FindFile(1)->checkoutOwner);
  // The refused checkout of the linked file must not have recorded bob as its holder.
  EXPECT_TRUE(store_->FindFile(2)->checkoutOwner.empty());
  transaction.Commit();
}

// These texts are the parameters SetUp reads: "SQLite" is compared there by its characters, so
// renaming it here alone would run PostgreSQL twice.
INSTANTIATE_TEST_SUITE_P(BothStores, CommandsOverStoresTest,
                         ::testing::Values("SQLite", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Puts the store's name in the test's name in place of an index.
                           // GoogleTest requires such names to be unique and made of letters,
                           // digits and underscores.
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace qv
