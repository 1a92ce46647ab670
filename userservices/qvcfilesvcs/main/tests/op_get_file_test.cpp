// GetFile: where the copy goes, whether contents travel, the write protection afterwards, and
// the published description of every failing step.
#include <string>

#include "platform/com/files.h"
#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/errors/error_records.h"
#include "userservices/qvcfilesvcs/main/tests/operation_fixture.h"

namespace qv::optest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr OLECHAR kSource[] = OLESTR("Main::GetFile");
const std::string kStored = "stored contents\r\nline two\n";
const std::string kLocal = "local copy";

// Makes a folder the current one for a scope, for relative alternate paths.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~ScopedCurrentFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

class GetFileTest : public OperationTest {
 protected:
  // The header of an embedded report.dat whose stored contents are kStored, and a "GetFile"
  // answer that carries them.
  void StoreReport() {
    StoreFile(Embedded(OLESTR("report.dat"), storedChecksum_.c_str()));
    host_.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kStored));
  }
  HRESULT Get(LONG OID, VARIANT_BOOL bMakeWriteable, const OLECHAR* alternate) {
    Bstr bstrAlternate = alternate != nullptr ? Bstr::Copy(alternate) : Bstr();
    return Main()->GetFile(OID, bMakeWriteable, bstrAlternate.Get(), host_.Workspace());
  }
  bool SentGetFile() const {
    for (size_t n = 1; n <= host_.CommandCount(); ++n) {
      if (host_.Command(n).commandName == OLESTR("GetFile")) return true;
    }
    return false;
  }

  const OleString storedChecksum_ = ChecksumText(kStored);
};

TEST_F(GetFileTest, FetchesIntoTheCheckoutFolderAndLeavesTheCopyReadOnly) {
  StoreReport();

  EXPECT_EQ(S_OK, Get(42, VARIANT_FALSE, nullptr));

  EXPECT_THAT(host_.CallLog(),
              ElementsAreArray(Lines({HeaderQueryLines(1, "42"),
                                      {"ws.GetIdentifier"},
                                      ExchangeLines(2, "GetFile", "42"),
                                      {"cmd2 released"}})));
  const OleString copy = CopyPath(42, OLESTR("report.dat"));
  EXPECT_EQ(kStored, FileBytes(copy));
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_THAT(EntriesOf(CopyPath(42, nullptr)), ElementsAre("report.dat"))
      << "no temporary file is left beside the copy";
  EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(GetFileTest, SendsTheBareOidInSignedDecimal) {
  const struct {
    LONG OID;
    const char* text;
  } kCases[] = {{0, "0"}, {-7, "-7"}, {-2147483647 - 1, "-2147483648"}, {2147483647, "2147483647"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(HeaderResponse(Embedded(OLESTR("a.b"), OLESTR("1"))));
    host.OnCommand(OLESTR("GetFile")).Respond(ContentResponse("x"));
    EXPECT_EQ(S_OK, Main()->GetFile(c.OID, VARIANT_TRUE, nullptr, host.Workspace()));
    ASSERT_EQ(2u, host.CommandCount());
    EXPECT_EQ(c.text, Utf8(host.Command(1).requestText));
    EXPECT_EQ(c.text, Utf8(host.Command(2).requestText));
    EXPECT_EQ("x", FileBytes(CopyPath(c.OID, OLESTR("a.b"))));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Contents travel exactly when the target's checksum differs from the stored one (or the target
// has none); the copy ends writable exactly for VARIANT_TRUE, 1 included among the others.
TEST_F(GetFileTest, TransfersOnlyWhatDiffersAndSetsTheProtectionAsAsked) {
  enum class Before { kNone, kSameReadOnly, kSameWritable, kDifferentReadOnly, kEmpty };
  const struct {
    const char* name;
    Before before;
    VARIANT_BOOL bMakeWriteable;
    bool transfers;
  } kCases[] = {
      {"no copy, read-only asked", Before::kNone, VARIANT_FALSE, true},
      {"no copy, writable asked", Before::kNone, VARIANT_TRUE, true},
      {"no copy, 1 is not VARIANT_TRUE", Before::kNone, 1, true},
      {"same read-only copy, writable asked", Before::kSameReadOnly, VARIANT_TRUE, false},
      {"same writable copy, read-only asked", Before::kSameWritable, VARIANT_FALSE, false},
      {"same writable copy, 1", Before::kSameWritable, 1, false},
      {"same read-only copy, read-only asked", Before::kSameReadOnly, VARIANT_FALSE, false},
      {"different read-only copy, writable asked", Before::kDifferentReadOnly, VARIANT_TRUE, true},
      {"different read-only copy, 0x7fff", Before::kDifferentReadOnly, 0x7fff, true},
      {"empty copy has no checksum", Before::kEmpty, VARIANT_TRUE, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(HeaderResponse(Embedded(OLESTR("report.dat"), storedChecksum_.c_str())));
    host.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kStored));
    const OleString copy = CopyPath(9, OLESTR("report.dat"));
    switch (c.before) {
      case Before::kNone: break;
      case Before::kSameReadOnly: PlaceFile(copy, kStored, true); break;
      case Before::kSameWritable: PlaceFile(copy, kStored, false); break;
      case Before::kDifferentReadOnly: PlaceFile(copy, kLocal, true); break;
      case Before::kEmpty: PlaceFile(copy, "", false); break;
    }

    EXPECT_EQ(S_OK, Main()->GetFile(9, c.bMakeWriteable, nullptr, host.Workspace()));

    EXPECT_EQ(c.transfers ? 2u : 1u, host.CommandCount()) << "a GetFile command only to transfer";
    EXPECT_EQ(kStored, FileBytes(copy));
    EXPECT_EQ(c.bMakeWriteable != VARIANT_TRUE, IsReadOnly(copy));
    EXPECT_THAT(EntriesOf(CopyPath(9, nullptr)), ElementsAre("report.dat"));
    EXPECT_FALSE(TakeThreadError().present);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Where the host records a hash, a copy that only shares the stored checksum is replaced: an edit
// that swaps two aligned words keeps the checksum but not the hash.
TEST_F(GetFileTest, TheStoredHashDecidesWhetherTheCopyIsKept) {
  const std::string kFirst = "alice,100\nbob,200\n";
  const std::string kSwapped = "alice,200\nbob,100\n";
  ASSERT_EQ(ChecksumText(kFirst), ChecksumText(kSwapped));
  const struct {
    const char* name;
    std::string local;
    bool transfers;
  } kCases[] = {
      {"same checksum, other hash", kSwapped, true},
      {"same checksum and hash", kFirst, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(OLESTR("Checksum='") + ChecksumText(kFirst) + OLESTR("' SHA256='") +
                 Sha256Text(kFirst) + OLESTR("' IsLinked='0' Filename='report.dat'"));
    host.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kFirst));
    const OleString copy = CopyPath(9, OLESTR("report.dat"));
    PlaceFile(copy, c.local, true);
    EXPECT_EQ(S_OK, Main()->GetFile(9, VARIANT_FALSE, nullptr, host.Workspace()));
    EXPECT_EQ(c.transfers ? 2u : 1u, host.CommandCount());
    EXPECT_EQ(kFirst, FileBytes(copy));
    EXPECT_TRUE(IsReadOnly(copy));
  }
}

// A stored checksum of 2^31 and above is compared as the same 32 bits.
TEST_F(GetFileTest, ComparesChecksumsAsUnsigned32Bits) {
  StoreFile(Embedded(OLESTR("report.dat"), OLESTR("-1")));
  host_.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kStored));
  const OleString copy = CopyPath(1, OLESTR("report.dat"));
  PlaceFile(copy, kLocal, false);
  EXPECT_EQ(S_OK, Get(1, VARIANT_FALSE, nullptr));
  EXPECT_TRUE(SentGetFile());
  EXPECT_EQ(kStored, FileBytes(copy));
}

// An empty alternate path is no alternate path.
TEST_F(GetFileTest, AnEmptyAlternatePathUsesTheCheckoutPath) {
  for (const OLECHAR* alternate : {static_cast<const OLECHAR*>(nullptr), OLESTR("")}) {
    SCOPED_TRACE(alternate == nullptr ? "null" : "empty");
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(HeaderResponse(Embedded(OLESTR("report.dat"), OLESTR("1"))));
    host.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kStored));
    Bstr bstrAlternate = alternate != nullptr ? Bstr::Copy(alternate) : Bstr();
    ScopedCurrentFolder inTemp(folder_.Path());
    EXPECT_EQ(S_OK, Main()->GetFile(4, VARIANT_TRUE, bstrAlternate.Get(), host.Workspace()));
    EXPECT_EQ(kStored, FileBytes(CopyPath(4, OLESTR("report.dat"))));
    EXPECT_FALSE(IsReadOnly(CopyPath(4, OLESTR("report.dat"))));
    EXPECT_THAT(EntriesOf(folder_.Ole()), IsEmpty()) << "nothing in the current folder";
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// A real folder named with a trailing separator of either kind, a folder without one (its last
// component is taken for a file name and dropped), and relative paths from the current folder:
// the copy lands where the path says, opens there, and the checkout tree gets nothing.
TEST_F(GetFileTest, FetchesBesideARealAlternatePath) {
  const OleString folder = folder_.Ole(OLESTR("exports"));
  fs::create_directories(fs::path(folder));
  const struct {
    const char* name;
    OleString alternate;
    OleString target;  // relative to the temporary folder
  } kCases[] = {
      {"trailing platform separator", folder + qv::plat::kPathSeparator, OLESTR("exports/report.dat")},
      {"trailing backslash", folder + OLESTR("\\"), OLESTR("exports/report.dat")},
      {"trailing slash", folder + OLESTR("/"), OLESTR("exports/report.dat")},
      {"a file name at the end is dropped", folder + OLESTR("/old.txt"), OLESTR("exports/report.dat")},
      {"an existing folder without separator is that folder", folder,
       OLESTR("exports/report.dat")},
      {"relative existing folder, no separator", OLESTR("exports"), OLESTR("exports/report.dat")},
      {"a last part that is no folder is dropped", folder_.Ole(OLESTR("none")),
       OLESTR("report.dat")},
      {"relative folder, created", OLESTR("new\\sub\\"), OLESTR("new/sub/report.dat")},
#if !defined(_WIN32)
      // On POSIX a drive is a relative folder like any other.
      {"drive and folder", OLESTR("D:\\exports\\"), OLESTR("D:/exports/report.dat")},
#endif
  };
#if !defined(_WIN32)
  fs::create_directories(folder_.Path("D:/exports"));
#endif
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(HeaderResponse(Embedded(OLESTR("report.dat"), OLESTR("1"))));
    host.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kStored));
    const fs::path target = folder_.Path() / fs::path(c.target);
    Bstr bstrAlternate = Bstr::Copy(c.alternate.c_str());
    {
      ScopedCurrentFolder inTemp(folder_.Path());
      EXPECT_EQ(S_OK, Main()->GetFile(4, VARIANT_FALSE, bstrAlternate.Get(), host.Workspace()));
    }
    EXPECT_EQ(kStored, qv::testing::ReadBytes(target));
    EXPECT_TRUE(IsReadOnly(qv::testing::ToOle(target)));
    EXPECT_FALSE(FileExists(CopyPath(4, OLESTR("report.dat")))) << "the checkout tree is not used";
    EXPECT_THAT(EntriesOf(qv::testing::ToOle(target.parent_path())),
                ::testing::Contains("report.dat"));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(target);
  }
}

// The checksum is compared at the alternate target, not in the checkout tree.
TEST_F(GetFileTest, AnIdenticalCopyAtTheAlternateTargetIsNotFetched) {
  StoreReport();
  const OleString target = folder_.Ole(OLESTR("report.dat"));
  PlaceFile(target, kStored, /*readOnly=*/true);
  PlaceFile(CopyPath(42, OLESTR("report.dat")), kLocal, /*readOnly=*/true);

  EXPECT_EQ(S_OK, Get(42, VARIANT_TRUE, (folder_.Ole() + qv::plat::kPathSeparator).c_str()));

  EXPECT_FALSE(SentGetFile());
  EXPECT_EQ(kStored, FileBytes(target));
  EXPECT_FALSE(IsReadOnly(target));
  EXPECT_EQ(kLocal, FileBytes(CopyPath(42, OLESTR("report.dat"))));
  EXPECT_TRUE(IsReadOnly(CopyPath(42, OLESTR("report.dat")))) << "the checkout copy is not touched";
}

// A linked file is never fetched: only the header query, whatever the other arguments say.
TEST_F(GetFileTest, ALinkedFileWritesNothingEvenWithAnAlternatePath) {
  StoreFile(Linked(OLESTR("report.dat"), OLESTR("C:\\data\\report.dat")));
  host_.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kStored));
  const OleString copy = CopyPath(42, OLESTR("report.dat"));
  PlaceFile(copy, kLocal, /*readOnly=*/true);

  for (const OLECHAR* alternate : {static_cast<const OLECHAR*>(nullptr), OLESTR("x")}) {
    const OleString path = alternate == nullptr ? OleString() : folder_.Ole() + qv::plat::kPathSeparator;
    EXPECT_EQ(S_OK, Get(42, VARIANT_TRUE, alternate == nullptr ? nullptr : path.c_str()));
  }

  EXPECT_THAT(host_.CallLog(),
              ElementsAreArray(Lines({HeaderQueryLines(1, "42"), HeaderQueryLines(2, "42")})));
  EXPECT_THAT(EntriesOf(folder_.Ole()), IsEmpty());
  EXPECT_EQ(kLocal, FileBytes(copy));
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_FALSE(TakeThreadError().present);
}

// A response with no contents writes nothing and is no failure; the protection is still applied.
TEST_F(GetFileTest, AResponseWithoutContentsWritesNothing) {
  for (const OLECHAR* response : {OLESTR("GetFile OID='42'"), OLESTR("GetFile OID='42'\r")}) {
    SCOPED_TRACE(Utf8(response));
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(HeaderResponse(Embedded(OLESTR("report.dat"), OLESTR("1"))));
    host.OnCommand(OLESTR("GetFile")).Respond(response);
    const OleString copy = CopyPath(42, OLESTR("report.dat"));
    PlaceFile(copy, kLocal, /*readOnly=*/true);
    EXPECT_EQ(S_OK, Main()->GetFile(42, VARIANT_TRUE, nullptr, host.Workspace()));
    EXPECT_EQ(kLocal, FileBytes(copy));
    EXPECT_FALSE(IsReadOnly(copy));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
  {
    SCOPED_TRACE("no copy before");
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(HeaderResponse(Embedded(OLESTR("report.dat"), OLESTR("1"))));
    host.OnCommand(OLESTR("GetFile")).Respond(OLESTR("GetFile OID='42'\r"));
    EXPECT_EQ(S_OK, Main()->GetFile(42, VARIANT_FALSE, nullptr, host.Workspace()));
    EXPECT_THAT(OwnNewEntries(), IsEmpty()) << "no folder is created either";
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Every guarded step that fails ends the call with its HRESULT and a published description whose
// source is the operation. Before the copy is made writable it keeps its state; after that, it
// stays writable with its old contents.
TEST_F(GetFileTest, AFailingStepPublishesItsDescriptionAndKeepsTheContents) {
  const struct {
    const char* name;
    unsigned failingCall;  // 1-7 header query, 8 GetIdentifier, 9 CreateCommand, 13 SetRequestText,
                           // 14 Execute, 15 GetResponseText
    HRESULT hr;
    const OLECHAR* hrText;
    bool writableAfter;
  } kCases[] = {
      {"header query rejected", 6, E_ACCESSDENIED, OLESTR("E_ACCESSDENIED"), false},
      {"no workspace identifier", 8, E_FAIL, OLESTR("E_FAIL"), false},
      {"no command", 9, E_OUTOFMEMORY, OLESTR("E_OUTOFMEMORY"), false},
      {"request refused", 13, E_INVALIDARG, OLESTR("E_INVALIDARG"), false},
      {"transfer rejected", 14, static_cast<HRESULT>(0x80040E14), OLESTR("0x80040e14"), false},
      {"response not read", 15, E_UNEXPECTED, OLESTR("E_UNEXPECTED"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(HeaderResponse(Embedded(OLESTR("report.dat"), storedChecksum_.c_str())));
    host.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kStored));
    HostError error;
    error.description = OLESTR("The file is locked by another user.");
    error.source = OLESTR("SampleWorkspace");
    host.FailCall(c.failingCall, c.hr, error);
    const OleString copy = CopyPath(42, OLESTR("report.dat"));
    PlaceFile(copy, kLocal, /*readOnly=*/true);

    EXPECT_EQ(c.hr, Main()->GetFile(42, VARIANT_TRUE, nullptr, host.Workspace()));

    EXPECT_EQ(c.failingCall, host.Calls().size()) << "nothing after the failing call";
    const ThreadError published = TakeThreadError();
    EXPECT_EQ(OleString(kSource), published.source);
    EXPECT_EQ(HostFailure(OLESTR("The file is locked by another user."),
                                OLESTR("SampleWorkspace"), c.hrText),
              published.description);
    EXPECT_EQ(kLocal, FileBytes(copy));
    EXPECT_EQ(!c.writableAfter, IsReadOnly(copy));
    EXPECT_THAT(EntriesOf(CopyPath(42, nullptr)), ElementsAre("report.dat"));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// A target that cannot be replaced (here a folder stands at its path) fails the call; nothing is
// left beside it.
TEST_F(GetFileTest, AFailedWriteIsAFailure) {
  StoreReport();
  const OleString copy = CopyPath(42, OLESTR("report.dat"));
  fs::create_directories(fs::path(copy));

  const HRESULT hr = Get(42, VARIANT_FALSE, nullptr);

  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  const ThreadError published = TakeThreadError();
  EXPECT_EQ(OleString(kSource), published.source);
  EXPECT_THAT(Utf8(published.description), ::testing::StartsWith("<QVError Desc="));
  EXPECT_TRUE(fs::is_directory(fs::path(copy)));
  EXPECT_THAT(EntriesOf(CopyPath(42, nullptr)), ElementsAre("report.dat"));
}

// An alternate path that would give a target over the limit is refused before anything is
// sent, with a description; nothing is written anywhere and no buffer is overrun.
TEST_F(GetFileTest, AnAlternatePathOverTheLimitIsRefused) {
  for (size_t length : {300u, 5000u}) {
    SCOPED_TRACE(length);
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(HeaderResponse(Embedded(OLESTR("report.dat"), OLESTR("1"))));
    const OleString alternate =
        folder_.Ole() + qv::plat::kPathSeparator + OleString(length, OLESTR('f')) + OLESTR("\\");
    Bstr bstrAlternate = Bstr::Copy(alternate.c_str());

    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
              Main()->GetFile(42, VARIANT_TRUE, bstrAlternate.Get(), host.Workspace()));

    EXPECT_EQ(1u, host.CommandCount()) << "only the header query";
    const ThreadError published = TakeThreadError();
    EXPECT_EQ(OleString(kSource), published.source);
    const OleString expected = OLESTR("<QVError Desc=\"QVCFileSvcs.Main::GetFile: the alternate path ") +
                               alternate + OLESTR(" with the file name report.dat is longer than 260 "
                                                  "characters\" HR=\"0x800700ce\" />");
    EXPECT_EQ(expected, published.description);
    EXPECT_THAT(EntriesOf(folder_.Ole()), IsEmpty());
    EXPECT_FALSE(FileExists(CopyPath(42, OLESTR("report.dat"))));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

TEST_F(GetFileTest, AnAlternatePathHoldingANulIsRefused) {
  StoreReport();
  const OLECHAR kPath[] = {OLESTR('o'), OLESTR('u'), OLESTR('t'), OLESTR('/'), 0, OLESTR('x'),
                           OLESTR('/')};
  Bstr bstrAlternate(SysAllocStringLen(kPath, 7));
  ASSERT_TRUE(bstrAlternate);
  ScopedCurrentFolder inTemp(folder_.Path());

  EXPECT_EQ(E_INVALIDARG, Main()->GetFile(42, VARIANT_TRUE, bstrAlternate.Get(), host_.Workspace()));

  EXPECT_FALSE(SentGetFile());
  const ThreadError published = TakeThreadError();
  EXPECT_EQ(OleString(kSource), published.source);
  EXPECT_EQ(OleString(OLESTR("<QVError Desc=\"QVCFileSvcs.Main::GetFile: the alternate path holds "
                             "a NUL character\" HR=\"E_INVALIDARG\" />")),
            published.description);
  EXPECT_THAT(EntriesOf(folder_.Ole()), IsEmpty());
}

// The stored name is checked even when the copy goes elsewhere: it never leads out of a folder.
TEST_F(GetFileTest, AnUnsafeStoredNameFailsEvenWithAnAlternatePath) {
  StoreFile(Embedded(OLESTR(".."), OLESTR("1")));
  host_.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kStored));
  const fs::path folder = folder_.Path("inner");
  fs::create_directories(folder);

  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_NAME),
            Get(42, VARIANT_TRUE, (qv::testing::ToOle(folder) + qv::plat::kPathSeparator).c_str()));

  EXPECT_FALSE(SentGetFile());
  EXPECT_EQ(OleString(kSource), TakeThreadError().source);
  EXPECT_THAT(EntriesOf(folder_.Ole()), ElementsAre("inner"));
  EXPECT_THAT(EntriesOf(qv::testing::ToOle(folder)), IsEmpty());
}

TEST_F(GetFileTest, RefusesAMissingOrForeignWorkspaceBeforeAnyHostCall) {
  StoreReport();
  EXPECT_EQ(E_INVALIDARG, Main()->GetFile(1, VARIANT_TRUE, nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, Main()->GetFile(1, VARIANT_TRUE, nullptr, host_.ForeignObject()));
  EXPECT_THAT(host_.CallLog(), IsEmpty());
  EXPECT_FALSE(TakeThreadError().present);
}

// Running out of memory anywhere is a failure or a whole success, never an exception or a cut
// file; nothing is left alive and no temporary file remains.
TEST_F(GetFileTest, OutOfMemoryAnywhereLeavesAWholeFileOrNone) {
  bool sawFailure = false;
  const OleString copy = CopyPath(42, OLESTR("report.dat"));
  for (long n = 0; n < 256; ++n) {
    SCOPED_TRACE(n);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(HeaderResponse(Embedded(OLESTR("report.dat"), storedChecksum_.c_str())));
    host.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kStored));
    PlaceFile(copy, kLocal, /*readOnly=*/true);
    qv::testing::FailAllocationsAfter(n);
    const HRESULT hr = Main()->GetFile(42, VARIANT_FALSE, nullptr, host.Workspace());
    const long made = qv::testing::AllocationsCounted();
    qv::testing::StopFailingAllocations();
    TakeThreadError();
    if (FAILED(hr)) sawFailure = true;
    const std::string after = FileBytes(copy);
    EXPECT_TRUE(after == kLocal || after == kStored) << after;
    if (SUCCEEDED(hr)) {
      // A null response, as the test host gives when its allocation fails, carries no contents.
      EXPECT_TRUE(IsReadOnly(copy));
    }
    EXPECT_THAT(EntriesOf(CopyPath(42, nullptr)), ElementsAre("report.dat"));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
    if (made <= n) break;
  }
  EXPECT_TRUE(sawFailure);
}

}  // namespace
}  // namespace qv::optest
