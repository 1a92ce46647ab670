/*
 * Builds the texts a scripted host answers with and the call-log lines a test expects, so that
 * suites can compare whole exchanges. The log helpers nest: a header query is one exchange plus
 * its release line, and such blocks are joined in order into the full log. Tear-down adds a scan
 * for stray files to the shared fixture's checks.
 */
#include "userservices/qvcfilesvcs/main/tests/operation_fixture.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace qv::optest {

OleString HeaderResponse(const StoredFile& file) {
  OleString text = OLESTR("GetFileHeader");
  const struct {
    const OLECHAR* name;
    const OLECHAR* value;
  } kAttributes[] = {
      {OLESTR("Filename"), file.filename},       {OLESTR("LinkPath"), file.linkPath},
      {OLESTR("Checksum"), file.checksum},       {OLESTR("IsLinked"), file.isLinked},
      {OLESTR("CheckoutOwner"), file.checkoutOwner},
  };
  for (const auto& attribute : kAttributes) {
    // A null value drops the attribute, while an empty one is still written as Name=''. The
    // default StoredFile gives GetFileHeader Filename='report.dat' Checksum='0' IsLinked='0'.
    if (attribute.value == nullptr) continue;
    text += OLESTR(" ");
    text += attribute.name;
    text += OLESTR("='");
    text += attribute.value;
    text += OLESTR("'");
  }
  return text;
}

OleString ContentResponse(const std::string& bytes) {
  return OLESTR("GetFile OID='1'\r") + Base64Ole(bytes);
}

// Adds up little-endian 16-bit words, an odd last byte counting as a low byte, and adds the length
// after the folding. For "abc", 0x6261 + 0x63 = 25284, and the length 3 makes 25287.
OleString ChecksumText(const std::string& bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t word = static_cast<uint8_t>(bytes[i]);
    if (i + 1 < bytes.size()) word |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    sum += word;
    // Folding the carry back in each round keeps the sum within 16 bits, however long the input
    // is.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  const uint32_t checksum = ((sum + (sum >> 16)) & 0xFFFF) + static_cast<uint32_t>(bytes.size());
  return Ole(std::to_string(checksum));
}

std::vector<std::string> EntriesOf(const OleString& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(fs::path(folder), error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting lets a test compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Utf8(const OleString& text) { return qv::testhost::Readable(text); }

// Seven calls with the response read, six without. A release line is no numbered call: after a
// header query, the next CreateCommand is call 8.
std::vector<std::string> ExchangeLines(int n, const std::string& command,
                                       const std::string& request, bool readsResponse) {
  const std::string cmd = "cmd" + std::to_string(n) + ".";
  std::vector<std::string> lines = {
      "ws.CreateCommand",
      cmd + "SetFlags(0)",
      cmd + "SetServiceName(\"System.FileServices\")",
      cmd + "SetCommandName(\"" + command + "\")",
      cmd + "SetRequestText(\"" + request + "\")",
      cmd + "Execute(0)",
  };
  if (readsResponse) lines.push_back(cmd + "GetResponseText");
  return lines;
}

std::vector<std::string> HeaderQueryLines(int n, const std::string& oidText) {
  std::vector<std::string> lines = ExchangeLines(n, "GetFileHeader", oidText);
  lines.push_back("cmd" + std::to_string(n) + " released");
  return lines;
}

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> lines;
  for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

void OperationTest::TearDown() {
  MainOperationTest::TearDown();
#if !defined(_WIN32)
  const std::set<fs::path> outside = tree_.NewEntriesOutsideTree();
  EXPECT_TRUE(outside.empty()) << outside.size() << " entries outside the tree, first "
                               << (outside.empty() ? "" : outside.begin()->string());
#endif
}

void OperationTest::StoreFile(const StoredFile& file) {
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(HeaderResponse(file));
}

}  // namespace qv::optest
