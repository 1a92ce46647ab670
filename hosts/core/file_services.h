// The nine commands of the service "System.FileServices" over a workspace store.
//
// Each command runs in one transaction: it is stored whole or not at all. Every refusal raises a
// HostFailure:
//   E_INVALIDARG    a malformed request, an unknown OID, contents that do not match their checksum
//   E_ACCESSDENIED  a file checked out to another user, a request in another user's name, or an
//                   embed of a link path another user recorded (WhyLinkPathIsNotTheUsers)
//   E_FAIL          a command that does not fit the file's state (not checked out, linked,
//                   already embedded), failures of the store, stored contents that no longer
//                   match their recorded hash and checksum (never sent), and stored names that a
//                   header line cannot carry whole (written by another program; never sent cut)
//   E_NOTIMPL       an unknown service or command
//
// Responses to GetFileHeader, and the header lines of the other answers, read
//   Checksum='<signed decimal>' IsLinked='<0|1>' SHA256='<64 lowercase hex digits>'
//   Filename='...' LinkPath='...' CheckoutOwner='...'
// with SHA256 only for a file whose contents are stored; CheckinFile's answer begins with
// Unchanged='1' when it stored no new version (the contents were the stored ones), else
// Unchanged='0'.
// The numbers come first and the free texts after them: the component finds an attribute by the
// first occurrence of its name, so a name inside a value can only mislead the search for an
// attribute that follows it, and AddFile refuses file names and link paths that would.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "hosts/core/file_store.h"
#include "hosts/core/request_parser.h"
#include "platform/com/owners.h"

namespace qv::hostcore {

inline const OLECHAR* const kFileServicesName = OLESTR("System.FileServices");

// Raises E_INVALIDARG unless `user` can be a workspace user: not empty, at most 255 characters,
// and without apostrophe, carriage return, line feed or NUL, since it is echoed inside a header
// line as the checkout owner.
void ValidateUserName(const HostText& user);

// Raises E_INVALIDARG, saying why, unless a header line can carry `filename` beside the file's
// link path whole: the rules AddFile stores names by (one path component, no apostrophe or line
// break, no later attribute's name, not too long), here for a name given to a stored file.
void RequireCarriableName(const HostText& filename, const HostText& linkPath);

// Why a command cannot act on a file that another user holds: who holds it, since when, with
// what comment, and what to do (ask the holder; where the store has administrators, how one
// breaks the checkout).
HostText HeldByOtherText(const StoredFile& file, bool administrators);

// Why a command refuses a removed file: who removed it, when and why, and that its versions are
// kept.
HostText RemovedFileText(const StoredFile& file);

// Why `user` may not have a linked file's link path read and stored (ChangeType, an embed): the
// path names a file on the machine of the user who recorded it, whose choice that is; another
// user may only while holding the file's checkout. Names the path and who recorded it (or that
// nobody is known to have), and what to do. nullopt when `user` may.
std::optional<HostText> WhyLinkPathIsNotTheUsers(const StoredFile& file, const HostText& user);

// The checkout of an embedded file for `user` under the rules of the command CheckoutFile (the
// same refusals, and recorded by the store the same way, so that a team workspace's server
// checks the same rights), without contents: for a client that has fetched a version whose text
// no response can carry straight from the store (HostWorkspace::StreamVersion), and takes the
// checkout once the copy is whole. `version` is the version the caller fetched: when the file's
// current version is another by now, nothing is recorded (E_FAIL). Returns the file's record,
// holder included. Runs in a writing transaction of its own.
StoredFile CheckoutWithoutContents(FileStore& store, const HostText& user, int32_t oid,
                                   int32_t version);

// True for the commands whose request carries contents after its header line: they are run with
// PrepareContentsCommand while their text is at hand.
bool CarriesContents(const HostText& service, const HostText& command);

// A command's response: a short text, or a response with contents already made as the one
// automation string its caller receives (then `text` is empty).
struct ServiceResponse {
  HostText text;
  Bstr string;
};

// A command whose request carries contents, run while its request text was at hand: its contents
// are stored (decoded from the text piece by piece as the store writes them, so that no copy of
// them is held beside the text) and its response made, in a write transaction that stays open
// until Commit. Dropped without Commit, it keeps nothing.
class PreparedCommand {
 public:
  explicit PreparedCommand(FileStore& store)
      : transaction_(store, FileStore::Transaction::Kind::kWrite) {}
  PreparedCommand(const PreparedCommand&) = delete;
  PreparedCommand& operator=(const PreparedCommand&) = delete;
  FileStore::Transaction& Transaction() noexcept { return transaction_; }
  void SetResponse(ServiceResponse response) { response_ = std::move(response); }
  // Commits the transaction; returns the response, once.
  ServiceResponse Commit() {
    transaction_.Commit();
    return std::move(response_);
  }

 private:
  FileStore::Transaction transaction_;
  ServiceResponse response_;
};

// Runs a command that carries contents (CarriesContents) on its whole request text, which need
// stay in place only during the call, up to its commit.
std::unique_ptr<PreparedCommand> PrepareContentsCommand(FileStore& store, const HostText& user,
                                                        const HostText& service,
                                                        const HostText& command,
                                                        const OLECHAR* pch, size_t cch);

// Runs one command for the current user `user` (may be empty: commands that need a user refuse
// then) and returns its response.
ServiceResponse RunFileServiceCommand(FileStore& store, const HostText& user,
                                      const HostText& service, const HostText& command,
                                      const HostText& request);

// As RunFileServiceCommand, with the whole request text and the response as a host text.
HostText RunFileService(FileStore& store, const HostText& user, const HostText& service,
                        const HostText& command, const HostText& request);

}  // namespace qv::hostcore
