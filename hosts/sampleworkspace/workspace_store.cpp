#include "hosts/sampleworkspace/workspace_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <filesystem>
#include <system_error>
#include <utility>

#include "hosts/core/content_sha256.h"
#include "hosts/core/host_text.h"
#include "platform/com/owners.h"

namespace qv::sample {

using hostcore::BytesSource;
using hostcore::ContentsSource;
using hostcore::PipelinedSha256;
using hostcore::SourceOf;
using hostcore::ComputeContentSha256;
using hostcore::ContentsSink;
using hostcore::FromUtf8;
using hostcore::FromUtf8Into;
using hostcore::HostFailure;
using hostcore::HostText;
using hostcore::NewFile;
using hostcore::Refuse;
using hostcore::StoredFile;
using hostcore::StoredVersion;
using hostcore::ToUtf8;
namespace {

// "QVSW": marks a SQLite file as a workspace database of this host.
constexpr int32_t kApplicationId = 0x51565357;
// 1: files without hashes; 2: stored contents carry their SHA-256; 3: contents apart from the
// file rows, every version kept; 4: who recorded each file's link path; 5: the workspace's
// identity kept inside it (table meta); 6: a checkout's time and comment, a version's comment;
// 7: the history of renames (table renames).
constexpr int32_t kFormatVersion = 7;
// How long a command waits for another process's command to finish with the database.
constexpr int kBusyTimeoutMs = 10000;
// Bytes of contents a piece holds: large enough that a file costs few rows, small enough that
// reading or writing one piece needs little memory.
constexpr size_t kPieceBytes = 1 << 20;

// The tables of contents, shared by a new workspace and the upgrade of an earlier one. A file row
// names its current version; stored_by and stored_at are NULL where no earlier format recorded
// them, sha256 where another program wrote a row without it.
#define QV_CONTENTS_TABLES                                                              \
  "CREATE TABLE versions ("                                                             \
  "  oid INTEGER NOT NULL,"                                                             \
  "  version INTEGER NOT NULL CHECK (version >= 1),"                                    \
  "  stored_by TEXT,"                                                                   \
  "  stored_at TEXT,"                                                                   \
  "  size INTEGER NOT NULL CHECK (size >= 0),"                                          \
  "  checksum INTEGER NOT NULL CHECK (checksum BETWEEN 0 AND 4294967295),"              \
  "  sha256 TEXT CHECK (sha256 IS NULL OR length(sha256) = 64),"                        \
  "  comment TEXT,"                                                                     \
  "  PRIMARY KEY (oid, version)"                                                        \
  ") WITHOUT ROWID;"                                                                    \
  "CREATE TABLE pieces ("                                                               \
  "  oid INTEGER NOT NULL,"                                                             \
  "  version INTEGER NOT NULL,"                                                         \
  "  seq INTEGER NOT NULL CHECK (seq >= 0),"                                            \
  "  data BLOB NOT NULL,"                                                               \
  "  UNIQUE (oid, version, seq)"                                                        \
  ");"

// The contents tables as format 3 made them, for the upgrade of format 2 (format 4 then adds the
// comment).
#define QV_FORMAT_3_CONTENTS_TABLES                                                     \
  "CREATE TABLE versions ("                                                             \
  "  oid INTEGER NOT NULL,"                                                             \
  "  version INTEGER NOT NULL CHECK (version >= 1),"                                    \
  "  stored_by TEXT,"                                                                   \
  "  stored_at TEXT,"                                                                   \
  "  size INTEGER NOT NULL CHECK (size >= 0),"                                          \
  "  checksum INTEGER NOT NULL CHECK (checksum BETWEEN 0 AND 4294967295),"              \
  "  sha256 TEXT CHECK (sha256 IS NULL OR length(sha256) = 64),"                        \
  "  PRIMARY KEY (oid, version)"                                                        \
  ") WITHOUT ROWID;"                                                                    \
  "CREATE TABLE pieces ("                                                               \
  "  oid INTEGER NOT NULL,"                                                             \
  "  version INTEGER NOT NULL,"                                                         \
  "  seq INTEGER NOT NULL CHECK (seq >= 0),"                                            \
  "  data BLOB NOT NULL,"                                                               \
  "  UNIQUE (oid, version, seq)"                                                        \
  ");"

// The workspace's own facts, one row each. "checkout_identity" names the workspace's folder in
// every user's checkout tree: it is kept in the file, so the file can be moved or copied
// without orphaning a local copy.
#define QV_META_TABLE \
  "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"

// Every rename of a file, in the order they were made: who made it (NULL when the workspace had
// no user name for it), when (UTC), and the name before and after. A removed file's go with it.
#define QV_RENAMES_TABLE                                                                \
  "CREATE TABLE renames ("                                                              \
  "  id INTEGER PRIMARY KEY,"                                                           \
  "  oid INTEGER NOT NULL,"                                                             \
  "  renamed_by TEXT,"                                                                  \
  "  renamed_at TEXT NOT NULL,"                                                         \
  "  old_name TEXT NOT NULL,"                                                           \
  "  new_name TEXT NOT NULL"                                                            \
  ");"                                                                                  \
  "CREATE INDEX renames_by_file ON renames (oid, id);"

// New workspaces are made with pages of 64 KiB: a file's contents take a sixteenth of the page
// writes that 4 KiB pages need (65 536 system calls for a 256 MiB file, a quarter of the time
// SQLite spent storing it), while a change of holder still writes at most four pages.
constexpr const char* kNewPageSize = "PRAGMA page_size = 65536";

constexpr const char* kSchema =
    "CREATE TABLE files ("
    "  oid INTEGER PRIMARY KEY AUTOINCREMENT CHECK (oid BETWEEN 1 AND 2147483647),"
    "  filename TEXT NOT NULL,"
    "  link_path TEXT NOT NULL,"
    "  checksum INTEGER NOT NULL CHECK (checksum BETWEEN 0 AND 4294967295),"
    "  is_linked INTEGER NOT NULL CHECK (is_linked IN (0, 1)),"
    "  checkout_owner TEXT,"
    "  sha256 TEXT CHECK (sha256 IS NULL OR length(sha256) = 64),"
    "  version INTEGER,"
    "  link_recorded_by TEXT,"
    "  checked_out_at TEXT,"
    "  checkout_comment TEXT"
    ");" QV_CONTENTS_TABLES QV_META_TABLE QV_RENAMES_TABLE
    "PRAGMA application_id = 1364611927;"
    "PRAGMA user_version = 7;";
static_assert(kApplicationId == 1364611927, "the schema text names the same application id");
static_assert(kPieceBytes == 1048576, "the upgrade's text cuts pieces of the same size");

HRESULT ResultOfStorage(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_NOMEM:
      return E_OUTOFMEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return E_ACCESSDENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return HRESULT_FROM_WIN32(ERROR_BUSY);
    default:
      return E_FAIL;
  }
}

// Raises a storage failure: our own reason first, then SQLite's message for it.
[[noreturn]] void RaiseStorage(sqlite3* db, int rc, HostText reason) {
  const HRESULT hr = ResultOfStorage(rc);
  HostText engine;
  const void* message = db != nullptr ? sqlite3_errmsg16(db) : nullptr;
  if (message != nullptr) {
    engine = reinterpret_cast<const OLECHAR*>(message);
  } else {
    engine = FromUtf8(std::string(sqlite3_errstr(rc)), OLESTR("A storage message"));
  }
  throw HostFailure(hr, std::move(reason))
      .With(hr, std::move(engine), OLESTR("SQLite"), static_cast<uint32_t>(rc));
}

struct StatementTraits {
  using Value = sqlite3_stmt*;
  static Value Invalid() noexcept { return nullptr; }
  static void Close(Value v) noexcept { sqlite3_finalize(v); }
};

// One prepared statement; values are always bound, never pasted into the SQL text.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql, -1, stmt_.Receive(), nullptr);
    if (rc != SQLITE_OK) RaiseStorage(db, rc, OLESTR("The workspace database cannot be read."));
  }

  Statement& Bind(int index, int64_t value) {
    Check(sqlite3_bind_int64(stmt_.Get(), index, value));
    return *this;
  }
  Statement& Bind(int index, const HostText& text, const OLECHAR* what) {
    const std::string utf8 = ToUtf8(text, what);
    Check(sqlite3_bind_text(stmt_.Get(), index, utf8.data(), static_cast<int>(utf8.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindBlob(int index, const std::vector<uint8_t>& bytes) {
    // An empty vector has no data pointer, and a null pointer would bind NULL, not an empty blob.
    Check(bytes.empty() ? sqlite3_bind_zeroblob(stmt_.Get(), index, 0)
                        : sqlite3_bind_blob64(stmt_.Get(), index, bytes.data(), bytes.size(),
                                              SQLITE_TRANSIENT));
    return *this;
  }
  // The bytes must stay where they are until the statement has run.
  Statement& BindBytes(int index, const uint8_t* data, size_t size) {
    Check(size == 0 ? sqlite3_bind_zeroblob(stmt_.Get(), index, 0)
                    : sqlite3_bind_blob64(stmt_.Get(), index, data, size, SQLITE_STATIC));
    return *this;
  }
  Statement& BindNull(int index) {
    Check(sqlite3_bind_null(stmt_.Get(), index));
    return *this;
  }

  // True while a row is ready; false when the statement has run to its end.
  bool Step() {
    int rc = sqlite3_step(stmt_.Get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    RaiseStorage(db_, rc, OLESTR("The workspace database cannot be read or written."));
  }
  void Run() {
    while (Step()) {
    }
  }

  int64_t Int(int column) const { return sqlite3_column_int64(stmt_.Get(), column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_.Get(), column) == SQLITE_NULL; }
  HostText Text(int column, const OLECHAR* what) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.Get(), column));
    const int n = sqlite3_column_bytes(stmt_.Get(), column);
    return p == nullptr ? HostText() : FromUtf8(p, static_cast<size_t>(n), what);
  }
  // As Text, into *out, whose room is reused.
  void ReadText(int column, const OLECHAR* what, HostText* out) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.Get(), column));
    const int n = sqlite3_column_bytes(stmt_.Get(), column);
    if (p == nullptr) {
      out->clear();
    } else {
      FromUtf8Into(p, static_cast<size_t>(n), what, out);
    }
  }
  // The column's bytes, valid until the next step; no bytes for NULL or an empty blob.
  std::pair<const uint8_t*, size_t> BlobBytes(int column) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_.Get(), column));
    const int n = sqlite3_column_bytes(stmt_.Get(), column);
    return {p, p == nullptr ? 0 : static_cast<size_t>(n)};
  }
  // Makes the statement ready to run again with new values.
  void Reset() {
    sqlite3_reset(stmt_.Get());
    sqlite3_clear_bindings(stmt_.Get());
  }
  std::vector<uint8_t> Blob(int column) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_.Get(), column));
    const int n = sqlite3_column_bytes(stmt_.Get(), column);
    return p == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + n);
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) RaiseStorage(db_, rc, OLESTR("The workspace database cannot be written."));
  }

  sqlite3* db_;
  UniqueResource<StatementTraits> stmt_;
};

void Execute(sqlite3* db, const char* sql, const OLECHAR* reason) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) RaiseStorage(db, rc, reason);
}

int64_t QueryInt(sqlite3* db, const char* sql) {
  Statement statement(db, sql);
  return statement.Step() ? statement.Int(0) : 0;
}

struct DatabaseTraits {
  using Value = sqlite3*;
  static Value Invalid() noexcept { return nullptr; }
  static void Close(Value v) noexcept { sqlite3_close_v2(v); }
};
using Database = UniqueResource<DatabaseTraits>;

HostText AbsolutePath(const HostText& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(
      std::filesystem::u8path(ToUtf8(path, OLESTR("The database path"))), error);
  if (error) {
    Refuse(E_INVALIDARG, HostText(OLESTR("The database path '")) + path +
                             OLESTR("' cannot be made absolute."));
  }
  return FromUtf8(absolute.lexically_normal().u8string(), OLESTR("The database path"));
}

// What an opened file holds: nothing yet, a workspace of an earlier format, or a current one
// (anything else is refused).
enum class Content { kEmpty, kEarlierWorkspace, kWorkspace };

Content Inspect(sqlite3* db, const HostText& identifier) {
  const HostText notOurs = HostText(OLESTR("'")) + identifier +
                           OLESTR("' is not a workspace database.");
  Statement probe(db, "PRAGMA application_id");  // the first read: a foreign file fails here
  const int64_t applicationId = probe.Step() ? probe.Int(0) : 0;
  const int64_t version = QueryInt(db, "PRAGMA user_version");
  const int64_t objects = QueryInt(db, "SELECT count(*) FROM sqlite_schema");
  if (applicationId == 0 && version == 0 && objects == 0) return Content::kEmpty;
  if (applicationId != kApplicationId) Refuse(E_FAIL, notOurs);
  if (version > kFormatVersion) {
    Refuse(E_FAIL, HostText(OLESTR("The workspace database '")) + identifier +
                       OLESTR("' was written by a newer version of this host."));
  }
  return version < kFormatVersion ? Content::kEarlierWorkspace : Content::kWorkspace;
}

// Brings a format-1 workspace to the current format: the hash column, and the hash of every
// stored contents. Runs inside the caller's write transaction.
void AddContentHashes(sqlite3* db) {
  Execute(db, "ALTER TABLE files ADD COLUMN sha256 TEXT "
              "CHECK (sha256 IS NULL OR length(sha256) = 64)",
          OLESTR("The workspace database cannot be brought to the current format."));
  std::vector<std::pair<int64_t, HostText>> hashes;
  {
    Statement rows(db, "SELECT oid, contents FROM files WHERE contents IS NOT NULL");
    while (rows.Step()) {
      hashes.emplace_back(rows.Int(0), ComputeContentSha256(rows.Blob(1)));
    }
  }
  for (const auto& [oid, hash] : hashes) {
    Statement update(db, "UPDATE files SET sha256 = ?2 WHERE oid = ?1");
    update.Bind(1, oid).Bind(2, hash, OLESTR("A content hash"));
    update.Run();
  }
}

// Brings a format-2 workspace to the current format: each file's contents become its version 1,
// in pieces, and leave the file row. Runs inside the caller's write transaction.
void MoveContentsApart(sqlite3* db) {
  Execute(db,
          "ALTER TABLE files ADD COLUMN version INTEGER;" QV_FORMAT_3_CONTENTS_TABLES
          "INSERT INTO versions (oid, version, size, checksum, sha256) "
          "  SELECT oid, 1, length(contents), checksum, sha256 FROM files "
          "  WHERE contents IS NOT NULL;"
          "WITH RECURSIVE cut(oid, seq) AS ("
          "  SELECT oid, 0 FROM files WHERE length(contents) > 0"
          "  UNION ALL SELECT cut.oid, cut.seq + 1 FROM cut JOIN files USING (oid)"
          "  WHERE (cut.seq + 1) * 1048576 < length(files.contents))"
          "INSERT INTO pieces (oid, version, seq, data) "
          "  SELECT oid, 1, seq, substr(contents, seq * 1048576 + 1, 1048576) "
          "  FROM cut JOIN files USING (oid) ORDER BY oid, seq;"
          "UPDATE files SET version = 1 WHERE contents IS NOT NULL;"
          "ALTER TABLE files DROP COLUMN contents;",
          OLESTR("The workspace database cannot be brought to the current format."));
}

constexpr const char* kIdentityKey = "checkout_identity";

void RecordIdentity(sqlite3* db, const HostText& identity) {
  Statement insert(db, "INSERT INTO meta (key, value) VALUES (?1, ?2)");
  insert.Bind(1, FromUtf8(kIdentityKey, OLESTR("A key")), OLESTR("A key"));
  insert.Bind(2, identity, OLESTR("The workspace identity"));
  insert.Run();
}

// Brings a format-4 workspace to the current format: the identity its users' local copies are
// filed under today, the database's path, becomes the identity kept inside it, so no local copy
// moves. Runs inside the caller's write transaction.
void KeepIdentity(sqlite3* db, const HostText& path) {
  Execute(db, QV_META_TABLE,
          OLESTR("The workspace database cannot be brought to the current format."));
  RecordIdentity(db, path);
}

// Brings a format-5 workspace to the current format: room for a checkout's time and comment and
// a version's comment, which stay empty for what is already stored. A column already there (a
// file whose format number was set back by hand) is left as it is.
void AddComments(sqlite3* db) {
  const char* const kColumns[][2] = {{"files", "checked_out_at"},
                                     {"files", "checkout_comment"},
                                     {"versions", "comment"}};
  for (const auto& [table, column] : kColumns) {
    Statement present(db, "SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2");
    present.Bind(1, FromUtf8(table, OLESTR("A table")), OLESTR("A table"));
    present.Bind(2, FromUtf8(column, OLESTR("A column")), OLESTR("A column"));
    if (present.Step() && present.Int(0) != 0) continue;
    Execute(db, (std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " TEXT").c_str(),
            OLESTR("The workspace database cannot be brought to the current format."));
  }
}

// Brings a format-6 workspace to the current format: the table of renames, empty, since no
// earlier format renamed a file. A table already there (a file whose format number was set back
// by hand) is kept with what it holds.
void AddRenames(sqlite3* db) {
  if (QueryInt(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'renames'") != 0) return;
  Execute(db, QV_RENAMES_TABLE,
          OLESTR("The workspace database cannot be brought to the current format."));
}

// Brings a workspace of an earlier format, one step after another, to the current one. A file
// stored before format 4 has no recorded link recorder (NULL).
void Upgrade(sqlite3* db, const HostText& path) {
  const int64_t version = QueryInt(db, "PRAGMA user_version");
  if (version < 2) AddContentHashes(db);
  if (version < 3) MoveContentsApart(db);
  if (version < 4) {
    Execute(db, "ALTER TABLE files ADD COLUMN link_recorded_by TEXT",
            OLESTR("The workspace database cannot be brought to the current format."));
  }
  if (version < 5) KeepIdentity(db, path);
  AddComments(db);
  AddRenames(db);
  Execute(db, "PRAGMA user_version = 7",
          OLESTR("The workspace database cannot be brought to the current format."));
}

// A new workspace's identity: "sqlite:", the database's name without its extension, ":" and 32
// random hexadecimal digits, so that two workspaces never share a folder of the checkout tree,
// not even one made where another was made before and moved away.
void RecordNewIdentity(sqlite3* db, const HostText& path) {
  const std::filesystem::path stem =
      std::filesystem::u8path(ToUtf8(path, OLESTR("The database path"))).stem();
  Statement insert(db,
                   "INSERT INTO meta (key, value) "
                   "VALUES (?1, 'sqlite:' || ?2 || ':' || lower(hex(randomblob(16))))");
  insert.Bind(1, FromUtf8(kIdentityKey, OLESTR("A key")), OLESTR("A key"));
  insert.Bind(2, FromUtf8(stem.u8string(), OLESTR("The database name")),
              OLESTR("The database name"));
  insert.Run();
}

// The identity kept in the workspace. Raises when it is missing (a damaged workspace).
HostText ReadIdentity(sqlite3* db, const HostText& path) {
  Statement row(db, "SELECT value FROM meta WHERE key = ?1");
  row.Bind(1, FromUtf8(kIdentityKey, OLESTR("A key")), OLESTR("A key"));
  HostText identity = row.Step() ? row.Text(0, OLESTR("The workspace identity")) : HostText();
  if (identity.empty()) {
    Refuse(E_FAIL, HostText(OLESTR("The workspace database '")) + path +
                       OLESTR("' has lost its identity (table meta); it may have been changed "
                              "by hand."));
  }
  return identity;
}

// Gives back the pages an upgrade left free (the dropped contents column held a copy of every
// file), in the pages of a new workspace, so that the upgraded file is no larger than one written
// afresh with the same contents. Runs outside any transaction, once the upgrade is committed. A
// workspace that another process keeps busy beyond the wait stays as the upgrade left it: whole
// and current, only larger.
void Compact(sqlite3* db) {
  if (sqlite3_exec(db, kNewPageSize, nullptr, nullptr, nullptr) != SQLITE_OK) return;
  sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
}

// A file's own columns into *file: oid, filename, link_path, checksum, is_linked,
// checkout_owner, at `shaColumn` sha256 and at `recorderColumn` link_recorded_by; the version is
// left to the caller.
void ReadFileColumns(const Statement& row, int shaColumn, int recorderColumn, StoredFile* file) {
  file->oid = static_cast<int32_t>(row.Int(0));
  // The checkout's time and comment follow the link recorder's column.
  row.ReadText(shaColumn + 3, OLESTR("A checkout's time"), &file->checkedOutAt);
  row.ReadText(shaColumn + 4, OLESTR("A checkout's comment"), &file->checkoutComment);
  row.ReadText(1, OLESTR("A stored file name"), &file->filename);
  row.ReadText(2, OLESTR("A stored link path"), &file->linkPath);
  file->checksum = static_cast<uint32_t>(row.Int(3));
  file->isLinked = row.Int(4) != 0;
  row.ReadText(5, OLESTR("A checkout owner"), &file->checkoutOwner);
  row.ReadText(shaColumn, OLESTR("A stored content hash"), &file->sha256);
  row.ReadText(recorderColumn, OLESTR("Who recorded a link path"), &file->linkRecordedBy);
}

// A row of kFileColumns: the file's columns and its current version's size and number (NULL
// when it has no contents).
StoredFile ReadFileRow(const Statement& row) {
  StoredFile file;
  ReadFileColumns(row, 7, 9, &file);
  file.hasContents = !row.IsNull(6);
  file.contentsSize = file.hasContents ? static_cast<uint64_t>(row.Int(6)) : 0;
  file.version = file.hasContents ? static_cast<int32_t>(row.Int(8)) : 0;
  return file;
}

constexpr const char* kFileColumns =
    "SELECT files.oid, filename, link_path, files.checksum, is_linked, checkout_owner, "
    "versions.size, files.sha256, versions.version, files.link_recorded_by, checked_out_at, "
    "checkout_comment FROM files LEFT JOIN versions ON versions.oid = files.oid AND "
    "versions.version = files.version ";

// Stores the bytes the source gives as the given version of the file's contents, in pieces, with
// its record. Each piece is read from the source into one buffer and written before the next is
// read, so no whole copy of the contents is held. With `hashing`, each piece is handed to it as
// well (it hashes on a thread of its own while the pieces are written); the SHA-256 is asked for
// once the pieces are written.
void WriteVersion(sqlite3* db, int64_t oid, int64_t version, ContentsSource& source,
                  uint32_t checksum, PipelinedSha256* hashing, const HostText& knownSha256,
                  const HostText& storedBy, const HostText& comment) {
  const uint64_t size = source.Size();
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kPieceBytes, size)));
  Statement piece(db, "INSERT INTO pieces (oid, version, seq, data) VALUES (?1, ?2, ?3, ?4)");
  uint64_t at = 0;
  for (int64_t seq = 0; at < size; ++seq) {
    const size_t count = source.Read(buffer.data(), buffer.size());
    if (count == 0) break;
    if (hashing != nullptr) hashing->Update(buffer.data(), count);
    piece.Bind(1, oid).Bind(2, version).Bind(3, seq);
    piece.BindBytes(4, buffer.data(), count);
    piece.Run();
    piece.Reset();
    at += count;
  }
  if (at != size) {
    Refuse(E_FAIL, OLESTR("The contents to store ended before their announced size."));
  }
  Statement record(db,
                   "INSERT INTO versions (oid, version, stored_by, stored_at, size, checksum, "
                   "sha256, comment) VALUES (?1, ?2, ?3, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
                   "?4, ?5, ?6, ?7)");
  record.Bind(1, oid).Bind(2, version);
  if (storedBy.empty()) {
    record.BindNull(3);
  } else {
    record.Bind(3, storedBy, OLESTR("The user name"));
  }
  record.Bind(4, static_cast<int64_t>(size)).Bind(5, static_cast<int64_t>(checksum));
  record.Bind(6, hashing != nullptr ? hashing->Final() : knownSha256, OLESTR("A content hash"));
  if (comment.empty()) {
    record.BindNull(7);
  } else {
    record.Bind(7, comment, OLESTR("The comment"));
  }
  record.Run();
}

// Hands the pieces of one version to the sink in order, one row at a time.
void StreamPieces(sqlite3* db, int64_t oid, int64_t version, const ContentsSink& sink) {
  Statement pieces(db, "SELECT data FROM pieces WHERE oid = ?1 AND version = ?2 ORDER BY seq");
  pieces.Bind(1, oid).Bind(2, version);
  while (pieces.Step()) {
    const auto [data, size] = pieces.BlobBytes(0);
    if (size != 0) sink(data, size);
  }
}

}  // namespace

std::unique_ptr<WorkspaceStore> WorkspaceStore::Open(const HostText& path, OpenMode mode) {
  if (path.empty()) Refuse(E_INVALIDARG, OLESTR("The database path is empty."));
  HostText identifier = AbsolutePath(path);
  const std::string utf8 = ToUtf8(identifier, OLESTR("The database path"));

  std::error_code error;
  const bool exists = std::filesystem::exists(std::filesystem::u8path(utf8), error);
  if (!exists && mode == OpenMode::kOpenExisting) {
    Refuse(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
           HostText(OLESTR("There is no workspace database at '")) + identifier + OLESTR("'."));
  }

  Database db;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE;
  if (mode == OpenMode::kCreateIfMissing) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(utf8.c_str(), db.Receive(), flags, nullptr);
  if (rc != SQLITE_OK) {
    RaiseStorage(db.Get(), rc, HostText(OLESTR("The workspace database '")) + identifier +
                                   OLESTR("' cannot be opened."));
  }
  sqlite3_busy_timeout(db.Get(), kBusyTimeoutMs);
  // The page size a new workspace is made with; it takes effect only while the database is
  // still empty, and a database that has pages keeps its own.
  Execute(db.Get(), kNewPageSize, OLESTR("The workspace database cannot be set up."));

  std::unique_ptr<WorkspaceStore> store(new WorkspaceStore(db.Release(), identifier));
  try {
    store->OpenAs(identifier, mode);
  } catch (HostFailure& failure) {
    if (failure.Records().size() > 1 && failure.Records()[1].minor == SQLITE_NOTADB) {
      throw HostFailure(E_FAIL, HostText(OLESTR("'")) + identifier +
                                    OLESTR("' is not a workspace database."))
          .With(failure.Records()[1].hr, failure.Records()[1].description, OLESTR("SQLite"),
                failure.Records()[1].minor);
    }
    throw;
  }
  return store;
}

void WorkspaceStore::OpenAs(const HostText& identifier, OpenMode mode) {
  {
    Transaction look(*this, Transaction::Kind::kRead);
    const Content content = Inspect(db_, identifier);
    if (content == Content::kWorkspace) {
      identifier_ = ReadIdentity(db_, identifier);
      look.Commit();
      return;
    }
    look.Commit();
    if (content == Content::kEarlierWorkspace) {
      // Another process may be bringing it up to date as well: look again under the write lock.
      bool upgraded = false;
      {
        Transaction upgrade(*this, Transaction::Kind::kWrite);
        if (Inspect(db_, identifier) == Content::kEarlierWorkspace) {
          Upgrade(db_, identifier);
          upgraded = true;
        }
        identifier_ = ReadIdentity(db_, identifier);
        upgrade.Commit();
      }
      if (upgraded) Compact(db_);
      return;
    }
  }
  if (mode == OpenMode::kOpenExisting) {
    Refuse(E_FAIL, HostText(OLESTR("'")) + identifier + OLESTR("' is an empty database, ") +
                       OLESTR("not a workspace database."));
  }
  // Another process may be making the same new workspace: look again under the write lock.
  Transaction create(*this, Transaction::Kind::kWrite);
  if (Inspect(db_, identifier) == Content::kEmpty) {
    Execute(db_, kSchema, OLESTR("The new workspace database cannot be set up."));
    RecordNewIdentity(db_, identifier);
  } else if (QueryInt(db_, "PRAGMA user_version") < kFormatVersion) {
    Upgrade(db_, identifier);
  }
  identifier_ = ReadIdentity(db_, identifier);
  create.Commit();
}

WorkspaceStore::WorkspaceStore(sqlite3* db, HostText path) noexcept
    : db_(db), path_(std::move(path)) {}

WorkspaceStore::~WorkspaceStore() { sqlite3_close_v2(db_); }

void WorkspaceStore::BeginTransaction(Transaction::Kind kind) {
  Execute(db_, kind == Transaction::Kind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED",
          OLESTR("The workspace database cannot be locked for this command."));
}

void WorkspaceStore::RollbackTransaction() noexcept {
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void WorkspaceStore::CommitTransaction() {
  Execute(db_, "COMMIT", OLESTR("The workspace database cannot be written."));
}

std::optional<StoredFile> WorkspaceStore::FindFile(int32_t oid) {
  Statement row(db_, (std::string(kFileColumns) + "WHERE files.oid = ?1").c_str());
  row.Bind(1, oid);
  if (!row.Step()) return std::nullopt;
  return ReadFileRow(row);
}

void WorkspaceStore::StreamContents(int32_t oid, const ContentsSink& sink) {
  Statement row(db_, "SELECT version FROM files WHERE oid = ?1 AND version IS NOT NULL");
  row.Bind(1, oid);
  if (!row.Step()) return;
  StreamPieces(db_, oid, row.Int(0), sink);
}

std::vector<StoredVersion> WorkspaceStore::ListVersions(int32_t oid) {
  Statement rows(db_,
                 "SELECT version, stored_by, stored_at, size, checksum, sha256, comment "
                 "FROM versions WHERE oid = ?1 ORDER BY version");
  rows.Bind(1, oid);
  std::vector<StoredVersion> versions;
  while (rows.Step()) {
    StoredVersion version;
    version.version = static_cast<int32_t>(rows.Int(0));
    version.storedBy = rows.Text(1, OLESTR("The user who stored a version"));
    version.storedAt = rows.Text(2, OLESTR("The time a version was stored"));
    version.size = static_cast<uint64_t>(rows.Int(3));
    version.checksum = static_cast<uint32_t>(rows.Int(4));
    version.sha256 = rows.Text(5, OLESTR("A stored content hash"));
    version.comment = rows.Text(6, OLESTR("A version's comment"));
    versions.push_back(std::move(version));
  }
  return versions;
}

bool WorkspaceStore::StreamVersion(int32_t oid, int32_t version, const ContentsSink& sink) {
  Statement row(db_, "SELECT 1 FROM versions WHERE oid = ?1 AND version = ?2");
  row.Bind(1, oid).Bind(2, version);
  if (!row.Step()) return false;
  StreamPieces(db_, oid, version, sink);
  return true;
}

std::vector<StoredFile> WorkspaceStore::ListFiles() {
  // Room for every row at once: a long listing would otherwise move its rows again and again.
  std::vector<StoredFile> files;
  files.reserve(static_cast<size_t>(QueryInt(db_, "SELECT count(*) FROM files")));
  ForEachFile([&](const StoredFile& file) { files.push_back(file); });
  return files;
}

void WorkspaceStore::ForEachFile(const std::function<void(const StoredFile&)>& sink) {
  // A file's size is its current version's. Both tables are read in the order of their keys and
  // matched as they pass, as kFileColumns' join would match them: a lookup into the versions
  // table for every file took about as long as reading the files themselves. One record is
  // filled row after row, so its texts keep their room.
  Statement rows(db_,
                 "SELECT oid, filename, link_path, checksum, is_linked, checkout_owner, sha256, "
                 "version, link_recorded_by, checked_out_at, checkout_comment FROM files "
                 "ORDER BY oid");
  Statement sizes(db_, "SELECT oid, version, size FROM versions ORDER BY oid, version");
  bool moreSizes = sizes.Step();
  StoredFile file;
  while (rows.Step()) {
    ReadFileColumns(rows, 6, 8, &file);
    file.hasContents = false;
    file.contentsSize = 0;
    file.version = 0;
    if (!rows.IsNull(7)) {
      const int64_t oid = file.oid;
      const int64_t version = rows.Int(7);
      while (moreSizes && (sizes.Int(0) < oid || (sizes.Int(0) == oid && sizes.Int(1) < version))) {
        moreSizes = sizes.Step();
      }
      if (moreSizes && sizes.Int(0) == oid && sizes.Int(1) == version) {
        file.hasContents = true;
        file.contentsSize = static_cast<uint64_t>(sizes.Int(2));
        file.version = static_cast<int32_t>(version);
      }
    }
    sink(file);
  }
}

int32_t WorkspaceStore::InsertFile(const NewFile& file) {
  const int64_t last = QueryInt(db_, "SELECT seq FROM sqlite_sequence WHERE name = 'files'");
  if (last >= INT32_MAX) {
    Refuse(E_FAIL, OLESTR("The workspace has handed out every OID up to 2147483647; "
                          "it cannot store another file."));
  }
  std::optional<BytesSource> bytes;
  ContentsSource* const source = SourceOf(file, &bytes);
  Statement insert(db_,
                   "INSERT INTO files (filename, link_path, checksum, is_linked, sha256, version, "
                   "link_recorded_by) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6)");
  insert.Bind(1, file.filename, OLESTR("The file name"))
      .Bind(2, file.linkPath, OLESTR("The link path"))
      .Bind(3, static_cast<int64_t>(file.checksum))
      .Bind(4, file.isLinked ? 1 : 0);
  if (source != nullptr) {
    insert.Bind(5, 1);
  } else {
    insert.BindNull(5);
  }
  if (file.storedBy.empty()) {
    insert.BindNull(6);
  } else {
    insert.Bind(6, file.storedBy, OLESTR("The user name"));
  }
  insert.Run();
  const int64_t oid = sqlite3_last_insert_rowid(db_);
  if (source != nullptr) {
    // The hash is computed while the pieces are written; the row gets it with its version
    // record, in the same transaction.
    PipelinedSha256 hashing(source->Size());
    WriteVersion(db_, oid, 1, *source, file.checksum, &hashing, HostText(), file.storedBy,
                 Comment());
    Statement update(db_,
                     "UPDATE files SET sha256 = (SELECT sha256 FROM versions WHERE oid = ?1 AND "
                     "version = 1) WHERE oid = ?1");
    update.Bind(1, oid);
    update.Run();
  }
  return static_cast<int32_t>(oid);
}

void WorkspaceStore::SetCheckoutOwner(int32_t oid, const HostText& owner) {
  Statement update(db_,
                   "UPDATE files SET checkout_owner = ?2, checkout_comment = ?3, checked_out_at = "
                   "CASE WHEN ?2 IS NULL THEN NULL ELSE strftime('%Y-%m-%dT%H:%M:%SZ', 'now') END "
                   "WHERE oid = ?1");
  update.Bind(1, oid);
  if (owner.empty()) {
    update.BindNull(2).BindNull(3);
  } else {
    update.Bind(2, owner, OLESTR("The user name"));
    if (Comment().empty()) {
      update.BindNull(3);
    } else {
      update.Bind(3, Comment(), OLESTR("The comment"));
    }
  }
  update.Run();
}

void WorkspaceStore::StoreContents(int32_t oid, ContentsSource& contents, uint32_t checksum,
                                   const HostText& storedBy, const HostText& knownSha256) {
  Statement last(db_, "SELECT coalesce(max(version), 0) FROM versions WHERE oid = ?1");
  last.Bind(1, oid);
  const int64_t version = (last.Step() ? last.Int(0) : 0) + 1;
  std::optional<PipelinedSha256> hashing;
  if (knownSha256.empty()) hashing.emplace(contents.Size());
  WriteVersion(db_, oid, version, contents, checksum, hashing ? &*hashing : nullptr, knownSha256,
               storedBy, Comment());
  Statement update(db_,
                   "UPDATE files SET checksum = ?2, version = ?3, sha256 = (SELECT sha256 FROM "
                   "versions WHERE oid = ?1 AND version = ?3) WHERE oid = ?1");
  update.Bind(1, oid).Bind(2, static_cast<int64_t>(checksum)).Bind(3, version);
  update.Run();
}

void WorkspaceStore::SetLinked(int32_t oid, bool isLinked) {
  Statement update(db_, "UPDATE files SET is_linked = ?2 WHERE oid = ?1");
  update.Bind(1, oid).Bind(2, isLinked ? 1 : 0);
  update.Run();
}

void WorkspaceStore::EraseFile(int32_t oid) {
  for (const char* sql : {"DELETE FROM pieces WHERE oid = ?1", "DELETE FROM versions WHERE oid = ?1",
                          "DELETE FROM renames WHERE oid = ?1", "DELETE FROM files WHERE oid = ?1"}) {
    Statement remove(db_, sql);
    remove.Bind(1, oid);
    remove.Run();
  }
}

void WorkspaceStore::RenameFile(int32_t oid, const HostText& newName, const HostText& user) {
  Statement record(db_,
                   "INSERT INTO renames (oid, renamed_by, renamed_at, old_name, new_name) "
                   "SELECT oid, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), filename, ?3 "
                   "FROM files WHERE oid = ?1");
  record.Bind(1, oid);
  if (user.empty()) {
    record.BindNull(2);
  } else {
    record.Bind(2, user, OLESTR("The user name"));
  }
  record.Bind(3, newName, OLESTR("The file name"));
  record.Run();
  Statement update(db_, "UPDATE files SET filename = ?2 WHERE oid = ?1");
  update.Bind(1, oid).Bind(2, newName, OLESTR("The file name"));
  update.Run();
}

std::vector<hostcore::WorkspaceEvent> WorkspaceStore::ListEvents(int32_t oid) {
  Statement rows(db_,
                 "SELECT renamed_by, renamed_at, old_name, new_name FROM renames WHERE oid = ?1 "
                 "ORDER BY id");
  rows.Bind(1, oid);
  std::vector<hostcore::WorkspaceEvent> events;
  while (rows.Step()) {
    hostcore::WorkspaceEvent event;
    event.oid = oid;
    event.kind = hostcore::kRenamedEvent;
    event.actor = rows.Text(0, OLESTR("Who renamed a file"));
    event.at = rows.Text(1, OLESTR("A rename's time"));
    event.oldName = rows.Text(2, OLESTR("A file's earlier name"));
    event.newName = rows.Text(3, OLESTR("A file's new name"));
    events.push_back(std::move(event));
  }
  return events;
}

void WorkspaceStore::ImportEvent(const hostcore::WorkspaceEvent& event) {
  if (event.kind != hostcore::kRenamedEvent) {
    Refuse(E_NOTIMPL, HostText(OLESTR("A workspace database file keeps no events of the kind '")) +
                          event.kind + OLESTR("'; it keeps renames only."));
  }
  Statement insert(db_,
                   "INSERT INTO renames (oid, renamed_by, renamed_at, old_name, new_name) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)");
  insert.Bind(1, event.oid);
  if (event.actor.empty()) {
    insert.BindNull(2);
  } else {
    insert.Bind(2, event.actor, OLESTR("The user name"));
  }
  insert.Bind(3, event.at, OLESTR("A rename's time"))
      .Bind(4, event.oldName, OLESTR("A file's earlier name"))
      .Bind(5, event.newName, OLESTR("A file's new name"));
  insert.Run();
}

int32_t WorkspaceStore::LastOid() {
  return static_cast<int32_t>(
      QueryInt(db_, "SELECT coalesce(max(seq), 0) FROM sqlite_sequence WHERE name = 'files'"));
}

bool WorkspaceStore::IsEmpty() {
  return QueryInt(db_, "SELECT count(*) FROM files") == 0 && LastOid() == 0;
}

void WorkspaceStore::ImportIdentity(const HostText& identity) {
  Statement update(db_, "UPDATE meta SET value = ?2 WHERE key = ?1");
  update.Bind(1, FromUtf8(kIdentityKey, OLESTR("A key")), OLESTR("A key"));
  update.Bind(2, identity, OLESTR("The workspace identity"));
  update.Run();
  identifier_ = identity;
}

void WorkspaceStore::ImportFile(const StoredFile& file) {
  Statement insert(db_,
                   "INSERT INTO files (oid, filename, link_path, checksum, is_linked, "
                   "checkout_owner, sha256, version, link_recorded_by, checked_out_at, "
                   "checkout_comment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  insert.Bind(1, file.oid)
      .Bind(2, file.filename, OLESTR("The file name"))
      .Bind(3, file.linkPath, OLESTR("The link path"))
      .Bind(4, static_cast<int64_t>(file.checksum))
      .Bind(5, file.isLinked ? 1 : 0);
  auto text = [&](int index, const HostText& value, const OLECHAR* what) {
    if (value.empty()) {
      insert.BindNull(index);
    } else {
      insert.Bind(index, value, what);
    }
  };
  text(6, file.checkoutOwner, OLESTR("The user name"));
  text(7, file.sha256, OLESTR("A content hash"));
  if (file.hasContents) {
    insert.Bind(8, file.version);
  } else {
    insert.BindNull(8);
  }
  text(9, file.linkRecordedBy, OLESTR("The user name"));
  text(10, file.checkedOutAt, OLESTR("A checkout's time"));
  text(11, file.checkoutComment, OLESTR("A checkout's comment"));
  insert.Run();
}

void WorkspaceStore::ImportVersion(int32_t oid, const StoredVersion& version,
                                   const std::function<void(const ContentsSink&)>& produce) {
  // The pieces are cut afresh at kPieceBytes, whatever pieces the source handed over.
  Statement piece(db_, "INSERT INTO pieces (oid, version, seq, data) VALUES (?1, ?2, ?3, ?4)");
  std::vector<uint8_t> pending;
  pending.reserve(kPieceBytes);
  int64_t seq = 0;
  auto flush = [&] {
    piece.Bind(1, oid).Bind(2, version.version).Bind(3, seq++);
    piece.BindBytes(4, pending.data(), pending.size());
    piece.Run();
    piece.Reset();
    pending.clear();
  };
  produce([&](const uint8_t* data, size_t size) {
    while (size > 0) {
      const size_t take = std::min(size, kPieceBytes - pending.size());
      pending.insert(pending.end(), data, data + take);
      data += take;
      size -= take;
      if (pending.size() == kPieceBytes) flush();
    }
  });
  if (!pending.empty()) flush();
  Statement record(db_,
                   "INSERT INTO versions (oid, version, stored_by, stored_at, size, checksum, "
                   "sha256, comment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  record.Bind(1, oid).Bind(2, version.version);
  auto text = [&](int index, const HostText& value, const OLECHAR* what) {
    if (value.empty()) {
      record.BindNull(index);
    } else {
      record.Bind(index, value, what);
    }
  };
  text(3, version.storedBy, OLESTR("The user name"));
  text(4, version.storedAt, OLESTR("The time a version was stored"));
  record.Bind(5, static_cast<int64_t>(version.size)).Bind(6, static_cast<int64_t>(version.checksum));
  text(7, version.sha256, OLESTR("A content hash"));
  text(8, version.comment, OLESTR("A version's comment"));
  record.Run();
}

void WorkspaceStore::ImportLastOid(int32_t oid) {
  if (oid <= LastOid()) return;
  // AUTOINCREMENT hands out one more than the sequence's value.
  Statement update(db_, "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'files'");
  update.Bind(1, oid);
  update.Run();
  if (sqlite3_changes(db_) == 0) {
    Statement insert(db_, "INSERT INTO sqlite_sequence (name, seq) VALUES ('files', ?1)");
    insert.Bind(1, oid);
    insert.Run();
  }
}

uint64_t WorkspaceStore::PagesWritten() const {
  int current = 0;
  int highest = 0;
  sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 0);
  return static_cast<uint64_t>(current);
}

}  // namespace qv::sample
