// The host's own commands: exclusive checkouts of linked files, and removing stored files.
#include <gtest/gtest.h>

#include "hosts/core/file_services.h"
#include "hosts/core/host_text.h"
#include "hosts/core/workspace_upkeep.h"
#include "hosts/sampleworkspace/tests/test_support.h"
#include "hosts/sampleworkspace/workspace_store.h"

namespace qv::sample {

using hostcore::HoldLinkedFile;
using hostcore::HostFailure;
using hostcore::HostText;
using hostcore::ReleaseLinkedFile;
using hostcore::RemoveStoredFile;
using hostcore::RunFileService;
using hostcore::kFileServicesName;
namespace {

using testing::CatchRefusal;
using testing::ScratchFolder;

// Both accounts are plain user names passed with each call; the tests need two of them to show
// that a hold by one user shuts out the other.
const HostText kAlice = OLESTR("alice");
const HostText kBob = OLESTR("bob");

class WorkspaceUpkeepTest : public ::testing::Test {
 protected:
  // The order of the two AddFile calls fixes the numbers used below: in the new database the
  // embedded a.txt gets OID 1 and the linked n.txt gets OID 2.
  WorkspaceUpkeepTest()
      : store_(WorkspaceStore::Open(folder_.File("ws.db"), OpenMode::kCreateIfMissing)) {
    Run(kAlice, OLESTR("AddFile"),
        OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' Checksum='25287' "
               "IsLinked='0'\rYWJj"));
    Run(kAlice, OLESTR("AddFile"),
        OLESTR("AddFile Filename='n.txt' LinkPath='/src/n.txt' Checksum='0' IsLinked='1'\r"));
  }
  HostText Run(const HostText& user, const OLECHAR* command, const HostText& request) {
    return RunFileService(*store_, user, kFileServicesName, command, request);
  }
  // Reads the holder in a read transaction of its own, so it must not be called while another
  // transaction is open on this store. The OID has to exist, because the result of FindFile is
  // dereferenced without a check; the empty text means that nobody holds the file.
  HostText Owner(int32_t oid) {
    WorkspaceStore::Transaction transaction(*store_, WorkspaceStore::Transaction::Kind::kRead);
    const HostText owner = store_->FindFile(oid)->checkoutOwner;
    transaction.Commit();
    return owner;
  }

  // Declared before store_, whose initializer needs the folder's path. Members are destroyed in
  // reverse order, so the database is closed before the folder object goes.
  ScratchFolder folder_;
  std::unique_ptr<WorkspaceStore> store_;
};

TEST_F(WorkspaceUpkeepTest, ALinkedFileIsHeldByOneUserAtATime) {
  HoldLinkedFile(*store_, kAlice, 2);
  // Holding a file again as its present holder is accepted and leaves the owner as it was.
  HoldLinkedFile(*store_, kAlice, 2);
  EXPECT_EQ(kAlice, Owner(2));
  HostFailure refused = CatchRefusal([&] { HoldLinkedFile(*store_, kBob, 2); });
  EXPECT_EQ(E_ACCESSDENIED, refused.Result());
  EXPECT_EQ(HostText(OLESTR("File 2 is checked out to alice. It has been held since <time>. "
                            "Ask alice to check it in or to undo the checkout.")),
            testing::MaskTimes(refused.Records()[0].description));
  EXPECT_EQ(E_ACCESSDENIED, CatchRefusal([&] { ReleaseLinkedFile(*store_, kBob, 2); }).Result());
  ReleaseLinkedFile(*store_, kAlice, 2);
  EXPECT_TRUE(Owner(2).empty());
  // With no holder left, a release fails with E_FAIL, while releasing another user's hold above
  // gives E_ACCESSDENIED.
  EXPECT_EQ(E_FAIL, CatchRefusal([&] { ReleaseLinkedFile(*store_, kAlice, 2); }).Result());
  HoldLinkedFile(*store_, kBob, 2);
  EXPECT_EQ(kBob, Owner(2));
  // An embedded file goes through CheckoutFile; an unknown OID and no user are refused.
  EXPECT_EQ(E_FAIL, CatchRefusal([&] { HoldLinkedFile(*store_, kAlice, 1); }).Result());
  EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] { HoldLinkedFile(*store_, kAlice, 9); }).Result());
  EXPECT_EQ(E_FAIL, CatchRefusal([&] { HoldLinkedFile(*store_, HostText(), 2); }).Result());
}

TEST_F(WorkspaceUpkeepTest, RemovingTakesOutOnlyWhatNobodyElseHoldsAndNeverReusesTheOid) {
  // Bob's checkout blocks Alice's removal but not his own. File 2 has no holder, so Alice may
  // remove it.
  Run(kBob, OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='1' User='bob' RequireContents='0'"));
  EXPECT_EQ(E_ACCESSDENIED, CatchRefusal([&] { RemoveStoredFile(*store_, kAlice, 1); }).Result());
  RemoveStoredFile(*store_, kBob, 1);
  RemoveStoredFile(*store_, kAlice, 2);
  EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] { RemoveStoredFile(*store_, kAlice, 2); }).Result());
  EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] { Run(kAlice, OLESTR("GetFile"), OLESTR("1")); })
                              .Result());
  // The files table is empty by now, but erasing rows leaves SQLite's AUTOINCREMENT sequence at 2,
  // so the next file gets 3 and not 1.
  const HostText oid = Run(kAlice, OLESTR("AddFile"),
                           OLESTR("AddFile Filename='n.txt' LinkPath='/src/n.txt' Checksum='0' "
                                  "IsLinked='1'\r"));
  EXPECT_EQ(HostText(OLESTR("3")), oid);
}

}  // namespace
}  // namespace qv::sample
