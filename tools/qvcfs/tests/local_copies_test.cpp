// How the client judges a local copy against the stored version and its own record.
#include <gtest/gtest.h>

#include "tools/qvcfs/local_copies.h"

namespace qv::cli {
namespace {

const std::string kStored(64, 'a');
const std::string kOlder(64, 'b');
const std::string kEdited(64, 'c');

LocalFile Copy(const std::string& sha, uint32_t checksum, bool writable) {
  LocalFile local;
  local.exists = true;
  local.writable = writable;
  local.size = 1;
  local.sha256 = sha;
  local.checksum = checksum;
  return local;
}

struct StateCase {
  const char* name;
  LocalFile local;
  StoredVersion stored;
  std::optional<std::string> placed;
  bool mine;
  CopyState state;
  bool holdsStored;
};

const StateCase kStates[] = {
    {"NoFile", LocalFile{}, {kStored, 1}, kStored, false, CopyState::kMissing, false},
    {"StoredVersion", Copy(kStored, 1, false), {kStored, 1}, kStored, false, CopyState::kCurrent,
     true},
    {"StoredVersionNeverRecorded", Copy(kStored, 1, false), {kStored, 1}, std::nullopt, false,
     CopyState::kCurrent, true},
    {"OlderVersionAsPlaced", Copy(kOlder, 2, false), {kStored, 1}, kOlder, false,
     CopyState::kStale, false},
    {"EditedReadOnly", Copy(kEdited, 3, false), {kStored, 1}, kOlder, false,
     CopyState::kModified, false},
    {"EditedInACheckout", Copy(kEdited, 3, true), {kStored, 1}, kStored, true,
     CopyState::kModified, false},
    {"CurrentInACheckout", Copy(kStored, 1, true), {kStored, 1}, kStored, true,
     CopyState::kCurrent, true},
    {"WritableWithoutCheckout", Copy(kStored, 1, true), {kStored, 1}, kStored, false,
     CopyState::kWritableWithoutCheckout, true},
    // Without the workspace's hash: the checksum and the record decide.
    {"ChecksumAndRecordAgree", Copy(kStored, 1, false), {std::nullopt, 1}, kStored, false,
     CopyState::kCurrent, true},
    {"ChecksumCollisionWithAnEdit", Copy(kEdited, 1, false), {std::nullopt, 1}, kStored, false,
     CopyState::kModified, false},
    {"OtherChecksumAsPlaced", Copy(kOlder, 2, false), {std::nullopt, 1}, kOlder, false,
     CopyState::kStale, false},
    {"SameChecksumNoRecord", Copy(kStored, 1, false), {std::nullopt, 1}, std::nullopt, false,
     CopyState::kCurrent, true},
    {"OtherChecksumNoRecord", Copy(kOlder, 2, false), {std::nullopt, 1}, std::nullopt, false,
     CopyState::kModified, false},
};

class ClassifyCopyTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(ClassifyCopyTest, TellsTheStateAndWhetherReplacingLosesAnything) {
  const StateCase& c = GetParam();
  EXPECT_EQ(CopyStateName(c.state), std::string(CopyStateName(
                                        ClassifyCopy(c.local, c.stored, c.placed, c.mine))));
  EXPECT_EQ(c.holdsStored, HoldsStoredVersion(c.local, c.stored, c.placed));
}

INSTANTIATE_TEST_SUITE_P(Table, ClassifyCopyTest, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkspaceFolderNameTest, EscapesAsTheCheckoutTreeDoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/a/ws.qvws", "~47~home~47~a~47~ws.qvws"},
      {"\\\\srv\\share\\w", "srv~_~share~_~w"},
      {"C:\\w?*|<>\"", "C~58~~_~w~63~~42~~124~~60~~62~~34~"},
      {"a~b", "a~~b"},
      {std::string("a\0b", 3), "a~0~b"},
      {"..", "~46~~46~"},
      {". .", "~46~ ~46~"},
      {"a.b", "a.b"},
  };
  for (const auto& [identifier, folder] : cases) {
    EXPECT_EQ(folder, WorkspaceFolderName(identifier)) << identifier;
  }
}

}  // namespace
}  // namespace qv::cli
