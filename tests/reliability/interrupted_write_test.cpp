// Transfers that die half way through WriteContentToFile: a write refused at the file-size limit
// (as on a full disk), and the writing process killed at random moments. Afterwards the target
// holds its old bytes or every new one, never a mixture; a refused write says so.
//
// Every transfer runs in a forked child, so the limit and the kill hit only that process.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "tests/reliability/transfer_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/main/content_writer.h"

namespace {

namespace fs = std::filesystem;
using qv::ComPtr;
using qv::IHostCommand;
using qv::reliability::Base64Response;
using qv::reliability::ChildResult;
using qv::reliability::IsOwnTemporaryName;
using qv::reliability::KillDuring;
using qv::reliability::KillPlan;
using qv::reliability::NamesIn;
using qv::reliability::RandomBytes;
using qv::reliability::RunInChild;
using qv::testhost::OleString;
using qv::testhost::TestHost;
using qv::reliability::ReadBytes;
using qv::testing::ToOle;
using qv::testing::WriteBytes;

constexpr size_t kMiB = 1024 * 1024;
// Over 10 MiB, and neither a multiple of three (the last base64 group is short) nor of any
// power of two a writer might use for its blocks.
constexpr size_t kNewSize = 10 * kMiB + 12347;

// What an old copy is before a transfer: absent, writable or read-only.
enum class OldCopy { kNone, kWritable, kReadOnly };

const char* Describe(OldCopy old) {
  switch (old) {
    case OldCopy::kNone: return "no old copy";
    case OldCopy::kWritable: return "a writable old copy";
    case OldCopy::kReadOnly: return "a read-only old copy";
  }
  return "?";
}

class InterruptedWriteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    newBytes_ = new std::string(RandomBytes(kNewSize, 0x51));
    response_ = new OleString(Base64Response(*newBytes_));
  }
  static void TearDownTestSuite() {
    delete newBytes_;
    delete response_;
  }
  void SetUp() override {
    folderPath_ = temp_.Path() / "ws" / "7";
    fs::create_directories(folderPath_);
    targetPath_ = folderPath_ / "f.bin";
    target_ = ToOle(targetPath_);
    host_.OnAnyCommand().Respond(*response_);
  }
  void TearDown() override {
    EXPECT_EQ(0, host_.ReferencesOutstanding()) << host_.ReferenceReport();
  }

  void PlaceOldCopy(OldCopy old) {
    std::error_code error;
    fs::permissions(targetPath_, fs::perms::owner_write, fs::perm_options::add, error);
    fs::remove(targetPath_, error);
    if (old == OldCopy::kNone) return;
    WriteBytes(targetPath_, oldBytes_);
    if (old == OldCopy::kReadOnly) {
      fs::permissions(targetPath_, fs::perms::owner_write | fs::perms::group_write |
                                       fs::perms::others_write,
                      fs::perm_options::remove);
    }
  }
  // The target's permission bits, or none when it is missing.
  fs::perms Permissions() const {
    std::error_code error;
    return fs::status(targetPath_, error).permissions();
  }
  // WriteContentToFile on a command made in this process, run in a child.
  ChildResult WriteInChild(const std::function<void()>& prepareChild,
                           const std::function<void(pid_t)>& watch = {}) {
    ComPtr<IHostCommand> spCall;
    EXPECT_EQ(S_OK, host_.HostWorkspace()->CreateCommand(spCall.Receive()));
    return RunInChild(
        [&] {
          prepareChild();
          return qv::WriteContentToFile(target_.c_str(), spCall.Get());
        },
        watch);
  }
  HRESULT WriteHere() {
    ComPtr<IHostCommand> spCall;
    EXPECT_EQ(S_OK, host_.HostWorkspace()->CreateCommand(spCall.Receive()));
    return qv::WriteContentToFile(target_.c_str(), spCall.Get());
  }

  static std::string* newBytes_;
  static OleString* response_;
  const std::string oldBytes_ = RandomBytes(3 * kMiB + 5, 0x01d);
  qv::testing::TempFolder temp_;
  TestHost host_;
  fs::path folderPath_;
  fs::path targetPath_;
  OleString target_;
};

std::string* InterruptedWriteTest::newBytes_ = nullptr;
OleString* InterruptedWriteTest::response_ = nullptr;

// The file-size limit of the calling process, with the signal that would end it ignored: a write
// past the limit then fails with EFBIG, as a write onto a full disk fails with ENOSPC.
void LimitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(InterruptedWriteTest, AWriteRefusedPartWayIsReportedAndTheOldCopyStaysAsItWas) {
  const struct {
    const char* where;
    rlim_t limit;
  } kLimits[] = {
      {"at the first byte", 0},
      {"one byte in", 1},
      {"mid-way, off every block boundary", 4 * kMiB + 17},
      {"at the last byte", kNewSize - 1},
  };
  for (OldCopy old : {OldCopy::kNone, OldCopy::kWritable, OldCopy::kReadOnly}) {
    for (const auto& l : kLimits) {
      SCOPED_TRACE(std::string(Describe(old)) + ", refused " + l.where);
      PlaceOldCopy(old);
      const fs::perms before = Permissions();
      ChildResult result = WriteInChild([&] { LimitFileSize(l.limit); });
      ASSERT_TRUE(result.reported) << result.Show();
      // A read-only copy is refused before anything is written.
      EXPECT_EQ(old == OldCopy::kReadOnly ? E_FAIL : HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
                result.hr);
      if (old == OldCopy::kNone) {
        EXPECT_FALSE(fs::exists(targetPath_)) << "no partial target";
        EXPECT_EQ(std::set<std::string>{}, NamesIn(folderPath_)) << "no temporary file left";
      } else {
        EXPECT_TRUE(ReadBytes(targetPath_) == oldBytes_) << "the old copy, byte for byte";
        EXPECT_EQ(before, Permissions()) << "its read-only state and permissions";
        EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folderPath_))
            << "no temporary file left";
      }
    }
  }
  // The same limit one byte higher lets the whole transfer through: the refusals above came from
  // the limit and nothing else.
  PlaceOldCopy(OldCopy::kWritable);
  ChildResult result = WriteInChild([] { LimitFileSize(kNewSize); });
  ASSERT_TRUE(result.reported) << result.Show();
  EXPECT_EQ(S_OK, result.hr);
  EXPECT_TRUE(ReadBytes(targetPath_) == *newBytes_);
  EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folderPath_));
}

TEST_F(InterruptedWriteTest, AKilledTransferLeavesTheOldOrTheNewContentsNeverAMixture) {
  // One whole transfer first, timed, so that the kills below fall inside one.
  PlaceOldCopy(OldCopy::kWritable);
  auto started = std::chrono::steady_clock::now();
  ChildResult whole = WriteInChild([] {});
  const long wholeMicros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
  ASSERT_TRUE(whole.reported) << whole.Show();
  ASSERT_EQ(S_OK, whole.hr);
  ASSERT_TRUE(ReadBytes(targetPath_) == *newBytes_);

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int killedWhileWriting = 0, oldAfterwards = 0, newAfterwards = 0, leftovers = 0;
  int leftoversWithOldCopy = 0;
  std::set<std::string> leftBehind;
  for (int point = 0; point < 20; ++point) {
    PlaceOldCopy(OldCopy::kWritable);
    const KillPlan plan = KillPlan::Random(point, wholeMicros, kNewSize, random);
    SCOPED_TRACE(plan.Show());
    bool sawTemporary = false;
    ChildResult result = WriteInChild([] {}, [&](pid_t child) {
      sawTemporary = KillDuring(child, folderPath_, "f.bin", leftBehind, plan);
    });
    const std::string now = ReadBytes(targetPath_);
    const bool isOld = now == oldBytes_;
    const bool isNew = now == *newBytes_;
    EXPECT_TRUE(isOld || isNew) << "the target holds " << now.size() << " bytes of neither";
    if (result.reported) {
      EXPECT_EQ(S_OK, result.hr);
    }
    if (result.killed && sawTemporary) ++killedWhileWriting;
    oldAfterwards += isOld;
    newAfterwards += isNew;
    // A killed writer cannot remove its temporary file. What it leaves bears a name of the
    // component's own pattern, which no later transfer opens as a copy.
    std::set<std::string> names = NamesIn(folderPath_);
    names.erase("f.bin");
    bool leftOne = false;
    for (const std::string& name : names) {
      if (leftBehind.insert(name).second) leftOne = true;
      EXPECT_TRUE(IsOwnTemporaryName(name)) << name << ": could be taken for a copy";
    }
    leftovers += leftOne;
    leftoversWithOldCopy += leftOne && isOld;
    // The next transfer to the same target is not disturbed by what a killed one left.
    EXPECT_EQ(S_OK, WriteHere());
    EXPECT_TRUE(ReadBytes(targetPath_) == *newBytes_);
    names = NamesIn(folderPath_);
    names.erase("f.bin");
    EXPECT_EQ(leftBehind, names) << "the next write neither adds nor takes a temporary file";
  }
  std::printf("20 kills (whole transfer %ld us): %d while a temporary was being written, "
              "%d left the old copy, %d the new one; %d temporary files left behind (%d of them "
              "beside the old copy)\n",
              wholeMicros, killedWhileWriting, oldAfterwards, newAfterwards, leftovers,
              leftoversWithOldCopy);
  EXPECT_GT(killedWhileWriting, 0) << "no kill fell inside a transfer";
}

}  // namespace
