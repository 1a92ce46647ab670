// Workspaces written before the workspaces limited what they store may hold versions no response
// of the component can carry. The scenarios below drive the qvcfs program over one such
// workspace, planted by the fixture below the file services (large_workspace.h), whatever host
// keeps it: every byte fetched is compared, the program's peak memory is measured, and the
// checkout's holder is checked by the workspace's own answers. Each planted file is
// kPlantedSize bytes (768 MiB and 1 MiB, a few bytes more), removed with the test's folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/automation_limits.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"
#include "tools/qvcfs/tests/support/large_workspace.h"

namespace qv::cli::testing {

// Above the limit by one piece and a part of one, so that the last piece is short.
inline constexpr uint64_t kPlantedSize = qv::plat::kLargestStoredFileBytes + (1 << 20) + 4096 + 77;
inline constexpr const char* kPlantedName = "big.bin";

// What a fetch of a planted file may hold in memory beyond a command of the same run that
// fetches nothing (the program, the component, the host): a few pieces of 1 MiB and their
// buffers. A fetch through one response holds the file several times over.
inline constexpr long kFetchExtraKib = 64 * 1024;

class CliLargeFetchTest : public CliTest {
 protected:
  // Makes the fixture's workspace hold the planted file (OID 1) with `size` bytes of the
  // pattern; with `damageAt`, the stored byte at that offset is then changed where it lies.
  virtual void Plant(uint64_t size, std::optional<uint64_t> damageAt) = 0;

  // Runs a command that fetches the planted file and expects it to succeed; returns the run,
  // whose peak memory the caller checks.
  ProgramRun Fetch(const std::string& user, std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "--json");
    ProgramRun run = Run(user, arguments);
    EXPECT_EQ(0, run.status) << run.out << run.err;
    return run;
  }

  static void ExpectPattern(const fs::path& file, uint64_t size) {
    EXPECT_EQ("", PatternDifference(file, size));
  }

  // The names in `folder` that are temporaries of a copy (~qv*.tmp); none when it is missing.
  static std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("~qv", 0) == 0) names.push_back(name);
    }
    return names;
  }

  Json StatusOf(const std::string& user) const { return Ok(user, {"status", "1"})["files"][0]; }

  // get --to, get into the checkout tree, get --version: every byte, in bounded memory; a
  // checkout by another user fetches it too, writable, and holds the file against everyone else;
  // a checkin is refused by the limit and says what to do; undo and a checkout by the next user
  // behave as after any checkout.
  void FetchesEveryByteAndHoldsTheCheckout() {
    Plant(kPlantedSize, std::nullopt);
    const long baselineKib = Fetch("alice", {"status", "1"}).peakKib;
    const fs::path exports = Folder("exports");
    // A temporary another fetch is writing right now is left alone.
    fs::create_directories(exports);
    qv::testing::WriteBytes(exports / "~qv0000beef.tmp", "being written");
    const ProgramRun got = Fetch("alice", {"get", "1", "--to", exports.string()});
    ExpectPattern(exports / kPlantedName, kPlantedSize);
    EXPECT_TRUE(IsReadOnly(exports / kPlantedName));
    EXPECT_EQ(std::vector<std::string>{"~qv0000beef.tmp"}, Temporaries(exports));
    EXPECT_LT(got.peakKib, baselineKib + kFetchExtraKib) << "get --to held " << got.peakKib
                                                         << " KiB, status " << baselineKib;
    std::printf("peak memory of get --to of %llu bytes: %ld KiB (status: %ld KiB)\n",
                static_cast<unsigned long long>(kPlantedSize), got.peakKib, baselineKib);

    const fs::path alices = CheckoutPath("alice", 1, kPlantedName);
    Fetch("alice", {"get", "1"});
    ExpectPattern(alices, kPlantedSize);
    EXPECT_TRUE(IsReadOnly(alices));
    EXPECT_EQ("current", StatusOf("alice")["state"]);

    const fs::path versions = Folder("versions");
    fs::create_directories(versions);
    Fetch("alice", {"get", "1", "--version", "1", "--to", versions.string()});
    ExpectPattern(versions / kPlantedName, kPlantedSize);
    fs::remove_all(versions);
    fs::remove_all(exports);

    const fs::path bobs = CheckoutPath("bob", 1, kPlantedName);
    const ProgramRun checkout = Fetch("bob", {"checkout", "1", "-m", "trimming the log"});
    EXPECT_LT(checkout.peakKib, baselineKib + kFetchExtraKib)
        << "checkout held " << checkout.peakKib << " KiB, status " << baselineKib;
    std::printf("peak memory of checkout of %llu bytes: %ld KiB\n",
                static_cast<unsigned long long>(kPlantedSize), checkout.peakKib);
    ExpectPattern(bobs, kPlantedSize);
    EXPECT_TRUE(IsWritable(bobs));
    const Json bobsStatus = StatusOf("bob");
    EXPECT_EQ("bob", bobsStatus["checkoutOwner"]) << bobsStatus.dump();
    EXPECT_EQ("current", bobsStatus["state"]) << bobsStatus.dump();
    EXPECT_EQ("trimming the log", bobsStatus["checkoutComment"]) << bobsStatus.dump();
    EXPECT_EQ(true, Ok("bob", {"mine", "1"})["checkedOutToMe"]);

    const Json held = Refused("alice", {"checkout", "1"});
    EXPECT_EQ("E_ACCESSDENIED", held["hr"]) << held.dump();
    EXPECT_NE(std::string::npos, Descriptions(held).find("bob")) << held.dump();
    EXPECT_NE(std::string::npos, Descriptions(held).find("trimming the log")) << held.dump();
    ExpectPattern(alices, kPlantedSize);
    EXPECT_TRUE(IsReadOnly(alices));

    // An edit that keeps the size: the checkin has to send the copy, which the limit refuses.
    {
      std::fstream edit(bobs, std::ios::in | std::ios::out | std::ios::binary);
      edit.seekp(4096);
      edit.put('!');
      ASSERT_TRUE(edit.good());
    }
    const Json checkin = Refused("bob", {"checkin", "1"});
    const std::string why = Descriptions(checkin);
    EXPECT_NE(std::string::npos, why.find("805302272")) << why;
    EXPECT_NE(std::string::npos, why.find("'qvcfs undo 1'")) << why;
    EXPECT_NE(std::string::npos, why.find("linked file")) << why;
    EXPECT_EQ("bob", StatusOf("bob")["checkoutOwner"]);

    // Undoing with --restore keeps the edit as a backup and puts the stored version back.
    const Json undone = Ok("bob", {"undo", "1", "--restore"});
    ASSERT_TRUE(undone["backup"].is_string()) << undone.dump();
    fs::remove(fs::u8path(undone["backup"].get<std::string>()));
    ExpectPattern(bobs, kPlantedSize);
    EXPECT_TRUE(IsReadOnly(bobs));
    EXPECT_EQ(nullptr, StatusOf("bob")["checkoutOwner"]);
    EXPECT_EQ("current", StatusOf("bob")["state"]);

    // A checkout that keeps an edited local copy records the stored version, so the copy shows
    // as modified.
    fs::permissions(bobs, fs::perms::owner_write, fs::perm_options::add);
    {
      std::fstream edit(bobs, std::ios::in | std::ios::out | std::ios::binary);
      edit.seekp(8192);
      edit.put('?');
      ASSERT_TRUE(edit.good());
    }
    const Json kept = Ok("bob", {"checkout", "1", "--keep-local"});
    fs::remove(fs::u8path(kept["backup"].get<std::string>()));
    EXPECT_EQ("modified", StatusOf("bob")["state"]);
    EXPECT_EQ("bob", StatusOf("bob")["checkoutOwner"]);
    EXPECT_NE("", PatternDifference(bobs, kPlantedSize));
    Ok("bob", {"undo", "1"});
    fs::remove(bobs);

    // Alice's copy is the stored version already: the checkout makes it writable.
    Ok("alice", {"checkout", "1"});
    ExpectPattern(alices, kPlantedSize);
    EXPECT_TRUE(IsWritable(alices));
    EXPECT_EQ("alice", StatusOf("alice")["checkoutOwner"]);
    EXPECT_EQ("current", StatusOf("alice")["state"]);
  }

  // A stored byte that differs from the recorded hash: every fetch refuses, names the damage,
  // leaves what stood at the target as it was and no temporary, and takes no checkout.
  void RefusesDamagedContents() {
    Plant(kPlantedSize, uint64_t{300} << 20);
    const fs::path exports = Folder("exports");
    fs::create_directories(exports);
    qv::testing::WriteBytes(exports / kPlantedName, "the copy from before\n");
    const fs::path tree = CheckoutPath("bob", 1, kPlantedName);
    struct Case {
      const char* name;
      std::vector<std::string> arguments;
      fs::path target;
      const char* before;  // what stood there; null: nothing
    };
    const Case cases[] = {
        {"get --to --force", {"get", "1", "--to", exports.string(), "--force"},
         exports / kPlantedName, "the copy from before\n"},
        {"get", {"get", "1"}, tree, nullptr},
        {"checkout", {"checkout", "1"}, tree, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Json refused = Refused("bob", c.arguments);
      const std::string why = Descriptions(refused);
      EXPECT_NE(std::string::npos, why.find("SHA-256")) << why;
      EXPECT_NE(std::string::npos, why.find("is as it was")) << why;
      if (c.before != nullptr) {
        EXPECT_EQ(c.before, qv::testing::ReadBytes(c.target));
      } else {
        EXPECT_FALSE(fs::exists(c.target));
      }
      EXPECT_EQ(std::vector<std::string>{}, Temporaries(c.target.parent_path()));
      EXPECT_EQ(nullptr, StatusOf("bob")["checkoutOwner"]);
      if (c.arguments[0] == "checkout") {
        EXPECT_NE(std::string::npos, why.find("No checkout was taken.")) << why;
      }
    }
  }

  // Below the limit the component fetches as before: a damaged small file is refused while the
  // host makes the component's response ("Nothing was sent"), not by the direct path.
  void BelowTheLimitTheComponentFetches() {
    Plant(uint64_t{6} << 20, uint64_t{5} << 20);
    const Json refused = Refused("bob", {"get", "1", "--to", Folder("exports").string()});
    const std::string why = Descriptions(refused);
    EXPECT_NE(std::string::npos, why.find("Nothing was sent.")) << why;
    EXPECT_EQ(std::string::npos, why.find("not fetched whole")) << why;
  }
};

}  // namespace qv::cli::testing
