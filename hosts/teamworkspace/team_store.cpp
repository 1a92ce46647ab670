/*
 * Keeps a team workspace's files, versions and history in PostgreSQL. Connecting first inspects
 * the database, creating or upgrading the schema where that is allowed, and remembers the
 * logged-in role and the workspace's identity. The reading and writing methods need an open
 * Transaction, whose kind is kept in state_ and checked by RequireOpen before a statement is sent.
 * Ordinary changes call the functions of schema qv, which decide by the role that logged in, while
 * the Import methods write the tables directly and so need the owner's rights. Contents travel as
 * numbered chunks and are checked against the recorded size when read back.
 */
#include "hosts/teamworkspace/team_store.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "hosts/core/content_sha256.h"
#include "hosts/core/host_text.h"
#include "hosts/teamworkspace/team_schema.h"
#include "platform/com/content_hash.h"

namespace qv::team {
namespace {

using hostcore::Refuse;

// Must equal the 'application' value that kSchema writes to qv.meta: InspectOnce refuses a schema
// qv that holds any other value.
constexpr const char* kApplication = "QVSW-team";
// How much of a chunk read is handed on at a time (see StreamChunks).
constexpr size_t kReadSliceBytes = 64u << 10;
// Format 1's tables (kSchema) and what formats 2 and 3 add to them (team_schema.h).
constexpr int32_t kFormatVersion = 3;
// The advisory lock that serialises setting up a workspace: "QVSW".
constexpr const char* kSetupLock = "SELECT pg_advisory_xact_lock(1364611927)";

// Format 1, which kUpgradeToFormat2 then brings to format 2. Contents are mostly incompressible, so chunks are stored out of line uncompressed.
constexpr const char* kSchema =
    "CREATE SCHEMA qv;"
    "CREATE TABLE qv.meta (key text PRIMARY KEY, value text NOT NULL);"
    "CREATE TABLE qv.files ("
    "  oid integer GENERATED ALWAYS AS IDENTITY (MINVALUE 1 MAXVALUE 2147483647 NO CYCLE)"
    "      PRIMARY KEY,"
    "  filename text NOT NULL,"
    "  link_path text NOT NULL,"
    "  checksum bigint NOT NULL CHECK (checksum BETWEEN 0 AND 4294967295),"
    "  is_linked boolean NOT NULL,"
    "  checkout_owner text,"
    "  version integer NOT NULL DEFAULT 0 CHECK (version >= 0)"  // newest version; 0: none
    ");"
    "CREATE TABLE qv.versions ("
    "  oid integer NOT NULL REFERENCES qv.files,"
    "  version integer NOT NULL CHECK (version >= 1),"
    "  stored_by text NOT NULL,"
    "  stored_at timestamptz NOT NULL DEFAULT now(),"
    "  size bigint NOT NULL CHECK (size >= 0),"
    "  checksum bigint NOT NULL CHECK (checksum BETWEEN 0 AND 4294967295),"
    "  sha256 text NOT NULL CHECK (sha256 ~ '^[0-9a-f]{64}$'),"
    "  PRIMARY KEY (oid, version)"
    ");"
    "CREATE TABLE qv.chunks ("
    "  oid integer NOT NULL,"
    "  version integer NOT NULL,"
    "  seq integer NOT NULL CHECK (seq >= 0),"
    "  data bytea NOT NULL,"
    "  PRIMARY KEY (oid, version, seq),"
    "  FOREIGN KEY (oid, version) REFERENCES qv.versions"
    ");"
    "ALTER TABLE qv.chunks ALTER COLUMN data SET STORAGE EXTERNAL;"
    "INSERT INTO qv.meta VALUES ('application', 'QVSW-team'), ('format_version', '1'),"
    "  ('workspace_id', gen_random_uuid()::text);"
    "INSERT INTO qv.meta SELECT 'checkout_identity',"
    "  'postgresql:' || current_database() || ':' || value FROM qv.meta"
    "  WHERE key = 'workspace_id';";

// Column 0 tells whether qv.meta exists, column 1 how many relations (tables, indexes, sequences,
// views) lie outside the system's schemas. The count matters only when qv.meta is missing: 0 then
// means the database is free to be set up. The escaped underscore matches only itself; unescaped
// it would match any character, and the tables of a schema named pgdata would go uncounted.
constexpr PgStatement kInspect = {
    "qv_inspect",
    "SELECT to_regclass('qv.meta') IS NOT NULL,"
    "  (SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
    "   WHERE n.nspname <> 'information_schema' AND n.nspname NOT LIKE 'pg\\_%')"};
// Reads every key at once. InspectOnce picks out the four it needs and passes over the rest, such
// as the names of the group roles.
constexpr PgStatement kReadMeta = {"qv_read_meta", "SELECT key, value FROM qv.meta"};
// A workspace set up before its identity was kept gets the one its users' copies are filed
// under today when its owner brings it to format 2, so that renaming the database later moves
// no copy. Until then (and for a role that cannot) the identity is computed as before.
constexpr PgStatement kKeepIdentity = {
    "qv_keep_identity",
    "INSERT INTO qv.meta VALUES ('checkout_identity', $1) ON CONFLICT (key) DO NOTHING"};
// Asks for session_user and not current_user because the qv functions act for session_user: role_
// must be the very name they will record and compare.
constexpr PgStatement kSessionUser = {"qv_session_user", "SELECT session_user"};

// Gives a timestamptz column as UTC text in whole seconds: 14:30:09.7 at offset +02 comes out as
// 12:30:09Z. A NULL time stays NULL. The argument must be a string literal, as it is joined to its
// neighbours by the preprocessor and compiler.
#define QV_UTC(column) "to_char(" column " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
// The order of these columns is the contract with ReadFileRow, which reads them by position, 0 to
// 14; a change here needs the same change there. The join takes only the file's newest version,
// and being a LEFT JOIN it keeps a file of version 0, whose size and hash then come back NULL.
#define QV_FILE_COLUMNS                                                              \
  "SELECT f.oid, f.filename, f.link_path, f.checksum, f.is_linked, f.checkout_owner, " \
  "f.version, v.size, v.sha256, " QV_UTC("f.checked_out_at") ", f.checkout_comment, "  \
  "f.removed_by, " QV_UTC("f.removed_at") ", f.removed_reason, f.added_by "        \
  "FROM qv.files f "                                                                 \
  "LEFT JOIN qv.versions v ON v.oid = f.oid AND v.version = f.version "
// Does not look at removed_at, so a removed file is found too, with its removal's facts filled in.
constexpr PgStatement kFindFile = {"qv_find_file", QV_FILE_COLUMNS "WHERE f.oid = $1"};
// Locks the file's row alone. Under READ COMMITTED a row lock that had to wait re-reads only the
// locked row: columns joined from another table would still come from the snapshot taken before
// the wait, and miss the version a concurrent command just stored. So the record is read by a
// statement of its own once the lock is held, with a snapshot that sees that version. Members
// may not lock rows themselves (that needs the right to update): the owner's function does.
constexpr PgStatement kLockFile = {"qv_lock_file", "SELECT qv.lock_file($1)"};
// Together with kListRemovedFiles this splits the files by removed_at, so a file is in exactly one
// of the two lists.
constexpr PgStatement kListFiles = {"qv_list_files",
                                    QV_FILE_COLUMNS "WHERE f.removed_at IS NULL ORDER BY f.oid"};
constexpr PgStatement kListRemovedFiles = {
    "qv_list_removed_files", QV_FILE_COLUMNS "WHERE f.removed_at IS NOT NULL ORDER BY f.oid"};
#undef QV_FILE_COLUMNS

// Every change goes through the owner's functions (team_schema.cpp), which act for session_user.
constexpr PgStatement kInsertFile = {"qv_insert_file", "SELECT qv.add_file($1, $2, $3, $4)"};
// If the role already holds the file, the server changes nothing: the checkout keeps its first
// time and comment, and the new comment is dropped.
constexpr PgStatement kTakeCheckout = {"qv_take_checkout", "SELECT qv.take_checkout($1, $2)"};
// The server refuses this when nobody holds the file (55000) and when another role does (42501).
constexpr PgStatement kEndCheckout = {"qv_end_checkout", "SELECT qv.end_checkout($1)"};
// The server accepts this only for a linked file with at least one version stored, so the contents
// must be stored before the file is made embedded.
constexpr PgStatement kMakeEmbedded = {"qv_make_embedded", "SELECT qv.make_embedded($1)"};
// Takes the OID, checksum, size, SHA-256 and comment, and returns the number of the new version: 1
// for a file's first contents, 4 for a file that stood at 3. The file's row stays locked until the
// transaction ends.
constexpr PgStatement kNewVersion = {"qv_new_version",
                                     "SELECT qv.new_version($1, $2, $3, $4, $5)"};
// Accepted only in the transaction that started the version and from the role that started it; a
// version stored earlier cannot be given another hash.
constexpr PgStatement kSetVersionSha256 = {"qv_seal_version",
                                           "SELECT qv.seal_version($1, $2, $3)"};
// Takes the OID, version, sequence number and bytes. The number is part of the primary key, so
// sending the same one twice for a version fails.
constexpr PgStatement kInsertChunk = {"qv_insert_chunk", "SELECT qv.put_chunk($1, $2, $3, $4)"};
// Also ends the checkout if the role itself holds the file. The versions and their chunks are left
// in place, which is what lets kRestoreFile bring the file back.
constexpr PgStatement kRemoveFile = {"qv_remove_file", "SELECT qv.remove_file($1, $2)"};
// Clears the marks of the removal only: a checkout that ended with the removal does not come back.
constexpr PgStatement kRestoreFile = {"qv_restore_file", "SELECT qv.restore_file($1, $2)"};
constexpr PgStatement kBreakCheckout = {"qv_break_checkout", "SELECT qv.break_checkout($1, $2)"};
// Works only on a file that was removed before. The server deletes chunks, then versions, then the
// file, in the order the foreign keys require.
constexpr PgStatement kPurgeFile = {"qv_purge_file", "SELECT qv.purge_file($1, $2)"};
// The server refuses an empty name, the name the file already has, and any new name for a linked
// file.
constexpr PgStatement kRenameFile = {"qv_rename_file", "SELECT qv.rename_file($1, $2)"};
// Runs with the caller's own rights, unlike the functions on files. It takes the role out of the
// workspace's other groups before adding it to the one asked for, so a direct grant never adds up
// to two rights.
constexpr PgStatement kGrantRight = {"qv_grant_right", "SELECT qv.grant_right($1, $2)"};
// Takes back only groups granted to the role itself; what it has through another group it belongs
// to stays.
constexpr PgStatement kRevokeRights = {"qv_revoke_rights", "SELECT qv.revoke_rights($1)"};
// ListVersions reads these columns by position, 0 to 6, and hands the versions on in this order,
// oldest first.
constexpr PgStatement kListVersions = {
    "qv_list_versions",
    "SELECT version, stored_by, " QV_UTC("stored_at") ", size, checksum, sha256, comment "
    "FROM qv.versions WHERE oid = $1 ORDER BY version"};
// Ordered by id and not by time: now() is the start of the transaction, so events recorded in one
// transaction share a time. The table has no foreign key to qv.files, so the history of a purged
// file can still be read.
constexpr PgStatement kListEvents = {
    "qv_list_events",
    "SELECT oid, kind, actor, " QV_UTC("at") ", holder, " QV_UTC("held_since") ", "
    "holder_comment, reason, detail, old_name, new_name FROM qv.events WHERE oid = $1 "
    "ORDER BY id"};
// DISTINCT ON keeps the first row of each OID, and sorting by id downwards makes that the newest
// break: of breaks 4 and 9 on one file only 9 is returned. The join drops purged files, and the
// test on checkout_owner drops files that somebody has checked out again. The columns must stay in
// the order of kListEvents, as ReadEventRow serves both.
constexpr PgStatement kListLastBreaks = {
    "qv_list_last_breaks",
    "SELECT DISTINCT ON (e.oid) e.oid, e.kind, e.actor, " QV_UTC("e.at") ", e.holder, "
    QV_UTC("e.held_since") ", e.holder_comment, e.reason, e.detail, e.old_name, e.new_name "
    "FROM qv.events e "
    "JOIN qv.files f ON f.oid = e.oid WHERE e.kind = 'checkout_broken' AND "
    "f.checkout_owner IS NULL ORDER BY e.oid, e.id DESC"};
#undef QV_UTC
// Asked before the chunks because an empty version has no chunk rows: only this row tells it from
// a version that does not exist.
constexpr PgStatement kVersionSize = {
    "qv_version_size", "SELECT size FROM qv.versions WHERE oid = $1 AND version = $2"};
// StreamChunks counts the sequence numbers up from 0 as the rows arrive, so the order is needed
// for its check and not only for the contents.
constexpr PgStatement kChunks = {
    "qv_chunks", "SELECT seq, data FROM qv.chunks WHERE oid = $1 AND version = $2 ORDER BY seq"};

// Begins the messages about one file: OID 12 gives "File 12", to which the callers add what could
// not be done.
HostText FileLabel(int32_t oid) { return HostText(OLESTR("File ")) + hostcore::SignedDecimal(oid); }

// Checksums are unsigned 32-bit values kept in a bigint column, since PostgreSQL's integer ends at
// 2147483647. A value outside 0 to 4294967295 is refused and not cut down: 4294967296 would
// otherwise turn into 0.
uint32_t Checksum(const PgRow& row, int column) {
  const int64_t value = row.Int8(column);
  if (value < 0 || value > UINT32_MAX) {
    Refuse(E_FAIL, OLESTR("A stored checksum is out of range; the workspace database may have "
                          "been changed by hand."));
  }
  return static_cast<uint32_t>(value);
}

// Refuses a negative size before the cast: -1 would become 18446744073709551615, and every piece
// would then seem to fit in it.
uint64_t Size(const PgRow& row, int column) {
  const int64_t value = row.Int8(column);
  if (value < 0) {
    Refuse(E_FAIL, OLESTR("A stored size is negative; the workspace database may have been "
                          "changed by hand."));
  }
  return static_cast<uint64_t>(value);
}

// Turns one row of QV_FILE_COLUMNS into a StoredFile. The numbers below are positions in that list
// of columns, not names, so the two must be changed together.
StoredFile ReadFileRow(const PgRow& row) {
  StoredFile file;
  file.oid = row.Int4(0);
  file.filename = row.Text(1, OLESTR("A stored file name"));
  file.linkPath = row.Text(2, OLESTR("A stored link path"));
  file.checksum = Checksum(row, 3);
  file.isLinked = row.Bool(4);
  file.checkoutOwner = row.Text(5, OLESTR("A checkout owner"));
  file.version = row.Int4(6);
  // The size column of qv.versions is NOT NULL, so a NULL here can only mean that the join found
  // no version: the file has no contents stored, and its size and hash are not read.
  file.hasContents = !row.IsNull(7);
  if (file.hasContents) {
    file.contentsSize = Size(row, 7);
    file.sha256 = row.Text(8, OLESTR("A stored SHA-256"));
  }
  file.checkedOutAt = row.Text(9, OLESTR("A checkout's time"));
  file.checkoutComment = row.Text(10, OLESTR("A checkout's comment"));
  file.removedBy = row.Text(11, OLESTR("Who removed a file"));
  file.removedAt = row.Text(12, OLESTR("A removal's time"));
  file.removedReason = row.Text(13, OLESTR("A removal's reason"));
  // The link path is recorded only when the file is added, by the role that adds it.
  file.linkRecordedBy = row.Text(14, OLESTR("Who added a file"));
  return file;
}

// Tells whether a failure carries the given SQLSTATE from the server. The code is looked for in
// the second record, so a failure with fewer than two records cannot match; the size is tested
// first for that reason.
bool IsSqlState(const HostFailure& failure, const char* sqlstate) {
  const auto& records = failure.Records();
  return records.size() > 1 && records[1].source == kServerSource &&
         records[1].minor == PackSqlState(sqlstate);
}

}  // namespace

// Leaves the role and the identifier unset. Connect fills them through Inspect before it hands the
// store out.
TeamStore::TeamStore(const std::string& conninfo, const TeamStoreOptions& options)
    : connection_(conninfo, options.lockTimeoutMs) {}

// Refuses an empty database, but still upgrades a workspace of an older format if the role is
// allowed to.
std::unique_ptr<TeamStore> TeamStore::Open(const std::string& conninfo,
                                           const TeamStoreOptions& options) {
  return Connect(conninfo, options, false);
}

// Also opens a workspace that already exists: the flag counts only when the database has no
// qv.meta, so creating twice does not make anything anew.
std::unique_ptr<TeamStore> TeamStore::Create(const std::string& conninfo,
                                             const TeamStoreOptions& options) {
  return Connect(conninfo, options, true);
}

// Hands the store out only once Inspect has succeeded; if it throws, the unique_ptr frees the
// store and its connection.
std::unique_ptr<TeamStore> TeamStore::Connect(const std::string& conninfo,
                                              const TeamStoreOptions& options, bool create) {
  std::unique_ptr<TeamStore> store(new TeamStore(conninfo, options));
  store->Inspect(create);
  return store;
}

// Opening first tries a reading pass, so the usual case takes no set-up lock and writes nothing.
// Creating writes from the start, which means its first pass never returns false and there is no
// second one.
void TeamStore::Inspect(bool create) {
  // A workspace of an older format is brought to this one in place, under the set-up lock, by
  // a second pass that writes.
  if (!InspectOnce(create, create)) InspectOnce(create, true);
}

// Checks what the database holds and fills role_ and identifier_. Returns false in one case only:
// the workspace needs an upgrade and this pass may not write. Everything else it cannot accept is
// thrown.
bool TeamStore::InspectOnce(bool create, bool writing) {
  const HostText where = HostText(OLESTR("The database (")) + ServerLabel() + OLESTR(")");
  // Covers every step below. When a refusal is thrown or the pass returns early, the destructor
  // rolls back, and since PostgreSQL undoes table definitions as well, no partly made schema stays
  // behind.
  Transaction look(*this, writing ? Transaction::Kind::kWrite : Transaction::Kind::kRead);
  // Another client may be setting up (or upgrading) the same workspace: the second one waits
  // here and then finds the workspace made.
  if (writing) connection_.Execute(kSetupLock, OLESTR("The workspace cannot be set up."));
  const HostText unreadable = where + OLESTR(" cannot be read.");
  PgResult probe = connection_.Run(kInspect, PgParams(), unreadable);
  const PgRow row(probe.Get(), 0);
  if (!row.Bool(0)) {
    // Tested before the create flag, so a database with tables of its own is refused even when a
    // workspace was to be created. A schema qv that has tables but no qv.meta is refused here too.
    if (row.Int8(1) != 0) {
      Refuse(E_FAIL, where + OLESTR(" holds other tables and is not a team workspace. Give the "
                                    "workspace a database of its own."));
    }
    if (!create) {
      Refuse(E_FAIL, where + OLESTR(" is empty, not a team workspace yet. Set it up with "
                                    "--create."));
    }
    // Makes format 1 only. The checks below then read its qv.meta like that of any other
    // workspace, find version 1 and run both upgrades, so new and old workspaces take the same
    // path.
    connection_.Execute(kSchema, where + OLESTR(" cannot be set up as a team workspace."));
  }

  std::string application;
  std::string format;
  std::string id;
  std::string identity;
  PgResult meta = connection_.Run(kReadMeta, PgParams(), unreadable);
  // Keys not named here are ignored, and a missing key leaves its string empty. An empty
  // application or workspace id is refused below; an empty identity is allowed and computed.
  for (int i = 0; i < RowCount(meta); ++i) {
    const PgRow entry(meta.Get(), i);
    const std::string key = entry.Utf8(0);
    if (key == "application") application = entry.Utf8(1);
    if (key == "format_version") format = entry.Utf8(1);
    if (key == "workspace_id") id = entry.Utf8(1);
    if (key == "checkout_identity") identity = entry.Utf8(1);
  }
  if (application != kApplication) {
    Refuse(E_FAIL, where + OLESTR(" holds a schema 'qv' of another application; it is not a "
                                  "team workspace."));
  }
  int32_t version = 0;
  const HostText formatText = hostcore::FromUtf8(format, OLESTR("The workspace's format"));
  if (!hostcore::ParseCanonicalInt32(formatText, &version) || version < 1 || id.empty()) {
    Refuse(E_FAIL, where + OLESTR(" has a damaged workspace description (qv.meta)."));
  }
  // With formats up to 3 known here, format 4 is refused: its tables and functions may differ from
  // what the statements above expect.
  if (version > kFormatVersion) {
    Refuse(E_FAIL, where + OLESTR(" holds a workspace written by a newer version of this "
                                  "host."));
  }
  // In the writing pass qv.meta was read after the set-up lock was obtained, and under READ
  // COMMITTED that statement saw what was committed by then. If another client upgraded the
  // workspace during the wait, the version is already 3 and the upgrade is not run a second time.
  if (version < kFormatVersion) {
    if (!writing) return false;
    // Only the owner may change the tables; until the owner has opened it once, nobody else
    // can use it. Each format's statements run in turn, in this one transaction.
    const HostText cannot =
        where + OLESTR(" holds a workspace of format ") + hostcore::SignedDecimal(version) +
        OLESTR(", which its owner (the role owning schema qv) brings to format ") +
        hostcore::SignedDecimal(kFormatVersion) +
        OLESTR(" by opening it once with this version of the host; this role cannot.");
    // Format 1 runs both scripts, format 2 only the second. The variable keeps the old number on
    // purpose: the step that stores the identity tests it to know that an upgrade took place.
    if (version < 2) connection_.Execute(kUpgradeToFormat2, cannot);
    connection_.Execute(kUpgradeToFormat3, cannot);
  }
  PgResult role = connection_.Run(kSessionUser, PgParams(), unreadable);
  role_ = PgRow(role.Get(), 0).Text(0, OLESTR("The role's name"));
  // The identity kept in qv.meta wins. Without one it is built by the same rule as in kSchema:
  // "postgresql:", the database's name, a colon and the workspace id. The two must stay alike, or
  // the same workspace would get different identities.
  identifier_ = identity.empty()
                    ? HostText(OLESTR("postgresql:")) +
                          hostcore::FromUtf8(connection_.DatabaseName(),
                                             OLESTR("The database name")) +
                          OLESTR(":") + hostcore::FromUtf8(id, OLESTR("The workspace id"))
                    : hostcore::FromUtf8(identity, OLESTR("The workspace identity"));
  // True only in a pass that has just upgraded, as the old version number is still held. A
  // workspace made by kSchema has its identity already and skips this.
  if (identity.empty() && version < kFormatVersion) {
    PgParams params;
    params.Text(identifier_, OLESTR("The workspace identity"));
    connection_.Run(kKeepIdentity, params, where + OLESTR(" cannot keep the workspace's identity."));
  }
  // Without this the destructor would undo the new schema, the upgrade and the stored identity.
  // For a reading pass it only ends the transaction.
  look.Commit();
  return true;
}

// Opens a transaction of its own, so it must not be called while another is open on this store. It
// shares its advisory lock with InspectOnce, so set-ups and upgrades of one workspace wait for
// each other; the lock goes when the transaction ends.
void TeamStore::SetUpTeam() {
  Transaction setup(*this, Transaction::Kind::kWrite);
  connection_.Execute(kSetupLock, OLESTR("The workspace cannot be set up."));
  connection_.Execute(kSetUpTeam,
                      OLESTR("The workspace's group roles and rights cannot be set up; this "
                             "needs the workspace's owner, with the right to create roles "
                             "(CREATEROLE) and owning the database."));
  setup.Commit();
}

// Changes a role's right in one transaction: leaving the old group and joining the new one happen
// together, and a failure between them leaves the old right as it was.
void TeamStore::GrantRight(const HostText& person, TeamRight right) {
  // Indexed by the numeric value of TeamRight, so the order here must follow that enum. The words
  // must be those that qv.grant_right accepts.
  static const char* const kKinds[] = {"reader", "member", "admin"};
  Transaction grant(*this, Transaction::Kind::kWrite);
  PgParams params;
  params.Text(person, OLESTR("The role's name")).Utf8(kKinds[static_cast<int>(right)]);
  connection_.Run(kGrantRight, params,
                  HostText(OLESTR("The role ")) + person +
                      OLESTR(" cannot be given its right; this needs the workspace's owner."));
  grant.Commit();
}

// Opens its own transaction, as GrantRight does. A role that holds no right passes without a
// refusal; one that does not exist on the server is refused there.
void TeamStore::RevokeRights(const HostText& person) {
  Transaction revoke(*this, Transaction::Kind::kWrite);
  PgParams params;
  params.Text(person, OLESTR("The role's name"));
  connection_.Run(kRevokeRights, params,
                  HostText(OLESTR("The rights of the role ")) + person +
                      OLESTR(" cannot be taken; this needs the workspace's owner."));
  revoke.Commit();
}

// Allows one transaction at a time on a store: a nested one would share the connection, and its
// end would end the outer one as well.
TeamStore::Transaction::Transaction(TeamStore& store, Kind kind) : store_(store) {
  if (store_.state_ != State::kIdle) {
    Refuse(E_UNEXPECTED, OLESTR("A transaction is already open on this workspace."));
  }
  store_.connection_.EnsureOpen();
  // A reading command sees one snapshot; as it is read-only it never fails to serialise and
  // never waits for a writer.
  store_.connection_.Execute(kind == Kind::kWrite
                                 ? "BEGIN ISOLATION LEVEL READ COMMITTED"
                                 : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY",
                             OLESTR("The workspace server cannot start this command."));
  // Set only after BEGIN has succeeded. If that throws, the destructor does not run, because the
  // object was never completed, and the state must still be idle for the next transaction.
  store_.state_ = kind == Kind::kWrite ? State::kWrite : State::kRead;
}

// Rolls back whatever was not committed. It also runs while an exception is on its way out, so it
// uses the quiet rollback; the state is reset in any case, so that the store can start another
// transaction.
TeamStore::Transaction::~Transaction() {
  if (store_.state_ == State::kIdle) return;
  store_.connection_.RollbackQuietly();
  store_.state_ = State::kIdle;
}

// Ends the transaction, and succeeds only if the server's answer is COMMIT itself.
void TeamStore::Transaction::Commit() {
  // If this throws, the state is not idle yet, so the destructor still rolls back and resets it.
  const std::string tag = store_.connection_.Execute(
      "COMMIT", OLESTR("The workspace server did not confirm this command; it may or may not "
                       "have been stored. Look at the file before trying again."));
  // Either answer, COMMIT or ROLLBACK, means the server has ended the transaction. The state is
  // therefore reset before the answer is judged, and the destructor has nothing left to roll back.
  store_.state_ = State::kIdle;
  // The server answers COMMIT of a transaction that failed on the way with ROLLBACK.
  if (tag != "COMMIT") {
    Refuse(E_FAIL, OLESTR("The workspace server rolled this command back; nothing of it was "
                          "stored."));
  }
}

// A writing transaction allows reading and writing, a reading one only reading. The test is made
// here, so a call out of place fails before anything reaches the server.
void TeamStore::RequireOpen(bool writing) const {
  if (state_ == State::kWrite || (!writing && state_ == State::kRead)) return;
  Refuse(E_UNEXPECTED, writing ? OLESTR("The workspace was changed outside a writing "
                                        "transaction.")
                               : OLESTR("The workspace was read outside a transaction."));
}

// With forUpdate the file is first locked for the rest of the transaction, which needs a writing
// transaction and a member's right; a file that does not exist gives nullopt either way. Removed
// files are returned too, so callers look at removedAt if that matters.
std::optional<StoredFile> TeamStore::FindFile(int32_t oid, bool forUpdate) {
  RequireOpen(forUpdate);
  PgParams params;
  params.Int4(oid);
  if (forUpdate) {
    PgResult locked =
        connection_.Run(kLockFile, params, FileLabel(oid) + OLESTR(" cannot be changed."));
    if (!PgRow(locked.Get(), 0).Bool(0)) return std::nullopt;
  }
  PgResult result =
      connection_.Run(kFindFile, params, FileLabel(oid) + OLESTR(" cannot be read."));
  if (RowCount(result) == 0) return std::nullopt;
  return ReadFileRow(PgRow(result.Get(), 0));
}

// The rows arrive one by one but are all collected before the return, so the caller can run other
// statements on the connection while it goes through the list.
std::vector<StoredFile> TeamStore::ListFiles() {
  RequireOpen(false);
  std::vector<StoredFile> files;
  connection_.Stream(kListFiles, PgParams(), OLESTR("The workspace's files cannot be listed."),
                     [&](const PgRow& row) { files.push_back(ReadFileRow(row)); });
  return files;
}

// The rows have the same layout as in ListFiles; here the removal's time is set in each of them.
std::vector<StoredFile> TeamStore::ListRemovedFiles() {
  RequireOpen(false);
  std::vector<StoredFile> files;
  connection_.Stream(kListRemovedFiles, PgParams(),
                     OLESTR("The workspace's removed files cannot be listed."),
                     [&](const PgRow& row) { files.push_back(ReadFileRow(row)); });
  return files;
}

// Returns without calling the sink both when the file does not exist and when it has no contents.
// The chunks are asked for by the version number just read, so a version stored in the meantime
// cannot mix its pieces in.
void TeamStore::ReadContents(int32_t oid, const ContentsSink& sink) {
  const std::optional<StoredFile> file = FindFile(oid, false);
  if (!file || !file->hasContents) return;
  StreamChunks(oid, file->version, file->contentsSize, sink);
}

// Adds the row first, as the server's sequence chooses the OID, and then stores any contents as
// version 1. No checkout is needed for that: the server allows the first contents to the role that
// added the file. If the contents fail, the caller's transaction takes the row back too.
int32_t TeamStore::InsertFile(const NewFile& file, const HostText& comment) {
  RequireOpen(true);
  PgParams params;
  params.Text(file.filename, OLESTR("The file name"))
      .Text(file.linkPath, OLESTR("The link path"))
      .Int8(file.checksum)
      .Bool(file.isLinked);
  int32_t oid = 0;
  try {
    PgResult result = connection_.Run(kInsertFile, params, OLESTR("The file cannot be added."));
    oid = PgRow(result.Get(), 0).Int4(0);
  } catch (const HostFailure& failure) {
    // 2200H is the SQLSTATE for a sequence that has reached its limit, which the OID column meets
    // at 2147483647 because it may not start over. Other failures keep their own message.
    if (!IsSqlState(failure, "2200H")) throw;
    Refuse(E_FAIL, OLESTR("The workspace has handed out every OID up to 2147483647; it cannot "
                          "store another file."));
  }
  // Declared outside the condition so that a source placed in it lives until StoreContents has
  // read it to the end. A null source leaves the file at version 0, without contents.
  std::optional<hostcore::BytesSource> bytes;
  if (hostcore::ContentsSource* source = hostcore::SourceOf(file, &bytes)) {
    StoreContents(oid, *source, file.checksum, file.storedBy, HostText(), comment);
  }
  return oid;
}

// An empty owner ends the role's own checkout, and the comment is then not used; any other owner
// must be the logged-in role itself.
void TeamStore::SetCheckoutOwner(int32_t oid, const HostText& owner, const HostText& comment) {
  RequireOpen(true);
  PgParams params;
  params.Int4(oid);
  const HostText reason = FileLabel(oid) + OLESTR("'s checkout cannot be recorded.");
  if (owner.empty()) {
    connection_.Run(kEndCheckout, params, reason);
    return;
  }
  // The server takes the checkout for the role that logged in, whatever name is asked for.
  if (owner != role_) {
    Refuse(E_ACCESSDENIED, HostText(OLESTR("A checkout for ")) + owner +
                               OLESTR(" was asked, but this workspace acts only for the role ") +
                               role_ + OLESTR(" that logged in."));
  }
  params.Text(comment, OLESTR("The comment"));
  connection_.Run(kTakeCheckout, params, reason);
}

// Stores the contents as the file's next version and returns its number. The steps run in the
// order the server demands: start the version, send its chunks, then give the hash if it was not
// known. They all belong to the caller's transaction, so readers see the version only once that
// commits.
int32_t TeamStore::StoreContents(int32_t oid, hostcore::ContentsSource& contents,
                                 uint32_t checksum, const HostText& storedBy,
                                 const HostText& knownSha256, const HostText& comment) {
  // The server records the role that logged in as the one who stored it.
  (void)storedBy;
  RequireOpen(true);
  const HostText reason = FileLabel(oid) + OLESTR("'s contents cannot be stored.");
  // A hash not known yet is computed chunk by chunk while the server stores the chunks sent
  // before (see RunPipelined), rather than in a pass of its own first; the version's row holds
  // a stand-in until the last chunk is sent, and never commits with it.
  const bool hashing = knownSha256.empty();
  // Large contents are hashed on a thread of their own, a copy of each chunk at a time, while
  // the next chunk is decoded and sent.
  std::optional<hostcore::PipelinedSha256> hash;
  if (hashing) hash.emplace(contents.Size());
  const HostText sha256 = hashing ? HostText(64, OLESTR('0')) : knownSha256;

  PgParams next;
  next.Int4(oid)
      .Int8(checksum)
      .Int8(static_cast<int64_t>(contents.Size()))
      .Text(sha256, OLESTR("The SHA-256"))
      .Text(comment, OLESTR("The comment"));
  // Waits for the answer before any chunk is sent, because each chunk carries the version number
  // chosen here. This is also where the server refuses a role that does not hold the file.
  PgResult started = connection_.Run(kNewVersion, next, reason);
  const int32_t version = PgRow(started.Get(), 0).Int4(0);

  // Each chunk is read from the source (decoded from the request's text) only once the one
  // before it is sent: libpq has copied it, so one buffer serves every chunk, and the decoding
  // overlaps the server's work on what was sent.
  std::vector<uint8_t> buffer(
      static_cast<size_t>(std::min<uint64_t>(kChunkBytes, contents.Size())));
  // If the source fills the buffer each time, contents of two and a half chunks go out as numbers
  // 0, 1 and 2, the last one half full. Empty contents send no chunk at all, and the version is
  // complete with a size of 0.
  uint64_t offset = 0;
  int32_t seq = 0;
  connection_.RunPipelined(
      kInsertChunk,
      [&](PgParams* chunk) {
        // Returning false ends the sending.
        if (offset >= contents.Size()) return false;
        const size_t size = contents.Read(buffer.data(), buffer.size());
        // A source that ends before its announced size stops the loop here. The chunks then add up
        // to less than the recorded size, and the server's check at commit refuses the version.
        if (size == 0) return false;
        chunk->Int4(oid).Int4(version).Int4(seq).Bytea(buffer.data(), size);
        if (hashing) hash->Update(buffer.data(), size);
        offset += size;
        ++seq;
        return true;
      },
      reason);
  // The digest is complete only after the last chunk has been passed to Update, so it is sent
  // after the pipeline and still within the same transaction.
  if (hashing) {
    PgParams computed;
    computed.Int4(oid).Int4(version).Text(hash->Final(), OLESTR("The SHA-256"));
    connection_.Run(kSetVersionSha256, computed, reason);
  }
  return version;
}

// Only the change from linked to embedded exists. As the server wants contents stored first,
// StoreContents comes before this call.
void TeamStore::SetLinked(int32_t oid, bool isLinked) {
  RequireOpen(true);
  if (isLinked) {
    Refuse(E_INVALIDARG, FileLabel(oid) + OLESTR(": an embedded file is never made linked."));
  }
  PgParams params;
  params.Int4(oid);
  connection_.Run(kMakeEmbedded, params, FileLabel(oid) + OLESTR("'s type cannot be recorded."));
}

namespace {

// Shared by the changes whose server function takes an OID and a reason. An empty reason is passed
// on as it is: removing and restoring record it as NULL, while breaking and purging refuse it.
void RunOnFile(PgConnection& connection, const PgStatement& statement, int32_t oid,
               const HostText& text, const HostText& reason) {
  PgParams params;
  params.Int4(oid).Text(text, OLESTR("The reason"));
  connection.Run(statement, params, reason);
}

}  // namespace

// The server refuses this for a file that is already removed or that another role holds. The
// reason may be empty.
void TeamStore::EraseFile(int32_t oid, const HostText& reason) {
  RequireOpen(true);
  RunOnFile(connection_, kRemoveFile, oid, reason,
            FileLabel(oid) + OLESTR(" cannot be removed from the workspace."));
}

// Needs an administrator, whoever holds the file. An empty reason is refused here with a hint at
// the option; one made only of spaces passes this test and is refused by the server, which trims
// it first.
void TeamStore::BreakCheckout(int32_t oid, const HostText& reason) {
  RequireOpen(true);
  if (reason.empty()) {
    Refuse(E_INVALIDARG, OLESTR("A checkout is broken only with a reason, which its holder "
                                "will be shown (--reason TEXT)."));
  }
  RunOnFile(connection_, kBreakCheckout, oid, reason,
            FileLabel(oid) + OLESTR("'s checkout cannot be broken."));
}

// Needs an administrator, unlike the removal. The reason is optional, and the event also records
// who had removed the file and when.
void TeamStore::RestoreFile(int32_t oid, const HostText& reason) {
  RequireOpen(true);
  RunOnFile(connection_, kRestoreFile, oid, reason,
            FileLabel(oid) + OLESTR(" cannot be restored."));
}

// The old name is not passed: the server takes it from the row it has locked, so the event holds
// the name that was really replaced.
void TeamStore::RenameFile(int32_t oid, const HostText& newName) {
  RequireOpen(true);
  PgParams params;
  params.Int4(oid).Text(newName, OLESTR("The file name"));
  connection_.Run(kRenameFile, params, FileLabel(oid) + OLESTR(" cannot be renamed."));
}

// Comes after EraseFile, never instead of it: the server refuses to purge a file that is not
// marked removed. The contents are then gone for good, while the event keeps the name and the
// number of versions.
void TeamStore::PurgeFile(int32_t oid, const HostText& reason) {
  RequireOpen(true);
  if (reason.empty()) {
    Refuse(E_INVALIDARG, OLESTR("A file is purged only with a reason (--reason TEXT)."));
  }
  RunOnFile(connection_, kPurgeFile, oid, reason, FileLabel(oid) + OLESTR(" cannot be purged."));
}

namespace {

// Serves both kListEvents and kListLastBreaks, so those must list the same eleven columns in the
// same order, 0 to 10. Which of them are filled depends on the kind: the holder's for a broken
// checkout, the two names for a rename.
WorkspaceEvent ReadEventRow(const PgRow& row) {
  WorkspaceEvent event;
  event.oid = row.Int4(0);
  event.kind = row.Text(1, OLESTR("An event's kind"));
  event.actor = row.Text(2, OLESTR("An event's actor"));
  event.at = row.Text(3, OLESTR("An event's time"));
  event.holder = row.Text(4, OLESTR("A holder's name"));
  event.heldSince = row.Text(5, OLESTR("A checkout's time"));
  event.holderComment = row.Text(6, OLESTR("A checkout's comment"));
  event.reason = row.Text(7, OLESTR("An event's reason"));
  event.detail = row.Text(8, OLESTR("An event's detail"));
  event.oldName = row.Text(9, OLESTR("A file's earlier name"));
  event.newName = row.Text(10, OLESTR("A file's new name"));
  return event;
}

}  // namespace

// Gives at most one event per file, in the order of the OIDs.
std::vector<WorkspaceEvent> TeamStore::ListLastBreaks() {
  RequireOpen(false);
  std::vector<WorkspaceEvent> events;
  connection_.Stream(kListLastBreaks, PgParams(),
                     OLESTR("The workspace's broken checkouts cannot be read."),
                     [&](const PgRow& row) { events.push_back(ReadEventRow(row)); });
  return events;
}

// A file without events and an OID never used both give an empty list, not a refusal.
std::vector<WorkspaceEvent> TeamStore::ListEvents(int32_t oid) {
  RequireOpen(false);
  PgParams params;
  params.Int4(oid);
  std::vector<WorkspaceEvent> events;
  connection_.Stream(kListEvents, params, FileLabel(oid) + OLESTR("'s history cannot be read."),
                     [&](const PgRow& row) { events.push_back(ReadEventRow(row)); });
  return events;
}

// An unknown OID gives an empty list. Removed files still have their versions listed, purged ones
// do not.
std::vector<StoredVersion> TeamStore::ListVersions(int32_t oid) {
  RequireOpen(false);
  PgParams params;
  params.Int4(oid);
  std::vector<StoredVersion> versions;
  connection_.Stream(kListVersions, params,
                     FileLabel(oid) + OLESTR("'s versions cannot be listed."),
                     [&](const PgRow& row) {
                       StoredVersion version;
                       version.version = row.Int4(0);
                       version.storedBy = row.Text(1, OLESTR("A stored user name"));
                       version.storedAt = row.Text(2, OLESTR("A stored time"));
                       version.size = Size(row, 3);
                       version.checksum = Checksum(row, 4);
                       version.sha256 = row.Text(5, OLESTR("A stored SHA-256"));
                       version.comment = row.Text(6, OLESTR("A version's comment"));
                       versions.push_back(std::move(version));
                     });
  return versions;
}

// Returns false only when there is no such version. An empty version returns true without a call
// of the sink, so the caller must go by the result and not by whether bytes came.
bool TeamStore::ReadVersionContents(int32_t oid, int32_t version, const ContentsSink& sink) {
  RequireOpen(false);
  PgParams params;
  params.Int4(oid).Int4(version);
  PgResult result = connection_.Run(kVersionSize, params,
                                    FileLabel(oid) + OLESTR("'s versions cannot be read."));
  if (RowCount(result) == 0) return false;
  StreamChunks(oid, version, Size(PgRow(result.Get(), 0), 0), sink);
  return true;
}

// Passes a version's bytes on while checking that the pieces are numbered without a gap and add up
// to the size. Damage may show only after some bytes were handed over, so a caller must not treat
// what it received as complete until this returns.
void TeamStore::StreamChunks(int32_t oid, int32_t version, uint64_t size,
                             const ContentsSink& sink) {
  PgParams params;
  params.Int4(oid).Int4(version);
  const HostText damaged = FileLabel(oid) + OLESTR(", version ") +
                           hostcore::SignedDecimal(version) +
                           OLESTR(", is damaged in the workspace database: its stored pieces do "
                                  "not add up to its recorded size.");
  int32_t expectedSeq = 0;
  uint64_t received = 0;
  connection_.Stream(kChunks, params, FileLabel(oid) + OLESTR("'s contents cannot be read."),
                     [&](const PgRow& row) {
                       const size_t piece = row.Size(1);
                       // The size is compared by subtraction, which cannot wrap because received
                       // never exceeds size: with 8 of 10 bytes received a piece of 2 fits and one
                       // of 3 is refused. A lost piece shows as a wrong number, such as 2 where 1
                       // was expected. Both are tested before the sink sees the piece.
                       if (row.Int4(0) != expectedSeq || piece > size - received) {
                         Refuse(E_FAIL, damaged);
                       }
                       ++expectedSeq;
                       received += piece;
                       // The caller's work on a chunk (hashing, encoding) is done in slices,
                       // between which the next chunk is taken in, so that the server reads it
                       // from its tables and sends it meanwhile rather than after.
                       const uint8_t* bytes = row.Bytes(1);
                       for (size_t done = 0; done < piece;) {
                         // A piece of 150 KiB goes out as 64, 64 and 22 KiB.
                         const size_t slice = std::min(kReadSliceBytes, piece - done);
                         sink(bytes + done, slice);
                         done += slice;
                         connection_.ReadAhead();
                       }
                     });
  // Catches pieces missing at the end, which leave no gap in the numbers.
  if (received != size) Refuse(E_FAIL, damaged);
}

namespace {

// Asks the sequence and not the highest OID in the table, so OIDs of purged files and of
// rolled-back additions count too. A sequence never used gives NULL, which becomes 0.
constexpr PgStatement kLastOid = {
    "qv_last_oid",
    "SELECT coalesce(pg_sequence_last_value(pg_get_serial_sequence('qv.files', 'oid')::regclass), "
    "0)::integer"};
// Removed files count, as their rows are still in the table.
constexpr PgStatement kAnyFile = {"qv_any_file", "SELECT EXISTS (SELECT 1 FROM qv.files)"};
// Replaces the identity that kSchema has already written for a new workspace, whereas
// kKeepIdentity leaves an existing one alone.
constexpr PgStatement kImportIdentity = {
    "qv_import_identity",
    "INSERT INTO qv.meta VALUES ('checkout_identity', $1) "
    "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value"};
// The OID column is GENERATED ALWAYS, so without OVERRIDING SYSTEM VALUE the server would refuse
// an OID from outside. Such an insert does not move the sequence, which is why kImportLastOid
// exists.
constexpr PgStatement kImportFile = {
    "qv_import_file",
    "INSERT INTO qv.files (oid, filename, link_path, checksum, is_linked, checkout_owner, version, "
    "checked_out_at, checkout_comment, added_by, removed_at, removed_by, removed_reason) "
    "OVERRIDING SYSTEM VALUE VALUES ($1, $2, $3, $4, $5, $6, $7, $8::timestamptz, $9, $10, "
    "$11::timestamptz, $12, $13)"};
// A version that comes without a time gets the time of the copying transaction.
constexpr PgStatement kImportVersion = {
    "qv_import_version",
    "INSERT INTO qv.versions (oid, version, stored_by, stored_at, size, checksum, sha256, comment) "
    "VALUES ($1, $2, $3, coalesce($4::timestamptz, now()), $5, $6, $7, $8)"};
// The id is left to the server, and events are listed by id, so a file's events have to be copied
// oldest first to keep their order.
constexpr PgStatement kImportEvent = {
    "qv_import_event",
    "INSERT INTO qv.events (oid, kind, actor, at, holder, held_since, holder_comment, reason, "
    "detail, old_name, new_name) VALUES ($1, $2, $3, $4::timestamptz, $5, $6::timestamptz, $7, "
    "$8, $9, $10, $11)"};
// Writes the table itself because qv.put_chunk accepts chunks only for versions stored by the
// logged-in role, while a copied version keeps the name of whoever stored it.
constexpr PgStatement kImportChunk = {
    "qv_import_chunk", "INSERT INTO qv.chunks (oid, version, seq, data) VALUES ($1, $2, $3, $4)"};
// After setval with 41 the next file gets OID 42.
constexpr PgStatement kImportLastOid = {
    "qv_import_last_oid", "SELECT setval(pg_get_serial_sequence('qv.files', 'oid'), $1)"};

// Sends NULL for an empty text. The difference counts: the server takes any checkout_owner that is
// not NULL as a holder, and an empty text cannot be cast to a time.
PgParams& TextOrNull(PgParams& params, const HostText& text, const OLECHAR* what) {
  return text.empty() ? params.NullText() : params.Text(text, what);
}

}  // namespace

// The last OID handed out, or 0 if there was none yet; it can be higher than that of any file
// listed.
int32_t TeamStore::LastOid() {
  RequireOpen(false);
  PgResult result = connection_.Run(kLastOid, PgParams(), OLESTR("The workspace's OIDs cannot be read."));
  return PgRow(result.Get(), 0).Int4(0);
}

// Asks for more than an empty table: after file 1 was added and purged there is no row, but the
// last OID is 1, so the workspace does not count as empty.
bool TeamStore::IsEmpty() {
  RequireOpen(false);
  PgResult result = connection_.Run(kAnyFile, PgParams(), OLESTR("The workspace cannot be read."));
  return !PgRow(result.Get(), 0).Bool(0) && LastOid() == 0;
}

// Also replaces the identifier in memory, which is otherwise read only when the store is opened.
void TeamStore::ImportIdentity(const HostText& identity) {
  RequireOpen(true);
  PgParams params;
  params.Text(identity, OLESTR("The workspace identity"));
  connection_.Run(kImportIdentity, params, OLESTR("The workspace's identity cannot be set."));
  identifier_ = identity;
}

// Copies a file's row as it stands, names and times included, with the parameters in the order $1
// to $13 of kImportFile. It must come before the file's versions, which refer to this row by a
// foreign key.
void TeamStore::ImportFile(const StoredFile& file) {
  RequireOpen(true);
  PgParams params;
  params.Int4(file.oid)
      .Text(file.filename, OLESTR("The file name"))
      .Text(file.linkPath, OLESTR("The link path"))
      .Int8(file.checksum)
      .Bool(file.isLinked);
  TextOrNull(params, file.checkoutOwner, OLESTR("The user name"));
  // A file without contents is recorded as version 0, the mark of a file that has no row in
  // qv.versions.
  params.Int4(file.hasContents ? file.version : 0);
  TextOrNull(params, file.checkedOutAt, OLESTR("A checkout's time"));
  TextOrNull(params, file.checkoutComment, OLESTR("A checkout's comment"));
  TextOrNull(params, file.linkRecordedBy, OLESTR("The user name"));
  TextOrNull(params, file.removedAt, OLESTR("A removal's time"));
  TextOrNull(params, file.removedBy, OLESTR("The user name"));
  TextOrNull(params, file.removedReason, OLESTR("A removal's reason"));
  connection_.Run(kImportFile, params, FileLabel(file.oid) + OLESTR(" cannot be copied."));
}

// Copies one version under its own number, storer and time. The producer may deliver its bytes in
// pieces of any length; they are cut anew into chunks of kChunkBytes. The server compares their
// sum with the recorded size at commit, as for an ordinary version.
void TeamStore::ImportVersion(int32_t oid, const StoredVersion& version,
                              const std::function<void(const ContentsSink&)>& produce) {
  RequireOpen(true);
  PgParams record;
  record.Int4(oid).Int4(version.version).Text(version.storedBy, OLESTR("The user name"));
  TextOrNull(record, version.storedAt, OLESTR("The time a version was stored"));
  record.Int8(static_cast<int64_t>(version.size)).Int8(version.checksum);
  record.Text(version.sha256.empty() ? HostText(64, OLESTR('0')) : version.sha256,
              OLESTR("A content hash"));
  TextOrNull(record, version.comment, OLESTR("A version's comment"));
  const HostText label = HostText(OLESTR("Version ")) + hostcore::SignedDecimal(version.version) +
                         OLESTR(" of ") + FileLabel(oid);
  connection_.Run(kImportVersion, record, label + OLESTR(" cannot be copied."));
  std::vector<uint8_t> pending;
  pending.reserve(kChunkBytes);
  int32_t seq = 0;
  // Sends what is pending as the next chunk and empties the buffer, which keeps its memory for the
  // one after.
  auto flush = [&] {
    PgParams chunk;
    chunk.Int4(oid).Int4(version.version).Int4(seq++).Bytea(pending.data(), pending.size());
    connection_.Run(kImportChunk, chunk, label + OLESTR(" cannot be copied."));
    pending.clear();
  };
  produce([&](const uint8_t* data, size_t size) {
    while (size > 0) {
      // Takes no more than the chunk still lacks: if 3 bytes are missing and 8 arrive, 3 complete
      // the chunk and 5 begin the next. A full buffer is flushed at once, so there is always room
      // for at least one byte and the loop ends.
      const size_t take = std::min(size, kChunkBytes - pending.size());
      pending.insert(pending.end(), data, data + take);
      data += take;
      size -= take;
      if (pending.size() == kChunkBytes) flush();
    }
  });
  // Sends the last, shorter chunk. An empty version leaves nothing pending and gets no chunk row.
  if (!pending.empty()) flush();
}

// The kind must be one that the CHECK on qv.events allows, and the time must be given, as the
// column takes no NULL. The other texts are optional and depend on the kind.
void TeamStore::ImportEvent(const hostcore::WorkspaceEvent& event) {
  RequireOpen(true);
  PgParams params;
  params.Int4(event.oid).Text(event.kind, OLESTR("An event's kind"));
  params.Text(event.actor, OLESTR("An event's actor")).Text(event.at, OLESTR("An event's time"));
  TextOrNull(params, event.holder, OLESTR("A holder's name"));
  TextOrNull(params, event.heldSince, OLESTR("A checkout's time"));
  TextOrNull(params, event.holderComment, OLESTR("A checkout's comment"));
  TextOrNull(params, event.reason, OLESTR("An event's reason"));
  TextOrNull(params, event.detail, OLESTR("An event's detail"));
  TextOrNull(params, event.oldName, OLESTR("A file's earlier name"));
  TextOrNull(params, event.newName, OLESTR("A file's new name"));
  connection_.Run(kImportEvent, params, FileLabel(event.oid) + OLESTR("'s history cannot be copied."));
}

// Carries the sequence past the copied OIDs; without it the next new file could be given an OID
// that a copied one already has. The number may be higher than the last file's, so that OIDs of
// purged files are not handed out again. PostgreSQL does not undo setval on a rollback.
void TeamStore::ImportLastOid(int32_t oid) {
  RequireOpen(true);
  // The sequence starts at 1 and setval refuses anything lower. For a source that never handed out
  // an OID the sequence is left unused.
  if (oid <= 0) return;
  PgParams params;
  params.Int8(oid);
  connection_.Run(kImportLastOid, params, OLESTR("The workspace's OIDs cannot be set."));
}

}  // namespace qv::team
