// The nine commands of "System.FileServices" over both stores, a real SQLite workspace database
// and a team database on a throwaway PostgreSQL server: responses, refusals and what each leaves
// stored. Faults planted in the database itself are SQLite's (the team store's own are in
// hosts/teamworkspace/tests).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hosts/core/content_base64.h"
#include "hosts/core/file_services.h"
#include "hosts/core/host_text.h"
#include "hosts/core/tests/store_under_test.h"
#include "hosts/core/workspace_upkeep.h"
#include "hosts/sampleworkspace/tests/test_support.h"
#include "hosts/sampleworkspace/workspace_store.h"
#include "wire/checksum.h"

namespace qv::hostcore {
namespace {

using sample::OpenMode;
using sample::WorkspaceStore;
using sample::testing::Bytes;
using sample::testing::CatchRefusal;
using sample::testing::Narrow;
using testing::StoreKind;
using testing::StoreUnderTest;
using Kind = FileStore::Transaction::Kind;

// Alice is the user that Run and Refused act as unless a test passes another one. Bob plays the
// second user, who collides with her checkouts and her link paths.
const HostText kAlice = OLESTR("alice");
const HostText kBob = OLESTR("bob");

// AppendBase64 adds to the end of the text it is given, so the empty local makes the result the
// encoding of these bytes alone: 'a', 'b', 'c' give YWJj.
HostText Base64(const std::vector<uint8_t>& bytes) {
  HostText text;
  AppendBase64(bytes.data(), bytes.size(), &text);
  return text;
}

// Headers carry a checksum as the signed decimal of its 32 bits, hence the cast: a value with the
// top bit set comes out negative, so 0xFFFFFFFF is written as -1.
HostText ChecksumText(const std::vector<uint8_t>& bytes) {
  return SignedDecimal(static_cast<int32_t>(wire::ComputeChecksum(bytes.data(), bytes.size())));
}

// The commands as a client sends them, over whichever store the fixture set up.
class FileServicesSteps {
 protected:

  // Every step below goes through here. The user both picks the store, by StoreOf, and is passed
  // on as the workspace's current user, so a call as bob reaches the store by bob's own way in
  // where the fixture gives him one.
  HostText Run(const OLECHAR* command, const HostText& request, const HostText& user = kAlice) {
    return RunFileService(StoreOf(user), user, kFileServicesName, command, request);
  }
  // Turns the failure a command throws into a value, so that a test can look at its result code
  // and its records. Steps that build their own request, such as Checkout, are wrapped in
  // CatchRefusal directly instead.
  HostFailure Refused(const OLECHAR* command, const HostText& request,
                      const HostText& user = kAlice) {
    return CatchRefusal([&] { Run(command, request, user); });
  }

  // Builds an embedded file's request: one header line, a carriage return, then the contents in
  // base64. For a.txt holding "abc" that is Filename='a.txt' LinkPath='/src/a.txt'
  // Checksum='25287' IsLinked='0', the return and YWJj. The link path ends in the file name
  // because AddFile refuses any other.
  HostText AddRequest(const HostText& name, const std::vector<uint8_t>& bytes) {
    return HostText(OLESTR("AddFile Filename='")) + name + OLESTR("' LinkPath='/src/") + name +
           OLESTR("' Checksum='") + ChecksumText(bytes) + OLESTR("' IsLinked='0'\r") +
           Base64(bytes);
  }
  HostText AddEmbedded(const HostText& name, const std::vector<uint8_t>& bytes) {
    return Run(OLESTR("AddFile"), AddRequest(name, bytes));
  }
  // The file name is cut from the path after its last slash, so the two agree as AddFile demands;
  // a path without a slash is used whole, since npos + 1 wraps to 0. The checksum is the caller's
  // text because there are no contents here to compute it from. The header line still needs its
  // closing carriage return, with nothing behind it.
  HostText AddLinked(const HostText& path, const OLECHAR* checksum) {
    const size_t slash = path.find_last_of(OLESTR('/'));
    return Run(OLESTR("AddFile"), HostText(OLESTR("AddFile Filename='")) + path.substr(slash + 1) +
                                      OLESTR("' LinkPath='") + path + OLESTR("' Checksum='") +
                                      checksum + OLESTR("' IsLinked='1'\r"));
  }
  // GetFileHeader takes the bare OID as its whole request, without a command word or attributes.
  // Its answer shows the checkout owner too, so tests use it to see what a command left stored.
  HostText Header(const OLECHAR* oid) { return Run(OLESTR("GetFileHeader"), oid); }
  // The same user is named in the request and runs it, because a checkout in another user's name
  // is refused. The one test of that refusal therefore writes its request by hand.
  HostText Checkout(const OLECHAR* oid, const HostText& user, const OLECHAR* require = OLESTR("1")) {
    return Run(OLESTR("CheckoutFile"), HostText(OLESTR("CheckoutFile OID='")) + oid +
                                           OLESTR("' User='") + user +
                                           OLESTR("' RequireContents='") + require + OLESTR("'"),
               user);
  }
  // The checksum is that of the given bytes whether or not they are sent. With `send` false the
  // request stops at the carriage return, which is accepted only if that checksum equals the
  // stored one.
  HostText CheckinRequest(const OLECHAR* oid, const HostText& name,
                          const std::vector<uint8_t>& bytes, bool send) {
    return HostText(OLESTR("CheckinFile OID='")) + oid + OLESTR("' Filename='") + name +
           OLESTR("' Checksum='") + ChecksumText(bytes) + OLESTR("'\r") +
           (send ? Base64(bytes) : HostText());
  }
  // Asks the store itself rather than a command, so it also sees a file that a refused command
  // might have left behind. The read transaction has to be open around ListFiles and ends when the
  // function returns.
  size_t StoredCount() {
    FileStore::Transaction transaction(*store_, Kind::kRead);
    return store_->ListFiles().size();
  }

  // The store as `user` reaches it.
  virtual FileStore& StoreOf(const HostText& user) { return *store_; }

  // Not owned: the derived fixture holds the store and sets this pointer in its constructor. It is
  // null until then, so no step may run earlier.
  FileStore* store_ = nullptr;
};

// Runs the steps over the store kind given as the test's parameter. A test written with TEST_P
// must hold for each kind, so it may use only the commands and FileStore, not SQL.
class FileServicesTest : public ::testing::TestWithParam<StoreKind>, protected FileServicesSteps {
 protected:
  // Members are constructed before the constructor's body runs, so under_ can already hand out its
  // store here.
  FileServicesTest() : under_(GetParam()) { store_ = &under_.Store(); }
  using FileServicesSteps::Run;  // not ::testing::Test's
  // Leaves the choice to the store under test, so two users need not share one FileStore object.
  FileStore& StoreOf(const HostText& user) override { return under_.StoreOf(user); }

  // Owns the store that store_ points to, and so has to live as long as the fixture.
  StoreUnderTest under_;
};

// Runs each TEST_P of this fixture once for every kind StoreKinds() returns, with StoreKindName
// supplying the suffix that tells the runs apart in the test output.
INSTANTIATE_TEST_SUITE_P(Stores, FileServicesTest, ::testing::ValuesIn(testing::StoreKinds()),
                         testing::StoreKindName);

// The reference host's database file, for faults planted with SQL.
class SqliteFileServicesTest : public ::testing::Test, protected FileServicesSteps {
 protected:
  // The initialisers depend on the order in which the members are declared: the path is made from
  // the folder, and the store is opened at the path. StoreOf is not overridden here, so alice and
  // bob share this one store.
  SqliteFileServicesTest()
      : path_(folder_.File("ws.db")), own_(WorkspaceStore::Open(path_, OpenMode::kCreateIfMissing)) {
    store_ = own_.get();
  }
  using FileServicesSteps::Run;

  // Has to stay the first of the three members. Destruction runs in reverse, so the store closes
  // its database before the folder that holds the file goes away.
  sample::testing::ScratchFolder folder_;
  HostText path_;
  std::unique_ptr<WorkspaceStore> own_;
};

const std::vector<uint8_t> kAbc = {'a', 'b', 'c'};  // checksum 25287, base64 YWJj
// Kept apart from kAbcHeader for the tests that expect these contents under another name, link
// path or checkout owner.
const HostText kAbcSha256 = OLESTR("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
// The full header of a.txt holding "abc" while nobody has it checked out. Tests compare it as one
// string, so a change in the order or spacing of the attributes fails them as well as a wrong
// value.
const HostText kAbcHeader = OLESTR(
    "Checksum='25287' IsLinked='0' SHA256='ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad' Filename='a.txt' "
    "LinkPath='/src/a.txt' CheckoutOwner=''");

// AddFile answers just the new OID as decimal text, counting from 1 in a new workspace. GetFile
// answers the same header line as GetFileHeader, then a carriage return and the base64 contents.
TEST_P(FileServicesTest, AddFileAnswersNewOidsAndStoresTheFile) {
  EXPECT_EQ(HostText(OLESTR("1")), AddEmbedded(OLESTR("a.txt"), kAbc));
  EXPECT_EQ(HostText(OLESTR("2")), AddEmbedded(OLESTR("b.txt"), Bytes("xyz")));
  EXPECT_EQ(kAbcHeader, Header(OLESTR("1")));
  EXPECT_EQ(kAbcHeader + OLESTR("\rYWJj"), Run(OLESTR("GetFile"), OLESTR("1")));
}

// A linked file's header has no SHA256 attribute, as there are no contents to hash. The name with
// two dots has to come back whole.
TEST_P(FileServicesTest, AddFileOfALinkedFileStoresNoContents) {
  EXPECT_EQ(HostText(OLESTR("1")), AddLinked(OLESTR("/far/away/r.ver2.xls"), OLESTR("-1")));
  // The checksum is stored as sent and read back as the signed decimal of its 32 bits.
  EXPECT_EQ(HostText(OLESTR("Checksum='-1' IsLinked='1' Filename='r.ver2.xls' "
                            "LinkPath='/far/away/r.ver2.xls' CheckoutOwner=''")),
            Header(OLESTR("1")));
  // E_FAIL rather than E_INVALIDARG: the request is well formed, and it is the state of the file
  // that prevents an answer.
  HostFailure failure = Refused(OLESTR("GetFile"), OLESTR("1"));
  EXPECT_EQ(E_FAIL, failure.Result());
  EXPECT_EQ(HostText(OLESTR("File 1 is linked to '/far/away/r.ver2.xls'; the workspace holds no "
                            "contents of it to send.")),
            failure.Records()[0].description);
}

TEST_P(FileServicesTest, AddFileOfALinkedFileWithContentsChecksThem) {
  // The component sends the contents of a file added with a non-zero flag other than
  // VARIANT_TRUE while calling it linked; they must still match.
  HostText request = HostText(OLESTR("AddFile Filename='a.txt' LinkPath='C:\\d\\a.txt' "
                                     "Checksum='25287' IsLinked='1'\rYWJj"));
  EXPECT_EQ(HostText(OLESTR("1")), Run(OLESTR("AddFile"), request));
  // Overwrites the first digit found, turning 25287 into 35287. The same request now disagrees
  // with its contents, which still have checksum 25287.
  request[request.find(OLESTR("25287"))] = OLESTR('3');
  EXPECT_EQ(E_INVALIDARG, Refused(OLESTR("AddFile"), request).Result());
  // Only the first request left a file; the mismatched one added none.
  EXPECT_EQ(1u, StoredCount());
}

// A request and the exact description its refusal must carry. The ChangeType refusals further down
// use it too.
struct AddRefusal {
  const OLECHAR* request;
  const OLECHAR* description;
};

// Each refusal must leave both the list of files and the OID counter untouched, so the counter is
// tested at the end by a good request that still gets OID 1.
TEST_P(FileServicesTest, AddFileRefusesBadRequestsAndStoresNothing) {
  // Apart from the cases about the checksum or the missing contents, the requests carry 25287, the
  // right checksum for YWJj, so the planted fault alone explains the refusal. In the O'B.txt case
  // the description quotes the whole path, so the value must be read past its inner apostrophe.
  // The second case ends its header line but sends nothing after it; the last has no carriage
  // return at all, which counts as malformed.
  const AddRefusal kCases[] = {
      {OLESTR("AddFile Filename='a.txt' LinkPath='/d/a.txt' Checksum='25288' IsLinked='0'\rYWJj"),
       OLESTR("The checksum sent (25288) does not match the contents, whose checksum is 25287.")},
      {OLESTR("AddFile Filename='a.txt' LinkPath='/d/a.txt' Checksum='0' IsLinked='0'\r"),
       OLESTR("An embedded file needs its contents after the header line.")},
      {OLESTR("AddFile Filename='' LinkPath='/d/' Checksum='25287' IsLinked='0'\rYWJj"),
       OLESTR("The file name '' is not a single path component.")},
      {OLESTR("AddFile Filename='..' LinkPath='/d/..' Checksum='25287' IsLinked='0'\rYWJj"),
       OLESTR("The file name '..' is not a single path component.")},
      {OLESTR("AddFile Filename='d/a.txt' LinkPath='/d/a.txt' Checksum='25287' IsLinked='0'\rYWJj"),
       OLESTR("The file name 'd/a.txt' is not a single path component.")},
      {OLESTR("AddFile Filename='C:a.txt' LinkPath='C:a.txt' Checksum='25287' IsLinked='0'\rYWJj"),
       OLESTR("The file name 'C:a.txt' is not a single path component.")},
      {OLESTR("AddFile Filename='b.txt' LinkPath='/d/a.txt' Checksum='25287' IsLinked='0'\rYWJj"),
       OLESTR("The file name 'b.txt' is not the last component of the link path '/d/a.txt'.")},
      {OLESTR("AddFile Filename='O'B.txt' LinkPath='/d/O'B.txt' Checksum='25287' "
              "IsLinked='0'\rYWJj"),
       OLESTR("The link path '/d/O'B.txt' holds an apostrophe or a line break, which the "
              "workspace's header lines cannot carry.")},
      {OLESTR("AddFile Filename='LinkPath.txt' LinkPath='/d/LinkPath.txt' Checksum='25287' "
              "IsLinked='0'\rYWJj"),
       OLESTR("The file name 'LinkPath.txt' or its link path holds the name of a later header "
              "attribute (LinkPath, CheckoutOwner), which would mislead readers of the file's "
              "header.")},
      {OLESTR("AddFile Filename='a.txt' LinkPath='/CheckoutOwner/a.txt' Checksum='25287' "
              "IsLinked='0'\rYWJj"),
       OLESTR("The file name 'a.txt' or its link path holds the name of a later header attribute "
              "(LinkPath, CheckoutOwner), which would mislead readers of the file's header.")},
      {OLESTR("AddFile Filename='a.txt' LinkPath='/d/a.txt' Checksum='x' IsLinked='0'\rYWJj"),
       OLESTR("Checksum='x' is not a 32-bit number in signed decimal.")},
      {OLESTR("AddFile Filename='a.txt' LinkPath='/d/a.txt' Checksum='25287' IsLinked='-1'\rYWJj"),
       OLESTR("IsLinked='-1' is neither '0' nor '1'.")},
      {OLESTR("AddFile Filename='a.txt' LinkPath='/d/a.txt' Checksum='25287' IsLinked='0'"),
       OLESTR("The AddFile request is malformed: the header line must end with a carriage "
              "return.")},
  };
  // The request is printed with a failed check, since the line number alone would not tell which
  // case broke.
  for (const AddRefusal& c : kCases) {
    HostFailure failure = Refused(OLESTR("AddFile"), c.request);
    EXPECT_EQ(E_INVALIDARG, failure.Result()) << Narrow(c.request);
    EXPECT_EQ(HostText(c.description), failure.Records()[0].description) << Narrow(c.request);
  }
  EXPECT_EQ(0u, StoredCount());
  // The refusals used no OID either.
  EXPECT_EQ(HostText(OLESTR("1")), AddEmbedded(OLESTR("a.txt"), kAbc));
}

// The limit applies to the whole link path, folder and name together: 1 + 253 + 1 characters of
// folder leave room for a name of 5.
TEST_P(FileServicesTest, AddFileRefusesLinkPathsLongerThanAHeaderReaderHolds) {
  const HostText folder = HostText(OLESTR("/")) + HostText(253, OLESTR('d')) + OLESTR("/");
  // 255 characters of folder and 5 of name: 260, the most a reader holds.
  EXPECT_EQ(HostText(OLESTR("1")), AddLinked(folder + OLESTR("a.txt"), OLESTR("1")));
  // One character more in the name makes 261, the shortest path that is refused.
  HostFailure failure = CatchRefusal([&] { AddLinked(folder + OLESTR("ab.txt"), OLESTR("1")); });
  EXPECT_EQ(E_INVALIDARG, failure.Result());
  EXPECT_EQ(HostText(OLESTR("The link path is longer than 260 characters, or the file name "
                            "longer than 512; readers of the file's header could not hold it.")),
            failure.Records()[0].description);
  // The path of exactly 260 characters is the one file stored.
  EXPECT_EQ(1u, StoredCount());
}

// Covers the eight commands that take an OID; AddFile, which hands OIDs out, is the ninth. -5 is a
// readable number, so the request gets as far as looking the file up instead of failing as
// malformed. One file is stored so that the workspace is not simply empty.
TEST_P(FileServicesTest, UnknownOidsAreRefusedByEveryCommand) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  struct Case {
    const OLECHAR* command;
    const OLECHAR* request;
  };
  const Case kCases[] = {
      {OLESTR("GetFileHeader"), OLESTR("-5")},
      {OLESTR("GetFile"), OLESTR("-5")},
      {OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='-5' User='alice' RequireContents='1'")},
      {OLESTR("CheckinFile"), OLESTR("CheckinFile OID='-5' Filename='a.txt' Checksum='25287'\r")},
      {OLESTR("UndoCheckout"), OLESTR("UndoCheckout OID='-5'")},
      {OLESTR("GetLatestVersion"), OLESTR("GetLatestVersion OID='-5' RequireContents='1'")},
      {OLESTR("IsFileCheckedOutToMe"), OLESTR("IsFileCheckedOutToMe OID='-5'")},
      {OLESTR("ChangeType"), OLESTR("ChangeType OID='-5' Checksum='25287' IsLinked='0'\rYWJj")},
  };
  for (const Case& c : kCases) {
    HostFailure failure = Refused(c.command, c.request);
    EXPECT_EQ(E_INVALIDARG, failure.Result()) << Narrow(c.command);
    EXPECT_EQ(HostText(OLESTR("There is no file with OID -5 in this workspace.")),
              failure.Records()[0].description)
        << Narrow(c.command);
  }
}

TEST_P(FileServicesTest, UnknownServicesAndCommandsAreRefused) {
  // Calls RunFileService directly because Run fills in the service name itself.
  HostFailure service = CatchRefusal(
      [&] { RunFileService(*store_, kAlice, OLESTR("System.Other"), OLESTR("GetFile"), OLESTR("1")); });
  EXPECT_EQ(E_NOTIMPL, service.Result());
  EXPECT_EQ(HostText(OLESTR("This workspace offers no service 'System.Other'; it offers "
                            "System.FileServices.")),
            service.Records()[0].description);
  // An unknown command gets E_NOTIMPL, like an unknown service, which sets it apart from a known
  // command with a bad request.
  HostFailure command = Refused(OLESTR("DeleteFile"), OLESTR("1"));
  EXPECT_EQ(E_NOTIMPL, command.Result());
  EXPECT_EQ(HostText(OLESTR("System.FileServices has no command 'DeleteFile'.")),
            command.Records()[0].description);
}

TEST_P(FileServicesTest, CheckoutAnswersContentsOnlyWhenRequired) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  // The same header as kAbcHeader except for the owner: the answer to a checkout already shows the
  // checkout it has just granted.
  const HostText held = HostText(OLESTR("Checksum='25287' IsLinked='0' SHA256='")) + kAbcSha256 +
                        OLESTR("' Filename='a.txt' LinkPath='/src/a.txt' CheckoutOwner='alice'");
  EXPECT_EQ(held + OLESTR("\rYWJj"), Checkout(OLESTR("1"), kAlice));
  // Checking out again what one holds already succeeds and changes nothing.
  EXPECT_EQ(held, Checkout(OLESTR("1"), kAlice, OLESTR("0")));
  EXPECT_EQ(held, Header(OLESTR("1")));
}

TEST_P(FileServicesTest, CheckoutHeldByAnotherUserIsRefusedNamingTheHolder) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  Checkout(OLESTR("1"), kAlice);
  // Checkout sends bob both as the running user and as the user named, so alice's hold is the only
  // reason left to refuse.
  HostFailure failure = CatchRefusal([&] { Checkout(OLESTR("1"), kBob); });
  EXPECT_EQ(E_ACCESSDENIED, failure.Result());
  // The time of the checkout differs from run to run, so the expected text has <time> in its place
  // and a helper compares the two instead of EXPECT_EQ.
  testing::ExpectDescription(GetParam(),
                             OLESTR("File 1 is checked out to alice. It has been held since <time>. "
                                    "Ask alice to check it in or to undo the checkout."),
                             failure.Records()[0].description);
  // The refused attempt must not have taken the checkout away from alice.
  EXPECT_TRUE(Contains(Header(OLESTR("1")), OLESTR("CheckoutOwner='alice'")));
}

TEST_P(FileServicesTest, CheckoutInTheNameOfAnotherUserIsRefused) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  // Written out by hand because the Checkout step cannot name one user and run as another.
  HostFailure failure = Refused(
      OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='1' User='bob' RequireContents='1'"), kAlice);
  EXPECT_EQ(E_ACCESSDENIED, failure.Result());
  EXPECT_EQ(HostText(OLESTR("The checkout is requested for the user 'bob', but the workspace's "
                            "user is 'alice'.")),
            failure.Records()[0].description);
  // Neither user got the checkout: the owner is still empty.
  EXPECT_EQ(kAbcHeader, Header(OLESTR("1")));
}

// Both commands would have to send contents that the workspace does not hold for a linked file, so
// they fail on the file's state with E_FAIL.
TEST_P(FileServicesTest, LinkedFilesCannotBeCheckedOutNorFetched) {
  AddLinked(OLESTR("/d/l.txt"), OLESTR("7"));
  HostFailure checkout = CatchRefusal([&] { Checkout(OLESTR("1"), kAlice); });
  EXPECT_EQ(E_FAIL, checkout.Result());
  EXPECT_EQ(HostText(OLESTR("File 1 is linked to '/d/l.txt'; the workspace holds no contents of "
                            "it to check out.")),
            checkout.Records()[0].description);
  EXPECT_EQ(E_FAIL, Refused(OLESTR("GetLatestVersion"),
                            OLESTR("GetLatestVersion OID='1' RequireContents='1'"))
                        .Result());
}

TEST_P(FileServicesTest, CommandsThatNeedAUserRefuseWithoutOne) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  // A default-constructed text is empty, which the service takes to mean that no current user is
  // set.
  const HostText kNobody;
  HostFailure failure = Refused(OLESTR("IsFileCheckedOutToMe"),
                                OLESTR("IsFileCheckedOutToMe OID='1'"), kNobody);
  EXPECT_EQ(E_FAIL, failure.Result());
  EXPECT_EQ(HostText(OLESTR("The workspace has no current user; set one before this command.")),
            failure.Records()[0].description);
}

// The check-in answers the header as it stands afterwards, with Unchanged='0' in front. That
// prefix belongs to the answer alone: GetFile shows the new header without it, then the new
// contents, "abcd" being YWJjZA== in base64.
TEST_P(FileServicesTest, CheckinStoresNewContentsAndEndsTheCheckout) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  Checkout(OLESTR("1"), kAlice);
  const std::vector<uint8_t> edited = Bytes("abcd");
  const HostText header = HostText(OLESTR("Checksum='")) + ChecksumText(edited) +
                          OLESTR("' IsLinked='0' SHA256='88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589' Filename='a.txt' "
                                 "LinkPath='/src/a.txt' CheckoutOwner=''");
  EXPECT_EQ(OLESTR("Unchanged='0' ") + header,
            Run(OLESTR("CheckinFile"), CheckinRequest(OLESTR("1"), OLESTR("a.txt"), edited, true)));
  EXPECT_EQ(header + OLESTR("\rYWJjZA=="), Run(OLESTR("GetFile"), OLESTR("1")));
}

// A client whose file did not change may leave the contents out. The checksum sent is the stored
// 25287, so the check-in is accepted, ends the checkout and answers Unchanged='1'.
TEST_P(FileServicesTest, CheckinWithoutContentsKeepsTheStoredOnes) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  Checkout(OLESTR("1"), kAlice);
  EXPECT_EQ(OLESTR("Unchanged='1' ") + kAbcHeader,
            Run(OLESTR("CheckinFile"), CheckinRequest(OLESTR("1"), OLESTR("a.txt"), kAbc, false)));
  EXPECT_EQ(kAbcHeader + OLESTR("\rYWJj"), Run(OLESTR("GetFile"), OLESTR("1")));
}

// The first refusal needs a file that is not checked out, so it comes before the checkout. The
// cases after it share alice's checkout, which works only because none of them ends it.
TEST_P(FileServicesTest, CheckinRefusalsKeepTheFileAndTheCheckout) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  const std::vector<uint8_t> edited = Bytes("abcd");
  HostFailure notOut = Refused(OLESTR("CheckinFile"),
                               CheckinRequest(OLESTR("1"), OLESTR("a.txt"), edited, true));
  EXPECT_EQ(E_FAIL, notOut.Result());
  EXPECT_EQ(HostText(OLESTR("File 1 is not checked out.")), notOut.Records()[0].description);

  Checkout(OLESTR("1"), kAlice);
  struct Case {
    HostText request;
    // A reference is enough, since the cases name kAlice and kBob, which outlive the table.
    const HostText& user;
    HRESULT hr;
    const OLECHAR* description;
  };
  // Starts from a good request for "abcd" and replaces what follows the carriage return with the
  // base64 of "abc". The header then promises 50888 while the contents give 25287.
  HostText mismatched = CheckinRequest(OLESTR("1"), OLESTR("a.txt"), edited, true);
  mismatched.replace(mismatched.find(OLESTR("\r")) + 1, HostText::npos, OLESTR("YWJj"));
  const Case kCases[] = {
      {CheckinRequest(OLESTR("1"), OLESTR("a.txt"), edited, true), kBob, E_ACCESSDENIED,
       OLESTR("File 1 is checked out to alice. It has been held since <time>. Ask alice to check "
              "it in or to undo the checkout.")},
      {CheckinRequest(OLESTR("1"), OLESTR("b.txt"), edited, true), kAlice, E_INVALIDARG,
       OLESTR("The check-in names the file 'b.txt', but File 1 is stored as 'a.txt'.")},
      {CheckinRequest(OLESTR("1"), OLESTR("a.txt"), edited, false), kAlice, E_INVALIDARG,
       OLESTR("The checksum sent (50888) differs from the stored one, but no contents came with "
              "it.")},
      {mismatched, kAlice, E_INVALIDARG,
       OLESTR("The checksum sent (50888) does not match the contents, whose checksum is 25287.")},
  };
  for (const Case& c : kCases) {
    HostFailure failure = Refused(OLESTR("CheckinFile"), c.request, c.user);
    EXPECT_EQ(c.hr, failure.Result()) << Narrow(c.request);
    // ExpectDescription does its own checks and takes no streamed message, so the trace is what
    // names the request if one of them fails.
    SCOPED_TRACE(Narrow(c.request));
    testing::ExpectDescription(GetParam(), c.description, failure.Records()[0].description);
  }
  // Read after the whole series of refusals: the contents are still "abc" and alice still holds
  // the file.
  EXPECT_EQ(HostText(OLESTR("Checksum='25287' IsLinked='0' SHA256='")) + kAbcSha256 +
                OLESTR("' Filename='a.txt' LinkPath='/src/a.txt' CheckoutOwner='alice'\rYWJj"),
            Run(OLESTR("GetFile"), OLESTR("1")));
}

// Goes through three states in order: not checked out, where undoing fails; held by alice, where
// bob may not undo it; and released by alice, after which bob can take the file.
TEST_P(FileServicesTest, UndoCheckoutEndsTheCheckoutWithoutStoring) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  HostFailure notOut = Refused(OLESTR("UndoCheckout"), OLESTR("UndoCheckout OID='1'"));
  EXPECT_EQ(E_FAIL, notOut.Result());
  EXPECT_EQ(HostText(OLESTR("File 1 is not checked out.")), notOut.Records()[0].description);

  Checkout(OLESTR("1"), kAlice);
  HostFailure other = Refused(OLESTR("UndoCheckout"), OLESTR("UndoCheckout OID='1'"), kBob);
  EXPECT_EQ(E_ACCESSDENIED, other.Result());
  testing::ExpectDescription(GetParam(),
                             OLESTR("File 1 is checked out to alice. It has been held since <time>. "
                                    "Ask alice to check it in or to undo the checkout."),
                             other.Records()[0].description);

  // The answer is the header after the release, so it has an empty owner and equals what
  // GetFileHeader then reports.
  EXPECT_EQ(kAbcHeader, Run(OLESTR("UndoCheckout"), OLESTR("UndoCheckout OID='1'")));
  EXPECT_EQ(kAbcHeader, Header(OLESTR("1")));
  // Bob may take it now.
  EXPECT_TRUE(Contains(Checkout(OLESTR("1"), kBob), OLESTR("CheckoutOwner='bob'")));
}

// No checkout is made first: fetching the latest version needs none and leaves the owner empty.
// RequireContents='0' drops the carriage return along with the contents.
TEST_P(FileServicesTest, GetLatestVersionAnswersContentsWhenAsked) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  EXPECT_EQ(kAbcHeader + OLESTR("\rYWJj"),
            Run(OLESTR("GetLatestVersion"), OLESTR("GetLatestVersion OID='1' RequireContents='1'")));
  EXPECT_EQ(kAbcHeader,
            Run(OLESTR("GetLatestVersion"), OLESTR("GetLatestVersion OID='1' RequireContents='0'")));
}

// Not holding the file is an answer, not a failure: the text is empty both when nobody holds the
// file and when somebody else does.
TEST_P(FileServicesTest, IsFileCheckedOutToMeAnswersOnlyTheHolder) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  const HostText request = OLESTR("IsFileCheckedOutToMe OID='1'");
  EXPECT_EQ(HostText(), Run(OLESTR("IsFileCheckedOutToMe"), request, kAlice));
  Checkout(OLESTR("1"), kAlice);
  EXPECT_EQ(HostText(OLESTR("CheckoutOwner='alice'")),
            Run(OLESTR("IsFileCheckedOutToMe"), request, kAlice));
  EXPECT_EQ(HostText(), Run(OLESTR("IsFileCheckedOutToMe"), request, kBob));
}

// The 99 recorded with the link is not compared with the contents that arrive. It is replaced by
// their own checksum, 25287, and the header gains the SHA256 attribute that a linked file lacks.
TEST_P(FileServicesTest, ChangeTypeEmbedsALinkedFile) {
  AddLinked(OLESTR("/d/a.txt"), OLESTR("99"));
  EXPECT_EQ(HostText(OLESTR("Checksum='25287' IsLinked='0' SHA256='")) + kAbcSha256 +
                OLESTR("' Filename='a.txt' LinkPath='/d/a.txt' CheckoutOwner=''"),
            Run(OLESTR("ChangeType"), OLESTR("ChangeType OID='1' Checksum='25287' IsLinked='0'\rYWJj")));
  EXPECT_TRUE(Contains(Run(OLESTR("GetFile"), OLESTR("1")), OLESTR("\rYWJj")));

  // The very same request now fails with E_FAIL, because it is the file's state that has changed
  // and not the request that is bad.
  HostFailure again = Refused(OLESTR("ChangeType"),
                              OLESTR("ChangeType OID='1' Checksum='25287' IsLinked='0'\rYWJj"));
  EXPECT_EQ(E_FAIL, again.Result());
  EXPECT_EQ(HostText(OLESTR("File 1 is already embedded.")), again.Records()[0].description);
}

// The header at the end still shows the original checksum 99 and IsLinked='1', so a refusal must
// come before anything about the file is replaced.
TEST_P(FileServicesTest, ChangeTypeRefusalsLeaveTheFileLinked) {
  AddLinked(OLESTR("/d/a.txt"), OLESTR("99"));
  const AddRefusal kCases[] = {
      {OLESTR("ChangeType OID='1' Checksum='25287' IsLinked='1'\rYWJj"),
       OLESTR("ChangeType only makes a linked file embedded (IsLinked='0').")},
      {OLESTR("ChangeType OID='1' Checksum='25287' IsLinked='0'\r"),
       OLESTR("An embedded file needs its contents after the header line.")},
      {OLESTR("ChangeType OID='1' Checksum='1' IsLinked='0'\rYWJj"),
       OLESTR("The checksum sent (1) does not match the contents, whose checksum is 25287.")},
  };
  for (const AddRefusal& c : kCases) {
    HostFailure failure = Refused(OLESTR("ChangeType"), c.request);
    EXPECT_EQ(E_INVALIDARG, failure.Result()) << Narrow(c.request);
    EXPECT_EQ(HostText(c.description), failure.Records()[0].description) << Narrow(c.request);
  }
  EXPECT_EQ(HostText(OLESTR("Checksum='99' IsLinked='1' Filename='a.txt' LinkPath='/d/a.txt' "
                            "CheckoutOwner=''")),
            Header(OLESTR("1")));
}

// A link path names a file on the machine of the user who recorded it: another user's embed is
// refused, naming the path and who recorded it, and the file stays linked, unless that user
// holds the file's checkout. The user who recorded it embeds it without.
TEST_P(FileServicesTest, AnEmbedOfAnotherUsersLinkPathNeedsItsCheckout) {
  // A request that is valid in itself, with contents that match their checksum, so that who sends
  // it decides the outcome.
  const HostText kEmbed = OLESTR("ChangeType OID='1' Checksum='25287' IsLinked='0'\rYWJj");
  AddLinked(OLESTR("/home/alice/.ssh/id_test"), OLESTR("25287"));
  // Taken before bob's attempt, to be compared with the header after it.
  const HostText linked = Header(OLESTR("1"));
  HostFailure refused = Refused(OLESTR("ChangeType"), kEmbed, kBob);
  EXPECT_EQ(E_ACCESSDENIED, refused.Result());
  EXPECT_EQ(HostText(OLESTR("File 1's link path '/home/alice/.ssh/id_test' was recorded by alice, "
                            "and names a file on that user's machine: only alice, or whoever "
                            "holds the file's checkout, may have it read and stored, not bob. "
                            "Ask alice to embed it, or hold its checkout first.")),
            refused.Records()[0].description);
  EXPECT_EQ(linked, Header(OLESTR("1"))) << "still linked, nothing stored";

  // CheckoutFile refuses linked files, so bob's hold has to be placed directly in the store. The
  // request that was refused a moment ago then succeeds.
  HoldLinkedFile(StoreOf(kBob), kBob, 1);
  EXPECT_TRUE(Contains(Run(OLESTR("ChangeType"), kEmbed, kBob), OLESTR("IsLinked='0'")));

  // The second file gets OID 2. Alice recorded its path, so she embeds it without holding a
  // checkout.
  AddLinked(OLESTR("/home/alice/notes.txt"), OLESTR("25287"));
  EXPECT_TRUE(Contains(
      Run(OLESTR("ChangeType"), OLESTR("ChangeType OID='2' Checksum='25287' IsLinked='0'\rYWJj")),
      OLESTR("IsLinked='0'")));
}

// A link path recorded before the workspace kept who records them is embedded by nobody without
// the file's checkout, not even by the user who may have recorded it.
TEST_F(SqliteFileServicesTest, ALinkPathOfUnknownRecorderNeedsItsCheckout) {
  const HostText kEmbed = OLESTR("ChangeType OID='1' Checksum='25287' IsLinked='0'\rYWJj");
  AddLinked(OLESTR("/home/alice/notes.txt"), OLESTR("25287"));
  // A null link_recorded_by is how the database says that the recorder is unknown. The path was in
  // fact added by alice, but nothing stored shows that any more.
  sample::testing::RunSql(folder_.FsPath("ws.db"), "UPDATE files SET link_recorded_by = NULL");
  const HostText linked = Header(OLESTR("1"));
  // Alice is refused like bob: with no recorder on file, her claim cannot be told from his.
  for (const HostText& user : {kAlice, kBob}) {
    HostFailure unknown = Refused(OLESTR("ChangeType"), kEmbed, user);
    EXPECT_EQ(E_ACCESSDENIED, unknown.Result());
    EXPECT_TRUE(Contains(unknown.Records()[0].description,
                         OLESTR("was recorded before the workspace kept who records link paths")))
        << Narrow(unknown.Records()[0].description);
  }
  EXPECT_EQ(linked, Header(OLESTR("1")));
  // The checkout is what settles it: once alice holds the file, the missing recorder no longer
  // matters.
  HoldLinkedFile(*store_, kAlice, 1);
  EXPECT_TRUE(Contains(Run(OLESTR("ChangeType"), kEmbed, kAlice), OLESTR("IsLinked='0'")));
}

// Shows that a command is one transaction. The check-in gets as far as clearing the owner before
// it fails, so its earlier writes would survive if they were not rolled back with it.
TEST_F(SqliteFileServicesTest, AFailingCommandIsRolledBackWhole) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  Checkout(OLESTR("1"), kAlice);
  // A fault in the last write of the check-in: RAISE(FAIL) keeps the statement's earlier changes
  // inside the transaction, so only a rollback of the whole command keeps them out.
  sample::testing::RunSql(folder_.FsPath("ws.db"),
                  "CREATE TRIGGER fault AFTER UPDATE OF checkout_owner ON files "
                  "WHEN NEW.checkout_owner IS NULL BEGIN SELECT RAISE(FAIL, 'injected fault'); END");
  const std::vector<uint8_t> edited = Bytes("abcd");
  HostFailure failure = Refused(OLESTR("CheckinFile"),
                                CheckinRequest(OLESTR("1"), OLESTR("a.txt"), edited, true));
  EXPECT_EQ(E_FAIL, failure.Result());
  // An ASSERT, because the checks below read the second record and must not run if there is none.
  // The first record is the host's own message, the second the database's, with SQLite as its
  // source.
  ASSERT_EQ(2u, failure.Records().size());
  EXPECT_EQ(HostText(OLESTR("The workspace database cannot be read or written.")),
            failure.Records()[0].description);
  EXPECT_EQ(HostText(OLESTR("injected fault")), failure.Records()[1].description);
  EXPECT_EQ(HostText(OLESTR("SQLite")), failure.Records()[1].source);

  sample::testing::RunSql(folder_.FsPath("ws.db"), "DROP TRIGGER fault");
  // The old checksum, the old contents and alice's checkout are all back, so neither the new
  // contents nor the release was kept.
  EXPECT_EQ(HostText(OLESTR("Checksum='25287' IsLinked='0' SHA256='")) + kAbcSha256 +
                OLESTR("' Filename='a.txt' LinkPath='/src/a.txt' CheckoutOwner='alice'\rYWJj"),
            Run(OLESTR("GetFile"), OLESTR("1")));
}

// Deleting the row with the highest OID is the telling case: SQLite by default would give the next
// row the largest remaining rowid plus one, here 2 again. The answer has to be 3, or an OID that a
// client still remembers could come to mean a different file.
TEST_F(SqliteFileServicesTest, OidsAreNeverReused) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  AddEmbedded(OLESTR("b.txt"), kAbc);
  sample::testing::RunSql(folder_.FsPath("ws.db"), "DELETE FROM files WHERE oid = 2");
  EXPECT_EQ(HostText(OLESTR("3")), AddEmbedded(OLESTR("c.txt"), kAbc));
}

TEST_F(SqliteFileServicesTest, AddFileBeyondTheLastOidIsRefusedAndStoresNothing) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  // Moves SQLite's own counter for the table to the largest signed 32-bit number. SQLite could go
  // on from there, as its row ids have 64 bits, so the refusal must come from the host.
  sample::testing::RunSql(folder_.FsPath("ws.db"),
                  "UPDATE sqlite_sequence SET seq = 2147483647 WHERE name = 'files'");
  HostFailure failure = CatchRefusal([&] { AddEmbedded(OLESTR("b.txt"), kAbc); });
  EXPECT_EQ(E_FAIL, failure.Result());
  EXPECT_EQ(HostText(OLESTR("The workspace has handed out every OID up to 2147483647; it cannot "
                            "store another file.")),
            failure.Records()[0].description);
  // The file added before the counter was moved is the only one stored.
  EXPECT_EQ(1u, StoredCount());
}

// Repeated ten times because a single run may happen to let one thread finish before the other
// starts. Every round adds a new file, so no checkout is left over from the round before.
TEST_P(FileServicesTest, TwoConnectionsRacingForACheckoutHaveOneWinner) {
  for (int round = 1; round <= 10; ++round) {
    AddEmbedded(OLESTR("a.txt"), kAbc);
    // The store starts empty and each round adds one file, so the round number is also the OID of
    // the file added in it.
    const HostText oid = SignedDecimal(round);
    std::atomic<int> ready{0};
    std::atomic<int> winners{0};
    std::atomic<int> refused{0};
    // Captures by reference, which holds because both threads are joined before the round's
    // variables go away. Each thread opens a store of its own, so that the stores have to settle
    // the race between connections and not between calls on one object.
    auto contender = [&](const HostText& user) {
      std::unique_ptr<FileStore> own = under_.OpenAnother(user);
      // Both threads wait here until the other has opened its store too. Otherwise the time taken
      // to connect could keep the two checkouts from overlapping.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      try {
        RunFileService(*own, user, kFileServicesName, OLESTR("CheckoutFile"),
                       HostText(OLESTR("CheckoutFile OID='")) + oid + OLESTR("' User='") + user +
                           OLESTR("' RequireContents='0'"));
        ++winners;
      } catch (const HostFailure& failure) {
        // Only the refusal that names a holder counts. Any other failure, such as a database
        // reported as locked, leaves the count at 0 and fails the round.
        if (failure.Result() == E_ACCESSDENIED) ++refused;
      }
    };
    std::thread first(contender, kAlice);
    std::thread second(contender, kBob);
    first.join();
    second.join();
    // Two winners would mean that both users were told they hold the file; no winner would mean
    // that they blocked each other.
    EXPECT_EQ(1, winners.load()) << round;
    EXPECT_EQ(1, refused.load()) << round;
  }
}

// Contents sent at a check-in that are the stored ones are no new version: the answer says so.
TEST_P(FileServicesTest, CheckinOfTheStoredContentsReportsThemUnchanged) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  Checkout(OLESTR("1"), kAlice);
  // Here the contents are sent, unlike in the check-in without them, and the answer is still
  // Unchanged='1'. It therefore depends on what the contents are and not on whether any came.
  EXPECT_EQ(OLESTR("Unchanged='1' ") + kAbcHeader,
            Run(OLESTR("CheckinFile"), CheckinRequest(OLESTR("1"), OLESTR("a.txt"), kAbc, true)));
  EXPECT_EQ(kAbcHeader + OLESTR("\rYWJj"), Run(OLESTR("GetFile"), OLESTR("1")));
}

// Stored contents changed behind the host's back, one byte flipped or two aligned words swapped
// (which keeps the checksum): every command that would send them refuses, naming the file, and a
// refused checkout is not granted. A row without a recorded hash is judged by its checksum.
TEST_F(SqliteFileServicesTest, DamagedContentsAreNeverServed) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  AddEmbedded(OLESTR("b.txt"), Bytes("abcd"));
  AddEmbedded(OLESTR("c.txt"), kAbc);
  // File 1 keeps its first two bytes and gets X'64' as its third, turning "abc" into "abd". File 2
  // turns from "abcd" into "cdab", which leaves the checksum as it was, so only the SHA-256 can
  // show the damage. File 3 keeps its contents and loses only its recorded hash.
  sample::testing::RunSql(folder_.FsPath("ws.db"),
                  "UPDATE pieces SET data = substr(data, 1, 2) || X'64' WHERE oid = 1;"
                  "UPDATE pieces SET data = X'63646162' WHERE oid = 2;"
                  "UPDATE files SET sha256 = NULL WHERE oid = 3");
  for (const OLECHAR* oid : {OLESTR("1"), OLESTR("2")}) {
    const HostText header = Header(oid);
    // The commands that send contents, with RequireContents='1' where it can be chosen, since a
    // header alone would still be answered.
    const struct {
      const OLECHAR* command;
      HostText request;
    } kCases[] = {
        {OLESTR("GetFile"), oid},
        {OLESTR("GetLatestVersion"),
         HostText(OLESTR("GetLatestVersion OID='")) + oid + OLESTR("' RequireContents='1'")},
        {OLESTR("CheckoutFile"), HostText(OLESTR("CheckoutFile OID='")) + oid +
                                     OLESTR("' User='alice' RequireContents='1'")},
    };
    for (const auto& c : kCases) {
      HostFailure failure = Refused(c.command, c.request);
      EXPECT_EQ(E_FAIL, failure.Result()) << Narrow(c.command);
      const HostText& description = failure.Records()[0].description;
      // Finding the text at position 0 means that the description begins with it. The hash that
      // follows is that of the damaged bytes, so it is left out of the comparison.
      EXPECT_EQ(0u, description.find(HostText(OLESTR("The stored contents of file ")) + oid +
                                     OLESTR(" are damaged: their SHA-256 is ")))
          << Narrow(description);
      EXPECT_TRUE(Contains(description, OLESTR("Restore the workspace database from a backup")));
    }
    // The header still answers: it sends no contents, and shows the checkout was not granted.
    EXPECT_EQ(header, Header(oid));
    EXPECT_TRUE(Contains(header, OLESTR("CheckoutOwner=''")));
  }
  // The description also gives what was recorded, the hash and the checksum, so that whoever
  // restores a backup can compare.
  EXPECT_TRUE(Contains(Refused(OLESTR("GetFile"), OLESTR("1")).Records()[0].description,
                       (OLESTR("but ") + kAbcSha256 + OLESTR(" and 25287 were recorded")).c_str()));
  // Without a hash the checksum alone decides. The contents still give 25287, so they are sent,
  // and the header leaves out the SHA256 attribute instead of showing an empty one.
  EXPECT_EQ(HostText(OLESTR("Checksum='25287' IsLinked='0' Filename='c.txt' LinkPath='/src/c.txt' "
                            "CheckoutOwner=''\rYWJj")),
            Run(OLESTR("GetFile"), OLESTR("3")));
}

// Stored pieces that do not add up to the recorded size, fewer bytes (whose hash and checksum are
// still right) or more: nothing is sent, and the description says what the pieces hold.
TEST_F(SqliteFileServicesTest, ContentsOfAnotherSizeThanRecordedAreNeverServed) {
  AddEmbedded(OLESTR("a.txt"), kAbc);
  AddEmbedded(OLESTR("b.txt"), kAbc);
  // File 1 still holds its 3 bytes but is recorded as having 4. File 2 is recorded with 3 and gets
  // a further piece of one zero byte, so its pieces hold 4. The two cases cover both directions of
  // the mismatch.
  sample::testing::RunSql(folder_.FsPath("ws.db"),
                  "UPDATE versions SET size = 4 WHERE oid = 1;"
                  "INSERT INTO pieces (oid, version, seq, data) VALUES (2, 1, 1, X'00');");
  const struct {
    const OLECHAR* oid;
    const OLECHAR* what;
  } kCases[] = {
      {OLESTR("1"), OLESTR(" They hold 3 bytes, but 4 were recorded.")},
      {OLESTR("2"), OLESTR(" They hold 4 bytes, but 3 were recorded.")},
  };
  for (const auto& c : kCases) {
    HostFailure failure = Refused(OLESTR("GetFile"), c.oid);
    EXPECT_EQ(E_FAIL, failure.Result());
    const HostText& description = failure.Records()[0].description;
    // Both sizes have to be named, as they tell whether bytes are missing or left over.
    EXPECT_TRUE(Contains(description, c.what)) << Narrow(description);
    EXPECT_TRUE(Contains(description, OLESTR("Nothing was sent."))) << Narrow(description);
  }
}

// Names another program wrote into the database that a header line cannot carry whole are
// refused when read back, with the file, the name and what to do.
TEST_F(SqliteFileServicesTest, NamesAHeaderLineCannotCarryAreRefusedWhenReadBack) {
  // The doubled apostrophes are SQL's way of writing one inside a string. In the first case both
  // the name and the path hold one, and the path is what gets reported; the second spoils the name
  // alone, so that its own message is seen too.
  const struct {
    const char* sql;
    const OLECHAR* reason;
    bool checkoutFree;  // a checkout is asked for, too (not when another user holds it)
  } kCases[] = {
      {"UPDATE files SET filename = 'it''s.txt', link_path = '/src/it''s.txt' WHERE oid = 1",
       OLESTR("The link path '/src/it's.txt' holds an apostrophe"), true},
      {"UPDATE files SET filename = 'it''s.txt' WHERE oid = 1",
       OLESTR("The file name 'it's.txt' holds an apostrophe"), true},
      {"UPDATE files SET filename = 'LinkPath.txt', link_path = '/src/LinkPath.txt' WHERE oid = 1",
       OLESTR("holds the name of a later header attribute"), true},
      {"UPDATE files SET checkout_owner = 'd''Arcy' WHERE oid = 1",
       OLESTR("The checkout owner 'd'Arcy' is longer than 255 characters or holds an apostrophe"),
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    // Removes the file that the previous case spoiled, so each case starts with one good file. The
    // OID does not start again at 1, which is why it is read back from the database below.
    sample::testing::RunSql(folder_.FsPath("ws.db"), "DELETE FROM files");
    AddEmbedded(OLESTR("a.txt"), kAbc);
    const HostText oid = SignedDecimal(static_cast<int32_t>(
        sample::testing::QuerySqlInt(folder_.FsPath("ws.db"), "SELECT max(oid) FROM files")));
    // Puts the real OID in place of the last "1" of the statement, so "WHERE oid = 1" becomes
    // "WHERE oid = 2" in the second round. A new case must therefore have the OID as its last 1.
    sample::testing::RunSql(folder_.FsPath("ws.db"),
                    std::string(c.sql).replace(std::string(c.sql).rfind("1"), 1,
                                               Narrow(oid)).c_str());
    // The bare OID is a GetFileHeader request and the other text a CheckoutFile request; the loop
    // tells them apart by comparing with the OID. The checkout asks for no contents, so the header
    // is the only thing that can stop it.
    for (const HostText& request :
         {oid, HostText(OLESTR("CheckoutFile OID='")) + oid +
                   OLESTR("' User='alice' RequireContents='0'")}) {
      const OLECHAR* command =
          request == oid ? OLESTR("GetFileHeader") : OLESTR("CheckoutFile");
      // A file held by d'Arcy would be refused to alice because of the hold, with a different
      // description.
      if (request != oid && !c.checkoutFree) continue;
      HostFailure failure = Refused(command, request);
      // AddFile answers E_INVALIDARG for such names because the request brings them. Here the
      // request is fine and the stored row is at fault, hence E_FAIL.
      EXPECT_EQ(E_FAIL, failure.Result()) << Narrow(command);
      const HostText& description = failure.Records()[0].description;
      EXPECT_EQ(0u, description.find(OLESTR("File ") + oid + OLESTR(" cannot be described: ")))
          << Narrow(description);
      EXPECT_TRUE(Contains(description, c.reason)) << Narrow(description);
      EXPECT_TRUE(Contains(description, OLESTR("correct it there"))) << Narrow(description);
    }
  }
  // The refused checkout was not granted.
  EXPECT_EQ(0, sample::testing::QuerySqlInt(folder_.FsPath("ws.db"),
                                    "SELECT count(*) FROM files WHERE checkout_owner = 'alice'"));
}

// The names accepted need no check of their own: ValidateUserName throws on a bad name, and an
// exception that escapes fails the test. 255 characters is the longest name that passes, and a
// backslash or a space is allowed.
TEST(UserNameTest, RefusesNamesAHeaderLineCannotCarry) {
  ValidateUserName(OLESTR("alice"));
  ValidateUserName(OLESTR("DOMAIN\\Alice Smith"));
  ValidateUserName(HostText(255, OLESTR('u')));
  // One character over the limit. It is a named variable because the list below keeps only a
  // pointer to its characters, which must stay valid throughout the loop.
  const HostText tooLong(256, OLESTR('u'));
  for (const OLECHAR* bad :
       {OLESTR(""), OLESTR("d'Arcy"), OLESTR("a\rb"), OLESTR("a\nb"), tooLong.c_str()}) {
    EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] { ValidateUserName(bad); }).Result()) << Narrow(bad);
  }
}

}  // namespace
}  // namespace qv::hostcore
