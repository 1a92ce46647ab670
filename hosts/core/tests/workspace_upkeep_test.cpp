// The host's own commands over both stores: exclusive checkouts of linked files, removing and
// renaming stored files.
#include <gtest/gtest.h>

#include "hosts/core/file_services.h"
#include "hosts/core/host_text.h"
#include "hosts/core/tests/store_under_test.h"
#include "hosts/core/workspace_upkeep.h"
#include "hosts/sampleworkspace/tests/test_support.h"

namespace qv::hostcore {
namespace {

using sample::testing::CatchRefusal;
using testing::StoreKind;
using testing::StoreUnderTest;

const HostText kAlice = OLESTR("alice");
const HostText kBob = OLESTR("bob");

// Each test runs once per store kind on a fresh workspace holding two files added by alice: OID 1,
// a.txt, embedded with the contents abc, and OID 2, n.txt, linked and without contents. The tests
// use these OIDs as literals, so the order of the two adds matters.
class WorkspaceUpkeepTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  WorkspaceUpkeepTest() : under_(GetParam()), store_(&under_.Store()) {
    Run(kAlice, OLESTR("AddFile"),
        OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' Checksum='25287' "
               "IsLinked='0'\rYWJj"));
    Run(kAlice, OLESTR("AddFile"),
        OLESTR("AddFile Filename='n.txt' LinkPath='/src/n.txt' Checksum='0' IsLinked='1'\r"));
  }
  // Sends the request over the user's own connection, so on the team store the login and the user
  // named in the call agree.
  HostText Run(const HostText& user, const OLECHAR* command, const HostText& request) {
    return RunFileService(under_.StoreOf(user), user, kFileServicesName, command, request);
  }
  // Returns the user who holds the file, or an empty text when nobody does. The file must exist,
  // as the result of FindFile is used unchecked. The read goes through the connection that set the
  // workspace up, whichever user made the change.
  HostText Owner(int32_t oid) {
    FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
    const HostText owner = store_->FindFile(oid)->checkoutOwner;
    transaction.Commit();
    return owner;
  }

  // Must stay declared before store_, which is initialised from it and points to the store it
  // owns.
  StoreUnderTest under_;
  FileStore* store_;
};

INSTANTIATE_TEST_SUITE_P(Stores, WorkspaceUpkeepTest, ::testing::ValuesIn(testing::StoreKinds()),
                         testing::StoreKindName);

TEST_P(WorkspaceUpkeepTest, ALinkedFileIsHeldByOneUserAtATime) {
  // Holding a file twice as the same user is accepted and changes nothing, so the second call must
  // not be refused.
  HoldLinkedFile(under_.StoreOf(kAlice), kAlice, 2);
  HoldLinkedFile(under_.StoreOf(kAlice), kAlice, 2);
  EXPECT_EQ(kAlice, Owner(2));
  HostFailure refused = CatchRefusal([&] { HoldLinkedFile(under_.StoreOf(kBob), kBob, 2); });
  EXPECT_EQ(E_ACCESSDENIED, refused.Result());
  // SQLite must give this whole text, with the time masked. For the team store only the part up to
  // "alice. " is compared, as the advice after it differs.
  testing::ExpectDescription(GetParam(),
                             OLESTR("File 2 is checked out to alice. It has been held since <time>. "
                                    "Ask alice to check it in or to undo the checkout."),
                             refused.Records()[0].description);
  // Only the holder can release the file: bob is denied while alice has it. Once she has released
  // it, a second release by her fails with E_FAIL, because there is no checkout left to end.
  EXPECT_EQ(E_ACCESSDENIED, CatchRefusal([&] { ReleaseLinkedFile(under_.StoreOf(kBob), kBob, 2); }).Result());
  ReleaseLinkedFile(under_.StoreOf(kAlice), kAlice, 2);
  EXPECT_TRUE(Owner(2).empty());
  EXPECT_EQ(E_FAIL, CatchRefusal([&] { ReleaseLinkedFile(under_.StoreOf(kAlice), kAlice, 2); }).Result());
  HoldLinkedFile(under_.StoreOf(kBob), kBob, 2);
  EXPECT_EQ(kBob, Owner(2));
  // An embedded file goes through CheckoutFile; an unknown OID and no user are refused.
  EXPECT_EQ(E_FAIL, CatchRefusal([&] { HoldLinkedFile(under_.StoreOf(kAlice), kAlice, 1); }).Result());
  EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] { HoldLinkedFile(under_.StoreOf(kAlice), kAlice, 9); }).Result());
  EXPECT_EQ(E_FAIL, CatchRefusal([&] { HoldLinkedFile(under_.StoreOf(HostText()), HostText(), 2); }).Result());
}

TEST_P(WorkspaceUpkeepTest, RemovingTakesOutOnlyWhatNobodyElseHoldsAndNeverReusesTheOid) {
  // Bob's checkout blocks alice but not bob himself, who removes file 1 while still holding it.
  // File 2 is held by nobody, so alice can remove it.
  Run(kBob, OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='1' User='bob' RequireContents='0'"));
  EXPECT_EQ(E_ACCESSDENIED, CatchRefusal([&] { RemoveStoredFile(under_.StoreOf(kAlice), kAlice, 1); }).Result());
  RemoveStoredFile(under_.StoreOf(kBob), kBob, 1);
  RemoveStoredFile(under_.StoreOf(kAlice), kAlice, 2);
  // A removed OID is treated like one that never existed, both by another removal and by GetFile.
  EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] { RemoveStoredFile(under_.StoreOf(kAlice), kAlice, 2); }).Result());
  EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] { Run(kAlice, OLESTR("GetFile"), OLESTR("1")); })
                              .Result());
  const HostText oid = Run(kAlice, OLESTR("AddFile"),
                           OLESTR("AddFile Filename='n.txt' LinkPath='/src/n.txt' Checksum='0' "
                                  "IsLinked='1'\r"));
  // Both files are gone by now, yet the new one gets 3 rather than a freed 1 or 2, so an old OID
  // cannot come to mean another file.
  EXPECT_EQ(HostText(OLESTR("3")), oid);
}

// A rename is refused for every name add refuses, by the same rules and words, for the file's own
// name, for a linked file and while another user holds the file; the holder renames it, the
// history keeps who did it and both names, and the check-in that follows names the new one.
TEST_P(WorkspaceUpkeepTest, RenamingRefusesWhatAddRefusesAndRecordsBothNames) {
  // File 1 is embedded and not checked out at this point, so the name is the only ground for
  // refusal. The last name has 513 characters, one more than the limit of 512.
  const struct {
    HostText name;
    const OLECHAR* description;
  } kRefused[] = {
      {OLESTR(""), OLESTR("The file name '' is not a single path component.")},
      {OLESTR(".."), OLESTR("The file name '..' is not a single path component.")},
      {OLESTR("d/a.txt"), OLESTR("The file name 'd/a.txt' is not a single path component.")},
      {OLESTR("d\\a.txt"), OLESTR("The file name 'd\\a.txt' is not a single path component.")},
      {OLESTR("C:a.txt"), OLESTR("The file name 'C:a.txt' is not a single path component.")},
      {OLESTR("O'B.txt"), OLESTR("The file name 'O'B.txt' holds an apostrophe or a line break, "
                                 "which the workspace's header lines cannot carry.")},
      {OLESTR("two\nlines.txt"), OLESTR("The file name 'two\nlines.txt' holds an apostrophe or "
                                        "a line break, which the workspace's header lines cannot "
                                        "carry.")},
      {OLESTR("LinkPath.txt"),
       OLESTR("The file name 'LinkPath.txt' or its link path holds the name of a later header "
              "attribute (LinkPath, CheckoutOwner), which would mislead readers of the file's "
              "header.")},
      {HostText(513, OLESTR('n')),
       OLESTR("The link path is longer than 260 characters, or the file name longer than 512; "
              "readers of the file's header could not hold it.")},
  };
  for (const auto& c : kRefused) {
    const HostFailure failure = CatchRefusal(
        [&] { RenameStoredFile(under_.StoreOf(kAlice), kAlice, 1, c.name, nullptr); });
    EXPECT_EQ(E_INVALIDARG, failure.Result()) << sample::testing::Narrow(c.name);
    EXPECT_EQ(HostText(c.description), failure.Records()[0].description);
    // add stores no file of that name either.
    EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] {
                              // The same name goes into both the file name and the link path. Only
                              // the result code is compared here, not the words.
                              Run(kAlice, OLESTR("AddFile"),
                                  HostText(OLESTR("AddFile Filename='")) + c.name +
                                      OLESTR("' LinkPath='/src/") + c.name +
                                      OLESTR("' Checksum='25287' IsLinked='0'\rYWJj"));
                            }).Result())
        << sample::testing::Narrow(c.name);
  }
  EXPECT_EQ(E_INVALIDARG,
            CatchRefusal([&] { RenameStoredFile(under_.StoreOf(kAlice), kAlice, 1, OLESTR("a.txt"), nullptr); })
                .Result());
  EXPECT_EQ(E_FAIL,
            CatchRefusal([&] { RenameStoredFile(under_.StoreOf(kAlice), kAlice, 2, OLESTR("m.txt"), nullptr); })
                .Result());
  // The caller's own step failing before the commit leaves the file as it was.
  EXPECT_EQ(E_FAIL, CatchRefusal([&] {
                      // The caller's step runs inside the rename, before it is committed, so a
                      // refusal thrown there reaches the caller and undoes the change. The read
                      // further down confirms it: the name is still a.txt.
                      RenameStoredFile(under_.StoreOf(kAlice), kAlice, 1, OLESTR("b.txt"),
                                       [](const StoredFile&) {
                                         Refuse(E_FAIL, OLESTR("the local copy cannot move"));
                                       });
                    }).Result());

  // Checked out only now, so that none of the refusals above can be due to a holder.
  Run(kBob, OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='1' User='bob' RequireContents='0'"));
  const HostFailure held = CatchRefusal(
      [&] { RenameStoredFile(under_.StoreOf(kAlice), kAlice, 1, OLESTR("b.txt"), nullptr); });
  EXPECT_EQ(E_ACCESSDENIED, held.Result());
  testing::ExpectDescription(GetParam(),
                             OLESTR("File 1 is checked out to bob. It has been held since <time>. "
                                    "Ask bob to check it in or to undo the checkout."),
                             held.Records()[0].description);
  {
    // After all the refused renames the old name stands and the history is empty, so a refusal
    // leaves no event behind. The block ends this read before the next rename starts.
    FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
    EXPECT_EQ(HostText(OLESTR("a.txt")), store_->FindFile(1)->filename);
    EXPECT_TRUE(store_->ListEvents(1).empty());
    transaction.Commit();
  }

  HostText before;
  // The step is handed the file as it was before the rename, so a caller can still find its local
  // copy under the old name.
  RenameStoredFile(under_.StoreOf(kBob), kBob, 1, OLESTR("b.txt"),
                   [&](const StoredFile& file) { before = file.filename; });
  EXPECT_EQ(HostText(OLESTR("a.txt")), before);
  // Only the file name changes: the link path still ends in a.txt, and bob keeps his checkout.
  EXPECT_TRUE(Contains(Run(kAlice, OLESTR("GetFileHeader"), OLESTR("1")),
                       OLESTR("Filename='b.txt' LinkPath='/src/a.txt' CheckoutOwner='bob'")));
  // The check-in has to give the new name, b.txt. It also ends bob's checkout, which the last
  // check of this test confirms.
  Run(kBob, OLESTR("CheckinFile"), OLESTR("CheckinFile OID='1' Filename='b.txt' Checksum='25287'\rYWJj"));
  FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
  const std::vector<WorkspaceEvent> events = store_->ListEvents(1);
  // One event in all: the refused renames, the checkout and the check-in add none to this list.
  // The assertion stops the test before events[0] is read from an empty list.
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(HostText(kRenamedEvent), events[0].kind);
  EXPECT_EQ(kBob, events[0].actor);
  // The time differs from run to run, so it is only required to be present.
  EXPECT_FALSE(events[0].at.empty());
  EXPECT_EQ(HostText(OLESTR("a.txt")), events[0].oldName);
  EXPECT_EQ(HostText(OLESTR("b.txt")), events[0].newName);
  EXPECT_TRUE(store_->FindFile(1)->checkoutOwner.empty());
  transaction.Commit();
}

}  // namespace
}  // namespace qv::hostcore
