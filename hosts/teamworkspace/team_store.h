// The team host's storage: one PostgreSQL database per workspace, shared by a team's machines.
//
// The database holds the workspace's files and the history of every file: each time contents
// are stored (a file added with contents, checked in with new contents, or made embedded) a new
// version is kept with who stored it, when, its size, checksum and SHA-256, and its bytes. No
// version is ever replaced; the file's current contents are its newest version's.
//
// Contents are kept as rows of about 1 MiB ("chunks"), written pipelined and read one row at a
// time, so neither this process nor the server holds a whole file for the store's sake.
//
// OIDs come from an identity column: 1 to 2147483647, never reused, even after a rolled-back
// AddFile (which leaves a gap). Every reading or writing happens in a Transaction: a writing one
// runs at READ COMMITTED and locks the file's row when it reads it (FindFile with forUpdate), so
// a command's read, check and write cannot interleave with another client's on the same file; a
// reading one sees one snapshot of the whole workspace and never waits for a writer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/core/file_store.h"
#include "hosts/teamworkspace/pg.h"

namespace qv::team {

// The records are the host core's, the same over every store.
using hostcore::ContentsSink;
using hostcore::NewFile;
using hostcore::StoredFile;
using hostcore::StoredVersion;
using hostcore::WorkspaceEvent;

// What a person may do on a workspace: read it; also change it as a member; also break
// checkouts, restore and purge as an administrator.
enum class TeamRight { kReader = 0, kMember = 1, kAdmin = 2 };

struct TeamStoreOptions {
  // How long a writing command waits for another command's lock on the same file before it is
  // refused as busy.
  int lockTimeoutMs = 10000;
};

// The size of one chunk of stored contents.
inline constexpr size_t kChunkBytes = 1u << 20;

class TeamStore {
 public:
  // Opens the workspace in the database that `conninfo` names (a libpq connection text or a
  // postgresql:// URI, handed to libpq as it is). An unreachable server, a database that is
  // empty or holds something else, and a workspace of a newer format are refused with a
  // HostFailure that says so; nothing is changed.
  static std::unique_ptr<TeamStore> Open(const std::string& conninfo,
                                         const TeamStoreOptions& options = {});
  // Sets up a new workspace in an existing database that holds no tables (the server's
  // administrator creates the database; this never does), or opens the workspace already there.
  // Two clients creating the same workspace at once both end with the one workspace.
  static std::unique_ptr<TeamStore> Create(const std::string& conninfo,
                                           const TeamStoreOptions& options = {});

  TeamStore(const TeamStore&) = delete;
  TeamStore& operator=(const TeamStore&) = delete;

  // The workspace's identity, kept in the database (qv.meta "checkout_identity"), so the
  // identifier (and the checkout tree named after it) stays the same whichever address or
  // failover host a client reaches the server by, and when the database is renamed. A workspace
  // set up here has "postgresql:<database>:<workspace id>", the id made once at set-up; one
  // copied from another workspace (qvcfs copy-workspace) keeps that workspace's.
  const HostText& Identifier() const noexcept { return identifier_; }
  // The server and database this store is connected to, without credentials.
  HostText ServerLabel() const { return connection_.ServerLabel(); }
  // The role that logged in (session_user): the workspace acts for it and for nobody else.
  const HostText& Role() const noexcept { return role_; }

  // The owner's set-up (team_schema.h, kSetUpTeam), each in a transaction of its own: make the
  // workspace's group roles and rights, make an existing role a reader, member or administrator
  // (and only that), take every right from one. A role without the owner's rights is refused
  // by the server (E_ACCESSDENIED). Nothing here asks for, sets or keeps a password.
  void SetUpTeam();
  void GrantRight(const HostText& person, TeamRight right);
  void RevokeRights(const HostText& person);

  // One transaction on the store. Only one is open on a store at a time. A lost connection is
  // reconnected when the next transaction begins, never in the middle of one.
  class Transaction {
   public:
    enum class Kind { kRead, kWrite };
    Transaction(TeamStore& store, Kind kind);
    // Rolls back unless Commit succeeded.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

   private:
    TeamStore& store_;
  };

  // The following need an open transaction; the writing ones (and forUpdate) a writing one.
  // forUpdate locks the file's row until the transaction ends: another writing transaction's
  // forUpdate of the same file waits for it (up to the lock timeout, then it is refused as busy).
  std::optional<StoredFile> FindFile(int32_t oid, bool forUpdate);
  // The files not removed.
  std::vector<StoredFile> ListFiles();
  std::vector<StoredFile> ListRemovedFiles();
  // Hands the newest version's contents to `sink`; a file without contents gives nothing.
  void ReadContents(int32_t oid, const ContentsSink& sink);
  // `comment` goes with the first version.
  int32_t InsertFile(const NewFile& file, const HostText& comment = HostText());
  // Takes the checkout for `owner`, which must be Role(), with `comment`; an empty owner ends
  // Role()'s own checkout.
  void SetCheckoutOwner(int32_t oid, const HostText& owner, const HostText& comment = HostText());
  // Keeps the contents as the file's next version and makes `checksum` the file's checksum.
  // `sha256` is the contents' hash when the caller has computed it already; empty, it is
  // computed here. Returns the new version's number.
  // The version is recorded as stored by Role() (`storedBy` is not used: the server decides),
  // with `comment`.
  // The contents are read from `contents` chunk by chunk as they are sent.
  int32_t StoreContents(int32_t oid, hostcore::ContentsSource& contents, uint32_t checksum,
                        const HostText& storedBy, const HostText& sha256 = HostText(),
                        const HostText& comment = HostText());
  int32_t StoreContents(int32_t oid, const std::vector<uint8_t>& contents, uint32_t checksum,
                        const HostText& storedBy, const HostText& sha256 = HostText(),
                        const HostText& comment = HostText()) {
    hostcore::BytesSource source(contents);
    return StoreContents(oid, source, checksum, storedBy, sha256, comment);
  }
  void SetLinked(int32_t oid, bool isLinked);
  // Marks the file removed by Role(), now, for `reason`; every version is kept. Refused while
  // another holds it.
  void EraseFile(int32_t oid, const HostText& reason = HostText());
  // An administrator's: end anyone's checkout (a reason is required), put a removed file back,
  // delete a removed file with every version (a reason is required). Each is recorded in the
  // file's events.
  void BreakCheckout(int32_t oid, const HostText& reason);
  void RestoreFile(int32_t oid, const HostText& reason);
  void PurgeFile(int32_t oid, const HostText& reason);
  // A member's: gives the file the stored name `newName`, recorded in its events as renamed by
  // Role(), now, with the names before and after. Refused while another holds it.
  void RenameFile(int32_t oid, const HostText& newName);
  // What was done to the file besides storing versions, oldest first.
  std::vector<WorkspaceEvent> ListEvents(int32_t oid);
  // The last break of every file that nobody holds now and whose checkout was broken, by OID.
  std::vector<WorkspaceEvent> ListLastBreaks();

  // Export and import of a whole workspace (hostcore/workspace_copy.h). The import writes the
  // tables directly, as the workspace's owner, in the open writing transaction.
  int32_t LastOid();
  bool IsEmpty();
  void ImportIdentity(const HostText& identity);
  void ImportFile(const StoredFile& file);
  void ImportVersion(int32_t oid, const StoredVersion& version,
                     const std::function<void(const ContentsSink&)>& produce);
  void ImportEvent(const hostcore::WorkspaceEvent& event);
  void ImportLastOid(int32_t oid);
  // The file's versions, oldest first (empty for a file without contents or an unknown OID).
  std::vector<StoredVersion> ListVersions(int32_t oid);
  // Hands one version's contents to `sink`; false (and nothing handed) when there is no such
  // version of the file.
  bool ReadVersionContents(int32_t oid, int32_t version, const ContentsSink& sink);

 private:
  enum class State { kIdle, kRead, kWrite };

  TeamStore(const std::string& conninfo, const TeamStoreOptions& options);
  static std::unique_ptr<TeamStore> Connect(const std::string& conninfo,
                                            const TeamStoreOptions& options, bool create);
  void Inspect(bool create);
  // False when the workspace is of an older format and `writing` is not set.
  bool InspectOnce(bool create, bool writing);
  void RequireOpen(bool writing) const;
  void StreamChunks(int32_t oid, int32_t version, uint64_t size, const ContentsSink& sink);

  PgConnection connection_;
  HostText identifier_;
  HostText role_;
  State state_ = State::kIdle;
};

}  // namespace qv::team
