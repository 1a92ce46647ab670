// AddFile: the request it sends, the OID it reads back, the read-only copy it places, and every
// way it fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/com/files.h"
#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/tests/operation_test_support.h"

namespace {

using qv::Bstr;
using qv::optest::Base64Ole;
using qv::optest::FileBytes;
using qv::optest::FileExists;
using qv::optest::HostFailure;
using qv::optest::IsReadOnly;
using qv::optest::kLongSentinel;
using qv::optest::Ole;
using qv::optest::OleString;
using qv::optest::PlaceFile;
using qv::optest::PlaceZeroFile;
using qv::optest::PlainFailure;
using qv::optest::Record;
using qv::optest::SystemMessage;
using qv::optest::TakePublishedError;
using qv::testhost::HostError;
using qv::testhost::HostMethod;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AddFileTest : public qv::optest::MainOperationTest {
 protected:
  HRESULT Add(const OleString& path, VARIANT_BOOL bLinked, LONG* OID) {
    Bstr bstrPath = Bstr::Copy(path.data(), static_cast<UINT>(path.size()));
    return Main()->AddFile(bstrPath.Get(), bLinked, Workspace(), OID);
  }
  OleString Request(const OleString& file, const OleString& path, const char* checksum,
                    const char* linked) {
    return OLESTR("AddFile Filename='") + file + OLESTR("' LinkPath='") + path +
           OLESTR("' Checksum='") + Ole(checksum) + OLESTR("' IsLinked='") + Ole(linked) +
           OLESTR("'\r");
  }
};

// Bytes of every value, long enough for several encoding blocks, and a remainder of 2 bytes.
std::string ManyBytes() {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  return bytes;
}

// The header line for every kind of file and bLinked value; contents follow exactly when the
// file is embedded, and only VARIANT_TRUE counts as linked, though every non-zero value is
// recorded as IsLinked='1'.
TEST_F(AddFileTest, SendsTheHeaderLineAndTheContentsOfEmbeddedFiles) {
  const struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    VARIANT_BOOL bLinked;
    const char* checksum;
    const char* linked;
    bool embedded;
  } kCases[] = {
      {"embedded", "report.ver2.xls", "abc", VARIANT_FALSE, "25287", "0", true},
      {"linked", "report.ver2.xls", "abc", VARIANT_TRUE, "25287", "1", false},
      {"non-zero but not VARIANT_TRUE", "report.ver2.xls", "abc", 1, "25287", "1", true},
      {"another non-zero value", "report.ver2.xls", "abc", 0x7FFF, "25287", "1", true},
      {"apostrophes", "it's o'clock.txt", "abc", VARIANT_FALSE, "25287", "0", true},
      {"linked apostrophes", "it's.txt", "abc", VARIANT_TRUE, "25287", "1", false},
      {"no extension", "README", std::string("\x01", 1), VARIANT_FALSE, "2", "0", true},
      {"words folding over", "ff.bin", "\xFF\xFF\xFF\xFF", VARIANT_FALSE, "65539", "0", true},
      {"several blocks", "many.bin", ManyBytes(), VARIANT_FALSE, nullptr, "0", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    qv::testhost::TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("AddFile")).Respond(OLESTR("42"));
    const OleString path = SourceFile(c.file, c.bytes);
    DWORD dwCheckSum = 0;
    ASSERT_EQ(S_OK, qv::ComputeFileChecksum(path.c_str(), &dwCheckSum));
    const std::string checksum = c.checksum != nullptr ? c.checksum : std::to_string(dwCheckSum);

    LONG OID = kLongSentinel;
    Bstr bstrPath = Bstr::Copy(path.c_str());
    ASSERT_EQ(S_OK, Main()->AddFile(bstrPath.Get(), c.bLinked, host.Workspace(), &OID));
    EXPECT_EQ(42, OID);
    ASSERT_EQ(1u, host.CommandCount());
    const OleString file = Ole(c.file);
    OleString expected = Request(file, path, checksum.c_str(), c.linked);
    if (c.embedded) expected += Base64Ole(c.bytes);
    EXPECT_EQ(expected, host.Command(1).requestText);
    EXPECT_EQ(OLESTR("AddFile"), host.Command(1).commandName);

    const OleString copy = CopyPath(42, file.c_str());
    if (c.embedded) {
      EXPECT_EQ(c.bytes, FileBytes(copy));
      EXPECT_TRUE(IsReadOnly(copy));
    } else {
      EXPECT_THAT(OwnNewEntries(), IsEmpty()) << "a linked file gets no local copy";
    }
    EXPECT_EQ(c.bytes, FileBytes(path)) << "the source is never changed";
    EXPECT_FALSE(IsReadOnly(path));
    EXPECT_FALSE(TakePublishedError().present);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

TEST_F(AddFileTest, CallsTheHostInOneFixedOrder) {
  host_.OnCommand(OLESTR("AddFile")).Respond(OLESTR("7"));
  const OleString path = SourceFile("a.txt", "abc");
  LONG OID = kLongSentinel;
  ASSERT_EQ(S_OK, Add(path, VARIANT_FALSE, &OID));
  const std::string request = "cmd1.SetRequestText(\"AddFile Filename='a.txt' LinkPath='" +
                              qv::testhost::Readable(path) +
                              "' Checksum='25287' IsLinked='0'\\rYWJj\")";
  EXPECT_THAT(
      host_.CallLog(),
      ElementsAre("ws.CreateCommand", "cmd1.SetFlags(0)",
                  "cmd1.SetServiceName(\"System.FileServices\")",
                  "cmd1.SetCommandName(\"AddFile\")", request, "cmd1.Execute(0)",
                  "cmd1.GetResponseText", "ws.GetIdentifier", "ws.GetIdentifier", "cmd1 released"));
  EXPECT_EQ(OLESTR("abc"), Ole(FileBytes(CopyPath(7, OLESTR("a.txt")))));
}

TEST_F(AddFileTest, LinkedFileGetsNoCopyAndNoPath) {
  host_.OnCommand(OLESTR("AddFile")).Respond(OLESTR("7"));
  const OleString path = SourceFile("a.txt", "abc");
  LONG OID = kLongSentinel;
  ASSERT_EQ(S_OK, Add(path, VARIANT_TRUE, &OID));
  EXPECT_THAT(host_.CallLog(),
              ElementsAre("ws.CreateCommand", "cmd1.SetFlags(0)",
                          "cmd1.SetServiceName(\"System.FileServices\")",
                          "cmd1.SetCommandName(\"AddFile\")", ::testing::_, "cmd1.Execute(0)",
                          "cmd1.GetResponseText", "cmd1 released"));
  EXPECT_EQ(7, OID);
}

// The response is read as a decimal number; whatever it is, the copy goes under that OID.
TEST_F(AddFileTest, ReadsTheNewOidFromTheResponse) {
  const OLECHAR kNulInside[] = {OLESTR('1'), 0, OLESTR('2')};
  const struct Case {
    const char* name;
    std::optional<OleString> response;  // none: a null string
    LONG OID;
  } kCases[] = {
      {"plain", OleString(OLESTR("42")), 42},
      {"blank, digits, letters", OleString(OLESTR(" 42abc")), 42},
      {"white space of every kind", OleString(OLESTR("\t\r\n\v\f 13")), 13},
      {"plus sign", OleString(OLESTR("+5")), 5},
      {"negative", OleString(OLESTR("-7")), -7},
      {"leading zeros", OleString(OLESTR("007")), 7},
      {"largest", OleString(OLESTR("2147483647")), 2147483647},
      {"smallest", OleString(OLESTR("-2147483648")), -2147483647 - 1},
      {"beyond the largest", OleString(OLESTR("99999999999")), 2147483647},
      {"beyond the smallest", OleString(OLESTR("-99999999999")), -2147483647 - 1},
      {"stops at a NUL", OleString(kNulInside, 3), 1},
      {"empty", OleString(), 0},
      {"no digits", OleString(OLESTR("abc")), 0},
      {"sign only", OleString(OLESTR("-")), 0},
      {"two signs", OleString(OLESTR("+-3")), 0},
      {"null", std::nullopt, 0},
  };
  const OleString path = SourceFile("r.txt", "abc");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    qv::testhost::TestHost host;
    UseOwnWorkspace(host);
    if (c.response) {
      host.OnCommand(OLESTR("AddFile")).Respond(*c.response);
    } else {
      host.OnCommand(OLESTR("AddFile")).RespondNull();
    }
    LONG OID = kLongSentinel;
    Bstr bstrPath = Bstr::Copy(path.c_str());
    ASSERT_EQ(S_OK, Main()->AddFile(bstrPath.Get(), VARIANT_FALSE, host.Workspace(), &OID));
    EXPECT_EQ(c.OID, OID);
    const OleString copy = CopyPath(c.OID, OLESTR("r.txt"));
    EXPECT_EQ("abc", FileBytes(copy));
    EXPECT_TRUE(IsReadOnly(copy));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// The last guarded step's success code is what the caller gets.
TEST_F(AddFileTest, ReturnsTheLastRecordedSuccessCode) {
  host_.OnCommand(OLESTR("AddFile")).Respond(OLESTR("3")).Answer(HostMethod::Execute, S_FALSE);
  LONG OID = kLongSentinel;
  EXPECT_EQ(S_OK, Add(SourceFile("a.txt", "abc"), VARIANT_FALSE, &OID));
  EXPECT_EQ(3, OID);

  qv::testhost::TestHost host;
  UseOwnWorkspace(host);
  host.OnCommand(OLESTR("AddFile"))
      .Respond(OLESTR("4"))
      .Answer(HostMethod::GetResponseText, S_FALSE);
  Bstr bstrPath = Bstr::Copy(SourceFile("b.txt", "abc").c_str());
  EXPECT_EQ(S_FALSE, Main()->AddFile(bstrPath.Get(), VARIANT_TRUE, host.Workspace(), &OID));
  EXPECT_EQ(4, OID);
  EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
}

// A failing host step ends the call with the host's HRESULT and its description under the
// step's record; the OID stays as the caller passed it and no copy is made.
TEST_F(AddFileTest, HostFailuresAreReturnedWithTheirDescription) {
  HostError error;
  error.description = OLESTR("the workspace is read-only today");
  error.source = OLESTR("Sample.Workspace");
  const struct Case {
    const char* name;
    HostMethod method;
    bool onWorkspace;
    std::vector<std::string> log;
  } kCases[] = {
      {"CreateCommand", HostMethod::CreateCommand, true, {"ws.CreateCommand -> 0x80070005"}},
      {"Execute",
       HostMethod::Execute,
       false,
       {"ws.CreateCommand", "cmd1.SetFlags(0)", "cmd1.SetServiceName(\"System.FileServices\")",
        "cmd1.SetCommandName(\"AddFile\")", "SetRequestText", "cmd1.Execute(0) -> 0x80070005",
        "cmd1 released"}},
      {"GetResponseText",
       HostMethod::GetResponseText,
       false,
       {"ws.CreateCommand", "cmd1.SetFlags(0)", "cmd1.SetServiceName(\"System.FileServices\")",
        "cmd1.SetCommandName(\"AddFile\")", "SetRequestText", "cmd1.Execute(0)",
        "cmd1.GetResponseText -> 0x80070005", "cmd1 released"}},
  };
  const OleString path = SourceFile("a.txt", "abc");
  for (const Case& c : kCases) {
    for (VARIANT_BOOL bLinked : {VARIANT_FALSE, VARIANT_TRUE}) {
      SCOPED_TRACE(std::string(c.name) + (bLinked ? " linked" : " embedded"));
      qv::testhost::TestHost host;
      UseOwnWorkspace(host);
      host.OnCommand(OLESTR("AddFile")).Respond(OLESTR("42"));
      if (c.onWorkspace) {
        host.Answer(c.method, E_ACCESSDENIED, error);
      } else {
        host.OnCommand(OLESTR("AddFile")).Answer(c.method, E_ACCESSDENIED, error);
      }
      LONG OID = kLongSentinel;
      Bstr bstrPath = Bstr::Copy(path.c_str());
      EXPECT_EQ(E_ACCESSDENIED, Main()->AddFile(bstrPath.Get(), bLinked, host.Workspace(), &OID));
      EXPECT_EQ(kLongSentinel, OID);
      std::vector<std::string> log = host.CallLog();
      for (std::string& line : log) {
        if (line.rfind("cmd1.SetRequestText", 0) == 0) line = "SetRequestText";
      }
      EXPECT_EQ(c.log, log);
      const qv::optest::PublishedError published = TakePublishedError();
      EXPECT_TRUE(published.present);
      EXPECT_EQ(HostFailure(error.description, error.source, OLESTR("E_ACCESSDENIED")),
                published.description);
      EXPECT_EQ(error.source, published.source) << "AddFile has no name of its own";
      EXPECT_THAT(OwnNewEntries(), IsEmpty());
      EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
    }
  }
}

TEST_F(AddFileTest, HostFailureWithoutErrorInformationGetsTheSystemMessage) {
  host_.OnCommand(OLESTR("AddFile")).Answer(HostMethod::Execute, E_OUTOFMEMORY);
  LONG OID = kLongSentinel;
  EXPECT_EQ(E_OUTOFMEMORY, Add(SourceFile("a.txt", "abc"), VARIANT_FALSE, &OID));
  EXPECT_EQ(kLongSentinel, OID);
  const qv::optest::PublishedError published = TakePublishedError();
  EXPECT_EQ(PlainFailure(E_OUTOFMEMORY, OLESTR("E_OUTOFMEMORY")), published.description);
  EXPECT_EQ(OleString(), published.source);
}

// The checksum comes before any host call: a file that has none fails the call with nothing sent.
// The description names the file and gives the system's reason (local_file_descriptions_test
// has every reason); only a null path has none of its own.
TEST_F(AddFileTest, FileWithoutChecksumSendsNothing) {
  qv::testing::WriteBytes(folder_.Path("empty.txt"), "");
  std::filesystem::create_directory(folder_.Path("sub"));
  const OleString kAdvice =
      OLESTR(" Nothing was sent; name a file that exists and can be read, and add it again");
  const auto cannotRead = [&](const OleString& path, const OleString& reason) {
    return Record(OLESTR("QVCFileSvcs.Main::AddFile cannot read ") + path + OLESTR(": ") +
                      reason + kAdvice,
                  OleString(), OLESTR("E_FAIL"));
  };
  const OleString kFolder =
      OLESTR("it is a folder, not a file. ") +
      SystemMessage(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  const struct Case {
    const char* name;
    std::optional<OleString> path;  // none: a null string
    HRESULT hr;
    OleString description;
  } kCases[] = {
      {"missing file", folder_.Ole("absent.txt"), E_FAIL,
       cannotRead(folder_.Ole("absent.txt"),
                  SystemMessage(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)))},
      {"a folder", folder_.Ole("sub"), E_FAIL, cannotRead(folder_.Ole("sub"), kFolder)},
      {"a path ending in a separator", folder_.Ole("sub") + qv::plat::kPathSeparator, E_FAIL,
       cannotRead(folder_.Ole("sub") + qv::plat::kPathSeparator, kFolder)},
      {"empty path", OleString(), E_FAIL,
       Record(OLESTR("QVCFileSvcs.Main::AddFile was given an empty path; name the file to add"),
              OleString(), OLESTR("E_FAIL"))},
      {"null path", std::nullopt, E_INVALIDARG, PlainFailure(E_INVALIDARG, OLESTR("E_INVALIDARG"))},
  };
  for (const Case& c : kCases) {
    for (VARIANT_BOOL bLinked : {VARIANT_FALSE, VARIANT_TRUE}) {
      SCOPED_TRACE(std::string(c.name) + (bLinked ? " linked" : " embedded"));
      LONG OID = kLongSentinel;
      Bstr bstrPath;
      if (c.path) bstrPath = Bstr::Copy(c.path->c_str(), static_cast<UINT>(c.path->size()));
      EXPECT_EQ(c.hr, Main()->AddFile(bstrPath.Get(), bLinked, Workspace(), &OID));
      EXPECT_EQ(kLongSentinel, OID);
      const qv::optest::PublishedError published = TakePublishedError();
      EXPECT_EQ(c.description, published.description);
      EXPECT_EQ(OleString(), published.source);
    }
  }
  EXPECT_THAT(host_.CallLog(), IsEmpty());
  EXPECT_THAT(OwnNewEntries(), IsEmpty());
}

// An empty file is refused as before, and the description says why and names it.
TEST_F(AddFileTest, EmptyFileIsRefusedByName) {
  const OleString path = SourceFile("empty.txt", "");
  for (VARIANT_BOOL bLinked : {VARIANT_FALSE, VARIANT_TRUE}) {
    SCOPED_TRACE(bLinked ? "linked" : "embedded");
    LONG OID = kLongSentinel;
    EXPECT_EQ(E_FAIL, Add(path, bLinked, &OID));
    EXPECT_EQ(kLongSentinel, OID);
    EXPECT_EQ(Record(OLESTR("QVCFileSvcs.Main::AddFile cannot add ") + path +
                         OLESTR(": the file is empty, and an empty file has no checksum to store "
                                "it by; put its contents in it and add it again"),
                     OleString(), OLESTR("E_FAIL")),
              TakePublishedError().description);
  }
  EXPECT_THAT(host_.CallLog(), IsEmpty());
  EXPECT_THAT(OwnNewEntries(), IsEmpty());
}

// A file too large for one request is refused before its checksum reads it and before any host
// call, with a record that names the file, its size and the largest a request carries.
TEST_F(AddFileTest, FileTooLargeForOneRequestIsRefusedUpFront) {
  const OleString path = folder_.Ole("huge.bin");
  const uint64_t largest = qv::RequestContents::LargestBehind(
      qv::kHeaderAllowanceChars + OleString(OLESTR("huge.bin")).size() + path.size());
  PlaceZeroFile(path, largest + 1);
  LONG OID = kLongSentinel;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), Add(path, VARIANT_FALSE, &OID));
  EXPECT_EQ(kLongSentinel, OID);
  EXPECT_THAT(host_.CallLog(), IsEmpty());
  const qv::optest::PublishedError published = TakePublishedError();
  EXPECT_EQ(Record(OLESTR("QVCFileSvcs.Main::AddFile cannot send ") + path +
                       OLESTR(": the file holds ") + Ole(std::to_string(largest + 1)) +
                       OLESTR(" bytes, and a workspace stores files of at most ") +
                       Ole(std::to_string(largest)) +
                       OLESTR(" bytes (768 MiB less 4 KiB), the most that every client can "
                              "fetch back. Nothing was sent; add the file as a linked file "
                              "instead"),
                   OleString(), OLESTR("0x800700df")),
            published.description);
  EXPECT_EQ(OleString(), published.source);

  EXPECT_THAT(OwnNewEntries(), IsEmpty());
}

// The workspace keeps the new file and the caller learns its OID, even though the local copy
// cannot be made: an existing copy is never overwritten.
TEST_F(AddFileTest, ExistingCopyFailsTheCallWithTheNewOid) {
  host_.OnCommand(OLESTR("AddFile")).Respond(OLESTR("42"));
  const OleString copy = CopyPath(42, OLESTR("a.txt"));
  PlaceFile(copy, "local edits", false);
  LONG OID = kLongSentinel;
  EXPECT_EQ(E_FAIL, Add(SourceFile("a.txt", "abc"), VARIANT_FALSE, &OID));
  EXPECT_EQ(42, OID);
  EXPECT_EQ(1, host_.Command(1).executeCount);
  EXPECT_EQ("local edits", FileBytes(copy));
  EXPECT_FALSE(IsReadOnly(copy));
  const qv::optest::PublishedError published = TakePublishedError();
  EXPECT_EQ(Record(OLESTR("QVCFileSvcs.Main::AddFile failed CopyFileEx(). LastError 80"),
                   OleString(), OLESTR("E_FAIL")),
            published.description);
  EXPECT_EQ(OleString(), published.source);
}

// A folder of the tree that cannot be made shows as a failed copy.
TEST_F(AddFileTest, BlockedFolderFailsTheCopy) {
  host_.OnCommand(OLESTR("AddFile")).Respond(OLESTR("42"));
  // A file where the OID's folder belongs.
  PlaceFile(CopyPath(42, nullptr).substr(0, CopyPath(42, nullptr).size() - 1), "x", false);
  LONG OID = kLongSentinel;
  EXPECT_EQ(E_FAIL, Add(SourceFile("a.txt", "abc"), VARIANT_FALSE, &OID));
  EXPECT_EQ(42, OID);
  const OleString prefix =
      OLESTR("<QVError Desc=\"QVCFileSvcs.Main::AddFile failed CopyFileEx(). LastError ");
  const OleString description = TakePublishedError().description;
  EXPECT_EQ(prefix, description.substr(0, prefix.size()));
  EXPECT_EQ(OLESTR("\" HR=\"E_FAIL\" />"), description.substr(description.size() - 16));
}

// A name or extension part beyond 256 characters is refused before anything is read or sent.
TEST_F(AddFileTest, OverlongNameOrExtensionIsRefused) {
  const OleString kOverlong =
      OLESTR("QVCFileSvcs.Main::AddFile file name or extension longer than 256 characters");
  const struct Case {
    const char* name;
    OleString file;
    HRESULT hr;
  } kCases[] = {
      // Such a name cannot exist as a file: reaching the checksum shows the length was accepted.
      {"name of 256", OleString(256, OLESTR('n')), E_FAIL},
      {"name of 257", OleString(257, OLESTR('n')), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
      {"extension of 256", OLESTR("a") + OleString(1, OLESTR('.')) + OleString(255, OLESTR('e')),
       E_FAIL},
      {"extension of 257", OLESTR("a") + OleString(1, OLESTR('.')) + OleString(256, OLESTR('e')),
       HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
      {"both of 300", OleString(300, OLESTR('n')) + OLESTR(".") + OleString(300, OLESTR('e')),
       HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
  };
  for (const Case& c : kCases) {
    for (VARIANT_BOOL bLinked : {VARIANT_FALSE, VARIANT_TRUE}) {
      SCOPED_TRACE(std::string(c.name) + (bLinked ? " linked" : " embedded"));
      LONG OID = kLongSentinel;
      EXPECT_EQ(c.hr, Add(folder_.Ole("") + c.file, bLinked, &OID));
      EXPECT_EQ(kLongSentinel, OID);
      const OleString description = TakePublishedError().description;
      if (c.hr == E_FAIL) {
        // The file system's words for a name it cannot hold differ between systems.
        const OleString path = folder_.Ole("") + c.file;
        EXPECT_EQ(0u, description.find(OLESTR("<QVError Desc=\"QVCFileSvcs.Main::AddFile cannot "
                                               "read ") + path + OLESTR(": ")));
        EXPECT_EQ(OleString::npos, description.find(OLESTR("\r\n"))) << "one record";
      } else {
        EXPECT_EQ(Record(kOverlong, OleString(), OLESTR("0x800700ce")), description);
      }
    }
  }
  EXPECT_THAT(host_.CallLog(), IsEmpty());
}

// A carriage return would end the header line early and let the rest be read as contents; a NUL
// would end the request, and the path would name another file. Neither is sent or read.
TEST_F(AddFileTest, PathThatCannotStandInTheHeaderLineIsRefused) {
  const OleString kRefused = OLESTR(
      "QVCFileSvcs.Main::AddFile cannot send a path that holds a carriage return or a NUL "
      "character");
  const OleString plain = SourceFile("a.txt", "abc");
  const OleString cr = folder_.Ole("") + OLESTR("x' IsLinked='1'\rQUJD.txt");
  const struct Case {
    const char* name;
    OleString path;
  } kCases[] = {
      {"carriage return", cr},
      // Cut at the NUL, the path names a file that exists.
      {"NUL", plain + OleString(1, 0) + OLESTR(".evil")},
      {"NUL at the end", plain + OleString(1, 0)},
      {"carriage return at the end", plain + OLESTR("\r")},
  };
  for (const Case& c : kCases) {
    for (VARIANT_BOOL bLinked : {VARIANT_FALSE, VARIANT_TRUE}) {
      SCOPED_TRACE(std::string(c.name) + (bLinked ? " linked" : " embedded"));
      LONG OID = kLongSentinel;
      EXPECT_EQ(E_INVALIDARG, Add(c.path, bLinked, &OID));
      EXPECT_EQ(kLongSentinel, OID);
      EXPECT_EQ(Record(kRefused, OleString(), OLESTR("E_INVALIDARG")),
                TakePublishedError().description);
    }
  }
  EXPECT_THAT(host_.CallLog(), IsEmpty());
  EXPECT_THAT(OwnNewEntries(), IsEmpty());
}

TEST_F(AddFileTest, NullOidPlaceIsRefused) {
  EXPECT_EQ(E_POINTER, Add(SourceFile("a.txt", "abc"), VARIANT_FALSE, nullptr));
  EXPECT_THAT(host_.CallLog(), IsEmpty());
  EXPECT_FALSE(TakePublishedError().present);
}

TEST_F(AddFileTest, MissingWorkspaceComesFirst) {
  LONG OID = kLongSentinel;
  Bstr bstrPath = Bstr::Copy(OLESTR("a\r.txt"));
  EXPECT_EQ(E_INVALIDARG,
            Main()->AddFile(bstrPath.Get(), VARIANT_FALSE, host_.ForeignObject(), &OID));
  EXPECT_EQ(E_INVALIDARG, Main()->AddFile(bstrPath.Get(), VARIANT_FALSE, nullptr, nullptr));
  EXPECT_EQ(kLongSentinel, OID);
  EXPECT_FALSE(TakePublishedError().present);
  EXPECT_EQ(0u, host_.CommandCount());
}

// Wherever memory runs out, a request the host executes is always whole: a cut request is never
// sent.
TEST_F(AddFileTest, RunningOutOfMemoryNeverSendsACutRequest) {
  // An OID no other test uses, since a copy may land outside the test's own workspace folder.
  constexpr LONG kSweepOid = 7357001;
  const std::string bytes = ManyBytes();
  const OleString path = SourceFile("m.bin", bytes);
  DWORD dwCheckSum = 0;
  ASSERT_EQ(S_OK, qv::ComputeFileChecksum(path.c_str(), &dwCheckSum));
  const OleString whole =
      Request(OLESTR("m.bin"), path, std::to_string(dwCheckSum).c_str(), "0") + Base64Ole(bytes);
  bool succeeded = false;
  for (long n = 0; n < 1000 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    ClearOwnWorkspace();
    ClearUnnamedWorkspace(kSweepOid);
    qv::testhost::TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("AddFile")).Respond(Ole(std::to_string(kSweepOid)));
    LONG OID = kLongSentinel;
    Bstr bstrPath = Bstr::Copy(path.c_str());
    qv::testing::FailAllocationsAfter(n);
    const HRESULT hr = Main()->AddFile(bstrPath.Get(), VARIANT_FALSE, host.Workspace(), &OID);
    qv::testing::StopFailingAllocations();
    TakePublishedError();
    succeeded = hr == S_OK;
    // The host's own allocations fail too (it then answers null texts), so any failure code
    // may come back; what matters is that nothing cut reaches the host.
    EXPECT_TRUE(succeeded || FAILED(hr)) << hr;
    if (host.CommandCount() == 1 && host.Command(1).executeCount > 0) {
      EXPECT_EQ(whole, host.Command(1).requestText);
    }
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
  EXPECT_TRUE(succeeded);
  ClearUnnamedWorkspace(kSweepOid);
}

// A checksum of 2^31 or more travels as the signed decimal of its 32 bits. The checksum of a
// file of zero bytes is its length.
TEST_F(AddFileTest, LargeChecksumIsSentWithAMinusSign) {
#if !defined(NDEBUG)
  GTEST_SKIP() << "summing 2 GiB runs in the optimised builds only";
#endif
  host_.OnCommand(OLESTR("AddFile")).Respond(OLESTR("42"));
  const OleString path = folder_.Ole("zeros.bin");
  PlaceZeroFile(path, uint64_t{1} << 31);
  LONG OID = kLongSentinel;
  ASSERT_EQ(S_OK, Add(path, VARIANT_TRUE, &OID));
  EXPECT_EQ(Request(OLESTR("zeros.bin"), path, "-2147483648", "1"), host_.Command(1).requestText);
}

}  // namespace
