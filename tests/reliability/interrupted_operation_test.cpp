// The operations that bring a large embedded file's contents to a local copy (CheckoutFile, and
// GetFile into the checkout tree or to another folder), interrupted while the contents are
// written: at the file-size limit (as on a full disk) and by killing the process. The copy keeps
// its old bytes or takes every new one; a refused write fails the operation.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/owners.h"
#include "tests/reliability/transfer_support.h"
#include "userservices/qvcfilesvcs/main/tests/operation_test_support.h"

namespace {

namespace fs = std::filesystem;
using qv::optest::IsReadOnly;
using qv::optest::Ole;
using qv::optest::PlaceFile;
using qv::reliability::Base64;
using qv::reliability::ChildResult;
using qv::reliability::IsOwnTemporaryName;
using qv::reliability::KillDuring;
using qv::reliability::KillPlan;
using qv::reliability::NamesIn;
using qv::reliability::RandomBytes;
using qv::reliability::ReadBytes;
using qv::reliability::RunInChild;
using qv::testhost::OleString;

constexpr LONG kOID = 42;
constexpr size_t kNewSize = 10 * 1024 * 1024 + 12347;

// The operations, and where each puts the copy.
enum class Operation { kCheckoutFile, kGetFile, kGetFileElsewhere };

const char* Describe(Operation operation) {
  switch (operation) {
    case Operation::kCheckoutFile: return "CheckoutFile";
    case Operation::kGetFile: return "GetFile";
    case Operation::kGetFileElsewhere: return "GetFile to another folder";
  }
  return "?";
}

class InterruptedOperationTest : public qv::optest::MainOperationTest,
                                 public ::testing::WithParamInterface<Operation> {
 protected:
  InterruptedOperationTest()
      : newBytes_(RandomBytes(kNewSize, 0xc0)), oldBytes_(RandomBytes(2 * 1024 * 1024 + 1, 0x0d)) {
    // A stored checksum that no old copy here has, so the contents always travel.
    host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='f.bin' Checksum='7'"));
    const OleString response = OLESTR("Filename='f.bin'\r") + Base64(newBytes_);
    host_.OnCommand(OLESTR("CheckoutFile")).Respond(response);
    host_.OnCommand(OLESTR("GetFile")).Respond(response);
    if (GetParam() == Operation::kGetFileElsewhere) {
      folderPath_ = folder_.Path("exports");
      fs::create_directories(folderPath_);
      alternate_ = qv::testing::ToOle(folderPath_) + OLESTR("/");
      copyPath_ = folderPath_ / "f.bin";
      copy_ = qv::testing::ToOle(copyPath_);
    } else {
      copy_ = CopyPath(kOID, OLESTR("f.bin"));
      copyPath_ = fs::path(copy_);
      folderPath_ = copyPath_.parent_path();
    }
  }

  // Clears what a run left where the copy goes.
  void ClearCopy() {
    std::error_code error;
    for (const std::string& name : NamesIn(folderPath_)) {
      fs::permissions(folderPath_ / name, fs::perms::owner_write, fs::perm_options::add, error);
      fs::remove(folderPath_ / name, error);
    }
  }
  // The copy before the operation: read-only, as a copy that is not checked out is.
  void PlaceOldCopy() {
    ClearCopy();
    PlaceFile(copy_, oldBytes_, true);
  }
  // The operation in a child (under the file-size limit, if one is given); the path handed back
  // is freed there.
  ChildResult OperationInChild(rlim_t fileSizeLimit,
                               const std::function<void(pid_t)>& watch = {}) {
    return RunInChild(
        [&] {
          if (fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
          }
          if (GetParam() != Operation::kCheckoutFile) {
            qv::Bstr bstrAlternate = qv::Bstr::Copy(alternate_.c_str());
            return Main()->GetFile(kOID, VARIANT_FALSE, bstrAlternate.Get(), Workspace());
          }
          BSTR bstrPath = nullptr;
          HRESULT hr = Main()->CheckoutFile(kOID, Workspace(), &bstrPath);
          qv::Bstr path(bstrPath);
          return hr;
        },
        watch);
  }
  // Whether the copy is read-only after an operation that went through.
  bool ReadOnlyWhenDone() const { return GetParam() != Operation::kCheckoutFile; }

  const std::string newBytes_;
  const std::string oldBytes_;
  OleString alternate_;  // GetFile's alternate path: none, or a folder
  OleString copy_;
  fs::path copyPath_;
  fs::path folderPath_;
};

INSTANTIATE_TEST_SUITE_P(Operations, InterruptedOperationTest,
                         ::testing::Values(Operation::kCheckoutFile, Operation::kGetFile,
                                           Operation::kGetFileElsewhere),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           switch (info.param) {
                             case Operation::kCheckoutFile: return std::string("CheckoutFile");
                             case Operation::kGetFile: return std::string("GetFile");
                             case Operation::kGetFileElsewhere: return std::string("Elsewhere");
                           }
                           return std::string("Unknown");
                         });

TEST_P(InterruptedOperationTest, AFullDiskFailsTheOperationAndTheOldCopyStaysWhole) {
  const rlim_t kLimits[] = {0, 3 * 1024 * 1024 + 5, kNewSize - 1};
  int failuresWithOldCopy = 0, readOnlyAfterFailure = 0;
  for (bool oldCopy : {false, true}) {
    for (rlim_t limit : kLimits) {
      SCOPED_TRACE((oldCopy ? "old copy, limit " : "no copy, limit ") + std::to_string(limit));
      if (oldCopy) {
        PlaceOldCopy();
      } else {
        ClearCopy();
      }
      ChildResult result = OperationInChild(limit);
      ASSERT_TRUE(result.reported) << result.Show();
      EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), result.hr);
      if (oldCopy) {
        EXPECT_TRUE(ReadBytes(copyPath_) == oldBytes_) << "the old copy, byte for byte";
        EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folderPath_));
        readOnlyAfterFailure += IsReadOnly(copy_);
        ++failuresWithOldCopy;
      } else {
        EXPECT_FALSE(fs::exists(copyPath_));
        EXPECT_EQ(std::set<std::string>{}, NamesIn(folderPath_));
      }
    }
  }
  // CheckoutFile makes the copy read-only again when it fails: it is not checked out.
  if (GetParam() == Operation::kCheckoutFile) {
    EXPECT_EQ(failuresWithOldCopy, readOnlyAfterFailure);
  }
  std::printf("%s: %d of %d failed writes left the read-only old copy read-only\n",
              Describe(GetParam()), readOnlyAfterFailure, failuresWithOldCopy);
  // Without the limit the same operation goes through.
  PlaceOldCopy();
  ChildResult result = OperationInChild(RLIM_INFINITY);
  ASSERT_TRUE(result.reported) << result.Show();
  EXPECT_EQ(S_OK, result.hr);
  EXPECT_TRUE(ReadBytes(copyPath_) == newBytes_);
  EXPECT_EQ(ReadOnlyWhenDone(), IsReadOnly(copy_));
}
TEST_P(InterruptedOperationTest, AKilledOperationLeavesTheOldOrTheNewCopyNeverAMixture) {
  PlaceOldCopy();
  const auto started = std::chrono::steady_clock::now();
  ChildResult whole = OperationInChild(RLIM_INFINITY);
  const long wholeMicros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
  ASSERT_TRUE(whole.reported && whole.hr == S_OK) << whole.Show();

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int killedWhileWriting = 0, oldAfterwards = 0, newAfterwards = 0, writableOld = 0;
  std::set<std::string> leftBehind;
  for (int point = 0; point < 20; ++point) {
    PlaceOldCopy();
    const KillPlan plan = KillPlan::Random(point, wholeMicros, kNewSize, random);
    SCOPED_TRACE(plan.Show());
    bool sawTemporary = false;
    ChildResult result = OperationInChild(RLIM_INFINITY, [&](pid_t child) {
      sawTemporary = KillDuring(child, folderPath_, "f.bin", leftBehind, plan);
    });
    const std::string now = ReadBytes(copyPath_);
    const bool isOld = now == oldBytes_;
    const bool isNew = now == newBytes_;
    EXPECT_TRUE(isOld || isNew) << "the copy holds " << now.size() << " bytes of neither";
    if (result.reported) {
      EXPECT_EQ(S_OK, result.hr);
      EXPECT_EQ(ReadOnlyWhenDone(), IsReadOnly(copy_));
    }
    killedWhileWriting += result.killed && sawTemporary;
    oldAfterwards += isOld;
    newAfterwards += isNew;
    writableOld += isOld && !IsReadOnly(copy_);
    for (const std::string& name : NamesIn(folderPath_)) {
      if (name == "f.bin") continue;
      leftBehind.insert(name);
      EXPECT_TRUE(IsOwnTemporaryName(name)) << name << ": could be taken for a copy";
    }
  }
  std::printf("20 kills of %s (whole operation %ld us): %d while a temporary was being "
              "written, %d left the old copy (%d of them writable), %d the new one; %zu "
              "temporary files left behind\n",
              Describe(GetParam()), wholeMicros, killedWhileWriting, oldAfterwards, writableOld, newAfterwards,
              leftBehind.size());
  EXPECT_GT(killedWhileWriting, 0) << "no kill fell inside a transfer";
}

}  // namespace
