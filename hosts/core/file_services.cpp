#include "hosts/core/file_services.h"

#include <algorithm>
#include <new>
#include <optional>

#include "hosts/core/content_base64.h"
#include "hosts/core/content_sha256.h"
#include "hosts/core/intact_contents.h"
#include "hosts/core/host_text.h"
#include "hosts/core/request_parser.h"
#include "platform/com/automation_limits.h"
#include "wire/base64.h"
#include "wire/checksum.h"

namespace qv::hostcore {
namespace {

using Kind = FileStore::Transaction::Kind;

// The attribute order here is the order of request.values, which the command functions read by
// position: AddFile takes values[2] as the checksum. Reordering a schema means renumbering its
// function. The last member is true for just the three commands whose functions read
// request.contents.
const RequestSchema kAddFile{OLESTR("AddFile"),
                             {OLESTR("Filename"), OLESTR("LinkPath"), OLESTR("Checksum"),
                              OLESTR("IsLinked")},
                             true};
const RequestSchema kCheckoutFile{
    OLESTR("CheckoutFile"), {OLESTR("OID"), OLESTR("User"), OLESTR("RequireContents")}, false};
const RequestSchema kCheckinFile{
    OLESTR("CheckinFile"), {OLESTR("OID"), OLESTR("Filename"), OLESTR("Checksum")}, true};
const RequestSchema kChangeType{
    OLESTR("ChangeType"), {OLESTR("OID"), OLESTR("Checksum"), OLESTR("IsLinked")}, true};
const RequestSchema kGetLatestVersion{
    OLESTR("GetLatestVersion"), {OLESTR("OID"), OLESTR("RequireContents")}, false};
const RequestSchema kIsFileCheckedOutToMe{OLESTR("IsFileCheckedOutToMe"), {OLESTR("OID")}, false};
const RequestSchema kUndoCheckout{OLESTR("UndoCheckout"), {OLESTR("OID")}, false};

// Holds references only, so it must not outlive the call that made it. The user may be empty:
// commands that depend on it go through RequireUser, while AddFile and ChangeType hand it to the
// store as it is.
struct Context {
  FileStore& store;
  const HostText& user;
};

HostText FileLabel(int32_t oid) { return HostText(OLESTR("File ")) + SignedDecimal(oid); }

// Texts echoed inside a header line cannot hold what would end their value or the line.
bool HoldsLineBreaker(const HostText& text) {
  for (OLECHAR c : text) {
    if (c == OLESTR('\'') || c == OLESTR('\r') || c == OLESTR('\n') || c == 0) return true;
  }
  return false;
}

// An empty checkout owner means "not checked out", so an empty user must not get as far as a
// comparison with it: IsFileCheckedOutToMe would then report a free file as the caller's own.
const HostText& RequireUser(const Context& context) {
  if (context.user.empty()) {
    Refuse(E_FAIL, OLESTR("The workspace has no current user; set one before this command."));
  }
  return context.user;
}

StoredFile RequireFile(FileStore& store, int32_t oid) {
  std::optional<StoredFile> file = store.FindFile(oid);
  if (!file) {
    Refuse(E_INVALIDARG, HostText(OLESTR("There is no file with OID ")) + SignedDecimal(oid) +
                             OLESTR(" in this workspace."));
  }
  if (file->IsRemoved()) Refuse(E_INVALIDARG, RemovedFileText(*file));
  return *file;
}

// The `command` is a verb phrase that completes the message, as in "holds no contents of it to
// check out."
void RequireEmbedded(const StoredFile& file, const OLECHAR* command) {
  if (file.isLinked) {
    Refuse(E_FAIL, FileLabel(file.oid) + OLESTR(" is linked to '") + file.linkPath +
                       OLESTR("'; the workspace holds no contents of it to ") + command +
                       OLESTR("."));
  }
}

// The checkout must be the current user's.
void RequireOwnCheckout(const StoredFile& file, const HostText& user, bool administrators) {
  if (file.checkoutOwner.empty()) {
    Refuse(E_FAIL, FileLabel(file.oid) + OLESTR(" is not checked out."));
  }
  if (file.checkoutOwner != user) Refuse(E_ACCESSDENIED, HeldByOtherText(file, administrators));
}

// Contents that some client could not fetch back are never stored (plat::kLargestStoredFileBytes).
void RequireStorableSize(uint64_t size) {
  if (size <= plat::kLargestStoredFileBytes) return;
  Refuse(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
         HostText(OLESTR("The contents hold ")) + UnsignedDecimal(size) +
             OLESTR(" bytes, and the workspace stores files of at most ") +
             UnsignedDecimal(plat::kLargestStoredFileBytes) +
             OLESTR(" bytes (768 MiB less 4 KiB), the most that every client can fetch back. "
                    "Nothing was stored; keep a file this large as a linked file."));
}

void RequireMatchingChecksum(uint32_t actual, uint32_t sent) {
  if (actual != sent) {
    Refuse(E_INVALIDARG,
           HostText(OLESTR("The checksum sent (")) + SignedDecimal(static_cast<int32_t>(sent)) +
               OLESTR(") does not match the contents, whose checksum is ") +
               SignedDecimal(static_cast<int32_t>(actual)) + OLESTR("."));
  }
}

// A request's contents, decoded from its text as the store reads them and checked against the
// checksum sent as they pass: a text that is no strict base64 raises on the read that comes to
// the fault, a checksum that does not match on the read of the last byte. The store's caller
// then keeps nothing of them.
class RequestContents : public ContentsSource {
 public:
  RequestContents(const HeaderRequest& request, const RequestSchema& schema, uint32_t checksum)
      : decoder_(request.contentsText, request.contentsChars), schema_(schema), sent_(checksum) {
    RequireStorableSize(decoder_.Size());
  }
  uint64_t Size() const noexcept override { return decoder_.Size(); }
  size_t Read(uint8_t* out, size_t capacity) override {
    size_t got = 0;
    if (!decoder_.Next(out, capacity, &got)) RefuseContentsNotBase64(schema_);
    sum_.Update(out, got);
    if (decoder_.Left() == 0 && !checked_) {
      checked_ = true;
      RequireMatchingChecksum(sum_.Value(), sent_);
    }
    return got;
  }

 private:
  Base64Decoder decoder_;
  const RequestSchema& schema_;
  uint32_t sent_;
  wire::FileChecksum sum_;
  bool checked_ = false;
};

// The SHA-256 of a request's contents, decoded a piece at a time and checked as RequestContents
// checks them, without storing them.
HostText RequestContentsSha256(const HeaderRequest& request, const RequestSchema& schema,
                               uint32_t checksum) {
  RequestContents contents(request, schema, checksum);
  std::vector<uint8_t> buffer(
      static_cast<size_t>(std::min<uint64_t>(contents.Size(), size_t{1} << 20)));
  ContentSha256 hash;
  while (size_t got = contents.Read(buffer.data(), buffer.size())) hash.Update(buffer.data(), got);
  return hash.Final();
}

// The last component of a path as the component splits it: after the last backslash or slash,
// or after a drive prefix ("C:") when there is no separator.
HostText LastPathComponent(const HostText& path) {
  // "C:\dir\a.txt" and "C:a.txt" both give "a.txt". A path that ends in a separator gives an empty
  // text, which matches no file name that WhyNamesCannotBeCarried lets through.
  const size_t separator = path.find_last_of(OLESTR("\\/"));
  if (separator != HostText::npos) return path.substr(separator + 1);
  if (path.size() >= 2 && path[1] == OLESTR(':')) return path.substr(2);
  return path;
}

// The longest response: an automation string's length is counted in bytes in 32 bits.
constexpr size_t kLargestResponseChars = 0x7FFFFFFF / sizeof(OLECHAR);

// The longest texts a reader of the file's header holds: the component's fixed fields.
constexpr size_t kMaxFilenameChars = 512;
constexpr size_t kMaxLinkPathChars = 260;
// Applied to a user name by ValidateUserName and to a stored owner by RequireCarriableNames. The
// two must agree, or a user accepted by the first could check out files that can then no longer be
// described.
constexpr size_t kMaxUserChars = 255;

// Why a header line could not carry these names so that readers get them back whole, or nothing.
std::optional<HostText> WhyNamesCannotBeCarried(const HostText& filename,
                                                const HostText& linkPath) {
  const HostText quoted = HostText(OLESTR(" '")) + filename + OLESTR("'");
  // Lengths are tested first and this message repeats neither name, so the later messages quote at
  // most 512 or 260 characters.
  if (filename.size() > kMaxFilenameChars || linkPath.size() > kMaxLinkPathChars) {
    return HostText(OLESTR("The link path is longer than 260 characters, or the file name longer "
                           "than 512; readers of the file's header could not hold it."));
  }
  // The colon test mirrors the drive prefix in LastPathComponent: "a:b" is refused because its
  // second character is a colon, while "ab:c" passes here.
  if (filename.empty() || filename == OLESTR(".") || filename == OLESTR("..") ||
      filename.find_first_of(OLESTR("\\/")) != HostText::npos ||
      (filename.size() >= 2 && filename[1] == OLESTR(':'))) {
    return HostText(OLESTR("The file name")) + quoted + OLESTR(" is not a single path component.");
  }
  if (HoldsLineBreaker(linkPath)) {
    return HostText(OLESTR("The link path '")) + linkPath +
           OLESTR("' holds an apostrophe or a line break, which the workspace's header lines "
                  "cannot carry.");
  }
  if (HoldsLineBreaker(filename)) {
    return HostText(OLESTR("The file name")) + quoted +
           OLESTR(" holds an apostrophe or a line break, which the workspace's header lines "
                  "cannot carry.");
  }
  // A reader that searches the line for an attribute's name would stop at an earlier value holding
  // that name. The file name stands before both LinkPath and CheckoutOwner, the link path only
  // before CheckoutOwner. So a file named "LinkPath.txt" is refused, but "a.txt" with the link
  // path "C:\LinkPath\a.txt" is accepted.
  if (Contains(filename, OLESTR("LinkPath")) || Contains(filename, OLESTR("CheckoutOwner")) ||
      Contains(linkPath, OLESTR("CheckoutOwner"))) {
    return HostText(OLESTR("The file name")) + quoted +
           OLESTR(" or its link path holds the name of a later header attribute (LinkPath, "
                  "CheckoutOwner), which would mislead readers of the file's header.");
  }
  return std::nullopt;
}

// What this host stores: names a header line can carry, the file name being the last component
// of the path it was added from. A row written by another program need not keep the second rule;
// only the first decides whether it can be served.
void ValidateStoredNames(const HostText& filename, const HostText& linkPath) {
  RequireCarriableName(filename, linkPath);
  if (LastPathComponent(linkPath) != filename) {
    Refuse(E_INVALIDARG, HostText(OLESTR("The file name '")) + filename +
                             OLESTR("' is not the last component of the link path '") + linkPath +
                             OLESTR("'."));
  }
}

// A row written by another program may hold names this host would never have stored; such a
// header line would reach readers cut or misleading, so it is refused instead.
void RequireCarriableNames(const StoredFile& file) {
  std::optional<HostText> reason = WhyNamesCannotBeCarried(file.filename, file.linkPath);
  // The owner is looked at only when the names have passed, so the message gives the first reason
  // found.
  if (!reason &&
      (file.checkoutOwner.size() > kMaxUserChars || HoldsLineBreaker(file.checkoutOwner))) {
    reason = HostText(OLESTR("The checkout owner '")) + file.checkoutOwner +
             OLESTR("' is longer than 255 characters or holds an apostrophe or a line break, "
                    "which the workspace's header lines cannot carry.");
  }
  if (!reason) return;
  // E_FAIL rather than the E_INVALIDARG of ValidateStoredNames, because the stored row is at fault
  // here and not the request.
  Refuse(E_FAIL, FileLabel(file.oid) + OLESTR(" cannot be described: ") + *reason +
                     OLESTR(" It was written into the workspace database by another program; "
                            "correct it there, then try again."));
}

// The header line; SHA256 stands before the free texts, so that a name holding it cannot mislead
// the search for it.
HostText HeaderLine(const StoredFile& file) {
  RequireCarriableNames(file);
  // The 32-bit checksum is written as a signed decimal, so a stored 0xFFFFFFFB appears as
  // Checksum='-5'.
  HostText line = HostText(OLESTR("Checksum='")) +
                  SignedDecimal(static_cast<int32_t>(file.checksum)) + OLESTR("' IsLinked='") +
                  (file.isLinked ? OLESTR("1") : OLESTR("0")) + OLESTR("'");
  // The attribute is left out altogether when there is no hash to offer, so readers must cope with
  // a line that lacks it.
  if (file.hasContents && !file.sha256.empty()) {
    line += OLESTR(" SHA256='") + file.sha256 + OLESTR("'");
  }
  // WhyNamesCannotBeCarried depends on this order of the three texts. Moving one changes which
  // names can mislead a reader, and its test must change with it. A free file has
  // CheckoutOwner=''.
  return line + OLESTR(" Filename='") + file.filename + OLESTR("' LinkPath='") + file.linkPath +
         OLESTR("' CheckoutOwner='") + file.checkoutOwner + OLESTR("'");
}

// An automation string of cch characters, to be written over; raises std::bad_alloc when it
// cannot be had. Made inside the command's transaction, so a failure stores nothing.
Bstr AllocateResponse(uint64_t cch) {
  // Must come before the cast to UINT below, which would cut a larger count short. With two-byte
  // characters the limit is 1,073,741,823, so contents of 768 MiB, which encode to 1,073,741,824
  // characters, are already refused.
  if (cch > kLargestResponseChars) {
    Refuse(E_OUTOFMEMORY, OLESTR("The response is longer than an automation string can be."));
  }
  // With a null source the characters are left uninitialised, so the caller has to write every one
  // of them before the string is handed out.
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(cch));
  if (text == nullptr) throw std::bad_alloc();
  return Bstr(text);
}

// Leaves the automation string null, which is how RunFileService tells a plain text from a
// response with contents.
ServiceResponse ToResponse(HostText text) { return ServiceResponse{std::move(text), Bstr()}; }

// The header line, a carriage return and the contents, encoded straight from the store's pieces
// into the one automation string the caller receives, sized once from the recorded size; the
// contents are checked as they pass and the string is dropped if they are damaged.
ServiceResponse HeaderWithContents(FileStore& store, const StoredFile& file) {
  const HostText header = HeaderLine(file);
  Bstr response = AllocateResponse(header.size() + 1 + wire::Base64Chars(file.contentsSize));
  OLECHAR* pch = std::copy(header.begin(), header.end(), response.Get());
  *pch++ = OLESTR('\r');
  IntactContents intact(HostText(OLESTR("file ")) + SignedDecimal(file.oid), file.contentsSize,
                        file.checksum, file.sha256);
  wire::Base64Stream text(pch);
  store.StreamContents(file.oid, [&](const uint8_t* data, size_t size) {
    intact.Update(data, size);
    // Bytes beyond the recorded size have no room; they are only checked, then refused.
    if (intact.Fits()) text.Append(data, size);
  });
  text.Finish();
  intact.Require(OLESTR("Nothing was sent."));
  return ServiceResponse{HostText(), std::move(response)};
}

HostText AddFile(Context& context, const HeaderRequest& request) {
  const HostText& filename = request.values[0];
  const HostText& linkPath = request.values[1];
  const uint32_t checksum = ParseChecksumValue(request.values[2], OLESTR("Checksum"));
  const bool isLinked = ParseFlagValue(request.values[3], OLESTR("IsLinked"));
  ValidateStoredNames(filename, linkPath);
  const bool hasContents = request.contentsChars > 0;
  if (!isLinked && !hasContents) {
    Refuse(E_INVALIDARG, OLESTR("An embedded file needs its contents after the header line."));
  }
  // Where a rollback keeps the OID drawn, contents that do not match their checksum are refused
  // before the file is inserted; the strict rules of the text are checked as it is stored.
  if (hasContents && context.store.KeepsOidsOfRollbacks()) {
    uint32_t actual = 0;
    if (!ChecksumOfBase64(request.contentsText, request.contentsChars, &actual)) {
      RefuseContentsNotBase64(kAddFile);
    }
    RequireMatchingChecksum(actual, checksum);
  }
  RequestContents contents(request, kAddFile, checksum);
  NewFile file{filename, linkPath, checksum, isLinked, nullptr, context.user};
  if (hasContents) file.source = &contents;
  return SignedDecimal(context.store.InsertFile(file));
}

// Works for linked files too, as it needs no contents. The header line is built from the copied
// row, so it can follow the commit.
HostText GetFileHeader(Context& context, int32_t oid) {
  FileStore::Transaction transaction(context.store, Kind::kRead);
  const StoredFile file = RequireFile(context.store, oid);
  transaction.Commit();
  return HeaderLine(file);
}

// The checkout of an embedded file for `user`, inside the caller's writing transaction: every
// way of taking one (CheckoutFile, CheckoutWithoutContents) passes here, so that the same
// refusals hold and the store records it the same way (a team workspace's server checks the
// role's right as it does).
StoredFile GrantCheckout(FileStore& store, const HostText& user, int32_t oid) {
  StoredFile file = RequireFile(store, oid);
  RequireEmbedded(file, OLESTR("check out"));
  if (!file.checkoutOwner.empty() && file.checkoutOwner != user) {
    Refuse(E_ACCESSDENIED, HeldByOtherText(file, store.HasAdministrators()));
  }
  if (file.checkoutOwner.empty()) {
    store.SetCheckoutOwner(oid, user);
    file.checkoutOwner = user;
  }
  return file;
}

ServiceResponse CheckoutFile(Context& context, const HeaderRequest& request) {
  const int32_t oid = ParseOidValue(request.values[0], OLESTR("OID"));
  const bool requireContents = ParseFlagValue(request.values[2], OLESTR("RequireContents"));
  const HostText& user = RequireUser(context);
  // A checkout is taken for the workspace's current user only; a request in any other name is
  // refused rather than granted to someone who did not ask.
  if (request.values[1] != user) {
    Refuse(E_ACCESSDENIED, HostText(OLESTR("The checkout is requested for the user '")) +
                               request.values[1] + OLESTR("', but the workspace's user is '") +
                               user + OLESTR("'."));
  }

  FileStore::Transaction transaction(context.store, Kind::kWrite);
  StoredFile file = GrantCheckout(context.store, user, oid);
  ServiceResponse response =
      requireContents ? HeaderWithContents(context.store, file) : ToResponse(HeaderLine(file));
  transaction.Commit();
  return response;
}

HostText CheckinFile(Context& context, const HeaderRequest& request) {
  const int32_t oid = ParseOidValue(request.values[0], OLESTR("OID"));
  const uint32_t checksum = ParseChecksumValue(request.values[2], OLESTR("Checksum"));
  const HostText& user = RequireUser(context);

  StoredFile file = RequireFile(context.store, oid);
  RequireEmbedded(file, OLESTR("check in"));
  RequireOwnCheckout(file, user, context.store.HasAdministrators());
  if (request.values[1] != file.filename) {
    Refuse(E_INVALIDARG, HostText(OLESTR("The check-in names the file '")) + request.values[1] +
                             OLESTR("', but ") + FileLabel(oid) + OLESTR(" is stored as '") +
                             file.filename + OLESTR("'."));
  }
  bool unchanged = true;
  if (request.contentsChars > 0) {
    // Contents identical to the stored ones are no new version. Only contents of the stored size
    // and checksum can be; for any others the store computes the hash as it stores them, which
    // lets a server store what was hashed while the rest is hashed.
    HostText sha256;
    if (checksum == file.checksum && !file.sha256.empty() &&
        Base64Decoder(request.contentsText, request.contentsChars).Size() ==
            file.contentsSize) {
      sha256 = RequestContentsSha256(request, kCheckinFile, checksum);
      unchanged = sha256 == file.sha256;
    } else {
      unchanged = false;
    }
    if (!unchanged) {
      RequestContents contents(request, kCheckinFile, checksum);
      context.store.StoreContents(oid, contents, checksum, user, sha256);
      file = RequireFile(context.store, oid);
    }
  } else if (checksum != file.checksum) {
    Refuse(E_INVALIDARG, HostText(OLESTR("The checksum sent (")) +
                             SignedDecimal(static_cast<int32_t>(checksum)) +
                             OLESTR(") differs from the stored one, but no contents came with it."));
  }
  context.store.SetCheckoutOwner(oid, HostText());
  file.checkoutOwner.clear();
  // Read before the header line's texts, so that no name can mislead the search for it.
  return HostText(OLESTR("Unchanged='")) + (unchanged ? OLESTR("1") : OLESTR("0")) +
         OLESTR("' ") + HeaderLine(file);
}

HostText UndoCheckout(Context& context, const HeaderRequest& request) {
  const int32_t oid = ParseOidValue(request.values[0], OLESTR("OID"));
  const HostText& user = RequireUser(context);
  FileStore::Transaction transaction(context.store, Kind::kWrite);
  StoredFile file = RequireFile(context.store, oid);
  RequireOwnCheckout(file, user, context.store.HasAdministrators());
  context.store.SetCheckoutOwner(oid, HostText());
  file.checkoutOwner.clear();
  HostText response = HeaderLine(file);
  transaction.Commit();
  return response;
}

// Sends the header line and contents whoever holds the checkout. The contents are streamed before
// the commit, so that they are read within the same transaction as the row describing them.
ServiceResponse GetFile(Context& context, int32_t oid) {
  FileStore::Transaction transaction(context.store, Kind::kRead);
  const StoredFile file = RequireFile(context.store, oid);
  RequireEmbedded(file, OLESTR("send"));
  ServiceResponse response = HeaderWithContents(context.store, file);
  transaction.Commit();
  return response;
}

// Without RequireContents just the header line is sent, but a linked file is refused even then,
// unlike in GetFileHeader.
ServiceResponse GetLatestVersion(Context& context, const HeaderRequest& request) {
  const int32_t oid = ParseOidValue(request.values[0], OLESTR("OID"));
  const bool requireContents = ParseFlagValue(request.values[1], OLESTR("RequireContents"));
  FileStore::Transaction transaction(context.store, Kind::kRead);
  const StoredFile file = RequireFile(context.store, oid);
  RequireEmbedded(file, OLESTR("send"));
  ServiceResponse response =
      requireContents ? HeaderWithContents(context.store, file) : ToResponse(HeaderLine(file));
  transaction.Commit();
  return response;
}

// An empty text means "no", whether the file is free or checked out to someone else. An unknown
// OID is refused rather than answered with "no".
HostText IsFileCheckedOutToMe(Context& context, const HeaderRequest& request) {
  const int32_t oid = ParseOidValue(request.values[0], OLESTR("OID"));
  const HostText& user = RequireUser(context);
  FileStore::Transaction transaction(context.store, Kind::kRead);
  const StoredFile file = RequireFile(context.store, oid);
  transaction.Commit();
  if (file.checkoutOwner != user) return HostText();
  return HostText(OLESTR("CheckoutOwner='")) + user + OLESTR("'");
}

HostText ChangeType(Context& context, const HeaderRequest& request) {
  const int32_t oid = ParseOidValue(request.values[0], OLESTR("OID"));
  const uint32_t checksum = ParseChecksumValue(request.values[1], OLESTR("Checksum"));
  if (ParseFlagValue(request.values[2], OLESTR("IsLinked"))) {
    Refuse(E_INVALIDARG, OLESTR("ChangeType only makes a linked file embedded (IsLinked='0')."));
  }
  if (request.contentsChars == 0) {
    Refuse(E_INVALIDARG, OLESTR("An embedded file needs its contents after the header line."));
  }
  StoredFile file = RequireFile(context.store, oid);
  if (!file.isLinked) Refuse(E_FAIL, FileLabel(oid) + OLESTR(" is already embedded."));
  if (std::optional<HostText> reason = WhyLinkPathIsNotTheUsers(file, context.user)) {
    Refuse(E_ACCESSDENIED, *reason);
  }
  RequestContents contents(request, kChangeType, checksum);
  context.store.StoreContents(oid, contents, checksum, context.user);
  context.store.SetLinked(oid, false);
  file = RequireFile(context.store, oid);
  return HeaderLine(file);
}

HeaderRequest Parse(const HostText& request, const RequestSchema& schema) {
  return ParseHeaderLine(request.data(), request.size(), schema);
}

}  // namespace

HostText HeldByOtherText(const StoredFile& file, bool administrators) {
  const HostText oid = SignedDecimal(file.oid);
  HostText text = FileLabel(file.oid) + OLESTR(" is checked out to ") + file.checkoutOwner +
                  OLESTR(".");
  if (!file.checkedOutAt.empty()) text += OLESTR(" It has been held since ") + file.checkedOutAt;
  if (!file.checkoutComment.empty()) {
    text += (file.checkedOutAt.empty() ? OLESTR(" Its comment: \"") : OLESTR(", comment \"")) +
            file.checkoutComment + OLESTR("\"");
  }
  if (!file.checkedOutAt.empty() || !file.checkoutComment.empty()) text += OLESTR(".");
  text += OLESTR(" Ask ") + file.checkoutOwner + OLESTR(" to check it in");
  if (administrators) {
    text += OLESTR("; an administrator can break the checkout with qvcfs unlock ") + oid +
            OLESTR(" --force --reason TEXT.");
  } else {
    text += OLESTR(" or to undo the checkout.");
  }
  return text;
}

HostText RemovedFileText(const StoredFile& file) {
  HostText text = FileLabel(file.oid) + OLESTR(" was removed from the workspace");
  if (!file.removedBy.empty()) text += OLESTR(" by ") + file.removedBy;
  text += OLESTR(" at ") + file.removedAt;
  if (!file.removedReason.empty()) text += OLESTR(" (\"") + file.removedReason + OLESTR("\")");
  return text + OLESTR(". Its versions are kept: qvcfs log ") + SignedDecimal(file.oid) +
         OLESTR(" lists them, and an administrator can restore it with qvcfs restore ") +
         SignedDecimal(file.oid) + OLESTR(".");
}

void RequireCarriableName(const HostText& filename, const HostText& linkPath) {
  if (std::optional<HostText> reason = WhyNamesCannotBeCarried(filename, linkPath)) {
    Refuse(E_INVALIDARG, std::move(*reason));
  }
}

// An empty name is refused because an empty owner stands for a free file. Attribute names are not
// looked for, as the owner is the last value in the header line.
void ValidateUserName(const HostText& user) {
  if (user.empty()) Refuse(E_INVALIDARG, OLESTR("The user name is empty."));
  if (user.size() > kMaxUserChars) {
    Refuse(E_INVALIDARG, OLESTR("The user name is longer than 255 characters; readers of a "
                                "file's header could not hold it as its checkout owner."));
  }
  if (HoldsLineBreaker(user)) {
    Refuse(E_INVALIDARG, HostText(OLESTR("The user name '")) + user +
                             OLESTR("' holds an apostrophe, a line break or a NUL, which the "
                                    "workspace's header lines cannot carry."));
  }
}

std::optional<HostText> WhyLinkPathIsNotTheUsers(const StoredFile& file, const HostText& user) {
  if (!user.empty() && (file.linkRecordedBy == user || file.checkoutOwner == user)) {
    return std::nullopt;
  }
  const HostText path = FileLabel(file.oid) + OLESTR("'s link path '") + file.linkPath + OLESTR("'");
  const HostText who = user.empty() ? HostText(OLESTR("a workspace without a current user"))
                                    : user;
  if (file.linkRecordedBy.empty()) {
    return path + OLESTR(" was recorded before the workspace kept who records link paths, so ") +
           who + OLESTR(" may not have that file read and stored: it may be someone else's. "
                        "Hold the file's checkout first, or have the user who added it embed it.");
  }
  return path + OLESTR(" was recorded by ") + file.linkRecordedBy + OLESTR(", and names a file "
         "on that user's machine: only ") + file.linkRecordedBy +
         OLESTR(", or whoever holds the file's checkout, may have it read and stored, not ") + who +
         OLESTR(". Ask ") + file.linkRecordedBy + OLESTR(" to embed it, or hold its checkout first.");
}

StoredFile CheckoutWithoutContents(FileStore& store, const HostText& user, int32_t oid,
                                   int32_t version) {
  if (user.empty()) {
    Refuse(E_FAIL, OLESTR("The workspace has no current user; set one before this command."));
  }
  FileStore::Transaction transaction(store, Kind::kWrite);
  const std::optional<StoredFile> before = store.FindFile(oid);
  if (before && !before->IsRemoved() && !before->isLinked && before->hasContents &&
      before->version != version) {
    Refuse(E_FAIL, FileLabel(oid) + OLESTR("'s current version is ") +
                       SignedDecimal(before->version) + OLESTR(", not the version ") +
                       SignedDecimal(version) +
                       OLESTR(" that was fetched: another was stored meanwhile. Nothing was "
                              "checked out; check it out again to fetch the current one."));
  }
  StoredFile file = GrantCheckout(store, user, oid);
  transaction.Commit();
  return file;
}

// Names the same three commands whose schemas are marked true above. A new command that takes
// contents has to be added in both places.
bool CarriesContents(const HostText& service, const HostText& command) {
  return service == kFileServicesName &&
         (command == kAddFile.command || command == kCheckinFile.command ||
          command == kChangeType.command);
}

std::unique_ptr<PreparedCommand> PrepareContentsCommand(FileStore& store, const HostText& user,
                                                        const HostText& service,
                                                        const HostText& command,
                                                        const OLECHAR* pch, size_t cch) {
  if (!CarriesContents(service, command)) {
    Refuse(E_INVALIDARG, HostText(OLESTR("The command '")) + command +
                             OLESTR("' carries no contents."));
  }
  Context context{store, user};
  const RequestSchema& schema = command == kAddFile.command       ? kAddFile
                                : command == kCheckinFile.command ? kCheckinFile
                                                                  : kChangeType;
  const HeaderRequest request = ParseHeaderLine(pch, cch, schema);
  auto prepared = std::make_unique<PreparedCommand>(store);
  HostText response = &schema == &kAddFile       ? AddFile(context, request)
                      : &schema == &kCheckinFile ? CheckinFile(context, request)
                                                 : ChangeType(context, request);
  prepared->SetResponse(ToResponse(std::move(response)));
  return prepared;
}

ServiceResponse RunFileServiceCommand(FileStore& store, const HostText& user,
                                       const HostText& service, const HostText& command,
                                       const HostText& request) {
  if (service != kFileServicesName) {
    Refuse(E_NOTIMPL, HostText(OLESTR("This workspace offers no service '")) + service +
                          OLESTR("'; it offers System.FileServices."));
  }
  Context context{store, user};
  auto parse = [&](const RequestSchema& schema) { return Parse(request, schema); };
  if (CarriesContents(service, command)) {
    return PrepareContentsCommand(store, user, service, command, request.data(), request.size())
        ->Commit();
  }
  if (command == OLESTR("GetFileHeader")) {
    return ToResponse(GetFileHeader(context, ParseBareOid(request.data(), request.size())));
  }
  if (command == OLESTR("CheckoutFile")) return CheckoutFile(context, parse(kCheckoutFile));
  if (command == OLESTR("UndoCheckout")) {
    return ToResponse(UndoCheckout(context, parse(kUndoCheckout)));
  }
  if (command == OLESTR("GetFile")) {
    return GetFile(context, ParseBareOid(request.data(), request.size()));
  }
  if (command == OLESTR("GetLatestVersion")) {
    return GetLatestVersion(context, parse(kGetLatestVersion));
  }
  if (command == OLESTR("IsFileCheckedOutToMe")) {
    return ToResponse(IsFileCheckedOutToMe(context, parse(kIsFileCheckedOutToMe)));
  }
  Refuse(E_NOTIMPL, HostText(OLESTR("System.FileServices has no command '")) + command +
                        OLESTR("'."));
}

HostText RunFileService(FileStore& store, const HostText& user, const HostText& service,
                        const HostText& command, const HostText& request) {
  ServiceResponse response = RunFileServiceCommand(store, user, service, command, request);
  if (response.string.Get() == nullptr) return std::move(response.text);
  return HostText(response.string.Text(), response.string.Length());
}

}  // namespace qv::hostcore
