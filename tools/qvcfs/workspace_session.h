// The workspace the client works on, opened for one run: a reference-host database file, or a
// team workspace on a database server.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hosts/core/host_workspace.h"
#include "platform/com/owners.h"
#include "tools/qvcfs/client_failure.h"

namespace qv::cli {

// Where the workspace of a run was named.
enum class WorkspaceOrigin {
  kOption,       // --workspace
  kEnvironment,  // QVCFS_WORKSPACE
  kConfigFile,   // the configuration file's "workspace" line (default_workspace.h)
  kBuiltIn,      // none: the default workspace
};

struct WorkspaceChoice {
  WorkspaceOrigin origin = WorkspaceOrigin::kOption;
  // For kConfigFile: the configuration file.
  std::filesystem::path originFile;
  // The database file; none: the default workspace (or the server's, when `server` is set).
  std::optional<std::filesystem::path> file;
  // A database server's address (a postgresql:// or postgres:// URI, IsServerAddress), handed to
  // the server's client library as it is; `file` is then unset.
  std::optional<std::string> server;
  // Make a missing database file into a new workspace, or set up a team workspace in an empty
  // server database. The default workspace is always made when missing; a file named by the
  // caller must exist unless this is set, so that a mistyped name is reported instead of quietly
  // giving a new, empty workspace (and an empty database is refused for the same reason).
  bool create = false;
  // The user the workspace acts for; none: the account's user name.
  std::optional<std::string> user;
};

// The default workspace: "default.qvws" in the folder "QVCFileSvcs" of the user's roaming data
// folder ($XDG_DATA_HOME, else $HOME/.local/share), the folder created when missing. Raises
// ClientFailure when the data folder cannot be found or made.
std::filesystem::path DefaultWorkspacePath();

class WorkspaceSession {
 public:
  // Opens the chosen workspace and sets its user. Raises ClientFailure with the host's reasons
  // (a missing file, one that is not a workspace database, an unreachable server, a database
  // that holds no workspace, a user name the host refuses); a refused file or database is left
  // exactly as it was. A server address that holds a password is refused before anything is
  // reached, and no server address is ever repeated in a message.
  // A choice that names no workspace takes the default one (default_workspace.h).
  static WorkspaceSession Open(const WorkspaceChoice& choice);

  // The workspace object to pass as pWorkspace (borrowed; valid while the session lives).
  IDispatch* Dispatch() const noexcept { return spDispatch_.Get(); }
  // The workspace's identity, which names its folder in the checkout tree: kept inside the
  // workspace, so the same whichever path or address reached it (SampleWorkspace's and
  // TeamStore's Identifier), and the current user.
  std::string Identifier() const;
  std::string User() const;
  // The choice as it was made, with where the workspace was named (WorkspaceChoice::origin).
  const WorkspaceChoice& Choice() const noexcept { return origin_; }
  // What names the workspace for people: a database file's absolute path, else the identity.
  std::string Name() const;
  // The database file's absolute path; none for a server workspace.
  const std::optional<std::string>& File() const noexcept { return file_; }
  // The server the workspace is on, without credentials ("database 'projectx' on db1:5432 as
  // alice"); none for a database file.
  const std::optional<std::string>& Server() const noexcept { return server_; }
  // Every stored file, in the order of their OIDs. Raises ClientFailure with the host's reasons.
  std::vector<hostcore::StoredFile> ListFiles() const;
  // Hands every stored file to `sink`, in the order of their OIDs, without holding them all (the
  // record is valid only during the call). Raises ClientFailure with the host's reasons; a
  // ClientFailure raised by `sink` passes unchanged.
  void ForEachFile(const std::function<void(const hostcore::StoredFile&)>& sink) const;
  // The record of one stored file; none when the workspace holds no file with that OID. Raises
  // ClientFailure with the host's reasons.
  std::optional<hostcore::StoredFile> FindFile(int32_t oid) const;
  // The stored versions of one file, oldest first. Raises ClientFailure when the workspace holds
  // no file with that OID, and with the host's reasons when it cannot list them.
  std::vector<hostcore::StoredVersion> ListVersions(int32_t oid) const;
  // Hands one stored version's contents to `sink` piece by piece, checked as they pass
  // (HostWorkspace::StreamVersion): keep them only once the call returns. Raises ClientFailure
  // when the file has no such version (nothing is handed then), and with the host's reasons when
  // the contents are damaged or cannot be read; what the sink raises passes through.
  void StreamVersion(int32_t oid, int32_t version, const hostcore::ContentsSink& sink) const;
  // Takes the user's checkout of an embedded file whose version `version` the caller has
  // fetched itself, under the rules of the component's checkout (HostWorkspace::
  // CheckoutWithoutContents). Raises ClientFailure with the host's reasons.
  hostcore::StoredFile CheckoutWithoutContents(int32_t oid, int32_t version) const;
  // Why the workspace would refuse to have this user embed the linked file (another user
  // recorded its link path, and this user does not hold its checkout: WhyLinkPathIsNotTheUsers);
  // none when it would not, or when it holds no such file.
  std::optional<std::string> WhyLinkPathIsNotYours(int32_t oid) const;
  // The stored contents' SHA-256 (64 lowercase hexadecimal digits) from the file header's SHA256
  // attribute; none when the workspace does not offer it or stores no contents.
  std::optional<std::string> StoredSha256(int32_t oid) const;
  // The host's own commands (outside the component's nine): record and end the user's checkout
  // of a linked file, and remove a stored file nobody else holds. Raise ClientFailure with the
  // host's reasons.
  void HoldLinkedFile(int32_t oid) const;
  void ReleaseLinkedFile(int32_t oid) const;
  void RemoveFile(int32_t oid) const;
  // Renames a stored file (hostcore::RenameStoredFile): `beforeCommit` runs once the workspace
  // has taken the rename and before it is committed, and what it raises rolls the rename back
  // and passes unchanged. Raises ClientFailure with the host's reasons.
  void RenameFile(int32_t oid, const std::string& newName,
                  const std::function<void(const hostcore::StoredFile& before)>& beforeCommit)
      const;

  // The comment the following commands record with a checkout, a version or a removal (empty:
  // none). Raises ClientFailure for one the host refuses (too long).
  void SetComment(const std::string& comment) const;
  // Whether the workspace has administrators (a team workspace; a database file has none).
  bool HasAdministrators() const;
  // Removed files (a team workspace keeps them), and what was done to a file besides storing
  // versions (broken checkouts, removal, restoring, purging), oldest first.
  std::vector<hostcore::StoredFile> ListRemovedFiles() const;
  std::vector<hostcore::WorkspaceEvent> ListEvents(int32_t oid) const;
  // The last break of every file nobody holds now whose checkout was broken, by OID (one read).
  std::vector<hostcore::WorkspaceEvent> ListLastBreaks() const;
  // An administrator's commands. Raise ClientFailure with the host's reasons.
  void BreakCheckout(int32_t oid, const std::string& reason) const;
  void RestoreFile(int32_t oid, const std::string& reason) const;
  void PurgeFile(int32_t oid, const std::string& reason) const;
  // The owner's commands on a team workspace (server_workspace.h): set up its group roles and
  // rights, give a role one right ("reader", "member", "admin"), take every right from one.
  // Raise ClientFailure with the server's reasons.
  void SetUpTeam() const;
  void GrantTeamRight(const std::string& person, const std::string& right) const;
  void RevokeTeamRights(const std::string& person) const;

 private:
  WorkspaceSession(ComPtr<hostcore::HostWorkspace> workspace, std::optional<std::string> server)
      : spWorkspace_(std::move(workspace)), spDispatch_(spWorkspace_->Dispatch()),
        server_(std::move(server)) {}
  static WorkspaceSession OpenChosen(const WorkspaceChoice& choice);
  static WorkspaceSession OpenServer(const WorkspaceChoice& choice);
  static WorkspaceSession OpenFile(const WorkspaceChoice& choice);
  // Sets the chosen user (or keeps the account's) and makes the session.
  static WorkspaceSession WithUser(ComPtr<hostcore::HostWorkspace> workspace,
                                   const WorkspaceChoice& choice,
                                   std::optional<std::string> server);

  ComPtr<hostcore::HostWorkspace> spWorkspace_;
  ComPtr<IDispatch> spDispatch_;
  std::optional<std::string> server_;
  std::optional<std::string> file_;
  WorkspaceChoice origin_;
};

// The records of a host refusal as the client's lines.
std::vector<ErrorLine> HostFailureLines(const hostcore::HostFailure& failure);

}  // namespace qv::cli
