// The host's own commands over both stores: exclusive checkouts of linked files, and removing
// stored files.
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

class WorkspaceUpkeepTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  WorkspaceUpkeepTest() : under_(GetParam()), store_(&under_.Store()) {
    Run(kAlice, OLESTR("AddFile"),
        OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' Checksum='25287' "
               "IsLinked='0'\rYWJj"));
    Run(kAlice, OLESTR("AddFile"),
        OLESTR("AddFile Filename='n.txt' LinkPath='/src/n.txt' Checksum='0' IsLinked='1'\r"));
  }
  HostText Run(const HostText& user, const OLECHAR* command, const HostText& request) {
    return RunFileService(under_.StoreOf(user), user, kFileServicesName, command, request);
  }
  HostText Owner(int32_t oid) {
    FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
    const HostText owner = store_->FindFile(oid)->checkoutOwner;
    transaction.Commit();
    return owner;
  }

  StoreUnderTest under_;
  FileStore* store_;
};

INSTANTIATE_TEST_SUITE_P(Stores, WorkspaceUpkeepTest, ::testing::ValuesIn(testing::StoreKinds()),
                         testing::StoreKindName);

TEST_P(WorkspaceUpkeepTest, ALinkedFileIsHeldByOneUserAtATime) {
  HoldLinkedFile(under_.StoreOf(kAlice), kAlice, 2);
  HoldLinkedFile(under_.StoreOf(kAlice), kAlice, 2);
  EXPECT_EQ(kAlice, Owner(2));
  HostFailure refused = CatchRefusal([&] { HoldLinkedFile(under_.StoreOf(kBob), kBob, 2); });
  EXPECT_EQ(E_ACCESSDENIED, refused.Result());
  testing::ExpectDescription(GetParam(),
                             OLESTR("File 2 is checked out to alice. It has been held since <time>. "
                                    "Ask alice to check it in or to undo the checkout."),
                             refused.Records()[0].description);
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
  Run(kBob, OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='1' User='bob' RequireContents='0'"));
  EXPECT_EQ(E_ACCESSDENIED, CatchRefusal([&] { RemoveStoredFile(under_.StoreOf(kAlice), kAlice, 1); }).Result());
  RemoveStoredFile(under_.StoreOf(kBob), kBob, 1);
  RemoveStoredFile(under_.StoreOf(kAlice), kAlice, 2);
  EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] { RemoveStoredFile(under_.StoreOf(kAlice), kAlice, 2); }).Result());
  EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] { Run(kAlice, OLESTR("GetFile"), OLESTR("1")); })
                              .Result());
  const HostText oid = Run(kAlice, OLESTR("AddFile"),
                           OLESTR("AddFile Filename='n.txt' LinkPath='/src/n.txt' Checksum='0' "
                                  "IsLinked='1'\r"));
  EXPECT_EQ(HostText(OLESTR("3")), oid);
}

}  // namespace
}  // namespace qv::hostcore
