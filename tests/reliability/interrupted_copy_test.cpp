// The operations that place a first local copy of a file the user names (AddFile of an embedded
// file, MakeLinkedFileEmbedded), killed at random moments: after the host has stored the file,
// while the copy is written, and around its last steps. The copy's place then holds nothing or
// the whole file, read-only, never a part of it; what a killed call leaves besides bears a
// temporary name that no operation takes for a copy.
#include <signal.h>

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
using qv::reliability::ChildResult;
using qv::reliability::IsOwnTemporaryName;
using qv::reliability::KillDuring;
using qv::reliability::KillPlan;
using qv::reliability::NamesIn;
using qv::reliability::RandomBytes;
using qv::reliability::ReadBytes;
using qv::reliability::RunInChild;
using qv::testhost::OleString;

// Runs AddFile or MakeLinkedFileEmbedded in a child process, kills it at twenty random points and
// checks what stands where the copy belongs. The fixture scripts the host's answers for both
// operations, and the test parameter chooses which one the child calls. A first, undisturbed run
// proves that the operation works and gives the time from which the kill plans are drawn. Each
// round starts from an empty folder, so what is found there comes from that round alone.
constexpr LONG kOID = 42;
constexpr size_t kFileSize = 16 * 1024 * 1024 + 4099;

enum class Operation { kAddFile, kMakeLinkedFileEmbedded };

// Also used as the suffix of the test's name, where GoogleTest accepts only letters, digits and
// underscores; a text with spaces would not do.
const char* Describe(Operation operation) {
  return operation == Operation::kAddFile ? "AddFile" : "MakeLinkedFileEmbedded";
}

class InterruptedCopyTest : public qv::optest::MainOperationTest,
                            public ::testing::WithParamInterface<Operation> {
 protected:
  InterruptedCopyTest() : bytes_(RandomBytes(kFileSize, 0x5e)) {
    source_ = SourceFile("f.bin", bytes_);
    // AddFile is answered with the new object's number, the same one from which copy_ is built, so
    // both operations place their copy at one path.
    host_.OnCommand(OLESTR("AddFile")).Respond(Ole(std::to_string(kOID)));
    // The header describes a linked file whose link leads to source_, the state
    // MakeLinkedFileEmbedded starts from.
    host_.OnCommand(OLESTR("GetFileHeader"))
        .Respond(OLESTR("Filename='f.bin' LinkPath='") + source_ +
                 OLESTR("' Checksum='7' IsLinked='1'"));
    host_.OnCommand(OLESTR("ChangeType")).Respond(OLESTR(""));
    copy_ = CopyPath(kOID, OLESTR("f.bin"));
    copyPath_ = fs::path(copy_);
    folderPath_ = copyPath_.parent_path();
  }

  // Clears what a run left where the copy goes.
  void ClearCopy() {
    // Copies are read-only, so write permission is added before removal. Errors are ignored here;
    // a file that could not be removed would show up in the checks of the next round.
    std::error_code error;
    for (const std::string& name : NamesIn(folderPath_)) {
      fs::permissions(folderPath_ / name, fs::perms::owner_write, fs::perm_options::add, error);
      fs::remove(folderPath_ / name, error);
    }
  }

  // The lambda runs in the child, so the OID that AddFile hands back is lost there; only the
  // ChildResult reaches the test.
  ChildResult OperationInChild(const std::function<void(pid_t)>& watch = {}) {
    return RunInChild(
        [&] {
          if (GetParam() == Operation::kMakeLinkedFileEmbedded) {
            return Main()->MakeLinkedFileEmbedded(kOID, Workspace());
          }
          qv::Bstr bstrSource = qv::Bstr::Copy(source_.c_str());
          LONG OID = 0;
          return Main()->AddFile(bstrSource.Get(), VARIANT_FALSE, Workspace(), &OID);
        },
        watch);
  }

  // The contents of the source file, 16781315 bytes, which a finished copy must match exactly.
  const std::string bytes_;
  OleString source_;
  OleString copy_;
  fs::path copyPath_;
  fs::path folderPath_;
};

INSTANTIATE_TEST_SUITE_P(Operations, InterruptedCopyTest,
                         ::testing::Values(Operation::kAddFile,
                                           Operation::kMakeLinkedFileEmbedded),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           return std::string(Describe(info.param));
                         });

TEST_P(InterruptedCopyTest, AKilledCallLeavesNoCopyOrAWholeReadOnlyOneNeverAPart) {
  // The timed run must start without a copy, as the rounds do, so that its length fits them.
  ClearCopy();
  const auto started = std::chrono::steady_clock::now();
  ChildResult whole = OperationInChild();
  const long wholeMicros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
  ASSERT_TRUE(whole.reported && whole.hr == S_OK) << whole.Show();
  // Checked before any kill: if an undisturbed call did not give a whole copy, the rounds would
  // prove nothing.
  ASSERT_TRUE(ReadBytes(copyPath_) == bytes_);
  EXPECT_TRUE(IsReadOnly(copy_));

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  // The seed appears with any failure in the rounds, so the same plans can be drawn again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  int killedWhileCopying = 0, noCopy = 0, wholeCopy = 0, partCopy = 0;
  std::set<std::string> leftBehind;
  for (int point = 0; point < 20; ++point) {
    ClearCopy();
    // The folder has just been emptied, so names from earlier rounds no longer matter and a file
    // that appears now belongs to this child.
    leftBehind.clear();
    const KillPlan plan = KillPlan::Random(point, wholeMicros, kFileSize, random);
    SCOPED_TRACE(plan.Show());
    // The copy's own name is watched too, so that a copy written in place is caught part-way.
    bool sawFile = false;
    ChildResult result = OperationInChild([&](pid_t child) {
      sawFile = KillDuring(child, folderPath_, "", leftBehind, plan);
    });
    // symlink_status does not follow links, so even a link that leads nowhere counts as something
    // standing in the copy's place.
    const bool exists = fs::exists(fs::symlink_status(copyPath_));
    const bool isWhole = exists && ReadBytes(copyPath_) == bytes_;
    if (exists) {
      EXPECT_TRUE(isWhole) << "the copy holds " << fs::file_size(copyPath_) << " bytes of "
                           << kFileSize;
      // Read-only must hold however early the kill came after the name appeared, so the attribute
      // cannot be set as a later step.
      EXPECT_TRUE(IsReadOnly(copy_)) << "a copy is read-only as soon as it bears its name";
    }
    // A child that reported has finished its call before any kill, so success and a copy in place
    // are both required.
    if (result.reported) {
      EXPECT_EQ(S_OK, result.hr);
      EXPECT_TRUE(exists);
    }
    // Counts a kill that came after a file was seen but before the copy had its name. A child
    // killed with a half-written temporary adds 1; one killed after the copy appeared adds 0.
    killedWhileCopying += result.killed && sawFile && !exists;
    // Each round adds 1 to exactly one of these three counts, so they sum to 20, and partCopy
    // stays 0 when the checks above hold.
    noCopy += !exists;
    wholeCopy += isWhole;
    partCopy += exists && !isWhole;
    for (const std::string& name : NamesIn(folderPath_)) {
      if (name == "f.bin") continue;
      // A leftover is allowed after a kill, but only under a name recognised as temporary.
      EXPECT_TRUE(IsOwnTemporaryName(name)) << name << ": could be taken for a copy";
    }
  }
  std::printf("20 kills of %s (whole call %ld us, %zu bytes): %d while a temporary was being "
              "written (the copy not yet there); afterwards %d without a copy, %d with the whole "
              "copy, %d with a part of it\n",
              Describe(GetParam()), wholeMicros, kFileSize, killedWhileCopying, noCopy, wholeCopy,
              partCopy);
  // At least one kill must have struck during the copying; otherwise the rounds saw only states
  // before or after it.
  EXPECT_GT(killedWhileCopying, 0) << "no kill fell inside a copy";
  ClearCopy();
}

}  // namespace
