#include "tools/qvcfs/earlier_copies.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/local_copies.h"
#include "wire/checkout_tree.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& path) { return "'" + path.u8string() + "'"; }

// A word for a POSIX shell or cmd: itself when it needs no quotes, else in single quotes.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.' || c == '/' || c == ':' || c == '@' ||
           c == '=' || c == ',' || c == '+';
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// True when `path` is a folder itself, not a link to one.
bool IsPlainFolder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

bool IsPlainFile(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// The stored SHA-256 of every version of each embedded file, by OID.
using VersionHashes = std::map<int32_t, std::set<std::string>>;

// A folder name of the tree that is an OID as the component writes it.
bool IsOidName(const std::string& name, int32_t* oid) {
  if (name.empty() || name.size() > 10 || name[0] == '0') return false;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const long long value = std::stoll(name);
  if (value > INT32_MAX) return false;
  *oid = static_cast<int32_t>(value);
  return true;
}

// An earlier identity is the path a database file had before it was moved: one where a file
// still is names a workspace that still uses its copies.
bool IsGonePath(const std::string& identity) {
  const fs::path path = fs::u8path(identity);
  std::error_code error;
  return path.is_absolute() && fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

// A folder that may hold copies under an earlier identity: the identity, and its OID folders
// for which the client holds a record under it, with the record.
struct Candidate {
  EarlierCopies copies;
  std::map<int32_t, PlacedRecord> records;
};

// Looks at one folder of the tree (never the workspace's own) without asking the workspace.
std::vector<Candidate> Candidates(const fs::path& tree, const std::string& folder,
                                  const std::string& ownFolder, const std::set<int32_t>& only) {
  std::vector<Candidate> found;
  if (folder == ownFolder) return found;
  const fs::path path = tree / fs::u8path(folder);
  if (!IsPlainFolder(path)) return found;
  for (const std::string& identity : wire::IdentifiersOfWorkspaceFolder(folder)) {
    if (!IsGonePath(identity)) continue;
    Candidate candidate;
    candidate.copies.folder = folder;
    candidate.copies.path = path;
    candidate.copies.identity = identity;
    const PlacedCopies placed(identity);
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      int32_t oid = 0;
      if (!IsOidName(it->path().filename().u8string(), &oid)) continue;
      if (!only.empty() && only.count(oid) == 0) continue;
      if (!IsPlainFolder(it->path())) continue;
      std::optional<PlacedRecord> record = placed.FindRecord(oid);
      if (record) candidate.records.emplace(oid, std::move(*record));
    }
    if (!candidate.records.empty()) found.push_back(std::move(candidate));
  }
  return found;
}

// Keeps of the candidates the OIDs whose folder holds a file of the stored name and whose record
// names the SHA-256 of one of the file's stored versions.
class Matcher {
 public:
  explicit Matcher(const WorkspaceSession& session) : session_(session) {
    for (const hostcore::StoredFile& file : session.ListFiles()) {
      if (!file.isLinked) files_.emplace(file.oid, ToUtf8(file.filename));
    }
  }

  std::optional<EarlierCopies> Match(Candidate candidate) {
    EarlierCopies& copies = candidate.copies;
    for (const auto& [oid, record] : candidate.records) {
      const auto file = files_.find(oid);
      if (file == files_.end()) continue;
      if (!IsPlainFile(copies.path / std::to_string(oid) / fs::u8path(file->second))) continue;
      if (HashesOf(oid).count(record.sha256) != 0) copies.oids.push_back(oid);
    }
    if (copies.oids.empty()) return std::nullopt;
    return std::move(copies);
  }

 private:
  const std::set<std::string>& HashesOf(int32_t oid) {
    auto found = hashes_.find(oid);
    if (found != hashes_.end()) return found->second;
    std::set<std::string>& hashes = hashes_[oid];
    for (const hostcore::StoredVersion& version : session_.ListVersions(oid)) {
      if (!version.sha256.empty()) hashes.insert(ToUtf8(version.sha256));
    }
    return hashes;
  }

  const WorkspaceSession& session_;
  std::map<int32_t, std::string> files_;  // embedded files: OID and stored name
  VersionHashes hashes_;
};

}  // namespace

std::vector<EarlierCopies> FindEarlierCopies(const WorkspaceSession& session,
                                             const std::vector<int32_t>& oids) {
  std::vector<EarlierCopies> found;
  const fs::path tree = CheckoutTree();
  if (!IsPlainFolder(tree)) return found;
  const std::string own = WorkspaceFolderName(session.Identifier());
  const std::set<int32_t> only(oids.begin(), oids.end());
  std::vector<std::string> folders;
  std::error_code error;
  for (fs::directory_iterator it(tree, error), end; !error && it != end; it.increment(error)) {
    folders.push_back(it->path().filename().u8string());
  }
  std::sort(folders.begin(), folders.end());
  std::vector<Candidate> candidates;
  for (const std::string& folder : folders) {
    for (Candidate& candidate : Candidates(tree, folder, own, only)) {
      candidates.push_back(std::move(candidate));
    }
  }
  // The workspace is asked only when a folder may hold its copies, which is seldom.
  if (candidates.empty()) return found;
  Matcher matcher(session);
  for (Candidate& candidate : candidates) {
    std::optional<EarlierCopies> copies = matcher.Match(std::move(candidate));
    // A folder name may stand for two identifiers; the first that holds copies counts.
    if (copies && (found.empty() || found.back().folder != copies->folder)) {
      found.push_back(std::move(*copies));
    }
  }
  return found;
}

MovedCopies MoveEarlierCopies(const WorkspaceSession& session, const std::string& folder) {
  const std::string action = "moving the local copies in '" + folder + "'";
  const fs::path name = fs::u8path(folder);
  if (folder.empty() || name.has_parent_path() || folder == "." || folder == ".." ||
      folder.find('/') != std::string::npos || folder.find('\\') != std::string::npos) {
    FailClient(action, E_INVALIDARG,
               "'" + folder + "' is not the name of a folder of the checkout tree; 'qvcfs "
               "status' names the folder that holds copies filed under an earlier identity.");
  }
  const fs::path tree = CheckoutTree();
  std::optional<EarlierCopies> copies;
  std::vector<Candidate> candidates =
      Candidates(tree, folder, WorkspaceFolderName(session.Identifier()), {});
  if (!candidates.empty()) {
    Matcher matcher(session);
    for (Candidate& candidate : candidates) {
      if (!copies) copies = matcher.Match(std::move(candidate));
    }
  }
  if (!copies) {
    FailClient(action, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
               Quoted(tree / name) + " holds no local copy of this workspace's files filed under "
               "an earlier identity; nothing was moved. 'qvcfs status' names the folders that do.");
  }
  const fs::path own = tree / fs::u8path(WorkspaceFolderName(session.Identifier()));
  std::error_code error;
  fs::create_directory(own, error);
  if (!IsPlainFolder(own)) {
    FailClient(action, E_FAIL,
               Quoted(own) + " cannot be made a folder (" +
                   (error ? error.message() : std::string("a link or a file stands there")) +
                   "); nothing was moved.");
  }
  const PlacedCopies from(copies->identity);
  const PlacedCopies to(session.Identifier());
  std::map<int32_t, std::string> names;
  for (const hostcore::StoredFile& file : session.ListFiles()) names[file.oid] = ToUtf8(file.filename);
  MovedCopies moved;
  moved.folder = folder;
  for (int32_t oid : copies->oids) {
    const fs::path source = copies->path / std::to_string(oid);
    const fs::path target = own / std::to_string(oid);
    std::error_code exists;
    if (fs::symlink_status(target, exists).type() != fs::file_type::not_found) {
      moved.refused.emplace_back(oid, Quoted(target) + " exists already; it is left as it is, and "
                                      "so is " + Quoted(source) + ".");
      continue;
    }
    // A rename takes the place of nothing but an empty folder made in the moment between the
    // look above and this; one holding anything is refused by the system.
    std::error_code renamed;
    fs::rename(source, target, renamed);
    if (renamed) {
      moved.refused.emplace_back(oid, Quoted(source) + " cannot be moved to " + Quoted(target) +
                                          ": " + renamed.message() + ".");
      continue;
    }
    const std::optional<PlacedRecord> record = from.FindRecord(oid);
    if (record) {
      to.Keep(oid, *record);
      from.Forget(oid);
    }
    moved.moved.emplace_back(oid, target / fs::u8path(names[oid]));
  }
  // The folder goes when nothing is left in it.
  std::error_code gone;
  fs::remove(copies->path, gone);
  return moved;
}

std::string MoveCopiesCommand(const WorkspaceSession& session, const EarlierCopies& copies) {
  std::string command = "qvcfs ";
  if (session.File()) command += "--workspace " + ShellWord(*session.File()) + " ";
  return command + "move-copies " + ShellWord(copies.folder);
}

}  // namespace qv::cli
