// The client's own state folder end to end: its records and backups are never written through a
// planted link, backups of long stored names work, and `undo --restore` keeps the checkout until
// the edits are safe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/local_copies.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

class CliStateFolderTest : public CliTest {
 protected:
  fs::path StateFolder(const std::string& user) const {
    return folder_.Path("home-" + user) / ".local" / "state" / "qvcfs";
  }
  // The folder of alice's records for the test's workspace, found as the one folder there.
  fs::path RecordsFolder() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(StateFolder("alice") / "copies")) {
      folders.push_back(entry.path());
    }
    EXPECT_EQ(1u, folders.size());
    return folders.empty() ? fs::path() : folders[0];
  }
  int Add(const std::string& name, const std::string& bytes) {
    WriteBytes(Sources() / name, bytes);
    return Ok("alice", {"--create", "add", (Sources() / name).string()})["oid"];
  }
  // An edited, writable copy of oid for alice, as after `chmod u+w` and an edit.
  void Edit(int oid, const std::string& name, const std::string& bytes) {
    const fs::path copy = CheckoutPath("alice", oid, name);
    ASSERT_EQ(0, chmod(copy.c_str(), 0644));
    WriteBytes(copy, bytes);
  }
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

// A link planted at a name of the state folder, pointing outside it, while alice checks out,
// checks in and gets her file again (each writes her record) and replaces her edits with --force
// (which writes a backup). The outside file and folder keep exactly what they held.
TEST_F(CliStateFolderTest, APlantedLinkIsNeverWrittenThrough) {
  struct Row {
    const char* name;
    bool inRecords;       // beneath the records folder, else beneath the state folder
    const char* planted;  // empty: the records folder itself
    bool toFolder;        // the link names the outside folder, else the outside file
    bool replaced;        // the client's own file takes the link's place (as a name)
    bool backupRefused;   // the --force run fails, replacing nothing
  };
  const Row rows[] = {
      {"record", true, "1", false, true, false},
      {"record's old temporary", true, "1.new", false, false, false},
      {"records folder", true, "", true, false, false},
      {"copies folder", false, "copies", true, false, false},
      {"backups folder", false, "backups", true, false, true},
  };
  const int oid = Add("report.txt", "stored\n");
  ASSERT_EQ(1, oid);
  const std::string id = std::to_string(oid);
  const fs::path copy = CheckoutPath("alice", oid, "report.txt");
  const fs::path records = RecordsFolder();
  const fs::path outsideFile = Folder("victim.txt");
  const fs::path outsideFolder = Folder("victim");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(outsideFile, "outside\n");
    fs::create_directories(outsideFolder);
    const fs::path base = row.inRecords ? records : StateFolder("alice");
    const fs::path at = *row.planted != 0 ? base / row.planted : base;
    const fs::path saved = at.string() + ".saved";
    if (fs::exists(fs::symlink_status(at))) fs::rename(at, saved);
    fs::create_symlink(row.toFolder ? outsideFolder : outsideFile, at);

    Ok("alice", {"checkout", id});
    WriteBytes(copy, "edited\n");
    Ok("alice", {"checkin", id});
    Edit(oid, "report.txt", "my edit\n");
    const ProgramRun forced = Run("alice", {"get", id, "--force"});
    if (row.backupRefused) {
      EXPECT_EQ(1, forced.status) << forced.out << forced.err;
      EXPECT_NE(std::string::npos, forced.err.find("link")) << forced.err;
      EXPECT_NE(std::string::npos, forced.err.find("Nothing was replaced")) << forced.err;
      EXPECT_EQ("my edit\n", ReadBytes(copy));
    } else {
      EXPECT_EQ(0, forced.status) << forced.out << forced.err;
      EXPECT_EQ("edited\n", ReadBytes(copy));
    }
    EXPECT_EQ("outside\n", ReadBytes(outsideFile));
    EXPECT_TRUE(Names(outsideFolder).empty());
    if (row.replaced) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
      // The record of a fetched copy, written without reading the copy: the stored version's
      // SHA-256 and a newline (a piece digest follows once a read of the copy computes one).
      EXPECT_EQ(65u, ReadBytes(at).size()) << ReadBytes(at);
    } else {
      EXPECT_TRUE(fs::is_symlink(at));
    }

    fs::remove(at);
    if (fs::exists(fs::symlink_status(saved))) fs::rename(saved, at);
    fs::remove_all(outsideFolder);
    Ok("alice", {"get", id, "--force"});
  }
}

// A record read through a link would be another file's word about the copy, here that an
// edited copy is one the workspace gave (so that `latest` would replace it without --force): it
// is not taken, whether the link stands at the record, at the workspace's records folder or at
// the folder of every workspace's records, while the same record as the client's own file is.
TEST_F(CliStateFolderTest, ARecordBehindALinkIsNotBelieved) {
  const int oid = Add("report.txt", "stored\n");
  const std::string id = std::to_string(oid);
  const fs::path copy = CheckoutPath("alice", oid, "report.txt");
  Ok("alice", {"checkout", id});
  WriteBytes(copy, "my edit\n");
  Ok("alice", {"undo", id});
  EXPECT_EQ("modified", Ok("alice", {"status", id})["files"][0]["state"]);
  const std::string edit = "my edit\n";
  const std::string forged = Sha256Hex(edit.data(), edit.size()) + "\n";
  const fs::path records = RecordsFolder();
  const fs::path record = records / id;
  fs::remove(record);

  struct Row {
    const char* name;
    fs::path link;    // where the link is planted
    fs::path target;  // the forged record's place beneath the link's target
  };
  const Row rows[] = {
      {"record", record, ""},
      {"records folder", records, id},
      {"copies folder", StateFolder("alice") / "copies", records.filename() / id},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path forgery = Folder(std::string("forged ") + row.name);
    const fs::path forgedRecord = row.target.empty() ? forgery : forgery / row.target;
    fs::create_directories(forgedRecord.parent_path());
    WriteBytes(forgedRecord, forged);
    const fs::path saved = row.link.string() + ".saved";
    if (fs::exists(fs::symlink_status(row.link))) fs::rename(row.link, saved);
    fs::create_symlink(forgery, row.link);
    EXPECT_EQ("modified", Ok("alice", {"status", id})["files"][0]["state"]);
    EXPECT_EQ("modified", Ok("alice", {"status"})["files"][0]["state"]);
    Refused("alice", {"latest", id});
    EXPECT_EQ(edit, ReadBytes(copy));
    fs::remove(row.link);
    if (fs::exists(fs::symlink_status(saved))) fs::rename(saved, row.link);
  }

  WriteBytes(record, forged);
  EXPECT_EQ("stale", Ok("alice", {"status", id})["files"][0]["state"]);
}

// Stored names up to the longest a file system takes (255 bytes; of two-byte characters, since
// the workspace keeps a path of at most 260 characters): the backup's name is cut where a
// character begins, keeps the OID at its start and the extension at its end, and two backups of
// one second differ.
TEST_F(CliStateFolderTest, BackupsOfLongStoredNamesWork) {
  for (const size_t length : {60u, 235u, 250u, 255u}) {
    SCOPED_TRACE(length);
    std::string name = (length - 4) % 2 == 0 ? "" : "r";
    while (name.size() < length - 4) name += "\xc3\xa9";  // U+00E9
    name += ".txt";
    ASSERT_EQ(length, name.size());
    const int oid = Add(name, "stored\n");
    const std::string id = std::to_string(oid);
    std::vector<fs::path> backups;
    for (const char* edit : {"first edit\n", "second edit\n"}) {
      Edit(oid, name, edit);
      const Json forced = Ok("alice", {"get", id, "--force"});
      ASSERT_TRUE(forced["backup"].is_string()) << forced;
      backups.push_back(forced["backup"].get<std::string>());
      EXPECT_EQ(edit, ReadBytes(backups.back()));
      EXPECT_EQ("stored\n", ReadBytes(CheckoutPath("alice", oid, name)));
    }
    EXPECT_NE(backups[0], backups[1]);
    for (const fs::path& backup : backups) {
      const std::string file = backup.filename().string();
      EXPECT_EQ(StateFolder("alice") / "backups", backup.parent_path());
      EXPECT_LE(file.size(), 255u);
      EXPECT_EQ(0u, file.find(id + "-")) << file;
      EXPECT_EQ(file.size() - 4, file.rfind(".txt")) << file;
      OleText utf16;
      EXPECT_TRUE(FromUtf8(file, &utf16)) << "cut where a character begins";
      if (length < 100) EXPECT_NE(std::string::npos, file.find(name)) << file;
    }
  }
}

// The backup cannot be written (a file stands where the backups folder belongs): undo --restore
// fails before anything changes, and says that the checkout and the edits are as they were.
TEST_F(CliStateFolderTest, UndoRestoreKeepsTheCheckoutWhenTheBackupCannotBeWritten) {
  const int oid = Add("report.txt", "stored\n");
  const std::string id = std::to_string(oid);
  const fs::path copy = CheckoutPath("alice", oid, "report.txt");
  Ok("alice", {"checkout", id});
  WriteBytes(copy, "my edit\n");
  WriteBytes(StateFolder("alice") / "backups", "in the way\n");

  const Json refusal = Refused("alice", {"undo", id, "--restore"});
  const std::string why = Descriptions(refusal);
  EXPECT_NE(std::string::npos, why.find((StateFolder("alice") / "backups").string())) << why;
  EXPECT_NE(std::string::npos, why.find("Nothing was changed")) << why;
  EXPECT_NE(std::string::npos, why.find("still checked out to you")) << why;
  EXPECT_NE(std::string::npos, why.find("keeps your edits")) << why;
  EXPECT_NE(std::string::npos, why.find("'qvcfs undo " + id + " --restore'")) << why;
  EXPECT_EQ("alice", Ok("bob", {"summary", id})["checkoutOwner"]);
  EXPECT_EQ("my edit\n", ReadBytes(copy));
  EXPECT_TRUE(IsWritable(copy));

  // With room for the backup the same command restores, and releases the checkout last.
  fs::remove(StateFolder("alice") / "backups");
  const Json restored = Ok("alice", {"undo", id, "--restore"});
  EXPECT_EQ("stored\n", ReadBytes(copy));
  EXPECT_EQ("my edit\n", ReadBytes(restored["backup"].get<std::string>()));
  EXPECT_TRUE(Ok("bob", {"summary", id})["checkoutOwner"].is_null());
}

// Sets or clears the immutable attribute of a folder (no entry may be made in it, even by
// root); false where the file system keeps no such flag.
bool SetImmutable(const fs::path& folder, bool immutable) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

// The backup is kept but the stored version cannot be put back (nothing may be made in the copy's
// folder): the checkout is still held and the copy keeps the edits.
TEST_F(CliStateFolderTest, UndoRestoreKeepsTheCheckoutWhenTheStoredVersionCannotBePutBack) {
  const int oid = Add("report.txt", "stored\n");
  const std::string id = std::to_string(oid);
  const fs::path copy = CheckoutPath("alice", oid, "report.txt");
  Ok("alice", {"checkout", id});
  WriteBytes(copy, "my edit\n");
  if (!SetImmutable(copy.parent_path(), true)) GTEST_SKIP() << "no immutable folders here";
  const Json refusal = Refused("alice", {"undo", id, "--restore"});
  ASSERT_TRUE(SetImmutable(copy.parent_path(), false));
  const std::string why = Descriptions(refusal);
  EXPECT_NE(std::string::npos, why.find("The stored version was not put back")) << why;
  EXPECT_NE(std::string::npos, why.find("still checked out to you")) << why;
  EXPECT_NE(std::string::npos, why.find("your edits are also kept at '" +
                                        (StateFolder("alice") / "backups").string()))
      << why;
  EXPECT_EQ("alice", Ok("bob", {"summary", id})["checkoutOwner"]);
  EXPECT_EQ("my edit\n", ReadBytes(copy));
  EXPECT_TRUE(IsWritable(copy));
}

// Restoring a file that someone else holds is refused by the workspace before the copy is
// touched.
TEST_F(CliStateFolderTest, UndoRestoreOfAnotherUsersCheckoutChangesNothing) {
  const int oid = Add("report.txt", "stored\n");
  const std::string id = std::to_string(oid);
  Ok("bob", {"checkout", id});
  Edit(oid, "report.txt", "my edit\n");
  Refused("alice", {"undo", id, "--restore"});
  EXPECT_EQ("my edit\n", ReadBytes(CheckoutPath("alice", oid, "report.txt")));
  EXPECT_FALSE(fs::exists(StateFolder("alice") / "backups"));
  EXPECT_EQ("bob", Ok("alice", {"summary", id})["checkoutOwner"]);
}

}  // namespace
}  // namespace qv::cli::testing
