// CheckoutFile and GetLatestVersion: the two operations that bring a stored file's contents to
// the local copy and hand back its path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/com/files.h"
#include "userservices/qvcfilesvcs/main/tests/operation_fixture.h"
#include "userservices/qvcfilesvcs/main/tests/operation_test_support.h"

namespace {

using qv::Bstr;
using qv::optest::FileBytes;
using qv::optest::FileExists;
using qv::optest::HostFailure;
using qv::optest::IsReadOnly;
using qv::optest::kBstrSentinel;
using qv::optest::Ole;
using qv::optest::OleString;
using qv::optest::PlaceFile;
using qv::optest::PlaceZeroFile;
using qv::optest::PlainFailure;
using qv::optest::Record;
using qv::optest::Sha256Text;
using qv::optest::TakePublishedError;
using qv::testhost::CallRef;
using qv::testhost::CommandCall;
using qv::testhost::HostError;
using qv::testhost::HostMethod;
using qv::testhost::TestHost;
using qv::testhost::WorkspaceCall;
using ::testing::IsEmpty;

// OID values are 32-bit and may be negative. Widening to long long before formatting keeps the
// sign and the full range, so the smallest one becomes -2147483648 in the expected request text.
OleString Decimal(long long value) { return Ole(std::to_string(value)); }

// Both fields are filled with distinct text so that a test can tell whether the description and
// the source each reach the published error. A fresh, equal value comes back on each call, so an
// expectation may build its own instead of keeping the one that was scripted.
HostError RefusalError() {
  HostError error;
  error.description = OLESTR("checkout held by user2");
  error.source = OLESTR("Sample.Workspace");
  return error;
}

// The local copy before a call: none, or its bytes and read-only state.
struct LocalCopy {
  // Keeps a missing file apart from an empty one: kNoCopy and Copy("", true) both have empty
  // bytes, but only the second puts a file on disk.
  bool present = false;
  std::string bytes;
  bool readOnly = false;
};
const LocalCopy kNoCopy{};
LocalCopy Copy(const std::string& bytes, bool readOnly) { return LocalCopy{true, bytes, readOnly}; }

// A path handed back by an operation, taken over and freed.
OleString Take(BSTR bstr) {
  // The wrapper owns the string from here and releases it when the function returns, so the result
  // has to be a copy. Passing the length keeps characters after an embedded NUL, which a plain
  // pointer conversion would drop.
  Bstr owned(bstr);
  return OleString(owned.Text(), owned.Length());
}

// Shared by the tests of both operations through two aliases. GoogleTest takes the suite name from
// the token given to TEST_F, so the aliases report as separate suites although the fixture class
// is one and the same.
class TransferTest : public qv::optest::MainOperationTest {
 protected:
  // Does nothing when no copy is wanted, so not even the OID's folder is created through this call
  // and the operation has to cope with its absence.
  void Place(LONG OID, const OLECHAR* file, const LocalCopy& local) {
    if (local.present) PlaceFile(CopyPath(OID, file), local.bytes, local.readOnly);
  }
  // The OID folder holds exactly the copy (no temporary file beside it), or nothing.
  void ExpectOnlyTheCopy(LONG OID, const OLECHAR* file) {
    // The branch follows what is on disk, so this check alone does not prove that a copy exists.
    // Callers pair it with a check of the copy's bytes. A null file name makes CopyPath give the
    // folder itself.
    if (FileExists(CopyPath(OID, file))) {
      EXPECT_EQ(std::set<OleString>{file}, FolderEntries(CopyPath(OID, nullptr)));
    } else {
      // Without a copy the folder must hold nothing at all, which also catches a temporary file
      // left behind by an abandoned write.
      EXPECT_THAT(FolderEntries(CopyPath(OID, nullptr)), IsEmpty());
    }
  }
};

using CheckoutFileTest = TransferTest;

// RequireContents is "0" exactly when a local copy with the stored checksum is already in place;
// then the response is not read and the copy keeps its bytes. Either way the copy ends writable.
TEST_F(CheckoutFileTest, AsksForTheContentsOnlyWhenTheCopyDiffers) {
  const struct Case {
    const char* name;
    LONG OID;
    // Written as the header carries it, in decimal and possibly signed. For "abc" it is 25287: the
    // word 6261 hexadecimal is 25185, the lone byte 63 hexadecimal adds 99, and the length adds 3.
    // With "0" the contents are asked for even when the local copy is empty.
    std::string storedChecksum;
    LocalCopy local;
    // The expected RequireContents value. Its first character also selects the scripted response
    // and the number of commands expected further down, so a new row must use exactly "0" or "1".
    const char* require;
    std::string after;  // the copy's bytes afterwards
  } kCases[] = {
      {"no local copy", 42, "25287", kNoCopy, "1", "abc"},
      {"identical read-only copy", 42, "25287", Copy("abc", true), "0", "abc"},
      {"identical writable copy", 42, "25287", Copy("abc", false), "0", "abc"},
      {"different copy", 42, "25287", Copy("old contents", true), "1", "abc"},
      {"no stored checksum, no copy", 42, "0", kNoCopy, "1", "abc"},
      {"empty copy, which has no checksum", 42, "0", Copy("", true), "1", "abc"},
      {"stored checksum of 2^32 - 1", 42, "-1", Copy("zzz", true), "1", "abc"},
      {"same checksum written unsigned", 42, "4294967295", Copy("zzz", true), "1", "abc"},
      {"negative OID", -5, "25287", kNoCopy, "1", "abc"},
      {"negative OID, identical copy", -5, "25287", Copy("abc", true), "0", "abc"},
      {"OID 0", 0, "25287", kNoCopy, "1", "abc"},
      {"smallest OID", -2147483647 - 1, "1", kNoCopy, "1", "abc"},
  };
  for (const Case& c : kCases) {
    // Adds the row's name to failure messages, since every row runs through the same assertions.
    SCOPED_TRACE(c.name);
    // Rows reuse OID 42 and leave a copy behind. Without this, "no stored checksum, no copy" would
    // start with the "abc" written by the row before it.
    ClearOwnWorkspace();
    // A new host for each row restarts the command numbering, so Command(2) is the checkout in
    // each of them, and lets the outstanding references be judged row by row.
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(OLESTR("Filename='a.txt' Checksum='") + Ole(c.storedChecksum) + OLESTR("'"));
    // Contents other than the identical copy's would show if they were read when not asked for.
    host.OnCommand(OLESTR("CheckoutFile"))
        .Respond(c.require[0] == '1' ? OLESTR("Filename='a.txt'\rYWJj")
                                     : OLESTR("Filename='a.txt'\rWFla"));
    Place(c.OID, OLESTR("a.txt"), c.local);

    // Starting from a sentinel instead of null shows whether the operation wrote the result at
    // all; a null would look the same whether written or untouched.
    BSTR bstrPath = kBstrSentinel;
    EXPECT_EQ(S_OK, Main()->CheckoutFile(c.OID, host.Workspace(), &bstrPath));
    // Stops here if no path was written, because Take would otherwise try to free a value that the
    // operation never handed over.
    ASSERT_NE(kBstrSentinel, bstrPath);
    const OleString copy = CopyPath(c.OID, OLESTR("a.txt"));
    EXPECT_EQ(copy, Take(bstrPath));
    // A kept copy is judged once more after the checkout was granted.
    ASSERT_EQ(c.require[0] == '1' ? 2u : 3u, host.CommandCount());
    // The request is compared as a whole, so attribute order, quoting and spacing are part of what
    // is fixed here.
    EXPECT_EQ(OLESTR("CheckoutFile OID='") + Decimal(c.OID) +
                  OLESTR("' User='user1' RequireContents='") + Ole(c.require) + OLESTR("'"),
              host.Command(2).requestText);
    // Counts reads of the response, not just the resulting bytes: a response fetched and then
    // thrown away would leave the right file but still fail here.
    EXPECT_EQ(c.require[0] == '1' ? 1 : 0, host.Command(2).responseReads);
    // The second header query gets the same answer as the first, so the copy still matches and no
    // fourth command follows. With RequireContents '1' the contents came with the checkout itself
    // and there is nothing to confirm.
    if (c.require[0] == '0') {
      EXPECT_EQ(OLESTR("GetFileHeader"), host.Command(3).commandName);
    }
    EXPECT_EQ(c.after, FileBytes(copy));
    EXPECT_FALSE(IsReadOnly(copy)) << "checked out for editing";
    ExpectOnlyTheCopy(c.OID, OLESTR("a.txt"));
    EXPECT_FALSE(TakePublishedError().present);
    // Each reference taken on the workspace or on a command must have been given back by the time
    // the call returns; the report is printed only on a mismatch.
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

TEST_F(CheckoutFileTest, SendsTheUserNameAsTheHostGivesIt) {
  const struct Case {
    const char* name;
    // A null string and an empty one are separate inputs, but both must give User='' in the
    // request.
    std::optional<OleString> user;  // none: a null string
    // Equal to the input wherever there is one: nothing is escaped or trimmed, so o'brien is sent
    // as User='o'brien'.
    OleString sent;
  } kCases[] = {
      {"apostrophe", OleString(OLESTR("o'brien")), OLESTR("o'brien")},
      {"blanks and markup", OleString(OLESTR(" a <b> & \"c\" ")), OLESTR(" a <b> & \"c\" ")},
      {"empty", OleString(), OleString()},
      {"null", std::nullopt, OleString()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    UseOwnWorkspace(host);
    if (c.user) {
      host.SetCurrentUser(*c.user);
    } else {
      host.SetCurrentUserNull();
    }
    // No answer is scripted for CheckoutFile, and no local copy is placed, so each row asks for
    // contents, gets none and still succeeds.
    host.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt' Checksum='1'"));
    BSTR bstrPath = kBstrSentinel;
    EXPECT_EQ(S_OK, Main()->CheckoutFile(7, host.Workspace(), &bstrPath));
    Take(bstrPath);
    EXPECT_EQ(OLESTR("CheckoutFile OID='7' User='") + c.sent + OLESTR("' RequireContents='1'"),
              host.Command(2).requestText);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// The log fixes the order that the failure tests rely on. The header command is released before
// the second command is created, the identifier is read between the two, and the current user is
// read only once the checkout command exists.
TEST_F(CheckoutFileTest, CallsTheHostInOneFixedOrder) {
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt' Checksum='25287'"));
  host_.OnCommand(OLESTR("CheckoutFile")).Respond(OLESTR("h\rYWJj"));
  BSTR bstrPath = kBstrSentinel;
  ASSERT_EQ(S_OK, Main()->CheckoutFile(42, Workspace(), &bstrPath));
  Take(bstrPath);
  EXPECT_EQ(
      (std::vector<std::string>{
          "ws.CreateCommand", "cmd1.SetFlags(0)", "cmd1.SetServiceName(\"System.FileServices\")",
          "cmd1.SetCommandName(\"GetFileHeader\")", "cmd1.SetRequestText(\"42\")",
          "cmd1.Execute(0)", "cmd1.GetResponseText", "cmd1 released", "ws.GetIdentifier",
          "ws.CreateCommand", "cmd2.SetFlags(0)", "cmd2.SetServiceName(\"System.FileServices\")",
          "cmd2.SetCommandName(\"CheckoutFile\")", "ws.GetCurrentUser",
          "cmd2.SetRequestText(\"CheckoutFile OID='42' User='user1' RequireContents='1'\")",
          "cmd2.Execute(0)", "cmd2.GetResponseText", "cmd2 released"}),
      host_.CallLog());
}

// A response without contents writes nothing; the call still succeeds with the path.
TEST_F(CheckoutFileTest, ResponseWithoutContentsWritesNothing) {
  // With no local copy the request asks for contents, so the empty part after the carriage return
  // in the next response is really looked at.
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt' Checksum='1'"));
  host_.OnCommand(OLESTR("CheckoutFile")).Respond(OLESTR("Filename='a.txt'\r"));
  BSTR bstrPath = kBstrSentinel;
  EXPECT_EQ(S_OK, Main()->CheckoutFile(42, Workspace(), &bstrPath));
  EXPECT_EQ(CopyPath(42, OLESTR("a.txt")), Take(bstrPath));
  // Checks for new entries in general, not just for the copy, so an empty file or a leftover
  // temporary one would show too. The path returned above names a file that does not exist.
  EXPECT_THAT(OwnNewEntries(), IsEmpty());
}

TEST_F(CheckoutFileTest, LinkedFileAnswersItsLinkPathAfterTheHeaderQuery) {
  host_.OnCommand(OLESTR("GetFileHeader"))
      .Respond(OLESTR("Filename='a.txt' IsLinked='1' LinkPath='C:\\data\\report.xls'"));
  // Placed read-only because a normal checkout ends with a writable copy, so any handling of the
  // local file would show in its state as well as in its bytes.
  PlaceFile(CopyPath(42, OLESTR("a.txt")), "local", true);
  BSTR bstrPath = kBstrSentinel;
  EXPECT_EQ(S_OK, Main()->CheckoutFile(42, Workspace(), &bstrPath));
  EXPECT_EQ(OLESTR("C:\\data\\report.xls"), Take(bstrPath));
  // Only the header query ran. For a linked file no checkout is requested from the host, even
  // though the operation is CheckoutFile.
  EXPECT_EQ(1u, host_.CommandCount());
  EXPECT_EQ("local", FileBytes(CopyPath(42, OLESTR("a.txt"))));
  EXPECT_TRUE(IsReadOnly(CopyPath(42, OLESTR("a.txt"))));
}

// A refused checkout returns the host's HRESULT and description and no path. From the command on,
// an existing copy is made read-only again; before, nothing local was touched.
TEST_F(CheckoutFileTest, FailuresLeaveTheCopyReadOnlyAndThePathUnwritten) {
  const HostError error = RefusalError();
  const struct Case {
    const char* name;
    CallRef failing;
    // True once the run has got as far as creating the checkout command. That is the second
    // CreateCommand, the first being the header query's; a failing identifier comes before it and
    // leaves the copy alone.
    bool copyTouched;
  } kCases[] = {
      {"header query", CommandCall(OLESTR("GetFileHeader"), HostMethod::Execute), false},
      {"workspace identifier", WorkspaceCall(HostMethod::GetIdentifier), false},
      {"checkout command", WorkspaceCall(HostMethod::CreateCommand, 2), true},
      {"current user", WorkspaceCall(HostMethod::GetCurrentUser), true},
      {"request text", CommandCall(OLESTR("CheckoutFile"), HostMethod::SetRequestText), true},
      {"execution", CommandCall(OLESTR("CheckoutFile"), HostMethod::Execute), true},
      {"response", CommandCall(OLESTR("CheckoutFile"), HostMethod::GetResponseText), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt' Checksum='1'"));
    host.OnCommand(OLESTR("CheckoutFile")).Respond(OLESTR("h\rYWJj"));
    // All other calls keep their scripted answers, so the run goes normally up to this one and the
    // outcome can be tied to a single step.
    host.FailCall(c.failing, E_ACCESSDENIED, error);
    const OleString copy = CopyPath(42, OLESTR("a.txt"));
    // Starts writable, so a read-only copy afterwards can only come from the operation. Its
    // checksum differs from the stored 1, so the contents are asked for and the response is read,
    // which the last row needs.
    PlaceFile(copy, "local edits", false);

    BSTR bstrPath = kBstrSentinel;
    EXPECT_EQ(E_ACCESSDENIED, Main()->CheckoutFile(42, host.Workspace(), &bstrPath));
    // The caller's variable must not be written on failure, not even with null.
    EXPECT_EQ(kBstrSentinel, bstrPath);
    EXPECT_EQ("local edits", FileBytes(copy));
    EXPECT_EQ(c.copyTouched, IsReadOnly(copy));
    ExpectOnlyTheCopy(42, OLESTR("a.txt"));
    // Reading the error takes it away, so it is kept in a variable for the two checks that follow.
    const qv::optest::PublishedError published = TakePublishedError();
    // The host's description and source are both folded into the published description, since the
    // published source names the component's own method.
    EXPECT_EQ(HostFailure(error.description, error.source, OLESTR("E_ACCESSDENIED")),
              published.description);
    EXPECT_EQ(OLESTR("Main::CheckoutFile"), published.source);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Two contents with one checksum: swapping two aligned words keeps the 16-bit sum. Where the host
// records a hash, only the hash and the checksum together keep a copy; without a hash the
// checksum alone decides, as it always has.
TEST_F(CheckoutFileTest, TheStoredHashDecidesWhetherTheCopyIsKept) {
  // The words "20" at offset 6 and "10" at offset 14 trade places in the second text. Both offsets
  // are even, so each pair is summed as one word and the total does not change; the length is 18
  // in both.
  const std::string kStored = "alice,200\nbob,100\n";
  const std::string kLocal = "alice,100\nbob,200\n";
  // The table proves something about the hash only while the two texts collide. If the checksum
  // rule changed, this would stop the test rather than let it pass for the wrong reason.
  ASSERT_EQ(qv::optest::ChecksumText(kStored), qv::optest::ChecksumText(kLocal));
  const OleString sum = qv::optest::ChecksumText(kStored);
  const struct Case {
    const char* name;
    OleString header;
    // The copy always holds kLocal, so "0" needs a matching checksum and, if a hash is given, a
    // matching hash. A hash that matches beside the checksum 1 is not enough.
    const char* require;
  } kCases[] = {
      {"hash of the stored version, colliding copy",
       OLESTR("Checksum='") + sum + OLESTR("' SHA256='") + Sha256Text(kStored) +
           OLESTR("' Filename='a.txt'"),
       "1"},
      {"hash of the local copy", OLESTR("Checksum='") + sum + OLESTR("' SHA256='") +
                                     Sha256Text(kLocal) + OLESTR("' Filename='a.txt'"),
       "0"},
      {"hash of the copy, other checksum",
       OLESTR("Checksum='1' SHA256='") + Sha256Text(kLocal) + OLESTR("' Filename='a.txt'"), "1"},
      {"no hash: the checksum decides",
       OLESTR("Checksum='") + sum + OLESTR("' Filename='a.txt'"), "0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(c.header);
    // Scripted for all rows, though with RequireContents '0' it goes unused. If it were read
    // there, the copy would change to kStored and the last check would fail.
    host.OnCommand(OLESTR("CheckoutFile")).Respond(qv::optest::ContentResponse(kStored));
    const OleString copy = CopyPath(42, OLESTR("a.txt"));
    PlaceFile(copy, kLocal, true);
    BSTR bstrPath = kBstrSentinel;
    ASSERT_EQ(S_OK, Main()->CheckoutFile(42, host.Workspace(), &bstrPath));
    Take(bstrPath);
    EXPECT_EQ(OLESTR("CheckoutFile OID='42' User='user1' RequireContents='") + Ole(c.require) +
                  OLESTR("'"),
              host.Command(2).requestText);
    // Where the copy is kept without a hash, it keeps kLocal although the stored contents are
    // kStored: the checksum alone cannot tell them apart.
    EXPECT_EQ(c.require[0] == '1' ? kStored : kLocal, FileBytes(copy));
  }
}

// Another user's check-in lands between the header query and the granted checkout: the copy
// judged current is stale once the checkout is held, and the stored version is fetched into it.
TEST_F(CheckoutFileTest, AVersionCheckedInBeforeTheCheckoutWasGrantedIsFetched) {
  const std::string kOld = "version 1";
  const std::string kNew = "version 2 by bob";
  // Takes both the checksum and the hash from the same bytes, so the two always agree about which
  // version the header describes.
  auto header = [](const std::string& bytes) {
    return OLESTR("Checksum='") + qv::optest::ChecksumText(bytes) + OLESTR("' SHA256='") +
           Sha256Text(bytes) + OLESTR("' IsLinked='0' Filename='a.txt'");
  };
  // The first query describes the version the local copy holds and the second one the newer
  // version, which places the other check-in between them.
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(header(kOld)).RespondTo(2, header(kNew));
  host_.OnCommand(OLESTR("CheckoutFile")).Respond(OLESTR("Filename='a.txt'"));
  host_.OnCommand(OLESTR("GetFile")).Respond(qv::optest::ContentResponse(kNew));
  const OleString copy = CopyPath(42, OLESTR("a.txt"));
  PlaceFile(copy, kOld, true);

  BSTR bstrPath = kBstrSentinel;
  ASSERT_EQ(S_OK, Main()->CheckoutFile(42, Workspace(), &bstrPath));
  EXPECT_EQ(copy, Take(bstrPath));
  EXPECT_EQ(kNew, FileBytes(copy));
  EXPECT_FALSE(IsReadOnly(copy));
  ExpectOnlyTheCopy(42, OLESTR("a.txt"));
  // The commands are the header query, the checkout, the second header query and the fetch, in
  // that order. The fetch is a GetFile whose request is the bare OID, not another checkout.
  ASSERT_EQ(4u, host_.CommandCount());
  EXPECT_EQ(OLESTR("CheckoutFile OID='42' User='user1' RequireContents='0'"),
            host_.Command(2).requestText);
  // The contents had been declined, so the newer bytes can come only from the later GetFile.
  EXPECT_EQ(0, host_.Command(2).responseReads);
  EXPECT_EQ(OLESTR("GetFileHeader"), host_.Command(3).commandName);
  EXPECT_EQ(OLESTR("GetFile"), host_.Command(4).commandName);
  EXPECT_EQ(OLESTR("42"), host_.Command(4).requestText);
  EXPECT_FALSE(TakePublishedError().present);
}

// A failure while the kept copy is judged again, or while the newer version is fetched, fails the
// checkout like any failure after the command: the copy keeps its bytes and is read-only again.
TEST_F(CheckoutFileTest, FailuresWhileConfirmingTheKeptCopyLeaveItReadOnly) {
  const std::string kOld = "version 1";
  const std::string kNew = "version 2 by bob";
  auto header = [](const std::string& bytes) {
    return OLESTR("Checksum='") + qv::optest::ChecksumText(bytes) + OLESTR("' SHA256='") +
           Sha256Text(bytes) + OLESTR("' Filename='a.txt'");
  };
  const HostError error = RefusalError();
  const struct Case {
    const char* name;
    // The ordinals follow the four-command sequence of the newer-version case: the second
    // GetFileHeader is the third command, and the fetch is the fourth CreateCommand on the
    // workspace.
    CallRef failing;
  } kCases[] = {
      {"second header query", CommandCall(OLESTR("GetFileHeader"), HostMethod::Execute, 2)},
      {"second header response",
       CommandCall(OLESTR("GetFileHeader"), HostMethod::GetResponseText, 2)},
      {"fetch command", WorkspaceCall(HostMethod::CreateCommand, 4)},
      {"fetch execution", CommandCall(OLESTR("GetFile"), HostMethod::Execute)},
      {"fetch response", CommandCall(OLESTR("GetFile"), HostMethod::GetResponseText)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    // The changed second header is needed for the fetch rows. With an unchanged one the copy would
    // be confirmed and GetFile would never be reached.
    host.OnCommand(OLESTR("GetFileHeader")).Respond(header(kOld)).RespondTo(2, header(kNew));
    host.OnCommand(OLESTR("GetFile")).Respond(qv::optest::ContentResponse(kNew));
    host.FailCall(c.failing, E_ACCESSDENIED, error);
    const OleString copy = CopyPath(42, OLESTR("a.txt"));
    // The copy has to match the first header; otherwise the contents would come with the checkout
    // and none of these confirming steps would run.
    PlaceFile(copy, kOld, true);

    BSTR bstrPath = kBstrSentinel;
    EXPECT_EQ(E_ACCESSDENIED, Main()->CheckoutFile(42, host.Workspace(), &bstrPath));
    EXPECT_EQ(kBstrSentinel, bstrPath);
    // Also holds for the rows that fail during the fetch, so the old copy may be replaced only
    // once the new contents have been received.
    EXPECT_EQ(kOld, FileBytes(copy));
    EXPECT_TRUE(IsReadOnly(copy));
    ExpectOnlyTheCopy(42, OLESTR("a.txt"));
    EXPECT_EQ(HostFailure(error.description, error.source, OLESTR("E_ACCESSDENIED")),
              TakePublishedError().description);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Contents that cannot be written fail the call; the previous copy stays as it was.
TEST_F(CheckoutFileTest, ContentsThatCannotBeWrittenFailTheCall) {
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt' Checksum='1'"));
  host_.OnCommand(OLESTR("CheckoutFile")).Respond(OLESTR("h\rYWJj"));
  // A file where the OID's folder belongs.
  const OleString folder = CopyPath(42, nullptr);
  // The folder path ends in a separator; dropping that last character names the folder itself, and
  // a plain file put there keeps the folder from being created.
  PlaceFile(folder.substr(0, folder.size() - 1), "in the way", false);
  BSTR bstrPath = kBstrSentinel;
  // A local write failure gives E_FAIL, not the access error that the host failures above return,
  // because the host did its part without complaint.
  EXPECT_EQ(E_FAIL, Main()->CheckoutFile(42, Workspace(), &bstrPath));
  EXPECT_EQ(kBstrSentinel, bstrPath);
  // Only the start of the description, up to the colon after the path, is compared literally. What
  // follows is searched for one word, so the rest of the text may vary.
  const qv::optest::PublishedError published = TakePublishedError();
  // The checkout was granted: the description says so, and how to release it.
  EXPECT_EQ(0u, published.description.find(
                    OLESTR("<QVError Desc=\"QVCFileSvcs.Main::CheckoutFile cannot write the local "
                           "copy ") +
                    CopyPath(42, OLESTR("a.txt")) + OLESTR(": ")));
  EXPECT_NE(OleString::npos, published.description.find(OLESTR("UndoCheckout")));
  EXPECT_EQ(OLESTR("Main::CheckoutFile"), published.source);
  EXPECT_EQ("in the way", FileBytes(folder.substr(0, folder.size() - 1)));
}

TEST_F(CheckoutFileTest, UnsafeStoredNameTouchesNothing) {
  // The name '..' stands for the parent folder, so a path built from it would leave the OID's own
  // folder.
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='..' Checksum='1'"));
  BSTR bstrPath = kBstrSentinel;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_NAME),
            Main()->CheckoutFile(42, Workspace(), &bstrPath));
  EXPECT_EQ(kBstrSentinel, bstrPath);
  // The name is judged right after the header query and before the checkout is requested, so a
  // refusal leaves no checkout held on the host.
  EXPECT_EQ(1u, host_.CommandCount());
  EXPECT_EQ(OLESTR("Main::CheckoutFile"), TakePublishedError().source);
}

// A user name that would end the header line early or cut the request is not sent.
TEST_F(CheckoutFileTest, UserNameThatCannotStandInTheHeaderLineIsRefused) {
  const OleString kRefused = OLESTR(
      "QVCFileSvcs.Main::CheckoutFile cannot send a user name that holds a carriage return or a "
      "NUL character");
  const struct Case {
    const char* name;
    // The carriage return separates the header line from the contents. In the first row the line
    // would end inside the user name, and the characters after it would be taken for contents.
    OleString user;
  } kCases[] = {
      {"carriage return", OLESTR("user1' RequireContents='0'\rQUJD")},
      {"NUL", OLESTR("user1") + OleString(1, 0) + OLESTR("x")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    UseOwnWorkspace(host);
    host.SetCurrentUser(c.user);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt' Checksum='1'"));
    const OleString copy = CopyPath(42, OLESTR("a.txt"));
    PlaceFile(copy, "local", false);
    BSTR bstrPath = kBstrSentinel;
    EXPECT_EQ(E_INVALIDARG, Main()->CheckoutFile(42, host.Workspace(), &bstrPath));
    EXPECT_EQ(kBstrSentinel, bstrPath);
    // The command has already been created when the user name is read, so two commands exist, but
    // the second is given no request text and is not executed.
    ASSERT_EQ(2u, host.CommandCount());
    EXPECT_FALSE(host.Command(2).requestTextSet);
    EXPECT_EQ(0, host.Command(2).executeCount);
    // The refusal comes after the checkout command was created, so it is treated like a host
    // failure at that stage: the copy, placed writable, ends read-only.
    EXPECT_TRUE(IsReadOnly(copy));
    const qv::optest::PublishedError published = TakePublishedError();
    // The record's source is empty because the component found the problem itself; no host error
    // lies behind it.
    EXPECT_EQ(Record(kRefused, OleString(), OLESTR("E_INVALIDARG")), published.description);
    EXPECT_EQ(OLESTR("Main::CheckoutFile"), published.source);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

TEST_F(CheckoutFileTest, NullPathPlaceIsRefused) {
  EXPECT_EQ(E_POINTER, Main()->CheckoutFile(42, Workspace(), nullptr));
  // With both arguments null the result depends on the order of the checks, so this fixes that
  // order.
  EXPECT_EQ(E_INVALIDARG, Main()->CheckoutFile(42, nullptr, nullptr)) << "the workspace first";
  EXPECT_THAT(host_.CallLog(), IsEmpty());
  // Argument errors come back as a bare HRESULT: no error record is published for them, unlike the
  // refusals that occur once work has begun.
  EXPECT_FALSE(TakePublishedError().present);
}

// The comparison is of all 32 bits: a file of 2^31 zero bytes has the checksum 2^31, which the
// header carries as -2147483648.
TEST_F(CheckoutFileTest, LargeChecksumsCompareAsTheSame32Bits) {
#if !defined(NDEBUG)
  GTEST_SKIP() << "summing 2 GiB runs in the optimised builds only";
#endif
  host_.OnCommand(OLESTR("GetFileHeader"))
      .Respond(OLESTR("Filename='z.bin' Checksum='-2147483648'"));
  // The zero bytes add nothing to the sum, so the checksum is just the length, 2^31. The 64-bit
  // operand keeps the shift from overflowing a signed 32-bit int.
  PlaceZeroFile(CopyPath(3, OLESTR("z.bin")), uint64_t{1} << 31);
  BSTR bstrPath = kBstrSentinel;
  ASSERT_EQ(S_OK, Main()->CheckoutFile(3, Workspace(), &bstrPath));
  Take(bstrPath);
  // The '0' shows that the copy was recognised as identical. Comparing the length as a positive
  // 64-bit number with the negative header value would give '1'.
  EXPECT_EQ(OLESTR("CheckoutFile OID='3' User='user1' RequireContents='0'"),
            host_.Command(2).requestText);
}

using GetLatestVersionTest = TransferTest;

// The stored contents always travel and replace whatever the copy holds, local edits included;
// the copy ends read-only.
TEST_F(GetLatestVersionTest, AlwaysFetchesAndLeavesTheCopyReadOnly) {
  const struct Case {
    const char* name;
    LONG OID;
    // The XYZ row is the telling one: that copy matches the stored checksum, which would make a
    // checkout keep it, yet here the contents must still be fetched.
    LocalCopy local;
  } kCases[] = {
      {"no local copy", 42, kNoCopy},
      {"checked out and edited", 42, Copy("local edits", false)},
      {"copy with the stored checksum", 42, Copy("XYZ", true)},
      {"empty copy", 42, Copy("", true)},
      {"negative OID", -9, kNoCopy},
      {"largest OID", 2147483647, Copy("old", true)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    // The checksum of XYZ: the word 5958 hexadecimal, the lone byte 5A, and the length 3.
    host.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt' Checksum='22965'"));
    host.OnCommand(OLESTR("GetLatestVersion")).Respond(OLESTR("Filename='a.txt'\rYWJj"));
    Place(c.OID, OLESTR("a.txt"), c.local);

    BSTR bstrPath = kBstrSentinel;
    EXPECT_EQ(S_OK, Main()->GetLatestVersion(c.OID, host.Workspace(), &bstrPath));
    ASSERT_NE(kBstrSentinel, bstrPath);
    const OleString copy = CopyPath(c.OID, OLESTR("a.txt"));
    EXPECT_EQ(copy, Take(bstrPath));
    // Two commands even when the copy matched, because contents that always travel leave nothing
    // to confirm with a second header query.
    ASSERT_EQ(2u, host.CommandCount());
    EXPECT_EQ(OLESTR("GetLatestVersion OID='") + Decimal(c.OID) + OLESTR("' RequireContents='1'"),
              host.Command(2).requestText);
    EXPECT_EQ("abc", FileBytes(copy));
    EXPECT_TRUE(IsReadOnly(copy));
    ExpectOnlyTheCopy(c.OID, OLESTR("a.txt"));
    EXPECT_FALSE(TakePublishedError().present);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Differs from the checkout's sequence in that the current user is never read and the request
// carries no User attribute.
TEST_F(GetLatestVersionTest, CallsTheHostInOneFixedOrder) {
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt'"));
  host_.OnCommand(OLESTR("GetLatestVersion")).Respond(OLESTR("h\rYWJj"));
  BSTR bstrPath = kBstrSentinel;
  ASSERT_EQ(S_OK, Main()->GetLatestVersion(-3, Workspace(), &bstrPath));
  Take(bstrPath);
  EXPECT_EQ(
      (std::vector<std::string>{
          "ws.CreateCommand", "cmd1.SetFlags(0)", "cmd1.SetServiceName(\"System.FileServices\")",
          "cmd1.SetCommandName(\"GetFileHeader\")", "cmd1.SetRequestText(\"-3\")",
          "cmd1.Execute(0)", "cmd1.GetResponseText", "cmd1 released", "ws.GetIdentifier",
          "ws.CreateCommand", "cmd2.SetFlags(0)", "cmd2.SetServiceName(\"System.FileServices\")",
          "cmd2.SetCommandName(\"GetLatestVersion\")",
          "cmd2.SetRequestText(\"GetLatestVersion OID='-3' RequireContents='1'\")",
          "cmd2.Execute(0)", "cmd2.GetResponseText", "cmd2 released"}),
      host_.CallLog());
}

TEST_F(GetLatestVersionTest, ResponseWithoutContentsKeepsTheCopy) {
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt'"));
  host_.OnCommand(OLESTR("GetLatestVersion")).Respond(OLESTR("Filename='a.txt'"));
  const OleString copy = CopyPath(42, OLESTR("a.txt"));
  PlaceFile(copy, "local edits", false);
  BSTR bstrPath = kBstrSentinel;
  EXPECT_EQ(S_OK, Main()->GetLatestVersion(42, Workspace(), &bstrPath));
  EXPECT_EQ(copy, Take(bstrPath));
  EXPECT_EQ("local edits", FileBytes(copy));
  // The copy is made read-only even though nothing was written, so its final state does not depend
  // on contents having arrived.
  EXPECT_TRUE(IsReadOnly(copy));
}

TEST_F(GetLatestVersionTest, LinkedFileAnswersItsLinkPathAfterTheHeaderQuery) {
  host_.OnCommand(OLESTR("GetFileHeader"))
      .Respond(OLESTR("Filename='a.txt' IsLinked='1' LinkPath='\\\\srv\\share\\a.txt'"));
  // Placed writable, the reverse of the checkout's linked test, because this operation normally
  // ends with a read-only copy and any handling of the file would show.
  PlaceFile(CopyPath(42, OLESTR("a.txt")), "local", false);
  BSTR bstrPath = kBstrSentinel;
  EXPECT_EQ(S_OK, Main()->GetLatestVersion(42, Workspace(), &bstrPath));
  EXPECT_EQ(OLESTR("\\\\srv\\share\\a.txt"), Take(bstrPath));
  EXPECT_EQ(1u, host_.CommandCount());
  EXPECT_FALSE(IsReadOnly(CopyPath(42, OLESTR("a.txt"))));
}

// A failing step returns the host's HRESULT and description and no path. From the command on
// the copy has been made writable for the transfer, and stays so with its bytes unchanged.
TEST_F(GetLatestVersionTest, FailuresReturnTheHostsDescriptionAndNoPath) {
  const HostError error = RefusalError();
  const struct Case {
    const char* name;
    CallRef failing;
    // The change happens between reading the identifier and creating the second command, so the
    // first two rows leave the copy read-only.
    bool madeWritable;
  } kCases[] = {
      {"header query", WorkspaceCall(HostMethod::CreateCommand), false},
      {"workspace identifier", WorkspaceCall(HostMethod::GetIdentifier), false},
      {"command", WorkspaceCall(HostMethod::CreateCommand, 2), true},
      {"execution", CommandCall(OLESTR("GetLatestVersion"), HostMethod::Execute), true},
      {"response", CommandCall(OLESTR("GetLatestVersion"), HostMethod::GetResponseText), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt'"));
    host.OnCommand(OLESTR("GetLatestVersion")).Respond(OLESTR("h\rYWJj"));
    host.FailCall(c.failing, E_ACCESSDENIED, error);
    const OleString copy = CopyPath(42, OLESTR("a.txt"));
    // Starts read-only, so finding it writable afterwards shows that the operation changed it. The
    // checkout's failure test starts from the opposite state for the same reason.
    PlaceFile(copy, "old", true);

    BSTR bstrPath = kBstrSentinel;
    EXPECT_EQ(E_ACCESSDENIED, Main()->GetLatestVersion(42, host.Workspace(), &bstrPath));
    EXPECT_EQ(kBstrSentinel, bstrPath);
    // Even a failure while reading the response, after the command has run, must come before the
    // first write to the copy.
    EXPECT_EQ("old", FileBytes(copy));
    EXPECT_EQ(!c.madeWritable, IsReadOnly(copy));
    ExpectOnlyTheCopy(42, OLESTR("a.txt"));
    const qv::optest::PublishedError published = TakePublishedError();
    EXPECT_EQ(HostFailure(error.description, error.source, OLESTR("E_ACCESSDENIED")),
              published.description);
    EXPECT_EQ(OLESTR("Main::GetLatestVersion"), published.source);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Only this operation's hand-over of the request is not tested: a host that complains about it
// but runs the command still delivers the contents.
TEST_F(GetLatestVersionTest, RequestHandOverIsNotTested) {
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt'"));
  // Answer makes SetRequestText return a failure and leave an error behind, while the command can
  // still be executed. The same failure in CheckoutFile ends that operation.
  host_.OnCommand(OLESTR("GetLatestVersion"))
      .Respond(OLESTR("h\rYWJj"))
      .Answer(HostMethod::SetRequestText, E_FAIL, RefusalError());
  BSTR bstrPath = kBstrSentinel;
  EXPECT_EQ(S_OK, Main()->GetLatestVersion(42, Workspace(), &bstrPath));
  EXPECT_EQ(CopyPath(42, OLESTR("a.txt")), Take(bstrPath));
  EXPECT_EQ("abc", FileBytes(CopyPath(42, OLESTR("a.txt"))));
  // The host's complaint stays on the thread as the host left it; nothing of the component's own.
  EXPECT_EQ(RefusalError().description, TakePublishedError().description);
}

TEST_F(GetLatestVersionTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  BSTR bstrPath = kBstrSentinel;
  // A non-null object that cannot serve as the workspace gets the same result as a null one.
  EXPECT_EQ(E_INVALIDARG, Main()->GetLatestVersion(42, host_.ForeignObject(), &bstrPath));
  EXPECT_EQ(kBstrSentinel, bstrPath);
  EXPECT_EQ(E_POINTER, Main()->GetLatestVersion(42, Workspace(), nullptr));
  EXPECT_EQ(E_INVALIDARG, Main()->GetLatestVersion(42, nullptr, nullptr)) << "the workspace first";
  EXPECT_EQ(0u, host_.CommandCount());
  EXPECT_FALSE(TakePublishedError().present);
}

}  // namespace
