// Links planted in the checkout tree and in a GetFile target folder, under every operation that
// places, changes or reads a local copy: a symbolic link or a hard link at the copy's place, a
// symbolic link for the OID folder, the workspace folder or the tree's own folder, dangling links
// among them. Whatever each operation answers, nothing outside the tree changes: no byte, no
// mode, no new or lost file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/tests/operation_test_support.h"

namespace {

namespace fs = std::filesystem;
using qv::Bstr;
using qv::optest::Base64;
using qv::optest::Ole;
using qv::testhost::OleString;
using qv::testhost::TestHost;

constexpr LONG kOID = 42;
const std::string kVictimBytes = "the user's own file outside the tree\n";
const std::string kNewBytes = "the stored version\n";

// What a folder holds, entry by entry: kind, mode, and the bytes or the link's target.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    // The count of names is left out: a planted hard link that the tree lets go of lowers it.
    std::string what = std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) {
      what += "-> " + fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      what += qv::testing::ReadBytes(it->path());
    }
    entries[fs::relative(it->path(), folder).string()] = what;
  }
  return entries;
}

// Where the link is planted.
enum class Place { kCopy, kOidFolder, kWorkspaceFolder, kTreeFolder, kTargetFile };
// What it is.
enum class Kind { kSymbolic, kHard, kDangling };

enum class Op {
  kCheckoutFile,
  kGetLatestVersion,
  kGetFile,
  kGetFileElsewhere,
  kUndoCheckout,
  kCheckinFile,
  kAddFile,
  kMakeLinkedFileEmbedded
};

const char* Name(Op op) {
  switch (op) {
    case Op::kCheckoutFile: return "CheckoutFile";
    case Op::kGetLatestVersion: return "GetLatestVersion";
    case Op::kGetFile: return "GetFile";
    case Op::kGetFileElsewhere: return "GetFile elsewhere";
    case Op::kUndoCheckout: return "UndoCheckout";
    case Op::kCheckinFile: return "CheckinFile";
    case Op::kAddFile: return "AddFile";
    case Op::kMakeLinkedFileEmbedded: return "MakeLinkedFileEmbedded";
  }
  return "?";
}

const char* Name(Place place) {
  switch (place) {
    case Place::kCopy: return "copy";
    case Place::kOidFolder: return "OID folder";
    case Place::kWorkspaceFolder: return "workspace folder";
    case Place::kTreeFolder: return "tree folder";
    case Place::kTargetFile: return "target file";
  }
  return "?";
}

const char* Name(Kind kind) {
  switch (kind) {
    case Kind::kSymbolic: return "symbolic";
    case Kind::kHard: return "hard";
    case Kind::kDangling: return "dangling";
  }
  return "?";
}

class PlantedLinksTest : public qv::optest::MainOperationTest {
 protected:
  PlantedLinksTest()
      : outside_(folder_.Path("outside")),
        exports_(folder_.Path("exports")),
        source_(folder_.Path("source/f.txt")) {}

  // A fresh outside folder: a read-only and a writable file, and an empty folder.
  void MakeOutside() {
    std::error_code error;
    fs::permissions(outside_ / "victim-ro.txt", fs::perms::owner_write, fs::perm_options::add,
                    error);
    fs::remove_all(outside_, error);
    fs::remove_all(exports_, error);
    fs::remove_all(fs::path(tree_.Tree()), error);
    fs::create_directories(outside_ / "victim-dir");
    fs::create_directories(exports_);
    qv::testing::WriteBytes(outside_ / "victim-ro.txt", kVictimBytes);
    qv::testing::WriteBytes(outside_ / "victim-rw.txt", kVictimBytes);
    fs::permissions(outside_ / "victim-ro.txt", fs::perms::owner_read | fs::perms::group_read |
                                                    fs::perms::others_read);
    fs::permissions(outside_ / "victim-rw.txt", fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read |
                                                    fs::perms::others_read);
    fs::create_directories(source_.parent_path());
    qv::testing::WriteBytes(source_, kNewBytes);
  }

  // Plants the link; false when the combination makes no sense (a hard link to a folder).
  bool Plant(Place place, Kind kind, const std::string& victimFile) {
    const fs::path copy = fs::path(CopyPath(kOID, OLESTR("f.txt")));
    const fs::path oidFolder = copy.parent_path();
    const fs::path workspaceFolder = oidFolder.parent_path();
    const fs::path treeFolder = workspaceFolder.parent_path();
    fs::path at;
    switch (place) {
      case Place::kCopy: at = copy; break;
      case Place::kOidFolder: at = oidFolder; break;
      case Place::kWorkspaceFolder: at = workspaceFolder; break;
      case Place::kTreeFolder: at = treeFolder; break;
      case Place::kTargetFile: at = exports_ / "f.txt"; break;
    }
    const bool isFile = place == Place::kCopy || place == Place::kTargetFile;
    if (kind == Kind::kHard && !isFile) return false;
    fs::create_directories(at.parent_path());
    const fs::path victim = isFile ? outside_ / victimFile : outside_ / "victim-dir";
    switch (kind) {
      case Kind::kSymbolic: fs::create_symlink(victim, at); break;
      case Kind::kHard: fs::create_hard_link(victim, at); break;
      case Kind::kDangling: fs::create_symlink(outside_ / "victim-dir" / "absent", at); break;
    }
    return true;
  }

  // Scripts the host for the operation: the stored checksum is the victim's, so that a copy read
  // through a link would pass for the stored version; for CheckinFile it differs, so that such a
  // copy's contents would travel.
  void Script(TestHost& host, Op op, DWORD dwVictimChecksum) const {
    if (op == Op::kCheckinFile) dwVictimChecksum ^= 1;
    const OleString checksum = Ole(std::to_string(static_cast<int32_t>(dwVictimChecksum)));
    const OleString linked = op == Op::kMakeLinkedFileEmbedded ? OLESTR("1") : OLESTR("0");
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(OLESTR("Filename='f.txt' LinkPath='") + qv::testing::ToOle(source_) +
                 OLESTR("' Checksum='") + checksum + OLESTR("' IsLinked='") + linked +
                 OLESTR("'"));
    const OleString contents = OLESTR("Filename='f.txt'\r") + Ole(Base64(kNewBytes));
    host.OnCommand(OLESTR("CheckoutFile")).Respond(contents);
    host.OnCommand(OLESTR("GetLatestVersion")).Respond(contents);
    host.OnCommand(OLESTR("GetFile")).Respond(contents);
    host.OnCommand(OLESTR("AddFile")).Respond(Ole(std::to_string(kOID)));
  }

  HRESULT Run(TestHost& host, Op op) {
    IDispatch* ws = host.Workspace();
    BSTR bstrPath = nullptr;
    HRESULT hr = E_UNEXPECTED;
    switch (op) {
      case Op::kCheckoutFile: hr = Main()->CheckoutFile(kOID, ws, &bstrPath); break;
      case Op::kGetLatestVersion: hr = Main()->GetLatestVersion(kOID, ws, &bstrPath); break;
      case Op::kGetFile: hr = Main()->GetFile(kOID, VARIANT_TRUE, nullptr, ws); break;
      case Op::kGetFileElsewhere: {
        Bstr bstrAlternate = Bstr::Copy((qv::testing::ToOle(exports_) + OLESTR("/")).c_str());
        hr = Main()->GetFile(kOID, VARIANT_TRUE, bstrAlternate.Get(), ws);
        break;
      }
      case Op::kUndoCheckout: hr = Main()->UndoCheckout(kOID, ws); break;
      case Op::kCheckinFile: hr = Main()->CheckinFile(kOID, ws); break;
      case Op::kAddFile: {
        Bstr bstrSource = Bstr::Copy(qv::testing::ToOle(source_).c_str());
        LONG OID = 0;
        hr = Main()->AddFile(bstrSource.Get(), VARIANT_FALSE, ws, &OID);
        break;
      }
      case Op::kMakeLinkedFileEmbedded: hr = Main()->MakeLinkedFileEmbedded(kOID, ws); break;
    }
    Bstr path(bstrPath);
    qv::optest::TakePublishedError();
    return hr;
  }

  // True when the command was sent with the victim's bytes as contents.
  static bool SentVictimContents(const TestHost& host) {
    const OleString victim = Ole(Base64(kVictimBytes));
    for (size_t n = 1; n <= host.CommandCount(); ++n) {
      if (host.Command(n).requestText.find(victim) != OleString::npos) return true;
    }
    return false;
  }

  const fs::path outside_;
  const fs::path exports_;
  const fs::path source_;
};

TEST_F(PlantedLinksTest, NothingOutsideTheTreeChangesWhateverIsPlanted) {
  const Op kOps[] = {Op::kCheckoutFile, Op::kGetLatestVersion, Op::kGetFile,
                     Op::kGetFileElsewhere, Op::kUndoCheckout, Op::kCheckinFile,
                     Op::kAddFile, Op::kMakeLinkedFileEmbedded};
  const Place kTreePlaces[] = {Place::kCopy, Place::kOidFolder, Place::kWorkspaceFolder,
                               Place::kTreeFolder};
  const Kind kKinds[] = {Kind::kSymbolic, Kind::kHard, Kind::kDangling};
  int cases = 0, changedOutside = 0, sentVictim = 0, failed = 0;
  for (Op op : kOps) {
    for (Place place : kTreePlaces) {
      for (Kind kind : kKinds) {
        for (const char* victim : {"victim-ro.txt", "victim-rw.txt"}) {
          const Place at = op == Op::kGetFileElsewhere && place == Place::kCopy
                               ? Place::kTargetFile
                               : place;
          if (op == Op::kGetFileElsewhere && at != Place::kTargetFile) continue;
          if ((at != Place::kCopy && at != Place::kTargetFile) &&
              std::string(victim) != "victim-ro.txt") {
            continue;
          }
          SCOPED_TRACE(std::string(Name(op)) + ", " + Name(kind) + " link as " + Name(at) +
                       " to " + victim);
          MakeOutside();
          if (!Plant(at, kind, victim)) continue;
          DWORD dwVictimChecksum = 0;
          ASSERT_EQ(S_OK, qv::ComputeFileChecksum(
                              qv::testing::ToOle(outside_ / victim).c_str(), &dwVictimChecksum));
          const auto before = Snapshot(outside_);
          TestHost host;
          UseOwnWorkspace(host);
          Script(host, op, dwVictimChecksum);
          const HRESULT hr = Run(host, op);
          if (std::getenv("QV_SHOW_CASES") != nullptr) {
            std::printf("%s, %s link as %s to %s: 0x%08x\n", Name(op), Name(kind), Name(at), victim,
                        static_cast<unsigned>(hr));
          }
          ++cases;
          failed += FAILED(hr);
          const auto after = Snapshot(outside_);
          EXPECT_EQ(before, after) << "hr " << std::hex << hr;
          changedOutside += before != after;
          // A hard-linked copy holds the victim's bytes as its own; a symbolic one never sends.
          if (kind == Kind::kSymbolic) {
            EXPECT_FALSE(SentVictimContents(host));
            sentVictim += SentVictimContents(host);
          }
          EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
        }
      }
    }
  }
  MakeOutside();
  std::printf("%d planted-link cases: %d changed something outside the tree, %d sent the "
              "target's contents, %d operations failed\n",
              cases, changedOutside, sentVictim, failed);
}

// A link at the copy's place is no copy: the operations that write the copy replace the link by
// the new file, read-only or writable as the operation leaves it.
TEST_F(PlantedLinksTest, ALinkAtTheCopysPlaceIsReplacedByTheNewFile) {
  for (Op op : {Op::kCheckoutFile, Op::kGetLatestVersion, Op::kGetFile, Op::kGetFileElsewhere}) {
    for (Kind kind : {Kind::kSymbolic, Kind::kDangling}) {
      SCOPED_TRACE(std::string(Name(op)) + ", " + Name(kind));
      MakeOutside();
      const Place at = op == Op::kGetFileElsewhere ? Place::kTargetFile : Place::kCopy;
      ASSERT_TRUE(Plant(at, kind, "victim-ro.txt"));
      DWORD dwVictimChecksum = 0;
      ASSERT_EQ(S_OK, qv::ComputeFileChecksum(
                          qv::testing::ToOle(outside_ / "victim-ro.txt").c_str(),
                          &dwVictimChecksum));
      TestHost host;
      UseOwnWorkspace(host);
      Script(host, op, dwVictimChecksum);
      EXPECT_EQ(S_OK, Run(host, op));
      const fs::path copy = op == Op::kGetFileElsewhere
                                ? exports_ / "f.txt"
                                : fs::path(CopyPath(kOID, OLESTR("f.txt")));
      EXPECT_FALSE(fs::is_symlink(copy));
      EXPECT_EQ(kNewBytes, qv::testing::ReadBytes(copy));
      EXPECT_EQ(op == Op::kGetLatestVersion, qv::optest::IsReadOnly(qv::testing::ToOle(copy)));
    }
  }
  MakeOutside();
}

// A checked-out copy that has another name elsewhere gets its own inode: editing the copy leaves
// the other name's bytes and mode alone.
TEST_F(PlantedLinksTest, AHardLinkedCopyIsSeparatedBeforeItBecomesWritable) {
  MakeOutside();
  ASSERT_TRUE(Plant(Place::kCopy, Kind::kHard, "victim-ro.txt"));
  DWORD dwVictimChecksum = 0;
  ASSERT_EQ(S_OK, qv::ComputeFileChecksum(qv::testing::ToOle(outside_ / "victim-ro.txt").c_str(),
                                          &dwVictimChecksum));
  TestHost host;
  UseOwnWorkspace(host);
  Script(host, Op::kCheckoutFile, dwVictimChecksum);
  EXPECT_EQ(S_OK, Run(host, Op::kCheckoutFile));
  const OleString copy = CopyPath(kOID, OLESTR("f.txt"));
  EXPECT_FALSE(qv::optest::IsReadOnly(copy));
  EXPECT_EQ(1u, fs::hard_link_count(fs::path(copy)));
  EXPECT_EQ(kVictimBytes, qv::testing::ReadBytes(fs::path(copy))) << "no transfer was needed";
  EXPECT_TRUE(qv::optest::IsReadOnly(qv::testing::ToOle(outside_ / "victim-ro.txt")));
  MakeOutside();
}

// CheckinFile reads nothing through a link: it refuses with a description that names the copy
// and says what to do, and sends no command.
TEST_F(PlantedLinksTest, CheckinRefusesALinkedCopyWithADescription) {
  for (Place place : {Place::kCopy, Place::kOidFolder}) {
    SCOPED_TRACE(Name(place));
    MakeOutside();
    ASSERT_TRUE(Plant(place, Kind::kSymbolic, "victim-rw.txt"));
    if (place == Place::kOidFolder) {
      qv::testing::WriteBytes(outside_ / "victim-dir" / "f.txt", kVictimBytes);
    }
    TestHost host;
    UseOwnWorkspace(host);
    Script(host, Op::kCheckinFile, 1);
    EXPECT_EQ(HRESULT_FROM_WIN32(681), Main()->CheckinFile(kOID, host.Workspace()));
    const qv::optest::PublishedError error = qv::optest::TakePublishedError();
    EXPECT_TRUE(error.present);
    EXPECT_NE(OleString::npos, error.description.find(CopyPath(kOID, OLESTR("f.txt"))));
    EXPECT_NE(OleString::npos, error.description.find(OLESTR("symbolic link")));
    EXPECT_NE(OleString::npos, error.description.find(OLESTR("Remove the link")));
    for (size_t n = 1; n <= host.CommandCount(); ++n) {
      EXPECT_NE(OLESTR("CheckinFile"), host.Command(n).commandName);
    }
  }
  MakeOutside();
}

// A check-in racing a program that keeps swapping the checked-out copy for a symbolic link to an
// outside file with the same checksum (two aligned words swapped) and back: every request that
// reaches the host carries the copy's own bytes or none, never the outside file's, whichever
// state each check-in meets. Bounded by time: about two seconds of check-ins.
TEST_F(PlantedLinksTest, ACheckinRacingALinkSwapSendsOnlyTheCopysOwnBytes) {
  MakeOutside();
  std::string own(256 * 1024, '\0');
  for (size_t i = 0; i < own.size(); ++i) own[i] = static_cast<char>('a' + i % 23);
  std::string other = own;
  std::swap(other[0], other[2]);
  std::swap(other[1], other[3]);
  ASSERT_NE(own, other);
  const fs::path outside = outside_ / "same-checksum.bin";
  qv::testing::WriteBytes(outside, other);
  const fs::path copy = fs::path(CopyPath(kOID, OLESTR("f.txt")));
  const fs::path keep = folder_.Path("own.bin");
  qv::testing::WriteBytes(keep, own);
  fs::create_directories(copy.parent_path());
  fs::copy_file(keep, copy);
  DWORD dwOwn = 0;
  DWORD dwOther = 0;
  ASSERT_EQ(S_OK, qv::ComputeFileChecksum(qv::testing::ToOle(copy).c_str(), &dwOwn));
  ASSERT_EQ(S_OK, qv::ComputeFileChecksum(qv::testing::ToOle(outside).c_str(), &dwOther));
  ASSERT_EQ(dwOwn, dwOther) << "the outside file passes for the copy by its checksum";

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path link = copy.parent_path() / "swap.lnk";
    const fs::path file = copy.parent_path() / "swap.tmp";
    std::error_code error;
    for (unsigned round = 0; !stop.load(); ++round) {
      fs::remove(link, error);
      fs::create_symlink(outside, link, error);
      fs::rename(link, copy, error);
      std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 50));
      fs::remove(file, error);
      fs::copy_file(keep, file, error);
      fs::rename(file, copy, error);
      std::this_thread::sleep_for(std::chrono::microseconds(round % 5 * 50));
    }
  });

  const OleString ownText = Ole(Base64(own));
  int checkins = 0, sentOwn = 0, refused = 0, wrong = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(OLESTR("Filename='f.txt' Checksum='") +
                 Ole(std::to_string(static_cast<int32_t>(dwOwn ^ 1))) + OLESTR("' IsLinked='0'"));
    host.OnCommand(OLESTR("CheckinFile")).Respond(OLESTR("ignored"));
    const HRESULT hr = Main()->CheckinFile(kOID, host.Workspace());
    qv::optest::TakePublishedError();
    ++checkins;
    for (size_t n = 1; n <= host.CommandCount(); ++n) {
      if (host.Command(n).commandName != OLESTR("CheckinFile") ||
          !host.Command(n).requestTextSet) {
        continue;
      }
      const OleString& text = host.Command(n).requestText;
      const OleString contents = text.substr(text.find(OLESTR('\r')) + 1);
      if (contents == ownText) {
        ++sentOwn;
      } else {
        ++wrong;
        ADD_FAILURE() << "a check-in sent " << contents.size() << " characters of contents that "
                      << "are not the copy's own (hr 0x" << std::hex << hr << ")";
      }
    }
    if (FAILED(hr)) ++refused;
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
    if (wrong > 3) break;
  }
  stop = true;
  swapper.join();
  std::printf("%d check-ins raced a link swap: %d sent the copy's own bytes, %d were refused, %d "
              "sent other bytes\n",
              checkins, sentOwn, refused, wrong);
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(other, qv::testing::ReadBytes(outside));
  MakeOutside();
}

}  // namespace
