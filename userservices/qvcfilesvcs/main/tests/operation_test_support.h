// What the tests of Main's operations share: a Main object, a scripted host, a checkout tree of
// their own and a folder for source files, plus small readers of what an operation left behind
// (the published error information, a file's bytes and read-only state).
//
// Expected texts are built here without the component's own code: base64 by a plain reference
// encoder, error records by writing them out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/tests/checkout_tree.h"

namespace qv::optest {

using qv::testhost::OleString;

inline const BSTR kBstrSentinel = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0xdeadbeef));
inline constexpr LONG kLongSentinel = static_cast<LONG>(0xdeadbeef);

// An ASCII text as UTF-16.
OleString Ole(const std::string& ascii);
// The standard base64 of the bytes, "=" filled, no line breaks.
std::string Base64(const std::string& bytes);
OleString Base64Ole(const std::string& bytes);

// The SHA-256 of the bytes in lowercase hexadecimal, as a workspace's SHA256 attribute holds it.
OleString Sha256Text(const std::string& bytes);

// The bytes of a file ("" when it cannot be read), whether it exists, and its read-only state.
std::string FileBytes(const OleString& path);
bool FileExists(const OleString& path);
bool IsReadOnly(const OleString& path);
// Writes the bytes (creating the folders on the way) and sets the read-only state.
void PlaceFile(const OleString& path, const std::string& bytes, bool readOnly);
// A sparse file of `length` zero bytes (its folders created): a file of the length without the
// disk space, for checksums of 2^31 and above. The checksum of such a file is its length.
void PlaceZeroFile(const OleString& path, uint64_t length);

// The error information an operation left on the thread, taken off it.
struct PublishedError {
  bool present = false;
  OleString description;
  OleString source;
};
PublishedError TakePublishedError();

// One error record as the component writes it: <QVError Desc="d" Src="s" HR="h" />, with the
// Desc and Src attributes left out when empty.
OleString Record(const OleString& desc, const OleString& src, const OleString& hr);
// The system's message for hr, as descriptions carry it.
OleString SystemMessage(HRESULT hr);
// The description a failing step publishes when its callee left no error information: the
// system message twice, once as the step's record and once as the normalised callee record.
OleString PlainFailure(HRESULT hr, const OleString& hrName);
// The description a failing host call publishes when it left error information of its own
// (a plain description D, no records, source S): the step's record over the normalised one.
OleString HostFailure(const OleString& description, const OleString& source,
                      const OleString& hrName);

class MainOperationTest : public ::testing::Test {
 protected:
  MainOperationTest();
  ~MainOperationTest() override;
  // Every test ends with no host reference held and nothing left on the thread.
  void TearDown() override;

  IQVCFileSvcsMain* Main() const { return spMain_.Get(); }
  // Gives a host the identifier of the test's own workspace folder, which no other test uses
  // (host_ has it from the start).
  void UseOwnWorkspace(qv::testhost::TestHost& host) const;
  // The test's own workspace folder in the tree, what was made in it, and removing that.
  OleString OwnWorkspaceFolder() const;
  std::set<std::filesystem::path> OwnNewEntries() const;
  void ClearOwnWorkspace();
  // Removes what was made for OID in a workspace folder without a name, where copies land when
  // the host cannot give its identifier (as when its allocations fail).
  void ClearUnnamedWorkspace(LONG OID);
  IDispatch* Workspace() const { return host_.Workspace(); }

  // A source file in the test's own folder.
  OleString SourceFile(const std::string& name, const std::string& bytes);
  // The checkout path of OID in the own workspace; without a file name, the OID folder.
  OleString CopyPath(LONG OID, const OLECHAR* file) const;
  // The entries of a folder, by name (none when it does not exist).
  static std::set<OleString> FolderEntries(const OleString& folder);

  qv::testing::CheckoutTree tree_;
  qv::testing::TempFolder folder_;
  qv::testhost::TestHost host_;
  ComPtr<IQVCFileSvcsMain> spMain_;
};

}  // namespace qv::optest
