// Opening, creating and reopening workspace databases, and what the store refuses to open.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <vector>

#include "hosts/core/file_services.h"
#include "hosts/core/host_text.h"
#include "hosts/sampleworkspace/tests/test_support.h"
#include "hosts/sampleworkspace/workspace_store.h"

namespace qv::sample {

using hostcore::Contains;
using hostcore::HostFailure;
using hostcore::HostText;
using hostcore::NewFile;
using hostcore::RunFileService;
using hostcore::SignedDecimal;
using hostcore::StoredFile;
using hostcore::kFileServicesName;
namespace {

using testing::CatchRefusal;
using testing::ReadBytes;
using testing::ScratchFolder;

// Commands run under this name, and the direct InsertFile and StoreContents calls pass it too. The
// request texts spell the same name as User='alice', so changing one means changing the other.
const HostText kAlice = OLESTR("alice");

// Sends a command through the file service instead of calling the store's methods, so the request
// text, the store and the reply are exercised together. The tests hold no Transaction of their own
// on the store while they call this.
HostText RunCommand(WorkspaceStore& store, const OLECHAR* command, const HostText& request) {
  return RunFileService(store, kAlice, kFileServicesName, command, request);
}

// Adds a stored file whose request is a line of attributes, a carriage return, then the contents
// in base64: YWJj is "abc", three bytes. Calling it twice adds two files with the same name and
// path but different OIDs, 1 and 2 in a new workspace.
void AddAbc(WorkspaceStore& store) {
  RunCommand(store, OLESTR("AddFile"),
      OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' Checksum='25287' IsLinked='0'\rYWJj"));
}

// Opening with kOpenExisting must fail with the file-not-found code, unlike the E_FAIL that the
// tests of unusable databases expect, so a caller can tell the two apart.
TEST(WorkspaceStoreTest, AMissingDatabaseIsRefusedAndNotCreated) {
  ScratchFolder folder;
  const HostText path = folder.File("absent.db");
  HostFailure failure =
      CatchRefusal([&] { WorkspaceStore::Open(path, OpenMode::kOpenExisting); });
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), failure.Result());
  EXPECT_EQ(HostText(OLESTR("There is no workspace database at '")) + path + OLESTR("'."),
            failure.Records()[0].description);
  // SQLite by default creates a database it is asked to open, so the folder itself is checked for
  // a file left behind.
  EXPECT_TRUE(folder.Entries().empty());
}

// Compares a reply taken before closing with the same one after reopening, then checks the fields
// one by one, so a value lost in both replies would still show.
TEST(WorkspaceStoreTest, ReopeningKeepsFilesCheckoutsAndOids) {
  ScratchFolder folder;
  const HostText path = folder.File("ws.db");
  HostText header;
  {
    // The first store ends with this block, so what the reopened one answers has to come from the
    // database file and not from memory.
    auto store = WorkspaceStore::Open(path, OpenMode::kCreateIfMissing);
    AddAbc(*store);
    AddAbc(*store);
    // File 2 alone is checked out. File 1 has the same name and path, so its empty owner below
    // shows that the checkout is kept by OID.
    RunCommand(*store, OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='2' User='alice' RequireContents='0'"));
    header = RunCommand(*store, OLESTR("GetFile"), OLESTR("2"));
  }
  auto reopened = WorkspaceStore::Open(path, OpenMode::kOpenExisting);
  EXPECT_EQ(header, RunCommand(*reopened, OLESTR("GetFile"), OLESTR("2")));
  EXPECT_TRUE(Contains(header, OLESTR("CheckoutOwner='alice'")));
  // Direct reads such as ListFiles and FindFile are made inside a Transaction in these tests,
  // while commands sent through RunCommand are not wrapped in one.
  WorkspaceStore::Transaction transaction(*reopened, WorkspaceStore::Transaction::Kind::kRead);
  const std::vector<StoredFile> files = reopened->ListFiles();
  ASSERT_EQ(2u, files.size());
  EXPECT_EQ(1, files[0].oid);
  EXPECT_EQ(2, files[1].oid);
  EXPECT_EQ(HostText(OLESTR("a.txt")), files[1].filename);
  EXPECT_EQ(HostText(OLESTR("/src/a.txt")), files[1].linkPath);
  EXPECT_EQ(25287u, files[1].checksum);
  EXPECT_FALSE(files[1].isLinked);
  EXPECT_EQ(kAlice, files[1].checkoutOwner);
  EXPECT_TRUE(files[1].hasContents);
  EXPECT_EQ(3u, files[1].contentsSize);
  EXPECT_TRUE(files[0].checkoutOwner.empty());
  transaction.Commit();
}

// The comment a client sets goes with the checkout (with the time it began) and with each stored
// version, and survives reopening; ending the checkout forgets its comment.
TEST(WorkspaceStoreTest, CommentsGoWithTheCheckoutAndTheVersion) {
  ScratchFolder folder;
  const HostText path = folder.File("ws.db");
  {
    auto store = WorkspaceStore::Open(path, OpenMode::kCreateIfMissing);
    // Each comment is set just before the command that should take it: "the first draft" goes to
    // version 1, "fixing the totals" to the first checkout, "totals fixed" to version 2 and
    // "again" to the checkout still open at the end.
    store->SetComment(OLESTR("the first draft"));
    AddAbc(*store);
    store->SetComment(OLESTR("fixing the totals"));
    RunCommand(*store, OLESTR("CheckoutFile"),
               OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'"));
    store->SetComment(OLESTR("totals fixed"));
    // The body eHl6 is base64 for "xyz". This check-in makes the second version, so the list below
    // has two entries, oldest first.
    RunCommand(*store, OLESTR("CheckinFile"),
               OLESTR("CheckinFile OID='1' Filename='a.txt' Checksum='31221'\reHl6"));
    store->SetComment(OLESTR("again"));
    RunCommand(*store, OLESTR("CheckoutFile"),
               OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'"));
  }
  auto reopened = WorkspaceStore::Open(path, OpenMode::kOpenExisting);
  {
    // The inner block ends this read transaction before UndoCheckout is sent, since that command
    // has to change the same database.
    WorkspaceStore::Transaction transaction(*reopened, WorkspaceStore::Transaction::Kind::kRead);
    const StoredFile file = reopened->FindFile(1).value();
    EXPECT_EQ(HostText(OLESTR("again")), file.checkoutComment);
    // The time differs from run to run, so it is masked before comparing. The next check compares
    // the raw values, which must agree between the lookup and the listing.
    EXPECT_EQ(HostText(OLESTR("<time>")), testing::MaskTimes(file.checkedOutAt));
    EXPECT_EQ(file.checkedOutAt, reopened->ListFiles()[0].checkedOutAt);
    EXPECT_EQ(file.checkoutComment, reopened->ListFiles()[0].checkoutComment);
    const auto versions = reopened->ListVersions(1);
    ASSERT_EQ(2u, versions.size());
    EXPECT_EQ(HostText(OLESTR("the first draft")), versions[0].comment);
    EXPECT_EQ(HostText(OLESTR("totals fixed")), versions[1].comment);
    transaction.Commit();
  }
  // Undoing the checkout must clear both its comment and its starting time. The two versions keep
  // their own comments, as those are recorded separately.
  RunCommand(*reopened, OLESTR("UndoCheckout"), OLESTR("UndoCheckout OID='1'"));
  WorkspaceStore::Transaction transaction(*reopened, WorkspaceStore::Transaction::Kind::kRead);
  EXPECT_TRUE(reopened->FindFile(1)->checkoutComment.empty());
  EXPECT_TRUE(reopened->FindFile(1)->checkedOutAt.empty());
  transaction.Commit();
}

// The listing matches every file with its current version as it reads both tables in order; each
// record must be what a lookup of that file alone gives: files with several versions, linked
// files without any, gaps in the OIDs, and a current version whose record is missing.
TEST(WorkspaceStoreTest, TheListingGivesWhatEachFileAloneGives) {
  ScratchFolder folder;
  const HostText path = folder.File("ws.db");
  auto store = WorkspaceStore::Open(path, OpenMode::kCreateIfMissing);
  // The three contents differ in length, so contentsSize alone tells which version a record was
  // matched with.
  const std::vector<uint8_t> one = {1}, three = {1, 2, 3}, five = {5, 4, 3, 2, 1};
  {
    WorkspaceStore::Transaction transaction(*store, WorkspaceStore::Transaction::Kind::kWrite);
    // OIDs start at 1, so file i gets OID i + 1. The remainder is 1 for i = 1 and i = 4, which
    // makes files 2 and 5 linked, with a null contents pointer; files 1, 3, 4 and 6 start with
    // three bytes as version 1.
    for (int i = 0; i < 6; ++i) {
      const bool linked = i % 3 == 1;
      store->InsertFile(NewFile{OLESTR("f") + SignedDecimal(i), OLESTR("/src/f"), 7, linked,
                                linked ? nullptr : &three, kAlice});
    }
    // File 1 goes on to version 2 with five bytes and version 3 with one byte, and file 4 to
    // version 2 with five bytes. Erasing file 3 leaves the gap in the OIDs.
    store->StoreContents(1, five, 9, kAlice, HostText());
    store->StoreContents(1, one, 8, kAlice, HostText());
    store->StoreContents(4, five, 9, kAlice, HostText());
    store->EraseFile(3);
    transaction.Commit();
  }
  // File 6's current version loses its record, as another program might leave it.
  {
    // A second connection makes this change while the store stays open. The write transaction
    // above must have ended first, because SQLite allows one writer at a time.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(testing::Narrow(path).c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "DELETE FROM versions WHERE oid = 6", nullptr, nullptr,
                                      nullptr));
    sqlite3_close(db);
  }
  WorkspaceStore::Transaction transaction(*store, WorkspaceStore::Transaction::Kind::kRead);
  const std::vector<StoredFile> files = store->ListFiles();
  std::vector<int32_t> oids;
  for (const StoredFile& file : files) {
    oids.push_back(file.oid);
    // The lookup runs in the same read transaction as the listing, so both describe the same state
    // of the database.
    const std::optional<StoredFile> alone = store->FindFile(file.oid);
    ASSERT_TRUE(alone.has_value()) << file.oid;
    EXPECT_EQ(alone->filename, file.filename) << file.oid;
    EXPECT_EQ(alone->isLinked, file.isLinked) << file.oid;
    EXPECT_EQ(alone->hasContents, file.hasContents) << file.oid;
    EXPECT_EQ(alone->version, file.version) << file.oid;
    EXPECT_EQ(alone->contentsSize, file.contentsSize) << file.oid;
    EXPECT_EQ(alone->sha256, file.sha256) << file.oid;
    EXPECT_EQ(alone->linkRecordedBy, file.linkRecordedBy) << file.oid;
    EXPECT_EQ(kAlice, file.linkRecordedBy) << file.oid;
  }
  // With file 3 gone, the indexes below stand for these OIDs: 0 is file 1, 1 is file 2, 2 is file
  // 4, 3 is file 5 and 4 is file 6.
  EXPECT_EQ((std::vector<int32_t>{1, 2, 4, 5, 6}), oids);
  EXPECT_EQ(3, files[0].version);
  EXPECT_EQ(1u, files[0].contentsSize);
  EXPECT_FALSE(files[1].hasContents);
  EXPECT_EQ(5u, files[2].contentsSize);
  // File 6 stays in the listing although its version record was deleted; it just reports no
  // contents, as the linked files do.
  EXPECT_FALSE(files[4].hasContents);
  transaction.Commit();
}

// A new workspace's identity is its own and travels with the file: a moved or copied database
// answers the same one, and a workspace made later at the same path gets another.
TEST(WorkspaceStoreTest, TheIdentityIsKeptInsideTheWorkspaceAndTravelsWithIt) {
  ScratchFolder folder;
  // The folder has to exist for two uses: the path "sub/../ws.db" goes through it, and the
  // database is later moved into it.
  std::filesystem::create_directories(folder.FsPath("sub"));
  HostText identity;
  {
    auto store = WorkspaceStore::Open(folder.File("sub/../ws.db"), OpenMode::kCreateIfMissing);
    // The store answers the path with the detour through "sub" resolved, not the text it was
    // opened with.
    EXPECT_EQ(folder.File("ws.db"), store->Path());
    identity = store->Identifier();
    AddAbc(*store);
  }
  const std::string text = testing::Narrow(identity);
  // The ten characters of "sqlite:ws:" and 32 lowercase hexadecimal digits make 42.
  ASSERT_EQ(42u, text.size()) << text;
  EXPECT_EQ("sqlite:ws:", text.substr(0, 10));
  EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789abcdef", 10)) << text;

  // The store above has ended by now, so the file can be copied and moved without a connection
  // open on it.
  std::filesystem::copy_file(folder.FsPath("ws.db"), folder.FsPath("copy.db"));
  std::filesystem::rename(folder.FsPath("ws.db"), folder.FsPath("sub/moved.db"));
  for (const char* name : {"copy.db", "sub/moved.db"}) {
    auto store = WorkspaceStore::Open(folder.File(name), OpenMode::kOpenExisting);
    EXPECT_EQ(identity, store->Identifier()) << name;
    // The path the store answers is the platform's own spelling of it.
    EXPECT_EQ(folder.FsPath(name).make_preferred().u16string(),
              std::u16string(store->Path().begin(), store->Path().end()))
        << name;
  }
  // The rename freed this path, so opening it creates a new database here instead of finding the
  // first one.
  auto again = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kCreateIfMissing);
  EXPECT_NE(identity, again->Identifier());
  EXPECT_EQ("sqlite:ws:", testing::Narrow(again->Identifier()).substr(0, 10));
}

// A workspace that lost its identity row is refused rather than filed under a new folder.
TEST(WorkspaceStoreTest, AWorkspaceWithoutItsIdentityIsRefused) {
  ScratchFolder folder;
  // The returned store is not kept, so it ends with this statement and the SQL below works on a
  // database nobody else has open.
  WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kCreateIfMissing);
  testing::RunSql(folder.FsPath("ws.db"), "DELETE FROM meta");
  HostFailure failure =
      CatchRefusal([&] { WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting); });
  EXPECT_EQ(E_FAIL, failure.Result());
  EXPECT_NE(HostText::npos, failure.Records()[0].description.find(OLESTR("has lost its identity")));
}

// One case of the table below. The bytes are written to a file of this name, then the SQL is run
// on it if there is any; with no bytes and no SQL the file stays at zero length.
struct ForeignFile {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* setupSql;  // run on the file first, or null
  const OLECHAR* tail;   // what the description says after the quoted path
};

// Besides the refusal and its wording, each case checks that opening changed nothing: the bytes
// are the same and no other file has appeared in the folder.
TEST(WorkspaceStoreTest, FilesThatAreNoWorkspaceAreRefusedAndLeftAlone) {
  std::vector<uint8_t> garbage(3000);
  // A fixed pattern (1, 14, 27 and so on, modulo 256) gives the same file on each run and does not
  // begin with SQLite's header text.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 13 + 1);
  // The text case starts like a real header, "SQLite format 3", but has a space where SQLite
  // requires a zero byte. SQLite takes a zero-length file for a valid empty database, which is why
  // that case has a message of its own.
  const ForeignFile kCases[] = {
      {"garbage.db", garbage, nullptr, OLESTR("' is not a workspace database.")},
      {"text.db", testing::Bytes("SQLite format 3 but not really\n"), nullptr,
       OLESTR("' is not a workspace database.")},
      {"empty.db", {}, nullptr, OLESTR("' is an empty database, not a workspace database.")},
      {"other.db", {}, "CREATE TABLE other (x)", OLESTR("' is not a workspace database.")},
  };
  for (const ForeignFile& c : kCases) {
    ScratchFolder folder;
    testing::WriteBytes(folder.FsPath(c.name), c.bytes);
    if (c.setupSql != nullptr) testing::RunSql(folder.FsPath(c.name), c.setupSql);
    // Read after the setup SQL, so the later comparison covers just what the attempt to open did.
    const std::vector<uint8_t> before = ReadBytes(folder.FsPath(c.name));
    const HostText path = folder.File(c.name);
    HostFailure failure =
        CatchRefusal([&] { WorkspaceStore::Open(path, OpenMode::kOpenExisting); });
    EXPECT_EQ(E_FAIL, failure.Result()) << c.name;
    EXPECT_EQ(HostText(OLESTR("'")) + path + c.tail, failure.Records()[0].description) << c.name;
    EXPECT_EQ(before, ReadBytes(folder.FsPath(c.name))) << c.name;
    // A journal or other side file left by SQLite would show up here as a second entry.
    EXPECT_EQ(std::vector<std::string>{c.name}, folder.Entries()) << c.name;
  }
}

// Permission to create must not become permission to overwrite: a file with unreadable contents is
// refused and keeps its bytes.
TEST(WorkspaceStoreTest, AGarbageFileIsRefusedEvenWhenCreatingIsAllowed) {
  ScratchFolder folder;
  testing::WriteBytes(folder.FsPath("ws.db"), std::vector<uint8_t>(1024, 0xAB));
  HostFailure failure =
      CatchRefusal([&] { WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kCreateIfMissing); });
  EXPECT_EQ(E_FAIL, failure.Result());
  // The count is asserted before indexing, since the second record is the one that carries
  // SQLite's own message.
  ASSERT_EQ(2u, failure.Records().size());
  EXPECT_EQ(HostText(OLESTR("SQLite")), failure.Records()[1].source);
  EXPECT_EQ(HostText(OLESTR("file is not a database")), failure.Records()[1].description);
  EXPECT_EQ(std::vector<uint8_t>(1024, 0xAB), ReadBytes(folder.FsPath("ws.db")));
}

// The same zero-length file that kOpenExisting refuses is turned into a workspace under
// kCreateIfMissing.
TEST(WorkspaceStoreTest, AnEmptyFileBecomesAWorkspaceWhenCreatingIsAllowed) {
  ScratchFolder folder;
  testing::WriteBytes(folder.FsPath("ws.db"), {});
  auto store = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kCreateIfMissing);
  AddAbc(*store);
  // AddFile replies with the new file's OID, 2 after the one AddAbc added. A linked file sends no
  // contents, so nothing follows the carriage return.
  EXPECT_EQ(HostText(OLESTR("2")),
            RunCommand(*store, OLESTR("AddFile"),
                OLESTR("AddFile Filename='b' LinkPath='b' Checksum='0' IsLinked='1'\r")));
}

// A workspace written before stored contents carried their hash, as that format made it.
constexpr const char* kFirstFormat =
    "CREATE TABLE files ("
    "  oid INTEGER PRIMARY KEY AUTOINCREMENT CHECK (oid BETWEEN 1 AND 2147483647),"
    "  filename TEXT NOT NULL, link_path TEXT NOT NULL,"
    "  checksum INTEGER NOT NULL CHECK (checksum BETWEEN 0 AND 4294967295),"
    "  is_linked INTEGER NOT NULL CHECK (is_linked IN (0, 1)),"
    "  contents BLOB, checkout_owner TEXT);"
    "PRAGMA application_id = 1364611927;"
    "PRAGMA user_version = 1;"
    "INSERT INTO files (filename, link_path, checksum, is_linked, contents) "
    "VALUES ('a.txt', '/src/a.txt', 25287, 0, X'616263'), ('l.txt', '/far/l.txt', 7, 1, NULL);";

// Opening is what upgrades the database, even with kOpenExisting, and it has to compute hashes for
// contents stored before there was a column for them.
TEST(WorkspaceStoreTest, AnEarlierFormatGetsTheHashesOfItsContentsWhenOpened) {
  ScratchFolder folder;
  testing::WriteBytes(folder.FsPath("ws.db"), {});
  testing::RunSql(folder.FsPath("ws.db"), kFirstFormat);
  auto store = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting);
  // The file started at version 1. This reads the number through a separate call on the file, so
  // the upgrade must already be committed while the store is open.
  EXPECT_EQ(7, testing::QuerySqlInt(folder.FsPath("ws.db"), "PRAGMA user_version"));
  {
    // This transaction ends with its block, without a Commit, before the commands below are sent.
    WorkspaceStore::Transaction look(*store, WorkspaceStore::Transaction::Kind::kRead);
    const std::vector<StoredFile> files = store->ListFiles();
    ASSERT_EQ(2u, files.size());
    // X'616263' in the old table is "abc", and this is its SHA-256.
    EXPECT_EQ(HostText(OLESTR("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")), files[0].sha256);
    EXPECT_EQ(HostText(), files[1].sha256) << "a linked file has no contents to hash";
  }
  EXPECT_TRUE(Contains(RunCommand(*store, OLESTR("GetFileHeader"), OLESTR("1")),
                       OLESTR(" SHA256='ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad' ")));
  // Files stored afterwards get theirs as they are stored.
  AddAbc(*store);
  // The old table held files 1 and 2, so the added one is 3. AddAbc stores the same "abc", so a
  // hash made on storing must equal the one made by the upgrade.
  EXPECT_TRUE(Contains(RunCommand(*store, OLESTR("GetFileHeader"), OLESTR("3")),
                       OLESTR(" SHA256='ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad' ")));
}

// A workspace of an earlier format keeps the identity its users' copies are filed under, the
// path it is opened at, from then on wherever it goes.
TEST(WorkspaceStoreTest, AnEarlierFormatKeepsThePathItIsOpenedAtAsItsIdentity) {
  ScratchFolder folder;
  testing::WriteBytes(folder.FsPath("old.db"), {});
  testing::RunSql(folder.FsPath("old.db"), kFirstFormat);
  // This first opening does the upgrade and records the path. The store ends with the statement,
  // which lets the file be renamed next.
  WorkspaceStore::Open(folder.File("old.db"), OpenMode::kOpenExisting);
  std::filesystem::rename(folder.FsPath("old.db"), folder.FsPath("moved.db"));
  auto store = WorkspaceStore::Open(folder.File("moved.db"), OpenMode::kOpenExisting);
  // The identity is the old path itself, not the "sqlite:ws:" form that new workspaces get, and
  // opening at the new path must neither replace it nor add a second row.
  EXPECT_EQ(folder.File("old.db"), store->Identifier());
  EXPECT_EQ(1, testing::QuerySqlInt(folder.FsPath("moved.db"),
                                    "SELECT count(*) FROM meta"));
}

// An upgrade that fails leaves the database file exactly as it was, and the refusal says why.
TEST(WorkspaceStoreTest, AFailedUpgradeLeavesTheDatabaseAsItWas) {
  ScratchFolder folder;
  testing::WriteBytes(folder.FsPath("ws.db"), {});
  testing::RunSql(folder.FsPath("ws.db"), kFirstFormat);
  // A column of that name already there makes adding it fail.
  testing::RunSql(folder.FsPath("ws.db"), "ALTER TABLE files ADD COLUMN sha256 TEXT");
  // Taken after the extra column is added, so it is the state that the failed upgrade has to
  // restore.
  const std::vector<uint8_t> before = ReadBytes(folder.FsPath("ws.db"));
  HostFailure failure =
      CatchRefusal([&] { WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting); });
  EXPECT_EQ(E_FAIL, failure.Result());
  EXPECT_EQ(HostText(OLESTR("The workspace database cannot be brought to the current format.")),
            failure.Records()[0].description);
  // Comparing whole files also covers the format number in the header, which therefore still says
  // 1.
  EXPECT_EQ(before, ReadBytes(folder.FsPath("ws.db")));
}

TEST(WorkspaceStoreTest, ANewerFormatIsRefused) {
  ScratchFolder folder;
  WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kCreateIfMissing);
  // Version 7 is what opening brings a database to, so 8 is the first number that counts as newer.
  // Raising the current format means raising this one as well.
  testing::RunSql(folder.FsPath("ws.db"), "PRAGMA user_version = 8");
  HostFailure failure =
      CatchRefusal([&] { WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting); });
  EXPECT_EQ(E_FAIL, failure.Result());
  EXPECT_EQ(HostText(OLESTR("The workspace database '")) + folder.File("ws.db") +
                OLESTR("' was written by a newer version of this host."),
            failure.Records()[0].description);
}

// Opening succeeds because the pages it reads are intact; the damage is met later, by the
// commands, and must come back as a refusal with SQLite's message and leave the file unchanged.
TEST(WorkspaceStoreTest, ACorruptedTableFailsItsCommandsAndIsNotWrittenTo) {
  ScratchFolder folder;
  {
    auto store = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kCreateIfMissing);
    AddAbc(*store);
  }
  // Page 1 holds the schema; the table of files starts on a later page. Damage every page after
  // the first but the one of the workspace's identity (read when it is opened), so that the
  // commands meet the damage.
  const int64_t metaPage = testing::QuerySqlInt(
      folder.FsPath("ws.db"), "SELECT rootpage FROM sqlite_schema WHERE name = 'meta'");
  std::vector<uint8_t> bytes = ReadBytes(folder.FsPath("ws.db"));
  // The header keeps the page size big-endian at offset 16; 1 stands for 65536.
  size_t pageSize = (bytes[16] << 8) | bytes[17];
  if (pageSize == 1) pageSize = 65536;
  // Without a second page the loop below would damage nothing and the test would prove nothing.
  ASSERT_GT(bytes.size(), pageSize);
  ASSERT_GT(metaPage, 1);
  for (size_t i = pageSize; i < bytes.size(); ++i) {
    // SQLite numbers pages from 1. With pages of 4096 bytes, offsets 4096 to 8191 give 4096 / 4096
    // + 1 = 2, and offset 8192 begins page 3.
    if (i / pageSize + 1 != static_cast<size_t>(metaPage)) bytes[i] = 0xFF;
  }
  testing::WriteBytes(folder.FsPath("ws.db"), bytes);

  auto store = WorkspaceStore::Open(folder.File("ws.db"), OpenMode::kOpenExisting);
  // One command reads and the other writes. The first letter picks the request, as GetFileHeader
  // takes a bare OID and AddFile a full line with contents.
  for (const OLECHAR* command : {OLESTR("GetFileHeader"), OLESTR("AddFile")}) {
    HostFailure failure = CatchRefusal([&] {
      RunCommand(*store, command,
          command[0] == OLESTR('G')
              ? HostText(OLESTR("1"))
              : HostText(OLESTR("AddFile Filename='a.txt' LinkPath='/a.txt' Checksum='25287' "
                                "IsLinked='0'\rYWJj")));
    });
    EXPECT_EQ(E_FAIL, failure.Result());
    ASSERT_EQ(2u, failure.Records().size());
    // The expected text is 32 characters long, so whatever may follow it in the description is
    // ignored.
    EXPECT_EQ(HostText(OLESTR("database disk image is malformed")),
              failure.Records()[1].description.substr(0, 32));
  }
  EXPECT_EQ(bytes, ReadBytes(folder.FsPath("ws.db")));
}

}  // namespace
}  // namespace qv::sample
