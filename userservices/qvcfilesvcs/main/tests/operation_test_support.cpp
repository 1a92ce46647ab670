/*
 * Holds the base fixture of the operation suites and the helpers that place files, read them back
 * and compose expected error texts. The fixture pairs one component with one scripted host, whose
 * identifier is set to the test's own workspace; the expected copy paths and the clean-up between
 * table rows use that same workspace. Tear-down releases the component before it counts the
 * references left on the host.
 */
#include "userservices/qvcfilesvcs/main/tests/operation_test_support.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/com/content_hash.h"
#include "platform/com/files.h"
#include "userservices/qvcfilesvcs/errors/error_records.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"

namespace qv::optest {

namespace fs = std::filesystem;

OleString Ole(const std::string& ascii) {
  OleString text;
  // Going through unsigned char keeps a byte above 0x7F from being sign-extended; each byte
  // becomes one character and UTF-8 is not decoded.
  for (char c : ascii) text.push_back(static_cast<OLECHAR>(static_cast<unsigned char>(c)));
  return text;
}

// Packs three bytes into 24 bits, with zeros for missing ones, and cuts them into four 6-bit
// indexes. A group of n bytes gives n + 1 characters, the rest is padding: "a" has n = 1 and
// becomes "YQ==".
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group <<= 8;
      if (k < n) group |= static_cast<unsigned char>(bytes[i + k]);
    }
    for (size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

OleString Base64Ole(const std::string& bytes) { return Ole(Base64(bytes)); }

OleString Sha256Text(const std::string& bytes) {
  qv::plat::Sha256 hash;
  uint8_t digest[qv::plat::kSha256Bytes] = {};
  EXPECT_TRUE(hash.Update(bytes.data(), bytes.size()) && hash.Final(digest));
  OLECHAR hex[qv::plat::kSha256HexChars + 1];
  qv::plat::FormatSha256Hex(digest, hex);
  return OleString(hex);
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps line ends as they are stored.
std::string FileBytes(const OleString& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const OleString& path) {
  std::error_code error;
  return fs::is_regular_file(fs::path(path), error);
}

// The owner's write bit alone decides. A file whose status cannot be read counts as not read-only.
bool IsReadOnly(const OleString& path) {
  std::error_code error;
  const fs::perms perms = fs::status(fs::path(path), error).permissions();
  return !error && (perms & fs::perms::owner_write) == fs::perms::none;
}

void PlaceFile(const OleString& path, const std::string& bytes, bool readOnly) {
  const fs::path file(path);
  fs::create_directories(file.parent_path());
  std::error_code error;
  // A copy left read-only by an earlier round must be writable again before it is overwritten. The
  // error is ignored because the file may not exist yet.
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, error);
  qv::testing::WriteBytes(file, bytes);
  if (readOnly) {
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
}

void PlaceZeroFile(const OleString& path, uint64_t length) {
  const fs::path file(path);
  fs::create_directories(file.parent_path());
  qv::testing::WriteBytes(file, "");
  // Growing the empty file fills it with zeros, so a large length needs no buffer of that size.
  fs::resize_file(file, length);
}

PublishedError TakePublishedError() {
  PublishedError published;
  ComPtr<IErrorInfo> spError = qv::testhost::TakeThreadError();
  if (!spError) return published;
  published.present = true;
  published.description = qv::testhost::DescriptionOf(spError.Get());
  Bstr bstrSource;
  // If the source cannot be read it stays empty, while the error still counts as present.
  if (SUCCEEDED(spError->GetSource(bstrSource.Receive()))) {
    published.source = OleString(bstrSource.Text(), bstrSource.Length());
  }
  return published;
}

// Empty description and source are left out, HR is always written: a description x with E_FAIL
// gives <QVError Desc="x" HR="E_FAIL" />. The texts go in unescaped.
OleString Record(const OleString& desc, const OleString& src, const OleString& hr) {
  OleString record = OLESTR("<QVError ");
  if (!desc.empty()) record += OLESTR("Desc=\"") + desc + OLESTR("\" ");
  if (!src.empty()) record += OLESTR("Src=\"") + src + OLESTR("\" ");
  record += OLESTR("HR=\"") + hr + OLESTR("\" />");
  return record;
}

OleString SystemMessage(HRESULT hr) {
  Bstr bstrMessage = qv::GetSystemMessage(hr);
  return OleString(bstrMessage.Text(), bstrMessage.Length());
}

OleString PlainFailure(HRESULT hr, const OleString& hrName) {
  const OleString record = Record(SystemMessage(hr), OleString(), hrName);
  return record + OLESTR("\r\n") + record;
}

// Two records on separate lines, of which only the second names the source. With an empty source
// both are equal, the same shape PlainFailure gives.
OleString HostFailure(const OleString& description, const OleString& source,
                      const OleString& hrName) {
  return Record(description, OleString(), hrName) + OLESTR("\r\n") +
         Record(description, source, hrName);
}

MainOperationTest::MainOperationTest() {
  UseOwnWorkspace(host_);
  EXPECT_EQ(S_OK, qv::Main::CreateInstance(nullptr, IID_IQVCFileSvcsMain, spMain_.ReceiveVoid()));
}

MainOperationTest::~MainOperationTest() = default;

void MainOperationTest::TearDown() {
  // Released before the count, so that a reference the component gives back on its own destruction
  // is not reported as outstanding.
  spMain_.Reset();
  EXPECT_EQ(0, host_.ReferencesOutstanding()) << host_.ReferenceReport();
  // Drops any error information still on the thread, so that it cannot show up in the next test.
  qv::testhost::TakeThreadError();
}

OleString MainOperationTest::SourceFile(const std::string& name, const std::string& bytes) {
  qv::testing::WriteBytes(folder_.Path(name), bytes);
  return folder_.Ole(name);
}

// The identifier becomes the workspace part of the checkout path. A test that makes its own
// TestHost has to call this before it compares with CopyPath.
void MainOperationTest::UseOwnWorkspace(qv::testhost::TestHost& host) const {
  host.SetIdentifier(tree_.OwnWorkspace());
}

OleString MainOperationTest::OwnWorkspaceFolder() const {
  return tree_.Tree() + qv::plat::kPathSeparator + tree_.OwnWorkspace();
}

std::set<fs::path> MainOperationTest::OwnNewEntries() const {
  return tree_.NewEntriesUnder(OwnWorkspaceFolder());
}

void MainOperationTest::ClearOwnWorkspace() { tree_.RemoveNewEntriesUnder(OwnWorkspaceFolder()); }

// Here the OID's folder lies directly under the tree, with no workspace part between: for OID 42
// it is the tree's folder 42.
void MainOperationTest::ClearUnnamedWorkspace(LONG OID) {
  tree_.RemoveNewEntriesUnder(tree_.Tree() + qv::plat::kPathSeparator + Ole(std::to_string(OID)));
}

// A null file gives the OID's folder itself, with the separator at its end.
OleString MainOperationTest::CopyPath(LONG OID, const OLECHAR* file) const {
  return tree_.PathOf(tree_.OwnWorkspace(), OID, file);
}

std::set<OleString> MainOperationTest::FolderEntries(const OleString& folder) {
  std::set<OleString> names;
  std::error_code error;
  // The error_code forms do not throw: a missing folder gives an empty set, and a failure midway
  // ends the loop with the names found so far.
  for (fs::directory_iterator it(fs::path(folder), error), end; !error && it != end;
       it.increment(error)) {
    names.insert(qv::testing::ToOle(it->path().filename()));
  }
  return names;
}

}  // namespace qv::optest
