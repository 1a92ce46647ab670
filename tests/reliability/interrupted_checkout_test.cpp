// CheckoutFile of a large embedded file, interrupted while its contents are written: at the
// file-size limit (as on a full disk) and by killing the process. The local copy keeps its old
// bytes or takes every new one; a refused write fails the operation.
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

// Runs the real CheckoutFile in a child process against a scripted host, so that a size limit or a
// kill strikes the child while the test inspects the folder it leaves. The fixture holds the old
// and new contents and works out where the copy goes. One test stops the write at chosen sizes;
// the other times a whole checkout and spreads twenty kills using that time. Both then compare the
// copy's bytes, its read-only state and the names left beside it.
constexpr LONG kOID = 42;
constexpr size_t kNewSize = 10 * 1024 * 1024 + 12347;

class InterruptedCheckoutTest : public qv::optest::MainOperationTest {
 protected:
  InterruptedCheckoutTest()
      : newBytes_(RandomBytes(kNewSize, 0xc0)), oldBytes_(RandomBytes(2 * 1024 * 1024 + 1, 0x0d)) {
    // A stored checksum that no old copy here has, so the contents always travel.
    host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='f.bin' Checksum='7'"));
    // The reply carries the whole file in Base64 after the header line, so the child has all the
    // new bytes to write.
    host_.OnCommand(OLESTR("CheckoutFile"))
        .Respond(OLESTR("Filename='f.bin'\r") + Base64(newBytes_));
    copy_ = CopyPath(kOID, OLESTR("f.bin"));
    copyPath_ = fs::path(copy_);
    folderPath_ = copyPath_.parent_path();
  }

  // The copy a user has before checking out: read-only, since it is not checked out.
  void PlaceOldCopy() {
    // An earlier round may have left a read-only copy, which must be made writable before it can
    // be replaced. The error is ignored because there may be no copy yet.
    std::error_code error;
    fs::permissions(copyPath_, fs::perms::owner_write, fs::perm_options::add, error);
    PlaceFile(copy_, oldBytes_, true);
  }
  // CheckoutFile in a child; the path it hands back is freed there.
  ChildResult CheckoutInChild(rlim_t fileSizeLimit,
                              const std::function<void(pid_t)>& watch = {}) {
    return RunInChild(
        [&] {
          if (fileSizeLimit != RLIM_INFINITY) {
            // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets
            // the write fail with an error that CheckoutFile can report. Both settings are made in
            // the child, so the test process keeps its own.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
          }
          BSTR bstrPath = nullptr;
          HRESULT hr = Main()->CheckoutFile(kOID, Workspace(), &bstrPath);
          qv::Bstr path(bstrPath);
          return hr;
        },
        watch);
  }

  const std::string newBytes_;
  const std::string oldBytes_;
  // copy_ and copyPath_ name the same file, once for the automation helpers and once for
  // std::filesystem; folderPath_ is searched for leftovers.
  OleString copy_;
  fs::path copyPath_;
  fs::path folderPath_;
};

TEST_F(InterruptedCheckoutTest, AFullDiskFailsTheCheckoutAndTheOldCopyStaysReadOnlyAndWhole) {
  // The limits refuse the first byte, stop the write part-way at 3145733 bytes, and stop it one
  // byte short of the full 10498107.
  const rlim_t kLimits[] = {0, 3 * 1024 * 1024 + 5, kNewSize - 1};
  for (bool oldCopy : {false, true}) {
    for (rlim_t limit : kLimits) {
      SCOPED_TRACE((oldCopy ? "old copy, limit " : "no copy, limit ") + std::to_string(limit));
      ClearOwnWorkspace();
      if (oldCopy) PlaceOldCopy();
      ChildResult result = CheckoutInChild(limit);
      // Without a report from the child, result.hr says nothing about the checkout, so the test
      // stops here.
      ASSERT_TRUE(result.reported) << result.Show();
      EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), result.hr);
      if (oldCopy) {
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(ReadBytes(copyPath_) == oldBytes_) << "the old copy, byte for byte";
        EXPECT_TRUE(IsReadOnly(copy_)) << "not checked out, so read-only";
        // The copy must be alone in the folder: a checkout that fails, unlike one that is killed,
        // has to remove its temporary file.
        EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folderPath_));
      } else {
        EXPECT_FALSE(fs::exists(copyPath_));
        EXPECT_EQ(std::set<std::string>{}, NamesIn(folderPath_));
      }
    }
  }
  // Without the limit the same checkout goes through and leaves the copy writable.
  ClearOwnWorkspace();
  PlaceOldCopy();
  ChildResult result = CheckoutInChild(RLIM_INFINITY);
  ASSERT_TRUE(result.reported) << result.Show();
  EXPECT_EQ(S_OK, result.hr);
  EXPECT_TRUE(ReadBytes(copyPath_) == newBytes_);
  EXPECT_FALSE(IsReadOnly(copy_));
}

TEST_F(InterruptedCheckoutTest, AKilledCheckoutLeavesTheOldOrTheNewCopyNeverAMixture) {
  PlaceOldCopy();
  // The time includes starting the child, as it does in the rounds below. This run must succeed,
  // or the kill times would be drawn from a meaningless length.
  const auto started = std::chrono::steady_clock::now();
  ChildResult whole = CheckoutInChild(RLIM_INFINITY);
  const long wholeMicros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
  ASSERT_TRUE(whole.reported && whole.hr == S_OK) << whole.Show();

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  // Shown with any failure, so that the same kill plans can be drawn again, though timing still
  // varies between runs.
  SCOPED_TRACE("seed " + std::to_string(seed));
  int killedWhileWriting = 0, oldAfterwards = 0, newAfterwards = 0, writableOld = 0;
  // Grows over all rounds, since PlaceOldCopy replaces only f.bin and temporaries of killed
  // children stay in the folder. KillDuring is given the set together with the folder to watch.
  std::set<std::string> leftBehind;
  for (int point = 0; point < 20; ++point) {
    PlaceOldCopy();
    const KillPlan plan = KillPlan::Random(point, wholeMicros, kNewSize, random);
    SCOPED_TRACE(plan.Show());
    bool sawTemporary = false;
    ChildResult result = CheckoutInChild(RLIM_INFINITY, [&](pid_t child) {
      sawTemporary = KillDuring(child, folderPath_, "f.bin", leftBehind, plan);
    });
    const std::string now = ReadBytes(copyPath_);
    const bool isOld = now == oldBytes_;
    const bool isNew = now == newBytes_;
    EXPECT_TRUE(isOld || isNew) << "the copy holds " << now.size() << " bytes of neither";
    // The child may finish before the kill arrives. It must then have succeeded, and its copy must
    // be writable because the file is checked out.
    if (result.reported) {
      EXPECT_EQ(S_OK, result.hr);
      EXPECT_FALSE(IsReadOnly(copy_));
    }
    // The bool adds 0 or 1. A round counts only if the child was killed and a temporary had been
    // seen.
    killedWhileWriting += result.killed && sawTemporary;
    oldAfterwards += isOld;
    newAfterwards += isNew;
    // Printed but not checked: a kill may leave the old bytes in a copy that is already writable.
    writableOld += isOld && !IsReadOnly(copy_);
    for (const std::string& name : NamesIn(folderPath_)) {
      if (name == "f.bin") continue;
      leftBehind.insert(name);
      EXPECT_TRUE(IsOwnTemporaryName(name)) << name << ": could be taken for a copy";
    }
  }
  std::printf("20 kills of CheckoutFile (whole checkout %ld us): %d while a temporary was being "
              "written, %d left the old copy (%d of them writable), %d the new one; %zu "
              "temporary files left behind\n",
              wholeMicros, killedWhileWriting, oldAfterwards, writableOld, newAfterwards,
              leftBehind.size());
  // If all the kills fell before or after the writing, the checks above would pass without testing
  // an interrupted transfer.
  EXPECT_GT(killedWhileWriting, 0) << "no kill fell inside a transfer";
}

}  // namespace
