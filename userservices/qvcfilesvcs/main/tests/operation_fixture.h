// What the suites of UndoCheckout, FileSummary, IsFileCheckedOutToMe and GetFile add to the
// shared operation fixture: the header a host answers with, the log lines of an exchange, and a
// look at a folder's entries.
//
// On Linux every test also ends with nothing made outside the checkout tree: the tree's scan
// root is the test's own there. (On Windows it is the user's data folder, shared with every
// suite running at the same time.)
#pragma once

#include <filesystem>
#include <initializer_list>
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
#include "userservices/qvcfilesvcs/main/tests/operation_test_support.h"

namespace qv::optest {

namespace fs = std::filesystem;
using qv::testhost::HostError;
using qv::testhost::HostMethod;
using qv::testhost::TestHost;
using qv::testsupport::TakeThreadError;
using qv::testsupport::ThreadError;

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

// A content response: a header line, a carriage return and the base64 of bytes.
OleString ContentResponse(const std::string& bytes);

// The checksum every client computes, written as a header's Checksum value (unsigned decimal),
// computed here from the bytes for files that are no program image.
OleString ChecksumText(const std::string& bytes);

// The names in a folder as UTF-8, sorted; none for a missing folder.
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
// Lines joined in order.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts);

class OperationTest : public MainOperationTest {
 protected:
  void TearDown() override;

  // Scripts "GetFileHeader" of host_ to answer with the stored file's attributes.
  void StoreFile(const StoredFile& file);
};

}  // namespace qv::optest
