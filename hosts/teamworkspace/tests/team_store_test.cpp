// The team store against the fixture's real server, each case in a database of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <thread>

#include "hosts/core/content_sha256.h"
#include "hosts/core/host_text.h"
#include "hosts/teamworkspace/team_store.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"

namespace qv::team {
namespace {

using testing::CatchRefusal;
using testing::Describe;
using testing::Narrow;
using testing::TestDatabase;
using Kind = TeamStore::Transaction::Kind;

// SHA-256 of "abc" and of no bytes (FIPS 180-2 examples).
const HostText kSha256Abc = OLESTR("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
const HostText kSha256Empty =
    OLESTR("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// The length comes from strlen, so the terminating zero is left out: "abc" gives 3 bytes and
// "hello, world" gives 12, the sizes the tests expect back. Text with a zero byte inside would be
// cut off there.
std::vector<uint8_t> Bytes(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

// A plain, case-sensitive substring search, so a test pins the telling words of a message and
// leaves the rest of its wording free to change.
bool Holds(const HostText& text, const char* fragment) {
  return Narrow(text).find(fragment) != std::string::npos;
}

// The newest contents, read inside the transaction already open.
std::vector<uint8_t> ReadIn(TeamStore& store, int32_t oid) {
  std::vector<uint8_t> bytes;
  // The store hands the contents over in pieces, so each call appends to what came before. A file
  // with no contents and a file whose contents are empty both give an empty vector; hasContents
  // tells the two apart.
  store.ReadContents(oid, [&](const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); });
  return bytes;
}

// The newest contents, read in a transaction of their own.
std::vector<uint8_t> Contents(TeamStore& store, int32_t oid) {
  // The store refuses to read outside a transaction. When the read throws, as it does for damaged
  // contents, Commit is skipped and the transaction ends uncommitted in its destructor.
  TeamStore::Transaction transaction(store, TeamStore::Transaction::Kind::kRead);
  std::vector<uint8_t> bytes = ReadIn(store, oid);
  transaction.Commit();
  return bytes;
}

// The workspace is set up by the server's superuser; alice, bob and carol are its members, each
// logged in as their own role (the store records the role that logged in, whatever name the
// caller gives).
class TeamStoreTest : public ::testing::Test {
 protected:
  // Google Test constructs the fixture before it calls SetUp, so the field initialisers have
  // already run TeamStore::Create by the time the members are set up.
  void SetUp() override { db_.SetUpTeam({"alice", "bob", "carol"}); }

  // A store logged in as `user`, one per user.
  TeamStore& As(const char* user) {
    // operator[] makes an empty slot on a user's first call, and the reference lets the next line
    // fill it in place. Later calls return the same store and so the same login. A std::map does
    // not move its elements, and the store lives until the fixture is destroyed.
    std::unique_ptr<TeamStore>& store = members_[user];
    if (!store) store = TeamStore::Open(db_.ConninfoAs(user));
    return *store;
  }

  // A null pointer adds a linked file without contents, while a pointer to an empty vector would
  // add an embedded file of 0 bytes. The OID is returned after the commit, so the other stores, on
  // connections of their own, can find the file at once.
  int32_t Add(const std::vector<uint8_t>* contents, const char* name = "a.txt",
              const char* user = "alice") {
    TeamStore& store = As(user);
    TeamStore::Transaction transaction(store, Kind::kWrite);
    NewFile file;
    file.filename = hostcore::FromUtf8(name, OLESTR("name"));
    file.linkPath = HostText(OLESTR("/src/")) + file.filename;
    // A fixed value, not computed from the contents: the tests look for this same number in the
    // file and in its first version, which shows that the store hands the caller's checksum back
    // unchanged.
    file.checksum = 0x12345678;
    file.isLinked = contents == nullptr;
    file.contents = contents;
    file.storedBy = hostcore::FromUtf8(user, OLESTR("user"));
    const int32_t oid = store.InsertFile(file);
    transaction.Commit();
    return oid;
  }
  // Reads through store_, not through the member's store that wrote, so it sees what was
  // committed. Call it only while store_ has no transaction open, because the store refuses a
  // nested one. A missing file is recorded as a failure, and a default StoredFile is returned so
  // that the test can go on without reading an empty optional.
  StoredFile Find(int32_t oid) {
    TeamStore::Transaction transaction(*store_, Kind::kRead);
    std::optional<StoredFile> file = store_->FindFile(oid, false);
    transaction.Commit();
    EXPECT_TRUE(file.has_value()) << oid;
    return file.value_or(StoredFile());
  }
  // Takes the checkout, stores the contents and ends the checkout, as `user`.
  void CheckIn(int32_t oid, const std::vector<uint8_t>& contents, uint32_t checksum,
               const char* user) {
    TeamStore& store = As(user);
    TeamStore::Transaction transaction(store, Kind::kWrite);
    // Passing true locks the file until the transaction ends, so a second client doing the same
    // has to wait. If the file is missing, ASSERT_TRUE returns from this helper alone: nothing is
    // committed, and the calling test carries on.
    ASSERT_TRUE(store.FindFile(oid, true).has_value());
    store.SetCheckoutOwner(oid, store.Role());
    store.StoreContents(oid, contents, checksum, store.Role());
    // An empty name ends the checkout. Taking and ending it share one transaction, so the other
    // connections see the new version but not the checkout in between.
    store.SetCheckoutOwner(oid, HostText());
    transaction.Commit();
  }

  // The order of these fields matters. store_ is initialised from db_, so db_ has to come first,
  // and destruction runs in reverse, which closes the members' stores and store_ before the
  // database object goes away.
  TestDatabase db_;
  std::unique_ptr<TeamStore> store_ = TeamStore::Create(db_.Conninfo());
  std::map<std::string, std::unique_ptr<TeamStore>> members_;
};

TEST_F(TeamStoreTest, CreateSetsUpTheSchemaOnceAndTheIdentifierStaysWithTheDatabase) {
  const std::string identifier = Narrow(store_->Identifier());
  EXPECT_TRUE(std::regex_match(identifier, std::regex("postgresql:" + db_.Name() +
                                                      ":[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                      "[0-9a-f]{4}-[0-9a-f]{12}")))
      << identifier;
  // Read with plain SQL, past the store. When the format version is raised, this 3 has to follow,
  // and so does the '4' that stands for a newer version in the refusal test below.
  EXPECT_EQ(3, db_.QueryInt("SELECT value::integer FROM qv.meta WHERE key = 'format_version'"));
  // Another connection, another way of writing the address: the same workspace.
  EXPECT_EQ(store_->Identifier(), TeamStore::Open(db_.Conninfo() + " application_name=other")->Identifier());
  // Create on a database that already holds a workspace opens it and keeps its identifier instead
  // of making a new one.
  EXPECT_EQ(store_->Identifier(), TeamStore::Create(db_.Conninfo())->Identifier());
  // The same database named by a URI, which goes to libpq as it is.
  std::smatch parts;
  const std::string server = testing::ServerConninfo();
  ASSERT_TRUE(std::regex_search(server, parts, std::regex("host=(\\S+) port=(\\d+)")));
  const std::string uri = "postgresql://postgres@/" + db_.Name() + "?host=" + parts[1].str() +
                          "&port=" + parts[2].str();
  EXPECT_EQ(store_->Identifier(), TeamStore::Open(uri)->Identifier()) << uri;
  EXPECT_TRUE(Holds(store_->ServerLabel(), ("database '" + db_.Name() + "' on /").c_str()));
}

TEST(TeamStoreOpenTest, RefusesWhatIsNotAWorkspaceAndChangesNothing) {
  {
    TestDatabase db;
    const HostFailure failure = CatchRefusal([&] { TeamStore::Open(db.Conninfo()); });
    EXPECT_EQ(E_FAIL, failure.Result());
    EXPECT_TRUE(Holds(failure.Records()[0].description, "is empty, not a team workspace yet"));
    EXPECT_TRUE(Holds(failure.Records()[0].description, "--create"));
    // Asking the catalogue directly shows that the refused Open did not leave a schema behind.
    EXPECT_EQ(0, db.QueryInt("SELECT count(*) FROM pg_namespace WHERE nspname = 'qv'"));
  }
  {
    TestDatabase db;
    db.Sql("CREATE TABLE public.invoices (id integer)");
    // Create is held to the same rule as Open here: one foreign table is enough for it to refuse,
    // and the count after the loop shows that neither attempt added the schema.
    for (bool create : {false, true}) {
      const HostFailure failure = CatchRefusal([&] {
        create ? TeamStore::Create(db.Conninfo()) : TeamStore::Open(db.Conninfo());
      });
      EXPECT_TRUE(Holds(failure.Records()[0].description, "holds other tables"))
          << Describe(failure);
    }
    EXPECT_EQ(0, db.QueryInt("SELECT count(*) FROM pg_namespace WHERE nspname = 'qv'"));
  }
  struct Case {
    const char* change;
    const char* reason;
  };
  // Each change spoils one row of a good workspace. '4' is one above the current format. '01'
  // would read as the number 1 but is not how a version is written, so it has to be reported as
  // damage and not as an old format.
  const Case cases[] = {
      {"UPDATE qv.meta SET value = '4' WHERE key = 'format_version'", "newer version"},
      {"UPDATE qv.meta SET value = 'other' WHERE key = 'application'", "another application"},
      {"UPDATE qv.meta SET value = '01' WHERE key = 'format_version'", "damaged"},
      {"DELETE FROM qv.meta WHERE key = 'workspace_id'", "damaged"},
  };
  for (const Case& c : cases) {
    TestDatabase db;
    // Every case gets a fresh database, so the changes do not add up. The returned store is not
    // kept: it is destroyed at the end of this statement, before the row is changed.
    TeamStore::Create(db.Conninfo());
    db.Sql(c.change);
    for (bool create : {false, true}) {
      const HostFailure failure = CatchRefusal([&] {
        create ? TeamStore::Create(db.Conninfo()) : TeamStore::Open(db.Conninfo());
      });
      EXPECT_TRUE(Holds(failure.Records()[0].description, c.reason)) << Describe(failure);
    }
  }
}

TEST(TeamStoreOpenTest, TwoClientsCreatingOneWorkspaceAtOnceGetTheSameOne) {
  TestDatabase db;
  HostText identifiers[2];
  std::string errors[2];
  std::thread clients[2];
  for (int i = 0; i < 2; ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs. Each
    // thread writes only its own elements of the two arrays, and they are read after both joins,
    // so no lock is needed.
    clients[i] = std::thread([&, i] {
      // An exception that left the thread function would end the whole test program, so a refusal
      // is kept as text and checked on the main thread.
      try {
        identifiers[i] = TeamStore::Create(db.Conninfo())->Identifier();
      } catch (const HostFailure& failure) {
        errors[i] = Describe(failure);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ("", errors[0]);
  EXPECT_EQ("", errors[1]);
  EXPECT_EQ(identifiers[0], identifiers[1]);
  EXPECT_EQ(1, db.QueryInt("SELECT count(*) FROM qv.meta WHERE key = 'workspace_id'"));
}

// The role that adds a file records its link path: the file's recorder is that role. A file
// whose recorder is not known (added before the workspace kept it) has none.
TEST_F(TeamStoreTest, TheRoleThatAddsAFileIsItsLinkPathsRecorder) {
  const int32_t oid = Add(nullptr);
  const std::string role = testing::QueryTextAt(
      db_.Conninfo(), "SELECT added_by FROM qv.files WHERE oid = " + std::to_string(oid));
  // Without this check, a role that was not recorded would compare equal as two empty strings and
  // the next line would pass.
  ASSERT_FALSE(role.empty());
  EXPECT_EQ(role, Narrow(Find(oid).linkRecordedBy));
  db_.Sql("UPDATE qv.files SET added_by = NULL WHERE oid = " + std::to_string(oid));
  EXPECT_EQ(HostText(), Find(oid).linkRecordedBy);
}

TEST_F(TeamStoreTest, AddedFilesAreFoundAndListed) {
  const std::vector<uint8_t> abc = Bytes("abc");
  const int32_t embedded = Add(&abc, "a.txt");
  const int32_t linked = Add(nullptr, "it's b.txt");
  // Each test has a database of its own, so the OIDs can be given as numbers: they start at 1 and
  // go up by one here. The apostrophe in the second name shows that a name containing an SQL quote
  // is stored unharmed.
  EXPECT_EQ(1, embedded);
  EXPECT_EQ(2, linked);

  const StoredFile a = Find(embedded);
  EXPECT_EQ(HostText(OLESTR("a.txt")), a.filename);
  EXPECT_EQ(HostText(OLESTR("/src/a.txt")), a.linkPath);
  EXPECT_EQ(0x12345678u, a.checksum);
  EXPECT_FALSE(a.isLinked);
  EXPECT_TRUE(a.checkoutOwner.empty());
  EXPECT_TRUE(a.hasContents);
  EXPECT_EQ(1, a.version);
  EXPECT_EQ(3u, a.contentsSize);
  EXPECT_EQ(kSha256Abc, a.sha256);
  EXPECT_EQ(abc, Contents(*store_, embedded));

  const StoredFile b = Find(linked);
  EXPECT_EQ(HostText(OLESTR("it's b.txt")), b.filename);
  EXPECT_TRUE(b.isLinked);
  EXPECT_FALSE(b.hasContents);
  // The version counts the contents stored so far, so a linked file without any is at 0 and the
  // first contents make it 1.
  EXPECT_EQ(0, b.version);
  EXPECT_TRUE(b.sha256.empty());

  // Opened only now because each Find above runs a transaction of its own on the same store.
  TeamStore::Transaction transaction(*store_, Kind::kRead);
  EXPECT_FALSE(store_->FindFile(3, false).has_value());
  EXPECT_FALSE(store_->FindFile(-1, false).has_value());
  EXPECT_TRUE(ReadIn(*store_, linked).empty());
  EXPECT_TRUE(store_->ListVersions(linked).empty());
  const std::vector<StoredFile> files = store_->ListFiles();
  ASSERT_EQ(2u, files.size());
  EXPECT_EQ(embedded, files[0].oid);
  EXPECT_EQ(kSha256Abc, files[0].sha256);
  EXPECT_EQ(linked, files[1].oid);
  transaction.Commit();
}

TEST_F(TeamStoreTest, EveryStoreOfContentsKeepsAVersion) {
  const std::vector<uint8_t> first = Bytes("abc");
  const std::vector<uint8_t> second = Bytes("hello, world");
  const std::vector<uint8_t> empty;
  const int32_t oid = Add(&first, "a.txt", "alice");
  // 0xFFFFFFFF is too large for a signed 32-bit integer, so getting it back below shows that the
  // checksum keeps its full unsigned range.
  CheckIn(oid, second, 0xFFFFFFFF, "bob");
  CheckIn(oid, empty, 0, "carol");

  const StoredFile file = Find(oid);
  EXPECT_EQ(3, file.version);
  // Empty contents are still contents: carol's check-in makes version 3 with 0 bytes and the hash
  // of no bytes, unlike a file that has had none stored.
  EXPECT_TRUE(file.hasContents);
  EXPECT_EQ(0u, file.contentsSize);
  EXPECT_EQ(kSha256Empty, file.sha256);
  EXPECT_EQ(0u, file.checksum);

  TeamStore::Transaction transaction(*store_, Kind::kRead);
  EXPECT_TRUE(ReadIn(*store_, oid).empty());
  const std::vector<StoredVersion> versions = store_->ListVersions(oid);
  ASSERT_EQ(3u, versions.size());
  const char* users[] = {"alice", "bob", "carol"};
  const uint64_t sizes[] = {3, 12, 0};
  const uint32_t checksums[] = {0x12345678, 0xFFFFFFFF, 0};
  for (size_t i = 0; i < 3; ++i) {
    // Versions are listed oldest first and numbered from 1, so index 0 is alice's version 1 and
    // index 2 is carol's version 3.
    EXPECT_EQ(static_cast<int32_t>(i + 1), versions[i].version);
    EXPECT_EQ(users[i], Narrow(versions[i].storedBy));
    EXPECT_EQ(sizes[i], versions[i].size);
    EXPECT_EQ(checksums[i], versions[i].checksum);
    EXPECT_TRUE(std::regex_match(Narrow(versions[i].storedAt),
                                 std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:"
                                            "[0-6][0-9]Z")))
        << Narrow(versions[i].storedAt);
  }
  EXPECT_EQ(kSha256Abc, versions[0].sha256);
  EXPECT_EQ(kSha256Empty, versions[2].sha256);

  const std::vector<uint8_t>* expected[] = {&first, &second, &empty};
  for (int32_t version = 1; version <= 3; ++version) {
    std::vector<uint8_t> bytes = Bytes("junk");
    bytes.clear();
    // The return value says whether the version exists, not whether it has bytes: version 3 gives
    // true and an empty vector.
    EXPECT_TRUE(store_->ReadVersionContents(oid, version, [&](const uint8_t* p, size_t n) {
      bytes.insert(bytes.end(), p, p + n);
    }));
    EXPECT_EQ(*expected[version - 1], bytes) << version;
  }
  // Numbers just below and just above the range 1 to 3, and a negative one. The callback must not
  // run for them, so a caller does not take a missing version for an empty one.
  for (int32_t missing : {0, 4, -1}) {
    bool called = false;
    EXPECT_FALSE(store_->ReadVersionContents(oid, missing, [&](const uint8_t*, size_t) {
      called = true;
    }));
    EXPECT_FALSE(called);
  }
  EXPECT_FALSE(store_->ReadVersionContents(99, 1, [](const uint8_t*, size_t) {}));
  transaction.Commit();
}

// Sizes around a chunk and around the eight chunks sent between two sync points; the hash that
// is computed while the chunks are sent is the whole contents'.
TEST_F(TeamStoreTest, ContentsOfSeveralChunksComeBackExactly) {
  for (size_t size : {kChunkBytes - 1, kChunkBytes, kChunkBytes + 1, 2 * kChunkBytes + 7,
                      8 * kChunkBytes, 9 * kChunkBytes + 3}) {
    const std::vector<uint8_t> contents = testing::RandomBytes(size, static_cast<uint32_t>(size));
    const int32_t oid = Add(&contents);
    EXPECT_EQ(contents, Contents(*store_, oid)) << size;
    // The division rounds up, so a partly filled last chunk counts as one: kChunkBytes gives 1,
    // kChunkBytes + 1 gives 2, and 9 * kChunkBytes + 3 gives 10.
    EXPECT_EQ(static_cast<int64_t>((size + kChunkBytes - 1) / kChunkBytes),
              db_.QueryInt("SELECT count(*) FROM qv.chunks WHERE oid = " + std::to_string(oid)));
    EXPECT_EQ(hostcore::ComputeContentSha256(contents), Find(oid).sha256) << size;
  }
}

TEST_F(TeamStoreTest, CheckoutHolderAndTypeAreRecorded) {
  const int32_t oid = Add(nullptr);
  TeamStore& alice = As("alice");
  const std::vector<uint8_t> abc = Bytes("abc");
  {
    TeamStore::Transaction transaction(alice, Kind::kWrite);
    alice.SetCheckoutOwner(oid, OLESTR("alice"), OLESTR("embedding it"));
    alice.StoreContents(oid, abc, 7, OLESTR("alice"));
    alice.SetLinked(oid, false);
    transaction.Commit();
  }
  StoredFile file = Find(oid);
  EXPECT_EQ(HostText(OLESTR("alice")), file.checkoutOwner);
  EXPECT_EQ(HostText(OLESTR("embedding it")), file.checkoutComment);
  EXPECT_FALSE(file.checkedOutAt.empty());
  EXPECT_FALSE(file.isLinked);
  {
    TeamStore::Transaction transaction(alice, Kind::kWrite);
    // Ending the checkout clears its comment as well, and the count at the end of the test shows
    // that the owner is stored as NULL and not as an empty string.
    alice.SetCheckoutOwner(oid, HostText());
    // An embedded file never goes back to being linked.
    EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] { alice.SetLinked(oid, true); }).Result());
    // The refused SetLinked must leave the transaction usable. PostgreSQL would roll back at
    // commit after a failed statement, and the ended checkout above would then be lost.
    transaction.Commit();
  }
  file = Find(oid);
  EXPECT_TRUE(file.checkoutOwner.empty());
  EXPECT_TRUE(file.checkoutComment.empty());
  EXPECT_FALSE(file.isLinked);
  EXPECT_EQ(1, db_.QueryInt("SELECT count(*) FROM qv.files WHERE checkout_owner IS NULL"));
}

TEST_F(TeamStoreTest, WorkThatIsNotCommittedLeavesNothingAndItsOidIsNotReused) {
  const std::vector<uint8_t> abc = Bytes("abc");
  int32_t abandoned = 0;
  {
    TeamStore::Transaction transaction(*store_, Kind::kWrite);
    NewFile file;
    file.filename = OLESTR("gone.txt");
    file.linkPath = OLESTR("/src/gone.txt");
    file.contents = &abc;
    // The block ends without a Commit, so the destructor abandons the file together with its
    // version and its chunk.
    abandoned = store_->InsertFile(file);
  }
  const int32_t kept = Add(&abc);
  // PostgreSQL does not take back a number drawn from a sequence when the transaction rolls back,
  // so the abandoned OID stays used up and the next file gets a higher one.
  EXPECT_GT(kept, abandoned);
  TeamStore::Transaction transaction(*store_, Kind::kRead);
  EXPECT_FALSE(store_->FindFile(abandoned, false).has_value());
  transaction.Commit();
  EXPECT_EQ(1, db_.QueryInt("SELECT count(*) FROM qv.versions"));
  EXPECT_EQ(1, db_.QueryInt("SELECT count(*) FROM qv.chunks"));
}

TEST_F(TeamStoreTest, TheLastOidIsHandedOutOnceAndThenAddingIsRefused) {
  // 2147483647 is the largest 32-bit signed integer. The first Add takes it, and the second finds
  // no number left, which the store has to turn into a refusal of its own.
  db_.Sql("ALTER TABLE qv.files ALTER COLUMN oid RESTART WITH 2147483647");
  EXPECT_EQ(2147483647, Add(nullptr));
  const HostFailure failure = CatchRefusal([&] { Add(nullptr); });
  EXPECT_EQ(E_FAIL, failure.Result());
  EXPECT_TRUE(Holds(failure.Records()[0].description, "handed out every OID")) << Describe(failure);
}

TEST_F(TeamStoreTest, AReaderKeepsItsSnapshotWhileAnotherClientChecksIn) {
  const std::vector<uint8_t> before = Bytes("before");
  const std::vector<uint8_t> after = Bytes("after, and longer");
  const int32_t oid = Add(&before);
  TeamStore::Transaction reading(*store_, Kind::kRead);
  // By this read at the latest the transaction's snapshot is fixed. It has to come before bob's
  // check-in, or the reader could rightly see version 2.
  EXPECT_EQ(1, store_->FindFile(oid, false)->version);

  CheckIn(oid, after, 7, "bob");
  EXPECT_EQ(1, store_->FindFile(oid, false)->version);
  EXPECT_EQ(before, ReadIn(*store_, oid));
  // The snapshot ends here. Contents and Find open new transactions on the same store, so they
  // need this commit first, and they then see bob's version.
  reading.Commit();
  EXPECT_EQ(after, Contents(*store_, oid));
  EXPECT_EQ(2, Find(oid).version);
}

TEST_F(TeamStoreTest, ALockHeldTooLongIsRefusedAsBusy) {
  const int32_t oid = Add(nullptr);
  TeamStore::Transaction holding(*store_, Kind::kWrite);
  ASSERT_TRUE(store_->FindFile(oid, true).has_value());

  TeamStoreOptions impatient;
  // Only the second store gets the short limit, so the test waits about 200 ms for its refusal.
  impatient.lockTimeoutMs = 200;
  std::unique_ptr<TeamStore> other = TeamStore::Open(db_.Conninfo(), impatient);
  {
    TeamStore::Transaction waiting(*other, Kind::kWrite);
    const HostFailure failure = CatchRefusal([&] { other->FindFile(oid, true); });
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BUSY), failure.Result()) << Describe(failure);
    EXPECT_TRUE(Holds(failure.Records()[0].description, "busy")) << Describe(failure);
    // The first record holds the store's own message and the second the server's error code,
    // packed into minor. 55P03 is PostgreSQL's code for a lock that could not be obtained.
    EXPECT_EQ("55P03", UnpackSqlState(failure.Records()[1].minor));
  }
  // Reading never waits for the writer.
  {
    TeamStore::Transaction reading(*other, Kind::kRead);
    EXPECT_TRUE(other->FindFile(oid, false).has_value());
    reading.Commit();
  }
  // Committing releases the lock. The same store that was refused then gets it, which shows that a
  // timeout does not spoil its connection.
  holding.Commit();
  TeamStore::Transaction again(*other, Kind::kWrite);
  EXPECT_TRUE(other->FindFile(oid, true).has_value());
  again.Commit();
}

TEST_F(TeamStoreTest, AReadOnlyServerRefusesWritingAndSaysSo) {
  const std::vector<uint8_t> abc = Bytes("abc");
  const int32_t oid = Add(&abc);
  // PostgreSQL applies a database's setting to sessions that start afterwards, so the store that
  // is to be read-only has to be opened after this line.
  db_.Sql("ALTER DATABASE " + db_.Name() + " SET default_transaction_read_only = on");
  std::unique_ptr<TeamStore> standby = TeamStore::Open(db_.Conninfo());
  EXPECT_EQ(abc, Contents(*standby, oid));
  const HostFailure failure = CatchRefusal([&] {
    // Beginning the transaction is inside the lambda too, so the refusal is caught whether it
    // comes from the begin or from the change. 25006 is PostgreSQL's code for writing in a
    // read-only transaction.
    TeamStore::Transaction transaction(*standby, Kind::kWrite);
    standby->SetCheckoutOwner(oid, standby->Role());
  });
  EXPECT_EQ(E_FAIL, failure.Result());
  EXPECT_TRUE(Holds(failure.Records()[0].description, "read-only (a standby)")) << Describe(failure);
  EXPECT_TRUE(Holds(failure.Records()[0].description, "target_session_attrs=read-write"));
  EXPECT_EQ("25006", UnpackSqlState(failure.Records()[1].minor));
}

// A session the server ended while the store was idle is noticed before the next command sends
// anything: that command runs on a new connection. (A session lost during a command fails that
// command: server_restart_test.)
TEST_F(TeamStoreTest, ASessionEndedWhileIdleIsReplacedBeforeTheNextCommand) {
  const std::vector<uint8_t> abc = Bytes("abc");
  const int32_t oid = Add(&abc);
  // Read once first, so that the statements the read needs were prepared on the lost connection.
  EXPECT_EQ(abc, Contents(*store_, oid));
  const std::string backends = "FROM pg_stat_activity WHERE datname = '" + db_.Name() +
                               "' AND application_name = 'qvcfs'";
  // The sum stands in for the list of backends: 0 when there are none, 4711 for a single backend
  // with that pid. Comparing it before and after shows whether a new backend serves the store.
  const std::string pids = "SELECT coalesce(sum(pid), 0) " + backends;
  const int64_t before = db_.QueryInt(pids);
  ASSERT_NE(0, before);
  testing::ServerSql("SELECT pg_terminate_backend(pid) " + backends);
  // The signal only asks the backend to end; until it has, the next command may still be served
  // by it, and the case would not be the one this test is about.
  for (int i = 0; i < 500 && db_.QueryInt("SELECT count(*) " + backends) != 0; ++i) {
    // At most 500 rounds of 10 ms, so about five seconds plus the time of the queries. The
    // assertion after the loop fails if the backends are still there.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(0, db_.QueryInt("SELECT count(*) " + backends)) << "the backend did not end";
  // Prepared statements belong to a session, so the new connection has to prepare them again
  // before this read can work. The second read shows that the replacement stays usable.
  EXPECT_EQ(abc, Contents(*store_, oid));
  EXPECT_EQ(abc, Contents(*store_, oid));
  const int64_t after = db_.QueryInt(pids);
  EXPECT_NE(0, after) << "the store is connected again";
  EXPECT_NE(before, after) << "through a new backend";
}

TEST_F(TeamStoreTest, DamagedContentsAreReportedNotHandedOn) {
  const std::vector<uint8_t> contents = testing::RandomBytes(2 * kChunkBytes + 1, 5);
  const int32_t oid = Add(&contents);
  // The contents make three chunks, two full ones and one of a single byte, and one of them is
  // removed. No OID is needed in the condition because this is the only file in the database.
  db_.Sql("DELETE FROM qv.chunks WHERE seq = 1");
  const HostFailure failure = CatchRefusal([&] { Contents(*store_, oid); });
  EXPECT_EQ(E_FAIL, failure.Result());
  EXPECT_TRUE(Holds(failure.Records()[0].description, "is damaged")) << Describe(failure);
}

TEST_F(TeamStoreTest, OperationsOutsideTheirTransactionAreRefused) {
  const int32_t oid = Add(nullptr);
  // With no transaction open, even a plain read is refused. E_UNEXPECTED marks a wrong order of
  // calls, where the refusals about the state of the database use other codes.
  EXPECT_EQ(E_UNEXPECTED, CatchRefusal([&] { store_->FindFile(oid, false); }).Result());
  TeamStore::Transaction reading(*store_, Kind::kRead);
  // A read transaction is not enough to lock a file or to change its checkout; both need kWrite.
  // The last check depends on this transaction still being open, since it expects a second one on
  // the same store to be refused.
  EXPECT_EQ(E_UNEXPECTED, CatchRefusal([&] { store_->FindFile(oid, true); }).Result());
  EXPECT_EQ(E_UNEXPECTED,
            CatchRefusal([&] { store_->SetCheckoutOwner(oid, OLESTR("alice")); }).Result());
  EXPECT_EQ(E_UNEXPECTED,
            CatchRefusal([&] { TeamStore::Transaction nested(*store_, Kind::kWrite); }).Result());
}

}  // namespace
}  // namespace qv::team
