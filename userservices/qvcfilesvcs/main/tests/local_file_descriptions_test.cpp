// The descriptions of failures on local files: every operation that fails on a file of the local
// machine (one it reads, or a copy it writes) names the file, gives the reason in the system's
// own words and says what to do, in one error record, and returns the HRESULT it always did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#if defined(__linux__)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/main/tests/operation_fixture.h"
#include "userservices/qvcfilesvcs/main/tests/operation_test_support.h"

namespace {

using qv::Bstr;
using qv::optest::ContentResponse;
using qv::optest::FileBytes;
using qv::optest::OleString;
using qv::optest::PlaceFile;
using qv::optest::Record;
using qv::optest::SystemMessage;
using qv::optest::TakePublishedError;
using qv::testhost::TestHost;

// The system's message for a platform error number, as descriptions carry it.
OleString Says(uint32_t error) { return SystemMessage(HRESULT_FROM_WIN32(error)); }

// A file that another program is writing, and holds open for writing meanwhile: nobody can read
// it then. It holds the bytes written so far.
class HeldForWriting {
 public:
  // Both steps must succeed before written_ turns true: the open, and a write that reports the
  // full length. A short write, say 2 of the 3 bytes of "abc", leaves it false, as does a handle
  // that did not open.
  HeldForWriting(const OleString& path, const std::string& bytes)
      : file_(qv::plat::OpenForWriting(path.c_str())) {
    uint32_t done = 0;
    written_ = file_ && qv::plat::Write(file_.Get(), bytes.data(),
                                        static_cast<uint32_t>(bytes.size()), &done) &&
               done == bytes.size();
  }
  // Tests assert this right after construction. If the hold had failed, the operation under test
  // would meet an ordinary file and its result would say nothing about sharing.
  bool Held() const { return written_; }

 private:
  // Owned for the object's whole life, so the scope of the object is exactly the time during which
  // others are refused the file.
  qv::UniqueResource<qv::plat::FileHandleTraits> file_;
  bool written_ = false;
};

// The advice texts begin with a space because they are appended straight after the reason, as the
// last part of the expected description.
const OleString kAddAdvice = OLESTR(" Nothing was sent; name a file that exists and can be read, "
                                    "and add it again");
const OleString kCheckinAdvice = OLESTR(
    " Nothing was sent, and the file stays checked out: CheckoutFile puts the stored version "
    "back, UndoCheckout releases the file");
const OleString kGetAdvice = OLESTR(
    " Whatever stood there was left as it was; make room for the copy, or choose a folder you "
    "may write to, and get it again");
// Unlike the advice for GetFile, this one offers no other folder: GetLatestVersion takes no
// destination argument, so the caller has none to change.
const OleString kLatestAdvice = OLESTR(
    " Whatever stood there was left as it was; make room for the copy and get it again");
// By the time the copy is written the host has already granted the checkout, so the text must not
// suggest that nothing happened.
const OleString kCheckoutAdvice = OLESTR(
    " The file is now checked out to you all the same: make room for the copy and check it out "
    "again, or call UndoCheckout to release it");

// Turns a table of failures into checks. A test fills Case entries, and Run gives each one a fresh
// host and a cleared workspace, makes the call and compares the HRESULT and the published error
// record. Tests that need more than that, such as a command count or a child process, set up their
// own host.
class LocalFileDescriptionTest : public qv::optest::MainOperationTest {
 protected:
  // One failure on a local file: what the host answers, what stands on the disk, the call, and
  // what it must give back.
  struct Case {
    const char* name;
    OleString header;  // the "GetFileHeader" answer; empty for AddFile, which asks none
    // May be empty. Otherwise it runs after the workspace is cleared and just before the call, so
    // what it places on the disk is what the operation meets.
    std::function<void()> arrange;
    // Receives the workspace of the host that Run made for this case. The callables also check
    // that out parameters keep their sentinel when the call fails.
    std::function<HRESULT(IDispatch* pWorkspace)> call;
    HRESULT hr;
    // The HRESULT as the error record spells it; it has to be kept in step with hr by hand.
    OleString hrName;
    OleString desc;
    // Expected source of the error record: empty for AddFile, CheckinFile and
    // MakeLinkedFileEmbedded, "Main::" and the method name for the three operations that write a
    // copy.
    OleString source;
  };

  void Run(const Case& c) {
    SCOPED_TRACE(c.name);
    // Cases share the folder of OID 42, so leftovers would change the next result: a plain file
    // put in place of that folder by one case would stop the next from creating a folder beneath
    // it. Clearing comes first and not last, so what the final case placed is still there when Run
    // returns.
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    // With no header given, no answer is set up for the query, which suits operations that do not
    // ask for one.
    if (!c.header.empty()) host.OnCommand(OLESTR("GetFileHeader")).Respond(c.header);
    // All three content answers are set whichever operation runs, so an operation that fetches
    // content gets it from the host and the failure comes from the local disk.
    host.OnCommand(OLESTR("CheckoutFile")).Respond(ContentResponse("new"));
    host.OnCommand(OLESTR("GetFile")).Respond(ContentResponse("new"));
    host.OnCommand(OLESTR("GetLatestVersion")).Respond(ContentResponse("new"));
    if (c.arrange) c.arrange();
    EXPECT_EQ(c.hr, c.call(host.Workspace()));
    // Taken once and kept, since the description and the source are both checked against the same
    // record.
    const qv::optest::PublishedError published = TakePublishedError();
    EXPECT_EQ(Record(c.desc, OleString(), c.hrName), published.description);
    EXPECT_EQ(c.source, published.source);
    // A failing path must release the host objects it took just as a successful one does.
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }

  // The OID folder of 42 as a path without its trailing separator.
  OleString OidFolder() const {
    // With a null name CopyPath gives the folder with its separator at the end, so dropping one
    // character turns ".../42/" into ".../42". That form is needed to place a plain file there and
    // to match the descriptions.
    const OleString folder = CopyPath(42, nullptr);
    return folder.substr(0, folder.size() - 1);
  }
};

// AddFile, embedded and linked: a missing file, a missing folder on its way, a folder, a file
// that another program holds open for writing, and no path at all.
TEST_F(LocalFileDescriptionTest, AFileThatCannotBeAddedIsNamedWithTheSystemsReason) {
  std::filesystem::create_directory(folder_.Path("sub"));
  const OleString folder = folder_.Ole("sub");
  const OleString held = SourceFile("held.txt", "abc");
  const OleString absent = folder_.Ole("absent.txt");
  // "nowhere" is never created. That makes the system report a path not found here, where
  // absent.txt in an existing folder gives a file not found.
  const OleString inMissingFolder =
      folder_.Ole("nowhere") + qv::plat::kPathSeparator + OLESTR("a.txt");
  const OleString kCannotRead = OLESTR("QVCFileSvcs.Main::AddFile cannot read ");
  // Linking sends no file content, yet it must refuse the same paths in the same words as
  // embedding.
  for (VARIANT_BOOL bLinked : {VARIANT_FALSE, VARIANT_TRUE}) {
    SCOPED_TRACE(bLinked ? "linked" : "embedded");
    // Builds the call for one path. The inner lambda copies the path because it is stored in a
    // Case and outlives the argument, which may be a temporary such as OleString().
    const auto add = [this, bLinked](const OleString& path) {
      return [this, path, bLinked](IDispatch* pWorkspace) {
        // Starts from a sentinel and not from 0, so that a failed AddFile which wrote any other
        // value to its out parameter would show.
        LONG OID = qv::optest::kLongSentinel;
        Bstr bstrPath = Bstr::Copy(path.c_str(), static_cast<UINT>(path.size()));
        const HRESULT hr = Main()->AddFile(bstrPath.Get(), bLinked, pWorkspace, &OID);
        EXPECT_EQ(qv::optest::kLongSentinel, OID);
        return hr;
      };
    };
    // A folder gets a reason of its own ahead of the system's message, because "access denied"
    // alone would mislead the user. The empty path has no file to name and no system error, so its
    // text stands alone.
    const Case kCases[] = {
        {"a missing file", {}, {}, add(absent), E_FAIL, OLESTR("E_FAIL"),
         kCannotRead + absent + OLESTR(": ") + Says(ERROR_FILE_NOT_FOUND) + kAddAdvice, {}},
        {"a missing folder on the way", {}, {}, add(inMissingFolder), E_FAIL, OLESTR("E_FAIL"),
         kCannotRead + inMissingFolder + OLESTR(": ") + Says(ERROR_PATH_NOT_FOUND) + kAddAdvice,
         {}},
        {"a folder", {}, {}, add(folder), E_FAIL, OLESTR("E_FAIL"),
         kCannotRead + folder + OLESTR(": it is a folder, not a file. ") +
             Says(ERROR_ACCESS_DENIED) + kAddAdvice,
         {}},
        {"an empty path", {}, {}, add(OleString()), E_FAIL, OLESTR("E_FAIL"),
         OLESTR("QVCFileSvcs.Main::AddFile was given an empty path; name the file to add"), {}},
    };
    for (const Case& c : kCases) Run(c);

    // Declared inside the loop, so the handle closes at the end of the embedded pass and the
    // linked pass can open the file again.
    HeldForWriting holder(held, "abc");
    ASSERT_TRUE(holder.Held());
    Run({"a file held open for writing", {}, {}, add(held), E_FAIL, OLESTR("E_FAIL"),
         kCannotRead + held + OLESTR(": ") + Says(ERROR_SHARING_VIOLATION) + kAddAdvice, {}});
  }
  // Checked after both passes: a refused AddFile must not leave a folder or a copy behind in the
  // workspace.
  EXPECT_THAT(OwnNewEntries(), ::testing::IsEmpty());
}

// CheckinFile: a copy missing at checkin, an empty copy and one held open for writing.
TEST_F(LocalFileDescriptionTest, ALocalCopyThatCannotBeCheckedInIsNamed) {
  const OleString copy = CopyPath(42, OLESTR("a.txt"));
  const OleString header = OLESTR("Filename='a.txt' Checksum='1'");
  const auto checkin = [this](IDispatch* pWorkspace) {
    return Main()->CheckinFile(42, pWorkspace);
  };
  const OleString kCannotRead = OLESTR("QVCFileSvcs.Main::CheckinFile cannot read the local copy ");
  // The first two cases differ only in the folder: with the OID folder present the system reports
  // a file not found, without it a path not found. An empty copy can be read, so its reason is the
  // operation's own and carries no system message.
  const Case kCases[] = {
      {"a missing copy", header,
       [&] { std::filesystem::create_directories(std::filesystem::path(CopyPath(42, nullptr))); },
       checkin, E_FAIL, OLESTR("E_FAIL"),
       kCannotRead + copy + OLESTR(": ") + Says(ERROR_FILE_NOT_FOUND) + kCheckinAdvice, {}},
      {"a missing OID folder", header, {}, checkin, E_FAIL, OLESTR("E_FAIL"),
       kCannotRead + copy + OLESTR(": ") + Says(ERROR_PATH_NOT_FOUND) + kCheckinAdvice, {}},
      {"an empty copy", header, [&] { PlaceFile(copy, "", false); }, checkin, E_FAIL,
       OLESTR("E_FAIL"), kCannotRead + copy + OLESTR(": the file is empty.") + kCheckinAdvice, {}},
  };
  for (const Case& c : kCases) Run(c);

  {
    // Writes into the place where the last case left its empty copy, which Run does not clear away
    // afterwards. The braces end the hold before the bytes are read back below.
    HeldForWriting holder(copy, "edited");
    ASSERT_TRUE(holder.Held());
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(header);
    EXPECT_EQ(E_FAIL, Main()->CheckinFile(42, host.Workspace()));
    // One command means that the header was asked for and no checkin followed, which is what
    // "Nothing was sent" in the description promises.
    EXPECT_EQ(1u, host.CommandCount()) << "only the header query";
    EXPECT_EQ(Record(kCannotRead + copy + OLESTR(": ") + Says(ERROR_SHARING_VIOLATION) +
                         kCheckinAdvice,
                     OleString(), OLESTR("E_FAIL")),
              TakePublishedError().description);
  }
  // Readable again now that the holder is gone; the refused checkin has neither changed nor
  // removed the user's edit.
  EXPECT_EQ("edited", FileBytes(copy));
}

// MakeLinkedFileEmbedded: a file embedded already, a linked file that is missing or a folder,
// a linked file without a path.
TEST_F(LocalFileDescriptionTest, ALinkedFileThatCannotBeEmbeddedIsNamed) {
  std::filesystem::create_directory(folder_.Path("sub"));
  const OleString absent = folder_.Ole("absent.txt");
  const OleString folder = folder_.Ole("sub");
  // Header of a linked file, whose LinkPath is the local file that the operation has to read.
  const auto linked = [](const OleString& linkPath) {
    return OLESTR("Filename='a.txt' LinkPath='") + linkPath + OLESTR("' IsLinked='1'");
  };
  const auto embed = [this](IDispatch* pWorkspace) {
    return Main()->MakeLinkedFileEmbedded(42, pWorkspace);
  };
  const OleString kCannotRead =
      OLESTR("QVCFileSvcs.Main::MakeLinkedFileEmbedded cannot read the linked file ");
  const OleString kStaysLinked = OLESTR(" Nothing was changed; the file stays linked");
  // The first and last cases are decided by the header alone, so they name the OID and the file
  // name; the two between them fail on the disk and name the linked path with the system's reason.
  const Case kCases[] = {
      {"embedded already", OLESTR("Filename='a.txt' IsLinked='0'"), {}, embed, E_FAIL,
       OLESTR("E_FAIL"),
       OLESTR("QVCFileSvcs.Main::MakeLinkedFileEmbedded: OID 42 (a.txt) is embedded already; "
              "nothing was changed"),
       {}},
      {"a missing linked file", linked(absent), {}, embed, E_FAIL, OLESTR("E_FAIL"),
       kCannotRead + absent + OLESTR(": ") + Says(ERROR_FILE_NOT_FOUND) + kStaysLinked, {}},
      {"a linked folder", linked(folder), {}, embed, E_FAIL, OLESTR("E_FAIL"),
       kCannotRead + folder + OLESTR(": it is a folder, not a file. ") +
           Says(ERROR_ACCESS_DENIED) + kStaysLinked,
       {}},
      {"no link path", OLESTR("Filename='a.txt' IsLinked='1'"), {}, embed, E_FAIL,
       OLESTR("E_FAIL"),
       OLESTR("QVCFileSvcs.Main::MakeLinkedFileEmbedded: OID 42 (a.txt) is linked without a "
              "path; nothing was changed"),
       {}},
  };
  for (const Case& c : kCases) Run(c);
  // None of these cases arranges anything on the disk, so any new entry would come from the
  // operation itself.
  EXPECT_THAT(OwnNewEntries(), ::testing::IsEmpty());
}

// GetFile, GetLatestVersion and CheckoutFile: a copy that cannot be written because a file stands
// where a folder on its way belongs, or a folder stands at its place. A checkout the host granted
// says so.
TEST_F(LocalFileDescriptionTest, ACopyThatCannotBeWrittenIsNamed) {
  const OleString header = OLESTR("Filename='a.txt' Checksum='1'");
  const OleString plain = SourceFile("plain.txt", "mine");
  // Only a name: nothing can exist beneath a plain file, and this is the path the description must
  // give for the copy.
  const OleString beneathPlain = plain + qv::plat::kPathSeparator + OLESTR("a.txt");
  const OleString copy = CopyPath(42, OLESTR("a.txt"));
  const auto fileAsOidFolder = [this] { PlaceFile(OidFolder(), "in the way", false); };
  // Creates the OID folder and, inside it, a folder that is itself called a.txt, so the way to the
  // copy is fine and only its place is taken.
  const auto folderAtCopy = [&] {
    std::filesystem::create_directories(std::filesystem::path(copy));
  };
  // The separator at the end presents the plain file as a folder, so the copy's path becomes
  // plain.txt, a separator and a.txt, the same as beneathPlain.
  const auto getTo = [this, plain](IDispatch* pWorkspace) {
    const OleString to = plain + qv::plat::kPathSeparator;
    Bstr bstrTo = Bstr::Copy(to.c_str(), static_cast<UINT>(to.size()));
    return Main()->GetFile(42, VARIANT_FALSE, bstrTo.Get(), pWorkspace);
  };
  // A null destination sends the copy to the workspace's own path for OID 42, where the arranged
  // obstacles stand.
  const auto get = [this](IDispatch* pWorkspace) {
    return Main()->GetFile(42, VARIANT_FALSE, nullptr, pWorkspace);
  };
  const auto latest = [this](IDispatch* pWorkspace) {
    // The sentinel must survive: a caller is not handed a path to a copy that was never written.
    BSTR bstrPath = qv::optest::kBstrSentinel;
    const HRESULT hr = Main()->GetLatestVersion(42, pWorkspace, &bstrPath);
    EXPECT_EQ(qv::optest::kBstrSentinel, bstrPath);
    return hr;
  };
  const auto checkout = [this](IDispatch* pWorkspace) {
    BSTR bstrPath = qv::optest::kBstrSentinel;
    const HRESULT hr = Main()->CheckoutFile(42, pWorkspace, &bstrPath);
    EXPECT_EQ(qv::optest::kBstrSentinel, bstrPath);
    return hr;
  };
  const OleString kGet = OLESTR("QVCFileSvcs.Main::GetFile cannot write the copy ");
  const OleString kLatest = OLESTR("QVCFileSvcs.Main::GetLatestVersion cannot write the copy ");
  const OleString kCheckout =
      OLESTR("QVCFileSvcs.Main::CheckoutFile cannot write the local copy ");
  // Names the obstacle itself, the OID folder, while the text before it names the copy; the reader
  // learns which part of the path to repair.
  const OleString kFolderIsFile = OidFolder() + OLESTR(" is a file, not a folder. ") +
                                  Says(ERROR_PATH_NOT_FOUND);
  const OleString kFolderAtPlace =
      OLESTR("a folder stands at its place. ") + Says(ERROR_ACCESS_DENIED);
  const Case kCases[] = {
      {"get --to a plain file", header, {}, getTo, E_FAIL, OLESTR("E_FAIL"),
       kGet + beneathPlain + OLESTR(": ") + plain + OLESTR(" is a file, not a folder. ") +
           Says(ERROR_PATH_NOT_FOUND) + kGetAdvice,
       OLESTR("Main::GetFile")},
      {"get under a file", header, fileAsOidFolder, get, E_FAIL, OLESTR("E_FAIL"),
       kGet + copy + OLESTR(": ") + kFolderIsFile + kGetAdvice, OLESTR("Main::GetFile")},
      {"get onto a folder", header, folderAtCopy, get, E_FAIL, OLESTR("E_FAIL"),
       kGet + copy + OLESTR(": ") + kFolderAtPlace + kGetAdvice, OLESTR("Main::GetFile")},
      {"latest under a file", header, fileAsOidFolder, latest, E_FAIL, OLESTR("E_FAIL"),
       kLatest + copy + OLESTR(": ") + kFolderIsFile + kLatestAdvice,
       OLESTR("Main::GetLatestVersion")},
      {"checkout under a file", header, fileAsOidFolder, checkout, E_FAIL, OLESTR("E_FAIL"),
       kCheckout + copy + OLESTR(": ") + kFolderIsFile + kCheckoutAdvice,
       OLESTR("Main::CheckoutFile")},
      {"checkout onto a folder", header, folderAtCopy, checkout, E_FAIL, OLESTR("E_FAIL"),
       kCheckout + copy + OLESTR(": ") + kFolderAtPlace + kCheckoutAdvice,
       OLESTR("Main::CheckoutFile")},
  };
  for (const Case& c : kCases) Run(c);
  // This file served as a destination folder in the first case and must come through with its
  // bytes intact.
  EXPECT_EQ("mine", FileBytes(plain));
}

#if defined(__linux__)
// A checkout the host granted whose write then failed (here at the file-size limit, as on a full
// disk) says that the file is checked out all the same and how to release it; the old copy stays.
TEST_F(LocalFileDescriptionTest, ACheckoutWhoseWriteFailedSaysTheFileIsHeld) {
  const OleString copy = CopyPath(42, OLESTR("a.txt"));
  // The old copy is read-only, and both its bytes and that attribute are checked at the end.
  PlaceFile(copy, "old", true);
  TestHost host;
  UseOwnWorkspace(host);
  host.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt' Checksum='1'"));
  // 200000 bytes against the limit of 65536 set below: the write starts normally and fails
  // partway, not at the open.
  host.OnCommand(OLESTR("CheckoutFile")).Respond(ContentResponse(std::string(200000, 'x')));

  // Carries the outcome back to the parent, since values and failed expectations in the child's
  // memory are not seen there.
  int channel[2];
  ASSERT_EQ(0, pipe(channel));
  // The limit is set in a child because it holds for a whole process; in the test process it would
  // also bind every later test.
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    close(channel[0]);
    // By default this signal ends the process when the limit is passed. Ignored, it lets the write
    // fail with an error that the operation can report.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit alike. It governs regular files only, so the writes to the pipe below
    // are not affected.
    struct rlimit limit = {65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    BSTR bstrPath = qv::optest::kBstrSentinel;
    const HRESULT hr = Main()->CheckoutFile(42, host.Workspace(), &bstrPath);
    const qv::optest::PublishedError published = TakePublishedError();
    const uint32_t cch = static_cast<uint32_t>(published.description.size());
    // The order is the protocol: HRESULT, length in characters, then the text. The parent needs
    // the length before it can size its buffer.
    const bool sent =
        write(channel[1], &hr, sizeof hr) == sizeof hr &&
        write(channel[1], &cch, sizeof cch) == sizeof cch &&
        write(channel[1], published.description.data(), cch * sizeof(OLECHAR)) ==
            static_cast<ssize_t>(cch * sizeof(OLECHAR));
    // Leaves without running destructors, so the child does not tear down the fixture and its
    // folders, which the parent still uses. Exit code 0 means that everything was sent and the out
    // parameter kept its sentinel; 2 means that one of these failed.
    _exit(sent && bstrPath == qv::optest::kBstrSentinel ? 0 : 2);
  }
  // While the parent held a write end of its own, a read would wait forever if the child died
  // early; with it closed the read returns short and the assertion fails.
  close(channel[1]);
  HRESULT hr = S_OK;
  uint32_t cch = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof hr), read(channel[0], &hr, sizeof hr));
  ASSERT_EQ(static_cast<ssize_t>(sizeof cch), read(channel[0], &cch, sizeof cch));
  // Sized first, as read fills the existing characters and does not grow the string; the length is
  // in characters, so the byte count is multiplied by the size of OLECHAR.
  OleString description(cch, OLESTR(' '));
  ASSERT_EQ(static_cast<ssize_t>(cch * sizeof(OLECHAR)),
            read(channel[0], description.data(), cch * sizeof(OLECHAR)));
  close(channel[0]);
  int status = 0;
  // Waits only after the pipe is drained, so a child still writing is never left blocked by a
  // parent that waits for it.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no path handed out";

  // ERROR_FILE_TOO_LARGE is 223, or 0xDF, which HRESULT_FROM_WIN32 turns into 0x800700DF. The
  // record below shows it as that number and not as a name.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), hr);
  EXPECT_EQ(Record(OLESTR("QVCFileSvcs.Main::CheckoutFile cannot write the local copy ") + copy +
                       OLESTR(": ") + Says(ERROR_FILE_TOO_LARGE) + kCheckoutAdvice,
                   OleString(), OLESTR("0x800700df")),
            description);
  // The failure came after part of the new content had been written, so an unchanged old copy
  // shows that the new bytes did not go over it in place.
  EXPECT_EQ("old", FileBytes(copy));
  EXPECT_TRUE(qv::optest::IsReadOnly(copy));
}
#endif

}  // namespace
