// The store's versions of contents, the upgrade of a second-format database written by that
// host and of a sixth-format one (the last without renames), and what a command that moves no
// contents costs the database file.
#include <gtest/gtest.h>

#include <filesystem>

#include "hosts/core/content_base64.h"
#include "hosts/core/content_sha256.h"
#include "hosts/core/file_services.h"
#include "hosts/core/host_text.h"
#include "hosts/core/workspace_copy.h"
#include "hosts/core/workspace_upkeep.h"
#include "hosts/sampleworkspace/tests/test_support.h"
#include "hosts/sampleworkspace/workspace_store.h"
#include "wire/checksum.h"

extern const uint8_t kWorkspaceFormat2Fixture[];
extern const size_t kWorkspaceFormat2FixtureSize;

namespace qv::sample {

using hostcore::AppendBase64;
using hostcore::ComputeContentSha256;
using hostcore::Contains;
using hostcore::HostFailure;
using hostcore::HostText;
using hostcore::NewFile;
using hostcore::RunFileService;
using hostcore::SignedDecimal;
using hostcore::StoredFile;
using hostcore::StoredVersion;
using hostcore::kFileServicesName;
namespace {

using testing::Bytes;
using testing::CatchRefusal;
using testing::ReadBytes;
using testing::ScratchFolder;
using Kind = WorkspaceStore::Transaction::Kind;

const HostText kAlice = OLESTR("alice");

HostText Command(WorkspaceStore& store, const OLECHAR* command, const HostText& request,
             const HostText& user = kAlice) {
  return RunFileService(store, user, kFileServicesName, command, request);
}

HostText Checksum(const std::vector<uint8_t>& bytes) {
  return SignedDecimal(
      static_cast<int32_t>(wire::ComputeChecksum(bytes.data(), bytes.size())));
}

HostText WithContents(HostText line, const std::vector<uint8_t>& bytes) {
  line += OLESTR('\r');
  AppendBase64(bytes.data(), bytes.size(), &line);
  return line;
}

void Add(WorkspaceStore& store, const std::vector<uint8_t>& bytes) {
  Command(store, OLESTR("AddFile"),
      WithContents(HostText(OLESTR("AddFile Filename='a.bin' LinkPath='/s/a.bin' Checksum='")) +
                       Checksum(bytes) + OLESTR("' IsLinked='0'"),
                   bytes));
}

void Checkin(WorkspaceStore& store, const std::vector<uint8_t>& bytes) {
  Command(store, OLESTR("CheckinFile"),
      WithContents(HostText(OLESTR("CheckinFile OID='1' Filename='a.bin' Checksum='")) +
                       Checksum(bytes) + OLESTR("'"),
                   bytes));
}

// Bytes that differ at every position, so pieces put together in the wrong order show.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

void WriteFixture(const std::filesystem::path& path) {
  testing::WriteBytes(path, std::vector<uint8_t>(kWorkspaceFormat2Fixture,
                                                 kWorkspaceFormat2Fixture +
                                                     kWorkspaceFormat2FixtureSize));
}

TEST(WorkspaceHistoryTest, EveryStoreOfContentsIsAVersionThatStaysReadable) {
  ScratchFolder folder;
  auto store = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kCreateIfMissing);
  // Over two pieces, so each version is cut and put together again.
  const std::vector<uint8_t> first = Pattern((1 << 20) * 2 + 5, 1);
  const std::vector<uint8_t> second = Pattern(7, 2);
  const std::vector<uint8_t> third = Pattern((1 << 20) + 1, 3);
  Add(*store, first);
  for (const auto* contents : {&second, &third}) {
    Command(*store, OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'"));
    Checkin(*store, *contents);
  }
  // Contents identical to the current ones are no new version.
  Command(*store, OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'"));
  Checkin(*store, third);

  WorkspaceStore::Transaction look(*store, Kind::kRead);
  const std::vector<StoredVersion> versions = store->ListVersions(1);
  ASSERT_EQ(3u, versions.size());
  const std::vector<uint8_t>* expected[] = {&first, &second, &third};
  for (size_t i = 0; i < versions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<int32_t>(i + 1), versions[i].version);
    EXPECT_EQ(kAlice, versions[i].storedBy);
    EXPECT_EQ(24u, versions[i].storedAt.size()) << testing::Narrow(versions[i].storedAt);
    EXPECT_EQ(expected[i]->size(), versions[i].size);
    EXPECT_EQ(wire::ComputeChecksum(expected[i]->data(), expected[i]->size()),
              versions[i].checksum);
    EXPECT_EQ(ComputeContentSha256(*expected[i]), versions[i].sha256);
    EXPECT_EQ(*expected[i], store->ReadVersion(1, versions[i].version));
  }
  EXPECT_EQ(third, store->ReadContents(1));
  EXPECT_EQ(std::nullopt, store->ReadVersion(1, 4));
  EXPECT_EQ(std::nullopt, store->ReadVersion(2, 1));
  const std::optional<StoredFile> file = store->FindFile(1);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(third.size(), file->contentsSize);
  EXPECT_EQ(versions[2].sha256, file->sha256);
  look.Commit();

  // Removing the file removes every version with it.
  WorkspaceStore::Transaction remove(*store, Kind::kWrite);
  store->EraseFile(1);
  EXPECT_TRUE(store->ListVersions(1).empty());
  remove.Commit();
  for (const char* table : {"SELECT count(*) FROM pieces", "SELECT count(*) FROM versions"}) {
    EXPECT_EQ(0, testing::QuerySqlInt(folder.FsPath("ws.db"), table)) << table;
  }
}

// The fixture was written by the host of the second format through the client: notes.txt added
// and checked in again with new contents, data.bin (5000 random bytes) checked out to bob,
// linked.txt linked, plan.txt checked out to alice.
TEST(WorkspaceHistoryTest, ASecondFormatDatabaseKeepsEveryFileHolderAndContents) {
  ScratchFolder folder;
  WriteFixture(folder.FsPath("ws.db"));
  auto store = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting);
  EXPECT_EQ(7, testing::QuerySqlInt(folder.FsPath("ws.db"), "PRAGMA user_version"));

  const struct {
    const OLECHAR* filename;
    bool isLinked;
    const OLECHAR* holder;
    uint64_t size;
    const OLECHAR* sha256;
  } kFiles[] = {
      {OLESTR("notes.txt"), false, OLESTR(""), 24,
       OLESTR("874dd2fcd1c92b1f3a9605fd78e721c67c58ecacf10db0f91bc49d48017ddae0")},
      {OLESTR("data.bin"), false, OLESTR("bob"), 5000,
       OLESTR("856541770ce9d0e5bb97ced06595bd2c8ebd8338a37dd2e696a24baeb260256a")},
      {OLESTR("linked.txt"), true, OLESTR(""), 0, OLESTR("")},
      {OLESTR("plan.txt"), false, OLESTR("alice"), 7,
       OLESTR("480c2336b410f1ad5f8bf1b28944490255804b65350c527787e74ebdd511e3a4")},
  };
  {
    WorkspaceStore::Transaction look(*store, Kind::kRead);
    const std::vector<StoredFile> files = store->ListFiles();
    ASSERT_EQ(4u, files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(static_cast<int32_t>(i + 1), files[i].oid);
      EXPECT_EQ(HostText(kFiles[i].filename), files[i].filename);
      EXPECT_EQ(HostText(OLESTR("/tmp/h9fx/")) + kFiles[i].filename, files[i].linkPath);
      EXPECT_EQ(kFiles[i].isLinked, files[i].isLinked);
      EXPECT_EQ(HostText(kFiles[i].holder), files[i].checkoutOwner);
      EXPECT_EQ(!kFiles[i].isLinked, files[i].hasContents);
      EXPECT_EQ(kFiles[i].size, files[i].contentsSize);
      EXPECT_EQ(HostText(kFiles[i].sha256), files[i].sha256);
      EXPECT_EQ(HostText(), files[i].linkRecordedBy) << "that format did not record it";
      const std::vector<uint8_t> contents = store->ReadContents(files[i].oid);
      EXPECT_EQ(kFiles[i].size, contents.size());
      if (files[i].hasContents) {
        EXPECT_EQ(HostText(kFiles[i].sha256), ComputeContentSha256(contents));
        EXPECT_EQ(files[i].checksum, wire::ComputeChecksum(contents.data(), contents.size()));
        // The contents kept are version 1, its author and time not recorded by that format.
        const std::vector<StoredVersion> versions = store->ListVersions(files[i].oid);
        ASSERT_EQ(1u, versions.size());
        EXPECT_EQ(1, versions[0].version);
        EXPECT_EQ(HostText(), versions[0].storedBy);
        EXPECT_EQ(HostText(), versions[0].storedAt);
        EXPECT_EQ(HostText(kFiles[i].sha256), versions[0].sha256);
      }
    }
    EXPECT_EQ(Bytes("hello workspace, edited\n"), store->ReadContents(1));
    EXPECT_EQ(Bytes("second\n"), store->ReadContents(4));
    look.Commit();
  }

  // The upgraded workspace serves and stores as a new one does, OIDs counting on.
  EXPECT_TRUE(Contains(Command(*store, OLESTR("GetFile"), OLESTR("2")), OLESTR("CheckoutOwner='bob'")));
  Command(*store, OLESTR("UndoCheckout"), OLESTR("UndoCheckout OID='4'"));
  const std::vector<uint8_t> added = Bytes("after the upgrade");
  Add(*store, added);
  WorkspaceStore::Transaction look(*store, Kind::kRead);
  EXPECT_EQ(added, store->ReadContents(5));
  EXPECT_TRUE(store->FindFile(4)->checkoutOwner.empty());
  look.Commit();
}

// What a workspace holds, fact by fact, for comparing before and after an upgrade.
struct Held {
  HostText identity;
  std::vector<StoredFile> files;
  std::vector<std::vector<StoredVersion>> versions;
  std::vector<std::vector<uint8_t>> contents;
};

Held HeldBy(WorkspaceStore& store) {
  Held held;
  WorkspaceStore::Transaction look(store, Kind::kRead);
  held.identity = store.Identifier();
  held.files = store.ListFiles();
  for (const StoredFile& file : held.files) {
    held.versions.push_back(store.ListVersions(file.oid));
    for (const StoredVersion& version : held.versions.back()) {
      held.contents.push_back(*store.ReadVersion(file.oid, version.version));
    }
  }
  look.Commit();
  return held;
}

// A sixth-format workspace (the current schema but the table of renames) is brought to the
// current format in place: every file, version, holder, comment and its identity as they were;
// renames are recorded from then on, and go with a removed file.
TEST(WorkspaceHistoryTest, ASixthFormatDatabaseKeepsEverythingAndRecordsRenamesFromThenOn) {
  ScratchFolder folder;
  Held before;
  {
    auto store = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kCreateIfMissing);
    Add(*store, Pattern((1 << 20) + 3, 4));
    store->SetComment(OLESTR("a second one"));
    Command(*store, OLESTR("CheckoutFile"),
            OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'"));
    Checkin(*store, Pattern(9, 5));
    store->SetComment(OLESTR("held over the upgrade"));
    Command(*store, OLESTR("CheckoutFile"),
            OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'"));
    Add(*store, Bytes("second file"));
    before = HeldBy(*store);
  }
  testing::RunSql(folder.FsPath("ws.db"), "DROP TABLE renames; PRAGMA user_version = 6");

  auto store = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting);
  EXPECT_EQ(7, testing::QuerySqlInt(folder.FsPath("ws.db"), "PRAGMA user_version"));
  const Held after = HeldBy(*store);
  EXPECT_EQ(before.identity, after.identity);
  ASSERT_EQ(2u, after.files.size());
  ASSERT_EQ(before.versions.size(), after.versions.size());
  for (size_t i = 0; i < after.files.size(); ++i) {
    EXPECT_TRUE(hostcore::CarriedFacts(before.files[i], after.files[i], {}).empty()) << i;
    ASSERT_EQ(before.versions[i].size(), after.versions[i].size()) << i;
    for (size_t v = 0; v < after.versions[i].size(); ++v) {
      EXPECT_TRUE(
          hostcore::CarriedFacts(before.versions[i][v], after.versions[i][v], {}).empty())
          << i << "/" << v;
    }
  }
  EXPECT_EQ(before.contents, after.contents);
  EXPECT_EQ(HostText(OLESTR("held over the upgrade")), after.files[0].checkoutComment);

  hostcore::RenameStoredFile(*store, kAlice, 2, OLESTR("renamed.bin"), nullptr);
  {
    WorkspaceStore::Transaction look(*store, Kind::kRead);
    const std::vector<hostcore::WorkspaceEvent> events = store->ListEvents(2);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(kAlice, events[0].actor);
    EXPECT_EQ(HostText(OLESTR("a.bin")), events[0].oldName);
    EXPECT_EQ(HostText(OLESTR("renamed.bin")), events[0].newName);
    EXPECT_EQ(HostText(OLESTR("renamed.bin")), store->FindFile(2)->filename);
    look.Commit();
  }
  hostcore::RemoveStoredFile(*store, kAlice, 2);
  EXPECT_EQ(0, testing::QuerySqlInt(folder.FsPath("ws.db"), "SELECT count(*) FROM renames"));
}

// A fault after the contents were cut into pieces, before the file rows were changed: the file
// is left byte for byte as it was, and opening it again later upgrades it.
TEST(WorkspaceHistoryTest, AnUpgradeThatFailsHalfwayLeavesTheFileAsItWas) {
  ScratchFolder folder;
  WriteFixture(folder.FsPath("ws.db"));
  testing::RunSql(folder.FsPath("ws.db"),
                  "CREATE TRIGGER fault BEFORE UPDATE ON files "
                  "BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
  const std::vector<uint8_t> before = ReadBytes(folder.FsPath("ws.db"));
  HostFailure failure =
      CatchRefusal([&] { WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting); });
  EXPECT_EQ(E_FAIL, failure.Result());
  ASSERT_EQ(2u, failure.Records().size());
  EXPECT_EQ(HostText(OLESTR("The workspace database cannot be brought to the current format.")),
            failure.Records()[0].description);
  EXPECT_EQ(HostText(OLESTR("injected fault")), failure.Records()[1].description);
  EXPECT_EQ(before, ReadBytes(folder.FsPath("ws.db")));

  testing::RunSql(folder.FsPath("ws.db"), "DROP TRIGGER fault");
  auto store = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting);
  WorkspaceStore::Transaction look(*store, Kind::kRead);
  EXPECT_EQ(Bytes("second\n"), store->ReadContents(4));
  look.Commit();
}

// The upgrade leaves a file no larger than a workspace written afresh with the same files: the
// pages of the contents column it dropped are given back. Checked on a first-format database
// whose contents dominate its size, and on the second-format fixture.
TEST(WorkspaceHistoryTest, AnUpgradedDatabaseIsNoLargerThanOneWrittenAfresh) {
  const auto fresh = [](const HostText& upgraded, const ScratchFolder& folder,
                        const char* name) {
    std::vector<StoredFile> files;
    std::vector<std::vector<uint8_t>> contents;
    {
      auto store = WorkspaceStore::Open(upgraded, OpenMode::kOpenExisting);
      WorkspaceStore::Transaction look(*store, Kind::kRead);
      files = store->ListFiles();
      for (const StoredFile& file : files) contents.push_back(store->ReadContents(file.oid));
      look.Commit();
    }
    auto store = WorkspaceStore::Open(folder.File(name), OpenMode::kCreateIfMissing);
    WorkspaceStore::Transaction write(*store, Kind::kWrite);
    for (size_t i = 0; i < files.size(); ++i) {
      store->InsertFile(NewFile{files[i].filename, files[i].linkPath, files[i].checksum,
                                files[i].isLinked, files[i].hasContents ? &contents[i] : nullptr,
                                HostText()});
    }
    write.Commit();
    return std::filesystem::file_size(folder.FsPath(name));
  };
  {
    ScratchFolder folder;
    testing::WriteBytes(folder.FsPath("ws.db"), {});
    testing::RunSql(folder.FsPath("ws.db"),
                    "CREATE TABLE files ("
                    "  oid INTEGER PRIMARY KEY AUTOINCREMENT CHECK (oid BETWEEN 1 AND 2147483647),"
                    "  filename TEXT NOT NULL, link_path TEXT NOT NULL,"
                    "  checksum INTEGER NOT NULL CHECK (checksum BETWEEN 0 AND 4294967295),"
                    "  is_linked INTEGER NOT NULL CHECK (is_linked IN (0, 1)),"
                    "  contents BLOB, checkout_owner TEXT);"
                    "PRAGMA application_id = 1364611927;"
                    "PRAGMA user_version = 1;"
                    "INSERT INTO files (filename, link_path, checksum, is_linked, contents) "
                    "VALUES ('a.bin', '/s/a.bin', 0, 0, randomblob(8388608)),"
                    "       ('b.bin', '/s/b.bin', 0, 0, randomblob(3000000));");
    const auto before = std::filesystem::file_size(folder.FsPath("ws.db"));
    WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting);
    const auto upgraded = std::filesystem::file_size(folder.FsPath("ws.db"));
    const auto afresh = fresh(folder.File("ws.db"), folder, "fresh.db");
    EXPECT_LE(upgraded, afresh) << "before the upgrade " << before;
  }
  {
    ScratchFolder folder;
    WriteFixture(folder.FsPath("ws.db"));
    WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting);
    const auto upgraded = std::filesystem::file_size(folder.FsPath("ws.db"));
    EXPECT_LE(upgraded, fresh(folder.File("ws.db"), folder, "fresh.db"));
  }
}

// A first-format database with contents over two pieces: hashed, then cut in order.
TEST(WorkspaceHistoryTest, AFirstFormatDatabaseIsCutIntoPiecesInOrder) {
  ScratchFolder folder;
  testing::WriteBytes(folder.FsPath("ws.db"), {});
  testing::RunSql(folder.FsPath("ws.db"),
                  "CREATE TABLE files ("
                  "  oid INTEGER PRIMARY KEY AUTOINCREMENT CHECK (oid BETWEEN 1 AND 2147483647),"
                  "  filename TEXT NOT NULL, link_path TEXT NOT NULL,"
                  "  checksum INTEGER NOT NULL CHECK (checksum BETWEEN 0 AND 4294967295),"
                  "  is_linked INTEGER NOT NULL CHECK (is_linked IN (0, 1)),"
                  "  contents BLOB, checkout_owner TEXT);"
                  "PRAGMA application_id = 1364611927;"
                  "PRAGMA user_version = 1;"
                  "INSERT INTO files (filename, link_path, checksum, is_linked, contents) "
                  "VALUES ('a.bin', '/s/a.bin', 0, 0, randomblob(2097153)),"
                  "       ('e.bin', '/s/e.bin', 0, 0, X'');");
  auto store = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting);
  EXPECT_EQ(3, testing::QuerySqlInt(folder.FsPath("ws.db"), "SELECT count(*) FROM pieces"));
  WorkspaceStore::Transaction look(*store, Kind::kRead);
  const std::vector<StoredFile> files = store->ListFiles();
  ASSERT_EQ(2u, files.size());
  const std::vector<uint8_t> contents = store->ReadContents(1);
  EXPECT_EQ(2097153u, contents.size());
  // The hash was taken from the whole blob before it was cut.
  EXPECT_EQ(files[0].sha256, ComputeContentSha256(contents));
  EXPECT_TRUE(files[1].hasContents);
  EXPECT_EQ(0u, files[1].contentsSize);
  EXPECT_TRUE(store->ReadContents(2).empty());
  look.Commit();
}

// Checkout, undo and a checkout that sends no contents change who holds the file: a few pages of
// the database, however large the file is. Were the holder kept beside the contents, each would
// rewrite every page of them.
TEST(WorkspaceHistoryTest, AHolderChangeWritesNoContents) {
  ScratchFolder folder;
  auto store = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kCreateIfMissing);
  const std::vector<uint8_t> contents = Pattern(8 << 20, 4);
  const uint64_t beforeAdd = store->PagesWritten();
  Add(*store, contents);
  const uint64_t addPages = store->PagesWritten() - beforeAdd;
  // 8 MiB in the 64 KiB pages of a new workspace: the add did write the contents.
  EXPECT_GE(addPages, 128u);

  const struct {
    const OLECHAR* command;
    HostText request;
  } kCases[] = {
      {OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'")},
      {OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'")},
      {OLESTR("UndoCheckout"), OLESTR("UndoCheckout OID='1'")},
      {OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='1' User='alice' RequireContents='1'")},
      {OLESTR("CheckinFile"),
       HostText(OLESTR("CheckinFile OID='1' Filename='a.bin' Checksum='")) + Checksum(contents) +
        OLESTR("'\r")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Narrow(c.request));
    const uint64_t before = store->PagesWritten();
    Command(*store, c.command, c.request);
    EXPECT_LE(store->PagesWritten() - before, 4u);
  }
}

}  // namespace
}  // namespace qv::sample
