// What the suites of Main's operations share: a Main object, a scripted host and a checkout tree
// of the test's own, the texts a host answers with, and a look at the local files afterwards.
//
// The fixture's checks at the end of every test: no reference on the host's objects is left
// (host error information still waiting on the thread counts: a test that expects some takes it
// with TakeThreadError) and nothing was made outside the checkout tree. Files and folders made
// inside it, and a temporary folder of the test's own, are removed.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/errors/tests/error_test_support.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/tests/checkout_tree.h"

namespace qv::optest {

namespace fs = std::filesystem;
using qv::testhost::HostError;
using qv::testhost::HostMethod;
using qv::testhost::OleString;
using qv::testhost::TestHost;
using qv::testsupport::ThreadError;
using qv::testsupport::TakeThreadError;

// Sentinels that out arguments are pre-filled with, to show they were left alone.
inline BSTR SentinelBstr() { return reinterpret_cast<BSTR>(static_cast<uintptr_t>(0xdeadbeef)); }
constexpr LONG kLongSentinel = static_cast<LONG>(0xdeadbeef);

// Whether the allocation-failure hook reaches automation strings: on Windows the automation
// runtime allocates them and cannot be made to fail.
#if defined(_WIN32)
inline constexpr bool kStringAllocationsCanFail = false;
#else
inline constexpr bool kStringAllocationsCanFail = true;
#endif

// A "GetFileHeader" response: the attributes in the order a workspace sends them; a null text
// leaves its attribute out.
struct StoredFile {
  const OLECHAR* filename = OLESTR("report.dat");
  const OLECHAR* linkPath = nullptr;
  const OLECHAR* checksum = OLESTR("0");
  const OLECHAR* isLinked = OLESTR("0");
  const OLECHAR* checkoutOwner = nullptr;
};
OleString HeaderResponse(const StoredFile& file);

// An embedded file of that name and stored checksum.
inline StoredFile Embedded(const OLECHAR* filename, const OLECHAR* checksum) {
  StoredFile file;
  file.filename = filename;
  file.checksum = checksum;
  return file;
}
// A linked file: IsLinked='1' and its link path.
inline StoredFile Linked(const OLECHAR* filename, const OLECHAR* linkPath) {
  StoredFile file;
  file.filename = filename;
  file.linkPath = linkPath;
  file.isLinked = OLESTR("1");
  return file;
}

// The standard base64 of bytes, for the contents a response carries.
OleString Base64(const std::string& bytes);
// A content response: a header line, a carriage return and the base64 of bytes.
OleString ContentResponse(const std::string& bytes);

// The checksum every client computes, written as a header's Checksum value (unsigned decimal),
// computed here from the bytes for files that are no program image.
OleString ChecksumText(const std::string& bytes);

// Local files, seen through the standard library alone.
fs::path ToPath(const OleString& text);
void PutFile(const OleString& path, const std::string& bytes, bool readOnly);
std::string FileBytes(const OleString& path);
bool Exists(const OleString& path);
bool IsReadOnly(const OleString& path);
// The names in a folder, sorted; none for a missing folder.
std::vector<std::string> EntriesOf(const OleString& folder);

// UTF-8 of a text for messages and comparisons with readable lines.
std::string Utf8(const OleString& text);

// The call-log lines of one exchange on the n-th command: opening and naming it, the request
// (as CallLog shows it), Execute and, when readsResponse, the response read. Its release is
// not among them.
std::vector<std::string> ExchangeLines(int n, const std::string& command,
                                       const std::string& request, bool readsResponse = true);
// A header query for the OID text on the n-th command, its release included.
std::vector<std::string> HeaderQueryLines(int n, const std::string& oidText);
// The description a status-keeping operation publishes when one guarded step fails with the
// HRESULT written hrText (a status name or 0x and lower-case hexadecimal) and its callee left a
// plain description (more than 8 characters, no record) with a source (empty: none): the new
// record with that headline on top, then the callee's information rewritten as a record.
OleString RaisedDescription(const OleString& description, const OleString& source,
                            const OleString& hrText);

// Lines joined in order.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts);

class OperationTest : public ::testing::Test {
 protected:
  OperationTest();
  void TearDown() override;

  IQVCFileSvcsMain* Main() const { return spMain_.Get(); }
  // The identifier of the fixture's workspace: a name no other test uses, which is also its
  // folder in the checkout tree. Give it to every further host a test makes.
  const OleString& WorkspaceId() const { return tree_.OwnWorkspace(); }
  // The local copy of OID in the fixture's workspace (none: the OID folder, with its separator).
  OleString CopyPath(LONG OID, const OLECHAR* file) const {
    return tree_.PathOf(WorkspaceId(), OID, file);
  }
  // What the test made in its workspace's folder, and removing it for the next case.
  std::set<fs::path> WorkspaceEntries() const;
  void ClearWorkspace();
  // Scripts "GetFileHeader" to answer with the stored file's attributes.
  void StoreFile(const StoredFile& file);
  // A folder of the test's own outside the checkout tree, whose entries the end-of-test check
  // accepts.
  void AllowOutsideTree(const fs::path& folder) { allowedOutside_.push_back(folder); }

  qv::testing::CheckoutTree tree_;
  TestHost host_;
  ComPtr<IQVCFileSvcsMain> spMain_;

 private:
  std::vector<fs::path> allowedOutside_;
};

}  // namespace qv::optest
