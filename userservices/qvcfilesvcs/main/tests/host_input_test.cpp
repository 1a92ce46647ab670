// Bad input from the host, run over the operations: malformed, over-long and hostile header
// attributes, content responses without a carriage return or with characters outside the base64
// alphabet, and hostile stored file names and workspace identifiers. Each case gives a clear
// error or is accepted harmlessly; none crashes, holds a host reference, writes outside the
// checkout tree or outside the OID's own folder, or touches an out-argument on failure.
#include <functional>
#include <string>
#include <vector>

#include "platform/com/files.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/path_parts.h"
#include "userservices/qvcfilesvcs/main/tests/operation_fixture.h"

namespace qv::optest {
namespace {

constexpr LONG kOid = 42;
const std::string kStored = "ABC";  // "QUJD"
const std::string kLocal = "local copy";

IQVCFileSummary* SummarySentinel() {
  return reinterpret_cast<IQVCFileSummary*>(static_cast<uintptr_t>(0xdeadbeef));
}

struct Outs {
  BSTR path = kBstrSentinel;
  IQVCFileSummary* summary = SummarySentinel();
};

// The operations that read a stored file's header.
enum class Op {
  CheckoutFile,
  CheckinFile,
  GetFile,
  UndoCheckout,
  MakeLinkedFileEmbedded,
  FileSummary,
  GetLatestVersion,
};
const Op kHeaderOps[] = {Op::CheckoutFile, Op::CheckinFile,      Op::GetFile,
                         Op::UndoCheckout, Op::MakeLinkedFileEmbedded, Op::FileSummary,
                         Op::GetLatestVersion};
const char* NameOf(Op op) {
  switch (op) {
    case Op::CheckoutFile: return "CheckoutFile";
    case Op::CheckinFile: return "CheckinFile";
    case Op::GetFile: return "GetFile";
    case Op::UndoCheckout: return "UndoCheckout";
    case Op::MakeLinkedFileEmbedded: return "MakeLinkedFileEmbedded";
    case Op::FileSummary: return "FileSummary";
    case Op::GetLatestVersion: return "GetLatestVersion";
  }
  return "?";
}
bool WritesContents(Op op) {
  return op == Op::CheckoutFile || op == Op::GetFile || op == Op::GetLatestVersion;
}
// The operations whose local copy is found by the stored name and which fail when it is refused.
bool NeedsTheStoredName(Op op) {
  return op == Op::CheckoutFile || op == Op::CheckinFile || op == Op::GetFile ||
         op == Op::GetLatestVersion;
}

// What a case decides for an operation.
enum class Verdict {
  kRefusedByAll,  // every operation fails with `hr` and nothing local changes
  kNameRefused,   // the stored name is no usable file name
  kAccepted,      // an embedded file the operations work on as usual
};

std::string What(const OleString& text) {
  return "\"" + qv::testhost::Readable(text.substr(0, 48)) + "\"" +
         (text.size() > 48 ? " (" + std::to_string(text.size()) + " characters)" : "");
}

class HostInputTest : public OperationTest {
 protected:
  HRESULT Run(Op op, TestHost& host, Outs& outs) {
    switch (op) {
      case Op::CheckoutFile: return Main()->CheckoutFile(kOid, host.Workspace(), &outs.path);
      case Op::CheckinFile: return Main()->CheckinFile(kOid, host.Workspace());
      case Op::GetFile: return Main()->GetFile(kOid, VARIANT_FALSE, nullptr, host.Workspace());
      case Op::UndoCheckout: return Main()->UndoCheckout(kOid, host.Workspace());
      case Op::MakeLinkedFileEmbedded: return Main()->MakeLinkedFileEmbedded(kOid, host.Workspace());
      case Op::FileSummary: return Main()->get_FileSummary(kOid, host.Workspace(), &outs.summary);
      case Op::GetLatestVersion:
        return Main()->GetLatestVersion(kOid, host.Workspace(), &outs.path);
    }
    return E_UNEXPECTED;
  }

  // Every new entry lies in the own workspace folder's OID folder, and nothing outside the tree.
  void ExpectOnlyInsideTheOidFolder(const std::string& what) {
    const fs::path oidFolder =
        qv::testing::CheckoutTree::ToPath(CopyPath(kOid, nullptr)).parent_path();
    const fs::path own = qv::testing::CheckoutTree::ToPath(OwnWorkspaceFolder());
    for (const fs::path& entry : OwnNewEntries()) {
      const bool ok = entry == own || entry == oidFolder || entry.parent_path() == oidFolder;
      EXPECT_TRUE(ok) << what << " made " << entry.string();
    }
    const std::set<fs::path> outside = tree_.NewEntriesOutsideTree();
    EXPECT_TRUE(outside.empty()) << what << " made " << outside.size()
                                 << " entries outside the tree, first "
                                 << (outside.empty() ? "" : outside.begin()->string());
    ++runs_;
    if (!outside.empty()) ++outsideTree_;
  }

  // Checks the outcome common to every run, and frees what a success handed out.
  void Settle(Op op, HRESULT hr, Outs& outs, TestHost& host, const std::string& what) {
    TakePublishedError();
    EXPECT_EQ(0, host.ReferencesOutstanding()) << what << host.ReferenceReport();
    if (FAILED(hr)) {
      EXPECT_EQ(kBstrSentinel, outs.path) << what;
      if (op == Op::FileSummary) {
        EXPECT_EQ(nullptr, outs.summary) << what;
      }
    } else {
      if (op == Op::CheckoutFile || op == Op::GetLatestVersion) {
        EXPECT_NE(kBstrSentinel, outs.path) << what;
      }
      if (op == Op::FileSummary) {
        EXPECT_NE(SummarySentinel(), outs.summary) << what;
        EXPECT_NE(nullptr, outs.summary) << what;
      }
    }
    if (outs.path != kBstrSentinel) SysFreeString(outs.path);
    if (outs.summary != SummarySentinel() && outs.summary != nullptr) outs.summary->Release();
    outs = Outs{};
  }

  int runs_ = 0;
  int outsideTree_ = 0;
};

struct HeaderCase {
  const char* name;
  OleString response;
  Verdict verdict;
  HRESULT hr = S_OK;  // kRefusedByAll; kNameRefused: the path operations' result, if not 0
  // kAccepted: the stored name is not report.dat, so there is no local copy to check in.
  bool otherName = false;
};

std::vector<HeaderCase> HeaderCases() {
  const OleString base = OLESTR("GetFileHeader");
  auto header = [](const OleString& attributes) { return OLESTR("GetFileHeader ") + attributes; };
  const OleString fn = OLESTR("Filename='report.dat'");
  const OleString rest = OLESTR(" Checksum='0' IsLinked='0'");
  const HRESULT kTooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  const HRESULT kNoRoom = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  return {
      {"everything missing", base, Verdict::kNameRefused},
      {"Filename missing", header(OLESTR("Checksum='0' IsLinked='0'")), Verdict::kNameRefused},
      {"Filename empty", header(OLESTR("Filename=''") + rest), Verdict::kNameRefused},
      {"Filename unterminated", header(OLESTR("Filename='report.dat")), Verdict::kNameRefused},
      {"Filename cut by a carriage return",
       header(OLESTR("Filename='rep\rort.dat'") + rest), Verdict::kNameRefused},
      {"Filename 120 characters",
       header(OLESTR("Filename='") + OleString(120, OLESTR('f')) + OLESTR("'") + rest),
       Verdict::kAccepted, S_OK, true},
      // A safe name, but the checkout path would pass 260 characters: never cut.
      {"Filename 255 characters",
       header(OLESTR("Filename='") + OleString(255, OLESTR('f')) + OLESTR("'") + rest),
       Verdict::kNameRefused, kTooLong},
      {"Filename 256 characters",
       header(OLESTR("Filename='") + OleString(256, OLESTR('f')) + OLESTR("'") + rest),
       Verdict::kNameRefused},
      {"Filename 512 characters",
       header(OLESTR("Filename='") + OleString(512, OLESTR('f')) + OLESTR("'") + rest),
       Verdict::kNameRefused},
      {"Filename 513 characters",
       header(OLESTR("Filename='") + OleString(513, OLESTR('f')) + OLESTR("'") + rest),
       Verdict::kRefusedByAll, kTooLong},
      {"Filename 100000 characters",
       header(OLESTR("Filename='") + OleString(100000, OLESTR('f')) + OLESTR("'") + rest),
       Verdict::kRefusedByAll, kTooLong},
      {"stray apostrophe inside Filename", header(OLESTR("Filename='rep'ort.dat'") + rest),
       Verdict::kAccepted, S_OK, true},
      {"Filename of one apostrophe", header(OLESTR("Filename='''") + rest), Verdict::kNameRefused},
      {"Filename above 255", header(OLESTR("Filename='na\u00efve \u6f22\u5b57.dat'") + rest),
       Verdict::kAccepted, S_OK, true},
      {"LinkPath missing", header(fn + rest), Verdict::kAccepted},
      {"LinkPath empty", header(fn + OLESTR(" LinkPath=''") + rest), Verdict::kAccepted},
      {"LinkPath 260 characters",
       header(fn + OLESTR(" LinkPath='") + OleString(260, OLESTR('p')) + OLESTR("'") + rest),
       Verdict::kAccepted},
      {"LinkPath 261 characters",
       header(fn + OLESTR(" LinkPath='") + OleString(261, OLESTR('p')) + OLESTR("'") + rest),
       Verdict::kRefusedByAll, kTooLong},
      {"LinkPath with a carriage return", header(fn + OLESTR(" LinkPath='a\rb'") + rest),
       Verdict::kAccepted},
      {"Checksum missing", header(fn + OLESTR(" IsLinked='0'")), Verdict::kAccepted},
      {"Checksum empty", header(fn + OLESTR(" Checksum='' IsLinked='0'")), Verdict::kAccepted},
      {"Checksum not a number", header(fn + OLESTR(" Checksum='x'y' IsLinked='0'")),
       Verdict::kAccepted},
      {"Checksum over 32 bits", header(fn + OLESTR(" Checksum='99999999999999999999'")),
       Verdict::kAccepted},
      {"Checksum 600 digits",
       header(fn + OLESTR(" Checksum='") + OleString(600, OLESTR('9')) + OLESTR("'")),
       Verdict::kAccepted},
      {"IsLinked missing", header(fn + OLESTR(" Checksum='0'")), Verdict::kAccepted},
      {"IsLinked empty", header(fn + OLESTR(" Checksum='0' IsLinked=''")), Verdict::kAccepted},
      {"IsLinked with a carriage return before it", header(fn + OLESTR("\r IsLinked='1'")),
       Verdict::kAccepted},
      {"CheckoutOwner empty", header(fn + rest + OLESTR(" CheckoutOwner=''")), Verdict::kAccepted},
      {"CheckoutOwner 255 characters",
       header(fn + rest + OLESTR(" CheckoutOwner='") + OleString(255, OLESTR('o')) + OLESTR("'")),
       Verdict::kAccepted},
      {"CheckoutOwner 256 characters",
       header(fn + rest + OLESTR(" CheckoutOwner='") + OleString(256, OLESTR('o')) + OLESTR("'")),
       Verdict::kRefusedByAll, kNoRoom},
      {"CheckoutOwner with apostrophes", header(fn + rest + OLESTR(" CheckoutOwner='o'brien'")),
       Verdict::kAccepted},
      {"CheckoutOwner with a carriage return", header(fn + rest + OLESTR(" CheckoutOwner='a\rb'")),
       Verdict::kAccepted},
      {"no carriage return, trailing garbage", header(fn + rest + OLESTR(" '''' ==")),
       Verdict::kAccepted},
      {"a NUL inside", header(fn + rest) + OleString(1, OLECHAR(0)) + OLESTR("Filename='..'"),
       Verdict::kAccepted},
  };
}

// The result an operation gives for a case on an embedded file with a differing local copy.
HRESULT ExpectedFor(Op op, const HeaderCase& c) {
  switch (c.verdict) {
    case Verdict::kRefusedByAll: return c.hr;
    case Verdict::kNameRefused:
      if (NeedsTheStoredName(op)) return c.hr != S_OK ? c.hr : HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
      // An embedded file cannot be made embedded.
      if (op == Op::MakeLinkedFileEmbedded) return E_FAIL;
      // The undo is done once the workspace answered; the summary only reports.
      return S_OK;
    case Verdict::kAccepted:
      if (op == Op::CheckinFile && c.otherName) return E_FAIL;
      return op == Op::MakeLinkedFileEmbedded ? E_FAIL : S_OK;
  }
  return E_UNEXPECTED;
}

TEST_F(HostInputTest, MalformedHeadersGiveAClearErrorOrAreHarmless) {
  for (const HeaderCase& c : HeaderCases()) {
    for (Op op : kHeaderOps) {
      const std::string what = std::string(NameOf(op)) + " / " + c.name + ": ";
      ClearOwnWorkspace();
      TestHost host;
      UseOwnWorkspace(host);
      host.OnCommand(OLESTR("GetFileHeader")).Respond(c.response);
      host.OnAnyCommand().Respond(OLESTR("reply\rQUJD"));
      // A local copy under the expected name, so that a refusal can be seen to keep it.
      const OleString copy = CopyPath(kOid, OLESTR("report.dat"));
      PlaceFile(copy, kLocal, true);
      Outs outs;
      const HRESULT hr = Run(op, host, outs);
      EXPECT_EQ(ExpectedFor(op, c), hr) << what << std::hex << hr;
      if (c.verdict == Verdict::kRefusedByAll) {
        // Only the header query went out.
        EXPECT_EQ(1u, host.CommandCount()) << what;
      }
      // The copy of another name is never touched; a copy under its own name only by a fetch.
      const bool fetchedHere =
          WritesContents(op) && c.verdict == Verdict::kAccepted &&
          FileExists(copy) && FileBytes(copy) == kStored;
      if (!fetchedHere) {
        EXPECT_EQ(kLocal, FileBytes(copy)) << what;
      }
      Settle(op, hr, outs, host, what);
      ExpectOnlyInsideTheOidFolder(what);
    }
  }
  std::printf("[ input    ] header cases: %d runs, %d with entries outside the tree\n", runs_,
              outsideTree_);
}

TEST_F(HostInputTest, NullHeaderResponseIsRefusedByAll) {
  for (Op op : kHeaderOps) {
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).RespondNull();
    Outs outs;
    const HRESULT hr = Run(op, host, outs);
    EXPECT_EQ(E_INVALIDARG, hr) << NameOf(op);
    EXPECT_EQ(1u, host.CommandCount()) << NameOf(op);
    Settle(op, hr, outs, host, NameOf(op));
    ExpectOnlyInsideTheOidFolder(NameOf(op));
  }
}

struct ContentCase {
  const char* name;
  OleString response;
  bool writes;  // the copy is replaced (by whatever the lenient decoding gives)
};

TEST_F(HostInputTest, OddContentResponsesWriteWholeOrNothing) {
  const ContentCase kCases[] = {
      {"no carriage return", OLESTR("GetFile OID='42' QUJD"), false},
      {"nothing after the carriage return", OLESTR("GetFile OID='42'\r"), false},
      {"empty", OLESTR(""), false},
      {"only a carriage return", OLESTR("\r"), false},
      {"invalid base64", OLESTR("GetFile\r!!!*@@@----"), true},
      {"apostrophes and carriage returns in base64", OLESTR("GetFile\rQU'D\r\rQUJD"), true},
      {"characters above 255", OLESTR("GetFile\r\u00ff\u0100\u6f22\uffffQUJD"), true},
      {"not a multiple of four", OLESTR("GetFile\rQUJDQ"), true},
      {"padding in the middle", OLESTR("GetFile\rQQ==QUJD"), true},
  };
  const Op kContentOps[] = {Op::CheckoutFile, Op::GetFile, Op::GetLatestVersion};
  for (const ContentCase& c : kCases) {
    for (Op op : kContentOps) {
      const std::string what = std::string(NameOf(op)) + " / " + c.name + ": ";
      ClearOwnWorkspace();
      TestHost host;
      UseOwnWorkspace(host);
      host.OnCommand(OLESTR("GetFileHeader"))
          .Respond(HeaderResponse(Embedded(OLESTR("report.dat"), OLESTR("1"))));
      host.OnAnyCommand().Respond(c.response);
      const OleString copy = CopyPath(kOid, OLESTR("report.dat"));
      PlaceFile(copy, kLocal, true);
      Outs outs;
      const HRESULT hr = Run(op, host, outs);
      EXPECT_EQ(S_OK, hr) << what << std::hex << hr;
      const std::string after = FileBytes(copy);
      if (c.writes) {
        // Four characters give at most three bytes, and nothing is kept of the old copy.
        const size_t chars = c.response.size() - c.response.find(OLESTR('\r')) - 1;
        EXPECT_LE(after.size(), chars / 4 * 3) << what;
        EXPECT_NE(kLocal, after) << what;
      } else {
        EXPECT_EQ(kLocal, after) << what;
      }
      Settle(op, hr, outs, host, what);
      ExpectOnlyInsideTheOidFolder(what);
    }
  }
}

TEST_F(HostInputTest, OddAnswersToTheOtherCommands) {
  // IsFileCheckedOutToMe: any non-empty answer is yes, whatever it holds.
  const OleString kAnswers[] = {OLESTR("'"), OLESTR("\r"), OLESTR("\u6f22\uffff"),
                                OleString(70000, OLESTR('y')), OleString(1, OLECHAR(0))};
  for (const OleString& answer : kAnswers) {
    TestHost host;
    UseOwnWorkspace(host);
    host.OnAnyCommand().Respond(answer);
    Bstr name = Bstr::Copy(OLESTR("report.dat"));
    BSTR path = kBstrSentinel;
    EXPECT_EQ(S_OK, Main()->IsFileCheckedOutToMe(kOid, name.Get(), host.Workspace(), &path))
        << What(answer);
    ASSERT_NE(kBstrSentinel, path);
    ASSERT_NE(nullptr, path) << What(answer);
    EXPECT_EQ(CopyPath(kOid, OLESTR("report.dat")), OleString(path)) << What(answer);
    SysFreeString(path);
    TakePublishedError();
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
    ExpectOnlyInsideTheOidFolder(What(answer));
  }
  // AddFile: the answer is read as a decimal; whatever it holds, the copy goes into the folder
  // of the number read, inside the tree.
  const struct {
    OleString answer;
    LONG OID;
  } kOids[] = {
      {OLESTR("42"), 42},           {OLESTR(" 42abc"), 42},
      {OLESTR("'42'"), 0},          {OLESTR("\r42"), 42},
      {OLESTR("99999999999"), 2147483647},
      {OLESTR("-99999999999"), -2147483647 - 1},
      {OLESTR("\u0664\u0662"), 0},  {OLESTR(""), 0},
  };
  for (const auto& c : kOids) {
    TestHost host;
    UseOwnWorkspace(host);
    host.OnAnyCommand().Respond(c.answer);
    Bstr path = Bstr::Copy(SourceFile("added.txt", kStored).c_str());
    LONG OID = kLongSentinel;
    EXPECT_EQ(S_OK, Main()->AddFile(path.Get(), VARIANT_FALSE, host.Workspace(), &OID))
        << What(c.answer);
    EXPECT_EQ(c.OID, OID) << What(c.answer);
    EXPECT_EQ(kStored, FileBytes(CopyPath(c.OID, OLESTR("added.txt")))) << What(c.answer);
    TakePublishedError();
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
    const std::set<fs::path> outside = tree_.NewEntriesOutsideTree();
    EXPECT_TRUE(outside.empty()) << What(c.answer);
    ClearOwnWorkspace();
  }
}

// The hostile names: separators, climbing, drives, shares, NULs, empty and over-long names,
// reserved device names, trailing dots and blanks, stream colons, short-name forms.
std::vector<OleString> HostileNames() {
  std::vector<OleString> names = {
      OLESTR(".."), OLESTR("."), OLESTR("..."), OLESTR(". "), OLESTR(" .."), OLESTR(".. "),
      OLESTR("a/b"), OLESTR("a\\b"), OLESTR("..\\..\\x"), OLESTR("../../x"),
      OLESTR("..\\..\\..\\..\\x"), OLESTR("../../../../x"), OLESTR("..\\ZEVureRazovedud\\x"),
      OLESTR("/etc/passwd"), OLESTR("\\x"), OLESTR("/x"), OLESTR("x\\"), OLESTR("x/"),
      OLESTR("./x"), OLESTR(".\\x"), OLESTR("x/.."), OLESTR("x\\.."), OLESTR("a/../../b"),
      OLESTR("~\\x"), OLESTR("C:x"), OLESTR("C:\\x"), OLESTR("c:"), OLESTR("Z:..\\x"),
      OLESTR("\\\\srv\\s"), OLESTR("//srv/s"), OLESTR("\\\\?\\C:\\x"), OLESTR("\\\\.\\pipe\\x"),
      OLESTR(""), OleString(256, OLESTR('a')), OleString(600, OLESTR('a')),
      OLESTR("../") + OleString(300, OLESTR('a')), OLESTR("CON"), OLESTR("nul.txt"),
      OLESTR("COM1"), OLESTR("lpt9.log"), OLESTR("AUX "), OLESTR("a:b"), OLESTR("ab:c"),
      OLESTR("report.xls:evil"),
      // Reserved device names in other spellings.
      OLESTR("NUL"), OLESTR("con"), OLESTR("PRN"), OLESTR("LPT1"), OLESTR("aux.txt"),
      OLESTR("Com1.dat"), OLESTR("CON.tar.gz"), OLESTR("nul."), OLESTR("CONIN$"),
      // Trailing dots and blanks.
      OLESTR("x."), OLESTR("x.."), OLESTR("x "), OLESTR("x. . "), OLESTR("report.dat."),
      OLESTR("report.dat "), OLESTR(" "), OLESTR("   "),
      // Alternate data streams.
      OLESTR("a::$DATA"), OLESTR("report.dat::$DATA"), OLESTR("x:$I30:$INDEX_ALLOCATION"),
      OLESTR(":"), OLESTR("::"),
      // Short-name forms.
      OLESTR("PROGRA~1"), OLESTR("REPORT~1.DAT"), OLESTR("~1"), OLESTR("..~1"),
      // Over 260 characters, and characters Windows refuses in names.
      OleString(261, OLESTR('n')), OleString(1000, OLESTR('n')) + OLESTR(".dat"),
      OLESTR("a*b"), OLESTR("a?b"), OLESTR("a<b>c"), OLESTR("a|b"), OLESTR("a\"b"),
      OLESTR("tab\there"), OLESTR("\x01\x02"),
  };
  names.push_back(OleString(OLESTR("a")) + OLECHAR(0) + OLESTR("b"));
  names.push_back(OleString(1, OLECHAR(0)));
  names.push_back(OleString(OLESTR("ok.txt")) + OLECHAR(0) + OLESTR("\\..\\x"));
  return names;
}

// A stored name as a header value can carry no apostrophe or carriage return (both end the
// value); every other name goes as it stands.
bool Expressible(const OleString& name) {
  return name.find(OLESTR('\'')) == OleString::npos && name.find(OLESTR('\r')) == OleString::npos;
}

TEST_F(HostInputTest, HostileStoredNamesAreRefusedOrStayInTheirOidFolder) {
  const std::vector<OleString> names = HostileNames();
  ASSERT_GE(names.size(), 70u);
  const Op kOps[] = {Op::CheckoutFile, Op::CheckinFile, Op::GetFile, Op::UndoCheckout,
                     Op::GetLatestVersion, Op::MakeLinkedFileEmbedded};
  const OleString link = SourceFile("linked.dat", kStored);
  for (const OleString& name : names) {
    ASSERT_TRUE(Expressible(name));
    const bool safe = qv::IsSafeFileName(name.data(), name.size());
    for (Op op : kOps) {
      const std::string what = std::string(NameOf(op)) + " / " + What(name) + ": ";
      ClearOwnWorkspace();
      TestHost host;
      UseOwnWorkspace(host);
      // The name travels whole, NULs included.
      const bool linked = op == Op::MakeLinkedFileEmbedded;
      host.OnCommand(OLESTR("GetFileHeader"))
          .Respond(OLESTR("GetFileHeader Filename='") + name + OLESTR("' LinkPath='") +
                   (linked ? link : OleString()) + OLESTR("' Checksum='1' IsLinked='") +
                   (linked ? OLESTR("1") : OLESTR("0")) + OLESTR("'"));
      host.OnAnyCommand().Respond(OLESTR("reply\rQUJD"));
      Outs outs;
      const HRESULT hr = Run(op, host, outs);
      if (!safe && op != Op::UndoCheckout) {
        EXPECT_TRUE(FAILED(hr)) << what << std::hex << hr;
        // At most the OID folder, made before the name was checked.
        for (const fs::path& entry : OwnNewEntries()) {
          EXPECT_TRUE(fs::is_directory(entry)) << what << entry.string();
        }
      }
      Settle(op, hr, outs, host, what);
      ExpectOnlyInsideTheOidFolder(what);
    }
  }
  EXPECT_EQ(kStored, FileBytes(link));
  std::printf("[ input    ] hostile stored names: %zu names, %d runs, %d with entries outside "
              "the tree\n", names.size(), runs_, outsideTree_);
}

TEST_F(HostInputTest, HostileWorkspaceIdentifiersStayInsideTheTree) {
  const std::vector<OleString> names = HostileNames();
  const Op kOps[] = {Op::CheckoutFile, Op::GetFile, Op::GetLatestVersion,
                     Op::MakeLinkedFileEmbedded};
  const OleString link = SourceFile("linked.dat", kStored);
  const OleString tree = tree_.Tree() + qv::plat::kPathSeparator;
  int runs = 0;
  for (const OleString& identifier : names) {
    for (Op op : kOps) {
      const std::string what = std::string(NameOf(op)) + " / " + What(identifier) + ": ";
      TestHost host;
      host.SetIdentifier(identifier);
      StoredFile file = op == Op::MakeLinkedFileEmbedded
                            ? Linked(OLESTR("report.dat"), link.c_str())
                            : Embedded(OLESTR("report.dat"), OLESTR("1"));
      host.OnCommand(OLESTR("GetFileHeader")).Respond(HeaderResponse(file));
      host.OnAnyCommand().Respond(OLESTR("reply\rQUJD"));
      Outs outs;
      const HRESULT hr = Run(op, host, outs);
      ++runs;
      if (SUCCEEDED(hr) && outs.path != kBstrSentinel && outs.path != nullptr) {
        // The copy is in the tree, in one workspace folder, in the OID folder.
        const OleString path(outs.path);
        ASSERT_EQ(tree, path.substr(0, tree.size())) << what;
        const OleString tail = OleString(1, qv::plat::kPathSeparator) + OLESTR("42") +
                               qv::plat::kPathSeparator + OLESTR("report.dat");
        // An empty identifier puts the OID folder directly in the tree.
        ASSERT_GE(path.size(), tree.size() + tail.size()) << what;
        EXPECT_EQ(tail, path.substr(path.size() - tail.size())) << what;
        const OleString folder = path.substr(tree.size(), path.size() - tree.size() - tail.size());
        for (OLECHAR ch : folder) EXPECT_FALSE(qv::IsPathSeparator(ch)) << what;
        EXPECT_EQ(kStored, FileBytes(path)) << what;
      }
      Settle(op, hr, outs, host, what);
      const std::set<fs::path> outside = tree_.NewEntriesOutsideTree();
      EXPECT_TRUE(outside.empty()) << what << " made " << outside.size()
                                   << " entries outside the tree, first "
                                   << (outside.empty() ? "" : outside.begin()->string());
      if (!outside.empty()) ++outsideTree_;
      // What landed in the tree goes: every folder this identifier may have made.
      for (const fs::path& entry : tree_.NewEntries()) {
        const fs::path relative = entry.lexically_relative(fs::path(tree_.Tree()));
        if (relative.empty() || *relative.begin() == "..") continue;
        const std::string top = relative.begin()->string();
        if (top.rfind("qvtest-", 0) == 0) continue;
        tree_.RemoveNewEntriesUnder(tree + qv::testing::ToOle(*relative.begin()));
      }
    }
  }
  EXPECT_EQ(kStored, FileBytes(link));
  std::printf("[ input    ] hostile identifiers: %zu names, %d runs, %d with entries outside "
              "the tree\n", names.size(), runs, outsideTree_);
}

}  // namespace
}  // namespace qv::optest
