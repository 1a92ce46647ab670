#include "userservices/qvcfilesvcs/main/tests/operation_fixture.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <system_error>

#include "platform/com/files.h"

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
    if (attribute.value == nullptr) continue;
    text += OLESTR(" ");
    text += attribute.name;
    text += OLESTR("='");
    text += attribute.value;
    text += OLESTR("'");
  }
  return text;
}

OleString Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  OleString text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      text += k <= n ? static_cast<OLECHAR>(kAlphabet[(group >> (18 - 6 * k)) & 63])
                     : OLESTR('=');
    }
  }
  return text;
}

OleString ContentResponse(const std::string& bytes) {
  return OLESTR("GetFile OID='1'\r") + Base64(bytes);
}

OleString ChecksumText(const std::string& bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t word = static_cast<uint8_t>(bytes[i]);
    if (i + 1 < bytes.size()) word |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  const uint32_t checksum = ((sum + (sum >> 16)) & 0xFFFF) + static_cast<uint32_t>(bytes.size());
  const std::string digits = std::to_string(checksum);
  return OleString(digits.begin(), digits.end());
}

fs::path ToPath(const OleString& text) { return fs::path(text); }

void PutFile(const OleString& path, const std::string& bytes, bool readOnly) {
  const fs::path file = ToPath(path);
  fs::create_directories(file.parent_path());
  if (fs::exists(file)) fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  qv::testing::WriteBytes(file, bytes);
  if (readOnly) {
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
}

std::string FileBytes(const OleString& path) { return qv::testing::ReadBytes(ToPath(path)); }

bool Exists(const OleString& path) {
  std::error_code error;
  return fs::exists(ToPath(path), error);
}

bool IsReadOnly(const OleString& path) {
  return (fs::status(ToPath(path)).permissions() & fs::perms::owner_write) == fs::perms::none;
}

std::vector<std::string> EntriesOf(const OleString& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(ToPath(folder), error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Utf8(const OleString& text) { return qv::testhost::Readable(text); }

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

OleString RaisedDescription(const OleString& description, const OleString& source,
                            const OleString& hrText) {
  const OleString top = OLESTR("<QVError Desc=\"") + description + OLESTR("\" HR=\"") + hrText +
                        OLESTR("\" />");
  OleString normalised = OLESTR("<QVError Desc=\"") + description + OLESTR("\" ");
  if (!source.empty()) normalised += OLESTR("Src=\"") + source + OLESTR("\" ");
  normalised += OLESTR("HR=\"") + hrText + OLESTR("\" />");
  return top + OLESTR("\r\n") + normalised;
}

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> lines;
  for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

OperationTest::OperationTest() {
  host_.SetIdentifier(WorkspaceId());
  EXPECT_EQ(S_OK, qv::Main::CreateInstance(nullptr, qv::IID_IQVCFileSvcsMain,
                                           spMain_.ReceiveVoid()));
}

void OperationTest::TearDown() {
  EXPECT_EQ(0, host_.ReferencesOutstanding()) << host_.ReferenceReport();
  std::set<fs::path> outside;
  for (const fs::path& entry : tree_.NewEntriesOutsideTree()) {
    bool allowed = false;
    for (const fs::path& folder : allowedOutside_) {
      const auto mismatch = std::mismatch(folder.begin(), folder.end(), entry.begin(), entry.end());
      if (mismatch.first == folder.end()) allowed = true;
    }
    if (!allowed) outside.insert(entry);
  }
  EXPECT_TRUE(outside.empty()) << outside.size() << " entries outside the tree, first "
                               << (outside.empty() ? "" : outside.begin()->string());
  // The component's own error information is not the host's; leave the next test a clean slot.
  qv::testhost::TakeThreadError();
}

std::set<fs::path> OperationTest::WorkspaceEntries() const {
  return tree_.NewEntriesUnder(tree_.Tree() + qv::plat::kPathSeparator + WorkspaceId());
}

void OperationTest::ClearWorkspace() {
  tree_.RemoveNewEntriesUnder(tree_.Tree() + qv::plat::kPathSeparator + WorkspaceId());
}

void OperationTest::StoreFile(const StoredFile& file) {
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(HeaderResponse(file));
}

}  // namespace qv::optest
