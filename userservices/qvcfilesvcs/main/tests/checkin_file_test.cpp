// CheckinFile and MakeLinkedFileEmbedded: the two operations that send a local file's contents
// back to the workspace and return their steps' HRESULTs directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/com/files.h"
#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/tests/operation_fixture.h"
#include "userservices/qvcfilesvcs/main/tests/operation_test_support.h"

namespace {

using qv::optest::Base64Ole;
using qv::optest::FileBytes;
using qv::optest::FileExists;
using qv::optest::IsReadOnly;
using qv::optest::Ole;
using qv::optest::OleString;
using qv::optest::PlaceFile;
using qv::optest::PlaceZeroFile;
using qv::optest::Record;
using qv::optest::Sha256Text;
using qv::optest::SystemMessage;
using qv::optest::TakePublishedError;
using qv::testhost::HostError;
using qv::testhost::HostMethod;
using qv::testhost::TestHost;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The long long parameter lets a LONG and a DWORD both keep their value, so the text depends on
// the type the caller passes: 0xFFFFFFFF gives 4294967295 as a DWORD and -1 once cast to LONG.
// Requests carry the signed form, hence the casts around ChecksumOf below.
OleString Decimal(long long value) { return Ole(std::to_string(value)); }

// Uses EXPECT because ASSERT needs a function that returns void. If the checksum cannot be
// computed, the test is marked as failed but carries on with the value held here, so a later
// mismatch may be a mere consequence.
DWORD ChecksumOf(const OleString& path) {
  DWORD dwCheckSum = 0;
  EXPECT_EQ(S_OK, qv::ComputeFileChecksum(path.c_str(), &dwCheckSum));
  return dwCheckSum;
}

// Both texts are filled in so that the failure tests can tell, field by field, that what the
// thread holds afterwards is the host's error and not one put in its place.
HostError RefusalError() {
  HostError error;
  error.description = OLESTR("checkout held by user2");
  error.source = OLESTR("Sample.Workspace");
  return error;
}

// The lines of one whole exchange of command n, as the host logs it.
std::vector<std::string> Exchange(int n, const std::string& command, const std::string& request) {
  // Commands are numbered from 1 in the order they are created. The request goes between the
  // quotes as given, so a caller writes a carriage return the way the log shows it, as a backslash
  // and an r. The release of the command is left out, because other calls may come between the
  // response and the release; each test adds that line where it belongs.
  const std::string cmd = "cmd" + std::to_string(n);
  return {"ws.CreateCommand",
          cmd + ".SetFlags(0)",
          cmd + ".SetServiceName(\"System.FileServices\")",
          cmd + ".SetCommandName(\"" + command + "\")",
          cmd + ".SetRequestText(\"" + request + "\")",
          cmd + ".Execute(0)",
          cmd + ".GetResponseText"};
}

// Concatenates in argument order, so that a test can put single log lines between two whole
// exchanges and compare the complete log at once. An extra, absent or moved call then fails the
// comparison.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Checkin runs against the fixture's shared host_, which suits tests that make one call. The
// table-driven tests instead build a TestHost for each row and call Main() directly, so that
// command numbers, call sequences and reference counts start afresh in every row.
class CheckinFileTest : public qv::optest::MainOperationTest {
 protected:
  HRESULT Checkin(LONG OID) { return Main()->CheckinFile(OID, Workspace()); }
};

// The checksum of the local copy always travels; the contents only when it differs from the
// stored one. Either way the copy is read-only afterwards.
TEST_F(CheckinFileTest, SendsTheChecksumAndTheContentsOnlyWhenChanged) {
  // In the "identical" row the stored 25287 is the checksum of "abc": the little-endian words
  // 0x6261 and 0x0063 add up to 25284, and the length 3 is added. For "abcd" the sum is 0x6261 +
  // 0x6463 + 4 = 50888, so its contents travel. An empty stored checksum matches nothing. The
  // smallest OID is spelled as a subtraction because 2147483648 does not fit a 32-bit int.
  const struct Case {
    const char* name;
    LONG OID;
    std::string file;
    std::string bytes;
    std::string storedChecksum;  // as the header carries it
    // Whether base64 text is expected after the carriage return of the request.
    bool contents;
  } kCases[] = {
      {"identical", 42, "a.txt", "abc", "25287", false},
      {"changed", 42, "a.txt", "abcd", "25287", true},
      {"never stored with a checksum", 42, "a.txt", "abc", "", true},
      {"negative OID", -5, "a.txt", "abc", "25287", false},
      {"OID 0", 0, "a.txt", "x", "1", true},
      {"largest OID", 2147483647, "a.txt", "abc", "25287", false},
      {"smallest OID", -2147483647 - 1, "a.txt", "abc", "0", true},
      {"stored checksum of 2^32 - 1 against a small copy", 9, "b.bin", "abc", "-1", true},
      {"several blocks", 9, "big.bin", std::string(7000, 'q'), "1", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Several rows share OID 42 and a.txt, and a successful check-in leaves its copy read-only, so
    // each row has to start from an empty checkout tree.
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    const OleString file = Ole(c.file);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(OLESTR("Filename='") + file + OLESTR("' Checksum='") + Ole(c.storedChecksum) +
                 OLESTR("' IsLinked='0'"));
    // A response without an Unchanged attribute does not turn the result into S_FALSE, so each row
    // here ends in S_OK.
    host.OnCommand(OLESTR("CheckinFile")).Respond(OLESTR("ignored"));
    const OleString copy = CopyPath(c.OID, file.c_str());
    PlaceFile(copy, c.bytes, false);

    EXPECT_EQ(S_OK, Main()->CheckinFile(c.OID, host.Workspace()));
    // ASSERT rather than EXPECT, since the lines below index the second command, which must exist.
    ASSERT_EQ(2u, host.CommandCount());
    EXPECT_EQ(Decimal(c.OID), host.Command(1).requestText);
    EXPECT_EQ(OLESTR("CheckinFile"), host.Command(2).commandName);
    // The checksum sent is that of the local copy, not the stored one, and is written as a signed
    // number. The carriage return ends the header part and is there even when no contents follow.
    OleString expected = OLESTR("CheckinFile OID='") + Decimal(c.OID) + OLESTR("' Filename='") +
                         file + OLESTR("' Checksum='") +
                         Decimal(static_cast<LONG>(ChecksumOf(copy))) + OLESTR("'\r");
    // The contents follow the carriage return directly: "abcd" adds YWJjZA== and nothing after it.
    if (c.contents) expected += Base64Ole(c.bytes);
    EXPECT_EQ(expected, host.Command(2).requestText);
    // The response is fetched exactly once although its text is of no use here; a host that fails
    // at this point must still be noticed.
    EXPECT_EQ(1, host.Command(2).responseReads);
    EXPECT_EQ(c.bytes, FileBytes(copy));
    EXPECT_TRUE(IsReadOnly(copy));
    EXPECT_FALSE(TakePublishedError().present);
    // Checked while the host is still alive: each command and workspace reference taken during the
    // call must have been given back by the time it returns.
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Where the host records a hash, contents stay home only when the copy's hash and checksum are
// the stored ones: an edit that keeps the checksum (two aligned words swapped) travels. A check-in
// that changed nothing answers S_FALSE: proven by the hash, or told by the host's Unchanged='1'.
TEST_F(CheckinFileTest, TheStoredHashDecidesWhetherTheContentsTravel) {
  // The texts differ in the words "10" and "20", which begin at the even offsets 6 and 14. A sum
  // of 16-bit words does not depend on their order, so swapping these two leaves the checksum as
  // it was.
  const std::string kStored = "alice,100\nbob,200\n";
  const std::string kEdited = "alice,200\nbob,100\n";
  const OleString sum = qv::optest::ChecksumText(kStored);
  // The whole table rests on this collision. Without it the first row would send its contents
  // because the checksums differ, and would prove nothing about the hash.
  ASSERT_EQ(sum, qv::optest::ChecksumText(kEdited));
  // Rows three and four mark the limits of the rule. In the third the hash matches but the stored
  // checksum is 1, so the contents travel, and S_FALSE comes from the host's answer. In the fourth
  // the checksums match without a hash, so the contents stay home although the copy was edited,
  // and the result is S_OK because nothing proved the copy unchanged.
  const struct Case {
    const char* name;
    std::string local;
    OleString header;
    OleString response;
    bool contents;
    HRESULT hr;
  } kCases[] = {
      {"colliding edit", kEdited,
       OLESTR("Checksum='") + sum + OLESTR("' SHA256='") + Sha256Text(kStored) + OLESTR("'"),
       OLESTR("Unchanged='0' Checksum='1'"), true, S_OK},
      {"proven identical", kStored,
       OLESTR("Checksum='") + sum + OLESTR("' SHA256='") + Sha256Text(kStored) + OLESTR("'"),
       OLESTR("Checksum='1'"), false, S_FALSE},
      {"sent, and the host found it unchanged", kEdited,
       OLESTR("Checksum='1' SHA256='") + Sha256Text(kEdited) + OLESTR("'"),
       OLESTR("Unchanged='1' Checksum='1'"), true, S_FALSE},
      {"no hash: equal checksums keep the contents home, no proof", kEdited,
       OLESTR("Checksum='") + sum + OLESTR("'"), OLESTR("Checksum='1'"), false, S_OK},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    // The name is appended after the checksum and hash here, while other tests put it first: the
    // order of the header's attributes must not matter. IsLinked is absent, which counts as not
    // linked for a check-in.
    host.OnCommand(OLESTR("GetFileHeader")).Respond(c.header + OLESTR(" Filename='a.txt'"));
    host.OnCommand(OLESTR("CheckinFile")).Respond(c.response);
    const OleString copy = CopyPath(42, OLESTR("a.txt"));
    PlaceFile(copy, c.local, false);

    EXPECT_EQ(c.hr, Main()->CheckinFile(42, host.Workspace()));
    ASSERT_EQ(2u, host.CommandCount());
    // One expected checksum serves every row, since both texts add up to the same sum.
    OleString expected = OLESTR("CheckinFile OID='42' Filename='a.txt' Checksum='") + sum +
                         OLESTR("'\r");
    if (c.contents) expected += Base64Ole(c.local);
    EXPECT_EQ(expected, host.Command(2).requestText);
    EXPECT_TRUE(IsReadOnly(copy));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// The header query comes first because the local copy is found by its stored name. The first
// command is released before the workspace is asked for its identifier, and the identifier is
// fetched before the check-in command is created. The failure table below relies on this sequence
// for its call numbers.
TEST_F(CheckinFileTest, CallsTheHostInOneFixedOrder) {
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt' Checksum='25287'"));
  PlaceFile(CopyPath(42, OLESTR("a.txt")), "abc", false);
  ASSERT_EQ(S_OK, Checkin(42));
  EXPECT_EQ(Join({Exchange(1, "GetFileHeader", "42"),
                  {"cmd1 released", "ws.GetIdentifier"},
                  Exchange(2, "CheckinFile",
                           "CheckinFile OID='42' Filename='a.txt' "
                           "Checksum='25287'\\r"),
                  {"cmd2 released"}}),
            host_.CallLog());
}

// The workspace knows the file by its stored name: a differently named local file is not sent.
TEST_F(CheckinFileTest, NamesTheStoredFile) {
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='Stored.txt' Checksum='1'"));
  PlaceFile(CopyPath(3, OLESTR("Stored.txt")), "stored", false);
  PlaceFile(CopyPath(3, OLESTR("Other.txt")), "other", false);
  ASSERT_EQ(S_OK, Checkin(3));
  EXPECT_EQ(OLESTR("CheckinFile OID='3' Filename='Stored.txt' Checksum='") +
                Decimal(ChecksumOf(CopyPath(3, OLESTR("Stored.txt")))) + OLESTR("'\r") +
                Base64Ole("stored"),
            host_.Command(2).requestText);
  // The other file was placed writable in the same folder; that it still is shows that the
  // check-in marks the stored file alone and not the folder's contents.
  EXPECT_FALSE(IsReadOnly(CopyPath(3, OLESTR("Other.txt"))));
}

// A linked file ends the operation after the header query, with S_OK rather than an error. A file
// that happens to stand at the checkout path is neither sent nor made read-only.
TEST_F(CheckinFileTest, LinkedFileHasNothingToCheckIn) {
  host_.OnCommand(OLESTR("GetFileHeader"))
      .Respond(OLESTR("Filename='a.txt' IsLinked='1' LinkPath='elsewhere'"));
  PlaceFile(CopyPath(42, OLESTR("a.txt")), "abc", false);
  EXPECT_EQ(S_OK, Checkin(42));
  EXPECT_EQ(1u, host_.CommandCount());
  EXPECT_FALSE(IsReadOnly(CopyPath(42, OLESTR("a.txt"))));
}

// Failures before the response was read leave the copy as it was, writable; the failing
// callee's error information stays on the thread, unchanged.
TEST_F(CheckinFileTest, FailuresAreReturnedUnchanged) {
  const HostError error = RefusalError();
  const struct Case {
    const char* name;
    // Counts the host calls in the order of the log above, without the releases: 1 to 7 are the
    // header exchange (1 creates the command, 6 executes it, 7 reads the response), 8 is
    // GetIdentifier and 9 creates the check-in command.
    unsigned failingCall;      // 0: none; the sequence of the call that fails
    // Not read in the rows with a call number, where GetDisplayName merely fills the field.
    HostMethod checkinMethod;  // on the "CheckinFile" command, when failingCall is 0
    HRESULT hr;
    // Commands created by the time the call returns. A failing CreateCommand adds none, so call 1
    // gives 0 and call 9 gives 1.
    size_t commands;
  } kCases[] = {
      {"header command", 1, HostMethod::GetDisplayName, E_ACCESSDENIED, 0},
      {"header execution", 6, HostMethod::GetDisplayName, E_ACCESSDENIED, 1},
      {"header response", 7, HostMethod::GetDisplayName, E_ACCESSDENIED, 1},
      {"workspace identifier", 8, HostMethod::GetDisplayName, E_ACCESSDENIED, 1},
      {"check-in command", 9, HostMethod::GetDisplayName, E_ACCESSDENIED, 1},
      {"check-in execution", 0, HostMethod::Execute, E_ACCESSDENIED, 2},
      {"check-in response", 0, HostMethod::GetResponseText, E_ACCESSDENIED, 2},
      {"a code of the host's own", 0, HostMethod::Execute, static_cast<HRESULT>(0x80041234), 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    // The stored 7 differs from the 25287 of "abc", so in the rows that reach the check-in command
    // the contents are part of the request.
    host.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt' Checksum='7'"));
    if (c.failingCall != 0) {
      host.FailCall(c.failingCall, c.hr, error);
    } else {
      host.OnCommand(OLESTR("CheckinFile")).Answer(c.checkinMethod, c.hr, error);
    }
    const OleString copy = CopyPath(42, OLESTR("a.txt"));
    PlaceFile(copy, "abc", false);
    EXPECT_EQ(c.hr, Main()->CheckinFile(42, host.Workspace()));
    EXPECT_EQ(c.commands, host.CommandCount());
    // The user must be able to go on editing and try again, so a failed check-in may change
    // neither the bytes nor the attribute.
    EXPECT_EQ("abc", FileBytes(copy));
    EXPECT_FALSE(IsReadOnly(copy));
    const qv::optest::PublishedError published = TakePublishedError();
    EXPECT_EQ(error.description, published.description) << "no description of its own";
    EXPECT_EQ(error.source, published.source);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// A local copy that cannot be read is described by name (local_file_descriptions_test has the
// texts); a stored name or header that is refused publishes nothing of its own.
TEST_F(CheckinFileTest, LocalFailuresSendNothing) {
  // An empty header text stands for a null response from the host. Each row stops before the
  // check-in command is created, so the host sees one command whatever the reason.
  const struct Case {
    const char* name;
    OleString header;
    bool placeCopy;
    HRESULT hr;
    bool described;
  } kCases[] = {
      {"no local copy", OLESTR("Filename='a.txt'"), false, E_FAIL, true},
      {"an empty local copy", OLESTR("Filename='a.txt'"), true, E_FAIL, true},
      {"stored name climbing out of the tree", OLESTR("Filename='..'"), false,
       HRESULT_FROM_WIN32(ERROR_INVALID_NAME), false},
      {"stored name with a folder", OLESTR("Filename='x/a.txt'"), false,
       HRESULT_FROM_WIN32(ERROR_INVALID_NAME), false},
      {"no stored name", OLESTR("Checksum='1'"), false, HRESULT_FROM_WIN32(ERROR_INVALID_NAME),
       false},
      {"a null header response", OleString(), false, E_INVALIDARG, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    if (c.header.empty()) {
      host.OnCommand(OLESTR("GetFileHeader")).RespondNull();
    } else {
      host.OnCommand(OLESTR("GetFileHeader")).Respond(c.header);
    }
    // The placed copy has zero bytes: it exists, yet it is refused with the same E_FAIL as an
    // absent one.
    if (c.placeCopy) PlaceFile(CopyPath(42, OLESTR("a.txt")), "", false);
    EXPECT_EQ(c.hr, Main()->CheckinFile(42, host.Workspace()));
    EXPECT_EQ(1u, host.CommandCount()) << "only the header query";
    const qv::optest::PublishedError published = TakePublishedError();
    EXPECT_EQ(c.described, published.present);
    if (c.described) {
      // A find result of 0 means that the description begins with this text. The reason after the
      // last colon differs between the two described rows and is left open here.
      EXPECT_EQ(0u, published.description.find(
                        OLESTR("<QVError Desc=\"QVCFileSvcs.Main::CheckinFile cannot read the "
                               "local copy ") +
                        CopyPath(42, OLESTR("a.txt")) + OLESTR(": ")));
    }
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Wherever memory runs out, the host never executes a cut request, and the copy becomes
// read-only only when the host has answered.
TEST_F(CheckinFileTest, RunningOutOfMemoryNeverSendsACutRequest) {
  const std::string bytes(5000, 'z');
  const OleString copy = CopyPath(42, OLESTR("a.txt"));
  PlaceFile(copy, bytes, false);
  // Built before any allocation is made to fail, so the expected text is whole and only the call
  // under test runs short of memory.
  const OleString whole = OLESTR("CheckinFile OID='42' Filename='a.txt' Checksum='") +
                          Decimal(ChecksumOf(copy)) + OLESTR("'\r") + Base64Ole(bytes);
  bool succeeded = false;
  // Each round lets the failures begin one step later, until they start beyond the last allocation
  // of the call and it succeeds. The bound of 1000 keeps a call that never succeeds from looping
  // without end, and the check after the loop reports that case.
  for (long n = 0; n < 1000 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt' Checksum='1'"));
    // Puts the bytes and the writable state back, so that a read-only attribute found after this
    // round was set by this round.
    PlaceFile(copy, bytes, false);
    qv::testing::FailAllocationsAfter(n);
    const HRESULT hr = Main()->CheckinFile(42, host.Workspace());
    // Ends the failures before anything is checked, since the assertions, the file helpers and the
    // host's records allocate too.
    qv::testing::StopFailingAllocations();
    // Drops whatever error this round left on the thread, so that it does not reach the next one.
    TakePublishedError();
    succeeded = hr == S_OK;
    // The host's own allocations fail too (it then answers null texts), so any failure code
    // may come back; what matters is that nothing cut reaches the host.
    EXPECT_TRUE(succeeded || FAILED(hr)) << hr;
    // A failed call may still have executed its command, for instance when memory runs out while
    // the response is read. The request is therefore checked whenever it was executed, not just on
    // success.
    const bool executed = host.CommandCount() == 2 && host.Command(2).executeCount > 0;
    if (executed) {
      EXPECT_EQ(whole, host.Command(2).requestText);
    }
    // Nothing is claimed for a command that was executed while the call failed: depending on where
    // memory ran out, the copy may be in either state.
    if (!executed) {
      EXPECT_FALSE(IsReadOnly(copy)) << "read-only only once the host has answered";
    }
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
  EXPECT_TRUE(succeeded);
}

// A checksum of 2^32 - 1 travels as -1; the stored one reads back to the same 32 bits, so an
// identical copy of that checksum is sent without contents. The checksum of a file of zero
// bytes is its length.
// A changed copy too large for one request is refused before its contents are read, and stays
// as it was, writable; an unchanged one travels as its checksum alone, whatever its size.
TEST_F(CheckinFileTest, CopyTooLargeForOneRequestIsRefusedWhenItMustTravel) {
  const OleString file = OLESTR("huge.bin");
  // The length of the request's header part with the checksum left out: 53 characters for this OID
  // and name. The digits of the checksum are added where a limit is worked out, one for the
  // shortest text below and the true number in the expected description.
  const uint64_t cchHeader =
      OleString(OLESTR("CheckinFile OID='42' Filename='huge.bin' Checksum=''\r")).size();
  const struct Case {
    const char* name;
    bool changed;
    HRESULT hr;
  } kCases[] = {
      {"changed", true, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)},
      {"unchanged", false, S_OK},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    const OleString copy = CopyPath(42, file.c_str());
    // Sized so that even the shortest checksum text leaves no room for its contents.
    const uint64_t size = qv::RequestContents::LargestBehind(cchHeader + 1) + 1;
    PlaceZeroFile(copy, size);
    // The checksum of a sparse file of zero bytes is its length.
    const auto dwCheckSum = static_cast<LONG>(static_cast<uint32_t>(size));
    // A stored value one higher is enough to make the copy count as changed. No hash is given, so
    // in the other row the equal checksum alone keeps the contents home.
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(OLESTR("Filename='huge.bin' Checksum='") +
                 Decimal(c.changed ? dwCheckSum + 1 : dwCheckSum) + OLESTR("' IsLinked='0'"));
    host.OnCommand(OLESTR("CheckinFile")).Respond(OLESTR("ignored"));
    EXPECT_EQ(c.hr, Main()->CheckinFile(42, host.Workspace()));
    // The check-in command is created in both rows. In the refused one it is released again
    // without a request text and without being executed, which the checks below tell apart.
    ASSERT_EQ(2u, host.CommandCount());
    if (c.changed) {
      EXPECT_EQ(0, host.Command(2).executeCount);
      EXPECT_FALSE(host.Command(2).requestTextSet);
      EXPECT_FALSE(IsReadOnly(copy));
    } else {
      EXPECT_EQ(OLESTR("CheckinFile OID='42' Filename='huge.bin' Checksum='") +
                    Decimal(dwCheckSum) + OLESTR("'\r"),
                host.Command(2).requestText);
      EXPECT_TRUE(IsReadOnly(copy));
    }
    const qv::optest::PublishedError published = TakePublishedError();
    if (c.changed) {
      // The code at the end is the returned HRESULT: ERROR_FILE_TOO_LARGE is 223, or 0xdf, placed
      // in the Win32 range 0x80070000.
      EXPECT_EQ(Record(OLESTR("QVCFileSvcs.Main::CheckinFile cannot send the local copy ") + copy +
                           OLESTR(": the file holds ") + Decimal(size) +
                           OLESTR(" bytes, and a workspace stores files of at most ") +
                           Decimal(qv::RequestContents::LargestBehind(
                               cchHeader + Decimal(dwCheckSum).size())) +
                           OLESTR(" bytes (768 MiB less 4 KiB), the most that every client can "
                                  "fetch back. Nothing was sent, and the file stays checked "
                                  "out; a file this large can be kept in the workspace only as "
                                  "a linked file"),
                       OleString(), OLESTR("0x800700df")),
                published.description);
    } else {
      EXPECT_FALSE(published.present);
    }
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

TEST_F(CheckinFileTest, ChecksumOfAllOnesIsSentAsMinusOne) {
#if !defined(NDEBUG)
  GTEST_SKIP() << "summing 4 GiB runs in the optimised builds only";
#endif
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='z.bin' Checksum='-1'"));
  const OleString copy = CopyPath(5, OLESTR("z.bin"));
  // Zero words add nothing, so the checksum is the length, 0xFFFFFFFF. As a LONG that is -1, equal
  // to the stored text, and so the request ends at the carriage return.
  PlaceZeroFile(copy, 0xFFFFFFFFu);
  ASSERT_EQ(S_OK, Checkin(5));
  EXPECT_EQ(OLESTR("CheckinFile OID='5' Filename='z.bin' Checksum='-1'\r"),
            host_.Command(2).requestText);
  EXPECT_TRUE(IsReadOnly(copy));
}

class MakeLinkedFileEmbeddedTest : public qv::optest::MainOperationTest {
 protected:
  // The checksum 99 belongs to none of the files used with this header. A request that carries
  // 25287 for "abc" therefore shows that the value was computed from the linked file and not taken
  // over from the header.
  OleString LinkedHeader(const OleString& file, const OleString& linkPath) {
    return OLESTR("Filename='") + file + OLESTR("' LinkPath='") + linkPath +
           OLESTR("' IsLinked='1' Checksum='99'");
  }
};

// The linked file's contents go to the workspace, and a read-only copy of it appears in the OID's
// checkout folder, which is made when missing; the linked file is only read.
TEST_F(MakeLinkedFileEmbeddedTest, SendsTheContentsAndPlacesAReadOnlyCopy) {
  // The linked file's own name and the stored name are separate fields because the copy in the
  // checkout folder must take the stored one, as the second row shows.
  const struct Case {
    const char* name;
    LONG OID;
    std::string linkedName;
    std::string storedName;
    std::string bytes;
  } kCases[] = {
      {"same name", 42, "linked.dat", "linked.dat", "abc"},
      {"stored under another name", 42, "linked.dat", "Stored.txt", "abc"},
      {"negative OID", -7, "l.bin", "l.bin", "\xFF\xFF\xFF\xFF"},
      {"OID 0", 0, "l.bin", "l.bin", std::string("\x01", 1)},
      {"several blocks", 8, "m.bin", "m.bin", std::string(6001, '\x80')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    const OleString linkPath = SourceFile(c.linkedName, c.bytes);
    const OleString stored = Ole(c.storedName);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(LinkedHeader(stored, linkPath));
    host.OnCommand(OLESTR("ChangeType")).Respond(OLESTR("ignored"));

    EXPECT_EQ(S_OK, Main()->MakeLinkedFileEmbedded(c.OID, host.Workspace()));
    ASSERT_EQ(2u, host.CommandCount());
    EXPECT_EQ(OLESTR("ChangeType"), host.Command(2).commandName);
    // Unlike a check-in, this request names no file and always holds the contents, since the
    // workspace had just a link until now. IsLinked='0' is what turns the entry into an embedded
    // one.
    EXPECT_EQ(OLESTR("ChangeType OID='") + Decimal(c.OID) + OLESTR("' Checksum='") +
                  Decimal(static_cast<LONG>(ChecksumOf(linkPath))) + OLESTR("' IsLinked='0'\r") +
                  Base64Ole(c.bytes),
              host.Command(2).requestText);
    const OleString copy = CopyPath(c.OID, stored.c_str());
    // The folder must hold the copy and nothing else, so a leftover work file would fail here too.
    EXPECT_EQ(std::set<OleString>{stored}, FolderEntries(CopyPath(c.OID, nullptr)));
    EXPECT_EQ(c.bytes, FileBytes(copy));
    EXPECT_TRUE(IsReadOnly(copy));
    EXPECT_EQ(c.bytes, FileBytes(linkPath));
    EXPECT_FALSE(IsReadOnly(linkPath));
    EXPECT_FALSE(TakePublishedError().present);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// The identifier is asked for after the host has answered the change, whereas a check-in needs it
// before its second command. The copy is thus placed last, and a failure at that stage finds the
// workspace already changed. YWJj is "abc" in base64.
TEST_F(MakeLinkedFileEmbeddedTest, CallsTheHostInOneFixedOrder) {
  const OleString linkPath = SourceFile("l.txt", "abc");
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(LinkedHeader(OLESTR("l.txt"), linkPath));
  ASSERT_EQ(S_OK, Main()->MakeLinkedFileEmbedded(-3, Workspace()));
  EXPECT_EQ(
      Join({Exchange(1, "GetFileHeader", "-3"),
            {"cmd1 released"},
            Exchange(2, "ChangeType", "ChangeType OID='-3' Checksum='25287' IsLinked='0'\\rYWJj"),
            {"ws.GetIdentifier", "ws.GetIdentifier", "cmd2 released"}}),
      host_.CallLog());
}

// The workspace has accepted the change, but a file already at the checkout path may hold local
// edits: it is left exactly as it was, and the call fails.
TEST_F(MakeLinkedFileEmbeddedTest, ExistingCopyIsNeverOverwritten) {
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only copy" : "writable copy");
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    const OleString linkPath = SourceFile("l.txt", "abc");
    host.OnCommand(OLESTR("GetFileHeader")).Respond(LinkedHeader(OLESTR("l.txt"), linkPath));
    const OleString copy = CopyPath(42, OLESTR("l.txt"));
    PlaceFile(copy, "local edits", readOnly);
    // The call fails although the host has already made the change; the caller learns from the
    // description, not from the code, that the file is now embedded.
    EXPECT_EQ(E_FAIL, Main()->MakeLinkedFileEmbedded(42, host.Workspace()));
    ASSERT_EQ(2u, host.CommandCount());
    EXPECT_EQ(1, host.Command(2).executeCount) << "the host accepted the change";
    EXPECT_EQ("local edits", FileBytes(copy));
    // The attribute is compared with the one the row set: a writable copy must not become
    // read-only, nor a read-only one writable.
    EXPECT_EQ(readOnly, IsReadOnly(copy));
    EXPECT_EQ(Record(OLESTR("QVCFileSvcs.Main::MakeLinkedFileEmbedded: the workspace now holds "
                            "OID 42 embedded, but its read-only copy could not be placed at ") +
                         copy + OLESTR(": ") +
                         SystemMessage(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) +
                         OLESTR(" Whatever stands there was left as it was; GetLatestVersion "
                                "fetches the stored version"),
                     OleString(), OLESTR("E_FAIL")),
              TakePublishedError().description);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Every refusal names what was refused (local_file_descriptions_test has the texts).
TEST_F(MakeLinkedFileEmbeddedTest, RefusalsBeforeTheChangeSendNothing) {
  std::filesystem::create_directory(folder_.Path("sub"));
  qv::testing::WriteBytes(folder_.Path("empty.bin"), "");
  // The first row links to a good, existing file, so IsLinked='0' alone is the reason for its
  // refusal. An absent IsLinked counts as not linked, and a folder, an empty file or an absent
  // path cannot serve as the linked file.
  const struct Case {
    const char* name;
    OleString header;
    HRESULT hr;
  } kCases[] = {
      {"already embedded",
       OLESTR("Filename='a.txt' IsLinked='0' LinkPath='") + SourceFile("e.txt", "abc") +
           OLESTR("'"),
       E_FAIL},
      {"no IsLinked attribute", OLESTR("Filename='a.txt'"), E_FAIL},
      {"missing linked file", LinkedHeader(OLESTR("a.txt"), folder_.Ole("absent.txt")), E_FAIL},
      {"empty linked file", LinkedHeader(OLESTR("a.txt"), folder_.Ole("empty.bin")), E_FAIL},
      {"linked folder", LinkedHeader(OLESTR("a.txt"), folder_.Ole("sub")), E_FAIL},
      {"no link path", OLESTR("Filename='a.txt' IsLinked='1'"), E_FAIL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(c.header);
    EXPECT_EQ(c.hr, Main()->MakeLinkedFileEmbedded(42, host.Workspace()));
    EXPECT_EQ(1u, host.CommandCount()) << "only the header query";
    EXPECT_EQ(0u, TakePublishedError().description.find(
                      OLESTR("<QVError Desc=\"QVCFileSvcs.Main::MakeLinkedFileEmbedded")));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
  // The rows do not clear the checkout tree between them, so one look at the end covers them all.
  EXPECT_THAT(OwnNewEntries(), IsEmpty());
}

// A linked file too large for one request is refused before it is read: only the header query
// reaches the host, nothing is placed in the checkout tree, and the description names the file,
// its size and the largest a request carries.
TEST_F(MakeLinkedFileEmbeddedTest, FileTooLargeForOneRequestIsRefusedUpFront) {
  const OleString linked = folder_.Ole("huge.bin");
  // The limit is taken behind a fixed allowance for the header, not behind the header's true
  // length as in a check-in, because the file is refused before a request is begun. One byte more
  // is the smallest size that must be refused.
  const uint64_t largest = qv::RequestContents::LargestBehind(qv::kHeaderAllowanceChars);
  PlaceZeroFile(linked, largest + 1);
  TestHost host;
  UseOwnWorkspace(host);
  host.OnCommand(OLESTR("GetFileHeader")).Respond(LinkedHeader(OLESTR("huge.bin"), linked));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
            Main()->MakeLinkedFileEmbedded(42, host.Workspace()));
  EXPECT_EQ(1u, host.CommandCount()) << "only the header query";
  EXPECT_EQ(Record(OLESTR("QVCFileSvcs.Main::MakeLinkedFileEmbedded cannot send the linked file ") +
                       linked + OLESTR(": the file holds ") + Decimal(largest + 1) +
                       OLESTR(" bytes, and a workspace stores files of at most ") +
                       Decimal(largest) +
                       OLESTR(" bytes (768 MiB less 4 KiB), the most that every client can "
                              "fetch back. Nothing was changed; the file stays linked, as a "
                              "file this large must"),
                   OleString(), OLESTR("0x800700df")),
            TakePublishedError().description);
  EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  EXPECT_THAT(OwnNewEntries(), IsEmpty());
}

TEST_F(MakeLinkedFileEmbeddedTest, HostFailuresAreReturnedUnchanged) {
  const HostError error = RefusalError();
  const struct Case {
    const char* name;
    // Calls 1 to 7 are the header exchange. No identifier is asked for before the second command
    // here, so call 8 creates it, where a check-in reaches that point at call 9.
    unsigned failingCall;
    HostMethod changeMethod;
    size_t commands;
  } kCases[] = {
      {"header execution", 6, HostMethod::GetDisplayName, 1},
      {"change command", 8, HostMethod::GetDisplayName, 1},
      {"change execution", 0, HostMethod::Execute, 2},
      {"change response", 0, HostMethod::GetResponseText, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    const OleString linkPath = SourceFile("l.txt", "abc");
    host.OnCommand(OLESTR("GetFileHeader")).Respond(LinkedHeader(OLESTR("l.txt"), linkPath));
    if (c.failingCall != 0) {
      host.FailCall(c.failingCall, E_ACCESSDENIED, error);
    } else {
      host.OnCommand(OLESTR("ChangeType")).Answer(c.changeMethod, E_ACCESSDENIED, error);
    }
    EXPECT_EQ(E_ACCESSDENIED, Main()->MakeLinkedFileEmbedded(42, host.Workspace()));
    EXPECT_EQ(c.commands, host.CommandCount());
    const qv::optest::PublishedError published = TakePublishedError();
    EXPECT_EQ(error.description, published.description);
    EXPECT_EQ(error.source, published.source);
    EXPECT_THAT(OwnNewEntries(), IsEmpty()) << "no copy without the host's answer";
    // Whatever the host answers, the linked file must keep its contents, as it remains the user's
    // file.
    EXPECT_EQ("abc", FileBytes(linkPath));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

TEST_F(MakeLinkedFileEmbeddedTest, RunningOutOfMemoryNeverSendsACutRequest) {
  // An OID no other test uses, since a copy may land outside the test's own workspace folder.
  constexpr LONG kSweepOid = 7357002;
  const std::string bytes(5000, 'k');
  const OleString linkPath = SourceFile("l.bin", bytes);
  const OleString whole = OLESTR("ChangeType OID='7357002' Checksum='") +
                          Decimal(ChecksumOf(linkPath)) + OLESTR("' IsLinked='0'\r") +
                          Base64Ole(bytes);
  bool succeeded = false;
  for (long n = 0; n < 1000 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    // Both places where a copy can land are emptied in each round. A copy left by an earlier round
    // would not be overwritten, so the call would return E_FAIL from then on and the sweep could
    // never end in success.
    ClearOwnWorkspace();
    ClearUnnamedWorkspace(kSweepOid);
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(LinkedHeader(OLESTR("l.bin"), linkPath));
    qv::testing::FailAllocationsAfter(n);
    const HRESULT hr = Main()->MakeLinkedFileEmbedded(kSweepOid, host.Workspace());
    qv::testing::StopFailingAllocations();
    TakePublishedError();
    succeeded = hr == S_OK;
    // The host's own allocations fail too (it then answers null texts), so any failure code
    // may come back; what matters is that nothing cut reaches the host.
    EXPECT_TRUE(succeeded || FAILED(hr)) << hr;
    const bool executed = host.CommandCount() == 2 && host.Command(2).executeCount > 0;
    if (executed) {
      EXPECT_EQ(whole, host.Command(2).requestText);
    }
    // Once the change was executed a copy may or may not be there, depending on where memory ran
    // out, so the checkout tree is checked just for rounds that never got that far.
    if (!executed) {
      EXPECT_THAT(OwnNewEntries(), IsEmpty());
    }
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
  EXPECT_TRUE(succeeded);
  // Removes what the last round may have left under this OID outside the test's own workspace
  // folder.
  ClearUnnamedWorkspace(kSweepOid);
}

}  // namespace
