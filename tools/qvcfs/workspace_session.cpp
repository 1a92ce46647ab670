/*
 * Opens a workspace, kept either in a database file or on a team server, and runs the client's
 * requests against it through one held host workspace. Open settles which workspace is meant,
 * OpenChosen sends the choice to OpenServer or OpenFile, and both finish in WithUser, so a session
 * comes into being only once its user is known. The later methods pass their arguments on to that
 * host workspace, converting text from and to UTF-8 on the way. Where they catch a HostFailure
 * they throw a ClientFailure in its place, with the same result and records and with words for the
 * action that was attempted.
 */
#include "tools/qvcfs/workspace_session.h"

#include "hosts/core/file_services.h"
#include "hosts/sampleworkspace/sample_workspace.h"
#include "platform/com/files.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/default_workspace.h"
#include "tools/qvcfs/platform_words.h"
#include "tools/qvcfs/server_address.h"
#include "tools/qvcfs/server_workspace.h"

namespace qv::cli {
namespace {

// Converts text for the host, or ends the operation with E_INVALIDARG. `what` goes into both the
// action and the message: "new name" gives "reading new name" and "The new name is not valid
// UTF-8."
OleText ToOleText(const std::string& utf8, const char* what) {
  OleText text;
  if (!FromUtf8(utf8, &text)) {
    FailClient(std::string("reading ") + what, E_INVALIDARG,
               std::string("The ") + what + " is not valid UTF-8.");
  }
  return text;
}

// The value of attribute `name` in a header line of name='value' pairs separated by blanks, read
// pair by pair so that a name inside another value is never taken for the attribute. None when
// the attribute is absent or the line cannot be read as pairs.
std::optional<OleText> HeaderAttribute(const OleText& line, const OleText& name) {
  // Each turn handles one pair. Looking for SHA256 in A='x' SHA256='ab', the first turn finds
  // equals at 1 and close at 4, sees another name and moves to 5. The second skips the blank to 6,
  // finds equals at 12 and close at 16, and returns the two characters from 14, "ab".
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    // A carriage return where a pair would start ends the header line, so text on later lines is
    // not searched for the attribute.
    if (at >= line.size() || line[at] == '\r') return std::nullopt;
    const size_t equals = line.find(OLESTR("='"), at);
    if (equals == OleText::npos) return std::nullopt;
    // The value runs to the next quote, whatever blanks or ='... text it holds. An empty value
    // gives close == equals + 2 and is returned as empty text, which is not the same as none.
    const size_t close = line.find('\'', equals + 2);
    if (close == OleText::npos) return std::nullopt;
    // The comparison covers everything between `at` and the equals sign, so a longer or shorter
    // name that merely shares some letters does not match.
    if (line.compare(at, equals - at, name) == 0) return line.substr(equals + 2, close - equals - 2);
    at = close + 1;
  }
  return std::nullopt;
}

// A new workspace is made only in a folder that exists: the database library's own words for a
// missing one ("unable to open database file") say neither which folder nor what to do.
void RequireFolderOf(const std::filesystem::path& file) {
  // The calls below take an error code so that a path the system cannot examine leads to the
  // client's own message and not to a filesystem exception.
  std::error_code error;
  // A bare name such as "team.qvws" has an empty parent_path; making it absolute first gives the
  // current folder to check. If that fails, the parent as written is used, and when that is empty
  // the check is passed over and opening the file decides.
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  const std::filesystem::path folder = error ? file.parent_path() : absolute.parent_path();
  if (folder.empty() || std::filesystem::is_directory(folder, error)) return;
  // Only the wording depends on this: something that exists here but is no folder cannot be cured
  // by the mkdir advice. The result is ERROR_PATH_NOT_FOUND in both cases.
  const bool exists = std::filesystem::exists(folder, error);
  FailClient("opening the workspace " + file.u8string(),
             HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
             exists ? "'" + folder.u8string() + "' is not a folder, so the workspace database " +
                          "cannot be made in it; name a path in a folder."
                    : "The folder '" + folder.u8string() + "' does not exist, so the workspace " +
                          "database cannot be made in it; make the folder first (" +
                          MakeFolderCommand(folder.u8string()) + ") or name another path.");
}

}  // namespace

// Keeps the host's records in their order, one line for each, with the HRESULT turned into its
// name. A failure without records gives an empty list.
std::vector<ErrorLine> HostFailureLines(const hostcore::HostFailure& failure) {
  std::vector<ErrorLine> lines;
  for (const hostcore::HostErrorRecord& record : failure.Records()) {
    lines.push_back(
        ErrorLine{ToUtf8(record.description), ToUtf8(record.source), HresultName(record.hr)});
  }
  return lines;
}

// Makes the folder but not the database in it. OpenFile calls this before RequireFolderOf, which
// therefore finds the folder in place on a first run.
std::filesystem::path DefaultWorkspacePath() {
  OLECHAR dataFolder[1024];
  if (!plat::GetRoamingDataFolder(dataFolder, 1024)) {
    FailClient("finding the default workspace", HRESULT_FROM_WIN32(plat::LastError()),
               "The user's data folder cannot be found (" + DataFolderSource() + ").");
  }
  const std::filesystem::path folder = std::filesystem::u8path(ToUtf8(dataFolder)) / "QVCFileSvcs";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The error code is tested and not the return value, because create_directories also returns
  // false when the folder is already there.
  if (error) {
    FailClient("finding the default workspace", E_FAIL,
               "The folder '" + folder.u8string() + "' cannot be made: " + error.message() + ".");
  }
  return folder / "default.qvws";
}

WorkspaceSession WorkspaceSession::Open(const WorkspaceChoice& named) {
  // The defaults are filled into a copy, and outside the try block, so a failure to choose a
  // workspace is reported without the phrase about where it was named.
  WorkspaceChoice choice = named;
  ChooseDefaultWorkspace(&choice);
  try {
    WorkspaceSession session = OpenChosen(choice);
    // Records the choice as ChooseDefaultWorkspace left it. An address that OpenChosen moves from
    // `file` to `server` is moved in its own copy, so here it still stands in `file`.
    session.origin_ = choice;
    return session;
  } catch (const ClientFailure& failure) {
    // A workspace the command line did not name is told apart by where it was named.
    if (choice.origin != WorkspaceOrigin::kEnvironment &&
        choice.origin != WorkspaceOrigin::kConfigFile) {
      throw;
    }
    // Only the action gains the phrase; the result and the lines are carried over unchanged.
    throw ClientFailure(failure.Action() + " (" + WorkspaceOriginPhrase(choice) + ")",
                        failure.Result(), failure.Lines());
  }
}

WorkspaceSession WorkspaceSession::OpenChosen(const WorkspaceChoice& choice) {
  // A server wins when both a server and a file are set.
  if (choice.server) return OpenServer(choice);
  // A server address is never taken for a file name (nor made into folders by --create).
  if (choice.file && IsServerAddress(choice.file->u8string())) {
    // The copy keeps the user and the create flag and moves the address across, so OpenServer,
    // which reads `server` without testing it, finds it set.
    WorkspaceChoice server = choice;
    server.server = choice.file->u8string();
    server.file.reset();
    return OpenServer(server);
  }
  return OpenFile(choice);
}

WorkspaceSession WorkspaceSession::OpenServer(const WorkspaceChoice& choice) {
  // The address is not repeated in any message: it may hold a password, and the host's own
  // words name the server by its parts without one.
  const std::string action = "opening the team workspace";
  // This comes before the other checks and before the library is given the address, so an address
  // with a password in it is refused even where server workspaces cannot be opened.
  if (AddressHoldsPassword(*choice.server)) {
    FailClient(action, E_INVALIDARG,
               "The workspace address holds a password, which others could read from the "
               "process list and your shell's history; take it out of the address and keep it "
               "in " + PasswordSources() + ".");
  }
  if (!CanOpenServerWorkspaces()) {
    FailClient(action, E_NOTIMPL, ServerWorkspacesUnavailable());
  }
  try {
    ServerWorkspace opened = OpenServerWorkspace(LibraryAddress(*choice.server), choice.create);
    // WithUser is called inside the try block so that a HostFailure from setting the user is
    // reported under the same action as one from connecting.
    return WithUser(std::move(opened.workspace), choice, std::move(opened.label));
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure(action, failure.Result(), HostFailureLines(failure));
  }
}

WorkspaceSession WorkspaceSession::OpenFile(const WorkspaceChoice& choice) {
  const std::filesystem::path file = choice.file ? *choice.file : DefaultWorkspacePath();
  // A file that was named must exist unless creation was asked for, so a mistyped path does not
  // quietly make an empty workspace. The default workspace is made when missing, with or without
  // the create flag.
  const sample::OpenMode mode = choice.create || !choice.file
                                    ? sample::OpenMode::kCreateIfMissing
                                    : sample::OpenMode::kOpenExisting;
  const OleText path = ToOleText(file.u8string(), "workspace path");
  // Checked only when a database may be made; with kOpenExisting the open itself reports a path
  // that is not there.
  if (mode == sample::OpenMode::kCreateIfMissing) RequireFolderOf(file);
  try {
    ComPtr<sample::SampleWorkspace> spSample = sample::SampleWorkspace::Open(path, mode);
    // The session holds the workspace as a HostWorkspace. spSample is kept alongside because the
    // database path is read from the sample type just below.
    WorkspaceSession session =
        WithUser(ComPtr<hostcore::HostWorkspace>::Copy(spSample.Get()), choice, std::nullopt);
    // Set only for workspaces in a file. Name depends on this: without file_ it falls back to the
    // identifier.
    session.file_ = ToUtf8(spSample->DatabasePath());
    return session;
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("opening the workspace " + file.u8string(), failure.Result(),
                        HostFailureLines(failure));
  }
}

// The last step of both ways of opening. The named user is set before the test for an empty one,
// so --user can stand in for an account name that cannot be found, and no session is built without
// a user.
WorkspaceSession WorkspaceSession::WithUser(ComPtr<hostcore::HostWorkspace> workspace,
                                            const WorkspaceChoice& choice,
                                            std::optional<std::string> server) {
  if (choice.user) workspace->SetCurrentUser(ToOleText(*choice.user, "user name"));
  if (workspace->CurrentUser().empty()) {
    FailClient("opening the workspace", E_INVALIDARG,
               "The account's user name cannot be found; name the user with --user.");
  }
  return WorkspaceSession(std::move(workspace), std::move(server));
}

// For a server workspace this asks the host for its identifier, so it can throw a ClientFailure;
// for a file it returns the path stored at opening.
std::string WorkspaceSession::Name() const {
  return file_ ? *file_ : Identifier();
}

std::string WorkspaceSession::Identifier() const {
  try {
    return ToUtf8(spWorkspace_->Identifier());
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("reading the workspace's identifier", failure.Result(),
                        HostFailureLines(failure));
  }
}

std::string WorkspaceSession::User() const { return ToUtf8(spWorkspace_->CurrentUser()); }

std::vector<hostcore::StoredFile> WorkspaceSession::ListFiles() const {
  try {
    return spWorkspace_->ListFiles();
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("listing the workspace", failure.Result(), HostFailureLines(failure));
  }
}

// No record is a normal answer here, not a failure: the empty optional goes to the caller, who
// must test it.
std::optional<hostcore::StoredFile> WorkspaceSession::FindFile(int32_t oid) const {
  try {
    return spWorkspace_->FindFile(oid);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("reading the record of OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
}

// The sink runs inside the try block, so a HostFailure thrown by the sink itself would also be
// reported as a failure to list the workspace.
void WorkspaceSession::ForEachFile(
    const std::function<void(const hostcore::StoredFile&)>& sink) const {
  try {
    spWorkspace_->ForEachFile(sink);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("listing the workspace", failure.Result(), HostFailureLines(failure));
  }
}

std::vector<hostcore::StoredVersion> WorkspaceSession::ListVersions(int32_t oid) const {
  const std::string action = "listing the versions of OID " + std::to_string(oid);
  std::optional<std::vector<hostcore::StoredVersion>> versions;
  try {
    versions = spWorkspace_->ListVersions(oid);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure(action, failure.Result(), HostFailureLines(failure));
  }
  // An empty optional means that the OID is unknown and becomes a failure. A list without entries
  // would be returned as it is.
  if (!versions) {
    FailClient(action, E_INVALIDARG,
               "There is no file with OID " + std::to_string(oid) +
                   " in this workspace; 'qvcfs list' shows the stored files.");
  }
  return *versions;
}

void WorkspaceSession::StreamVersion(int32_t oid, int32_t version,
                                     const hostcore::ContentsSink& sink) const {
  const std::string action =
      "getting version " + std::to_string(version) + " of OID " + std::to_string(oid);
  // The host reports a missing version by returning false, not by throwing. That is turned into a
  // failure below, so a normal return means the version was found and streamed.
  bool found = false;
  try {
    found = spWorkspace_->StreamVersion(oid, version, sink);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure(action, failure.Result(), HostFailureLines(failure));
  }
  if (!found) {
    FailClient(action, E_INVALIDARG,
               "OID " + std::to_string(oid) + " has no stored version " +
                   std::to_string(version) + "; 'qvcfs log " + std::to_string(oid) +
                   "' lists its versions.");
  }
}

}  // namespace qv::cli

namespace qv::cli {

hostcore::StoredFile WorkspaceSession::CheckoutWithoutContents(int32_t oid,
                                                               int32_t version) const {
  try {
    return spWorkspace_->CheckoutWithoutContents(oid, version);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("checkout of OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
}

// Uses the same action words as CheckoutWithoutContents, so the user reads "checkout of OID 7" for
// a failure in either call.
void WorkspaceSession::HoldLinkedFile(int32_t oid) const {
  try {
    spWorkspace_->HoldLinkedFile(oid);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("checkout of OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
}

void WorkspaceSession::ReleaseLinkedFile(int32_t oid) const {
  try {
    spWorkspace_->ReleaseLinkedFile(oid);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("releasing the checkout of OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
}

void WorkspaceSession::RemoveFile(int32_t oid) const {
  try {
    spWorkspace_->RemoveFile(oid);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("removing OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
}

void WorkspaceSession::RenameFile(
    int32_t oid, const std::string& newName,
    const std::function<void(const hostcore::StoredFile& before)>& beforeCommit) const {
  // Converted before the host is called, so a name that is not valid UTF-8 fails with nothing
  // renamed and beforeCommit not run.
  const OleText name = ToOleText(newName, "new name");
  try {
    spWorkspace_->RenameFile(oid, hostcore::HostText(name.begin(), name.end()), beforeCommit);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("renaming OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
}

// None covers three cases: there is no file with this OID, the file is not linked, or the host
// finds nothing against the current user's claim to the path. Callers that must tell an unknown
// OID apart have to ask FindFile.
std::optional<std::string> WorkspaceSession::WhyLinkPathIsNotYours(int32_t oid) const {
  std::optional<hostcore::StoredFile> file;
  try {
    file = spWorkspace_->FindFile(oid);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("reading the record of OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
  if (!file || !file->isLinked) return std::nullopt;
  const std::optional<hostcore::HostText> why =
      hostcore::WhyLinkPathIsNotTheUsers(*file, spWorkspace_->CurrentUser());
  if (!why) return std::nullopt;
  return ToUtf8(*why);
}

void WorkspaceSession::SetComment(const std::string& comment) const {
  try {
    spWorkspace_->SetComment(ToOleText(comment, "comment"));
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("taking the comment", failure.Result(), HostFailureLines(failure));
  }
}

void WorkspaceSession::SetUpTeam() const {
  try {
    // The cli:: is needed: inside this member the plain name finds the member itself, which takes
    // no argument, and the call would not compile. GrantTeamRight and RevokeTeamRights name the
    // free functions in the same way.
    cli::SetUpTeam(*spWorkspace_.Get());
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("setting up the team's roles", failure.Result(),
                        HostFailureLines(failure));
  }
}

void WorkspaceSession::GrantTeamRight(const std::string& person, const std::string& right) const {
  const OleText role = ToOleText(person, "role name");
  try {
    cli::GrantTeamRight(*spWorkspace_.Get(), role, right);
  } catch (const hostcore::HostFailure& failure) {
    // The article follows the right: "admin" for ann reads "making ann an admin", and every other
    // right takes "a".
    throw ClientFailure("making " + person + " " + (right == "admin" ? "an " : "a ") + right,
                        failure.Result(), HostFailureLines(failure));
  }
}

void WorkspaceSession::RevokeTeamRights(const std::string& person) const {
  const OleText role = ToOleText(person, "role name");
  try {
    cli::RevokeTeamRights(*spWorkspace_.Get(), role);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("taking the rights of " + person, failure.Result(),
                        HostFailureLines(failure));
  }
}

bool WorkspaceSession::HasAdministrators() const { return spWorkspace_->HasAdministrators(); }

std::vector<hostcore::StoredFile> WorkspaceSession::ListRemovedFiles() const {
  try {
    return spWorkspace_->ListRemovedFiles();
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("listing the removed files", failure.Result(), HostFailureLines(failure));
  }
}

std::vector<hostcore::WorkspaceEvent> WorkspaceSession::ListLastBreaks() const {
  try {
    return spWorkspace_->ListLastBreaks();
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("reading the broken checkouts", failure.Result(),
                        HostFailureLines(failure));
  }
}

std::vector<hostcore::WorkspaceEvent> WorkspaceSession::ListEvents(int32_t oid) const {
  try {
    return spWorkspace_->ListEvents(oid);
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("reading the history of OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
}

// The reason is converted before the host is called, so one that is not valid UTF-8 leaves the
// checkout as it was. RestoreFile and PurgeFile take their reasons in the same way.
void WorkspaceSession::BreakCheckout(int32_t oid, const std::string& reason) const {
  try {
    spWorkspace_->BreakCheckout(oid, ToOleText(reason, "reason"));
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("breaking the checkout of OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
}

void WorkspaceSession::RestoreFile(int32_t oid, const std::string& reason) const {
  try {
    spWorkspace_->RestoreFile(oid, ToOleText(reason, "reason"));
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("restoring OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
}

void WorkspaceSession::PurgeFile(int32_t oid, const std::string& reason) const {
  try {
    spWorkspace_->PurgeFile(oid, ToOleText(reason, "reason"));
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("purging OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
}

// Reads the digest from the file's header and returns it as 64 lower-case hex digits, so that
// callers can compare it as plain text. None means that the header has no usable digest; a request
// that fails throws instead.
std::optional<std::string> WorkspaceSession::StoredSha256(int32_t oid) const {
  hostcore::HostText response;
  try {
    // The request takes its argument as text, so the OID goes as decimal digits.
    response = spWorkspace_->RunRequest(hostcore::kFileServicesName, OLESTR("GetFileHeader"),
                                        OleText(ToOleText(std::to_string(oid), "OID")));
  } catch (const hostcore::HostFailure& failure) {
    throw ClientFailure("reading the header of OID " + std::to_string(oid), failure.Result(),
                        HostFailureLines(failure));
  }
  const std::optional<OleText> value = HeaderAttribute(response, OLESTR("SHA256"));
  // A SHA-256 digest is 32 bytes, hence 64 hex digits; an empty or cut-off value counts as no
  // digest.
  if (!value || value->size() != 64) return std::nullopt;
  std::string hex = ToUtf8(*value);
  // Upper case is folded before the test, so 'B' becomes 'b' and passes. One character outside 0-9
  // and a-f discards the whole value; this also catches non-ASCII text, whose UTF-8 bytes lie
  // outside both ranges.
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return hex;
}

}  // namespace qv::cli
