#include "userservices/qvcfilesvcs/main/local_files.h"

#include <cstring>
#include <new>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/errors/error_records.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/content_writer.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"
#include "wire/checksum.h"

namespace qv {
namespace {

// Reads the file once for its identity (with the hash only when fWithHash).
HRESULT IdentityPass(const OLECHAR* path, bool fWithHash, LocalIdentity* identity) {
  if (path == nullptr || identity == nullptr) return E_INVALIDARG;
  // A link in the checkout tree is no local copy; a file the user names may be one.
  UniqueResource<plat::FileHandleTraits> file(
      plat::OpenForReading(path, CheckoutTreeFollowChars(path)));
  if (!file) return E_FAIL;
  if (!testing::AllocationMayProceed()) return E_OUTOFMEMORY;
  HeapArray<uint8_t> block(new (std::nothrow) uint8_t[kChecksumBlockBytes]);
  if (!block) return E_OUTOFMEMORY;

  IdentityBuilder builder(fWithHash);
  // A read fills its block unless the file ends, so every block but the last is whole.
  for (;;) {
    uint32_t got = 0;
    if (!plat::Read(file.Get(), block.Get(), kChecksumBlockBytes, &got)) return E_FAIL;
    builder.Add(block.Get(), got);
    if (got < kChecksumBlockBytes) break;
  }
  return builder.Finish(identity);
}

bool CarriesPlatformError(HRESULT hr) noexcept {
  return (static_cast<uint32_t>(hr) >> 16) == 0x8007u;
}

void AppendSystemMessage(TextBuilder& text, HRESULT hr) {
  const Bstr bstrMessage = GetSystemMessage(hr);
  text.Append(bstrMessage.Text(), bstrMessage.Length());
}

void AppendLastErrorMessage(TextBuilder& text) {
  AppendSystemMessage(text, HRESULT_FROM_WIN32(plat::LastError()));
}

bool IsSeparator(OLECHAR c) noexcept { return c == OLESTR('\\') || c == OLESTR('/'); }

// The nearest folder on the way to path that exists as a file, cut into strFolder; false when
// there is none (the way is missing, or made of folders).
bool FindFileOnTheWay(const OLECHAR* path, OLECHAR* strFolder, uint32_t cchFolder) noexcept {
  const uint32_t cchPath = OleStrLen(path);
  if (cchPath >= cchFolder) return false;
  std::memcpy(strFolder, path, (cchPath + 1) * sizeof(OLECHAR));
  uint32_t end = cchPath;
  for (;;) {
    while (end > 0 && !IsSeparator(strFolder[end - 1])) --end;
    while (end > 0 && IsSeparator(strFolder[end - 1])) --end;
    if (end == 0) return false;
    strFolder[end] = 0;
    const uint32_t attributes = plat::GetAttributes(strFolder);
    if (attributes != plat::kInvalidAttributes) {
      return (attributes & plat::kAttributeDirectory) == 0;
    }
  }
}

void ComposeReadFailure(TextBuilder& text, const OLECHAR* path, HRESULT hr) {
  const uint32_t cchFollow = CheckoutTreeFollowChars(path);
  const uint32_t attributes = plat::GetAttributes(path, cchFollow);
  if (attributes == plat::kInvalidAttributes) return AppendLastErrorMessage(text);
  UniqueResource<plat::FileHandleTraits> file(plat::OpenForReading(path, cchFollow));
  if ((attributes & plat::kAttributeDirectory) != 0) {
    text.Append(OLESTR("it is a folder, not a file."));
    if (file) return;
    text.AppendChar(OLESTR(' '));
    return AppendLastErrorMessage(text);
  }
  if (!file) return AppendLastErrorMessage(text);
  uint64_t size = 0;
  if (plat::GetFileSize(file.Get(), &size) && size == 0) {
    return text.Append(OLESTR("the file is empty."));
  }
  AppendSystemMessage(text, hr);
}

void ComposeWriteFailure(TextBuilder& text, const OLECHAR* path, HRESULT hr) {
  if (hr == kContentsNotAsStored) {
    return text.Append(OLESTR("the bytes the workspace sent do not have the SHA-256 it records "
                              "for the stored version, so they were not put in place and the "
                              "local copy is as it was. Try again; if it happens again, the "
                              "stored contents may be damaged."));
  }
  if (CarriesPlatformError(hr)) return AppendSystemMessage(text, hr);
  OLECHAR strFolder[kMaxPathChars + 1];
  if (FindFileOnTheWay(path, strFolder, kMaxPathChars + 1)) {
    text.Append(strFolder);
    text.Append(OLESTR(" is a file, not a folder. "));
    return AppendSystemMessage(text, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  }
  const uint32_t attributes = plat::GetAttributes(path, LocalCopyFollowChars(path));
  if (attributes != plat::kInvalidAttributes) {
    // Both systems refuse to replace a folder by a file as they refuse access.
    if ((attributes & plat::kAttributeDirectory) != 0) {
      text.Append(OLESTR("a folder stands at its place. "));
      return AppendSystemMessage(text, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    }
    if ((attributes & plat::kAttributeReadOnly) != 0) {
      text.Append(OLESTR("the file is read-only, and a read-only copy keeps its contents. "));
      return AppendSystemMessage(text, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    }
  }
  AppendSystemMessage(text, hr);
}

template <typename Compose>
Bstr DescribeWith(Compose&& compose) noexcept {
  try {
    TextBuilder text;
    compose(text);
    return Bstr::Copy(text.Text(), text.Length());
  } catch (...) {
    // Only memory can run out here; the description goes without its reason.
    return Bstr();
  }
}

}  // namespace

Bstr DescribeReadFailure(const OLECHAR* path, HRESULT hr) noexcept {
  if (path == nullptr) return Bstr();
  return DescribeWith([&](TextBuilder& text) { ComposeReadFailure(text, path, hr); });
}

Bstr DescribeWriteFailure(const OLECHAR* path, HRESULT hr) noexcept {
  if (path == nullptr) return Bstr();
  return DescribeWith([&](TextBuilder& text) { ComposeWriteFailure(text, path, hr); });
}

void IdentityBuilder::Add(const uint8_t* bytes, uint32_t count) noexcept {
  if (finished_ || count == 0) return;
  sum_.Update(bytes, count);
  if (hash_) hash_->Update(bytes, count);
}

HRESULT IdentityBuilder::Finish(LocalIdentity* identity) noexcept {
  if (identity == nullptr) return E_INVALIDARG;
  if (finished_ || sum_.Size() == 0) return E_FAIL;
  finished_ = true;
  identity->dwCheckSum = static_cast<DWORD>(sum_.Value());
  // A failed step leaves the hash failed, so Final reports any failure along the way.
  identity->fHashed = hash_ && hash_->Final(identity->sha256);
  return S_OK;
}

HRESULT ComputeFileChecksum(const OLECHAR* path, DWORD* pdwCheckSum) {
  if (pdwCheckSum == nullptr) return E_INVALIDARG;
  LocalIdentity identity;
  const HRESULT hr = IdentityPass(path, false, &identity);
  if (SUCCEEDED(hr)) *pdwCheckSum = identity.dwCheckSum;
  return hr;
}

HRESULT ComputeFileIdentity(const OLECHAR* path, bool fWithHash, LocalIdentity* identity) {
  if (identity == nullptr) return E_INVALIDARG;
  LocalIdentity computed;
  const HRESULT hr = IdentityPass(path, fWithHash, &computed);
  if (SUCCEEDED(hr)) *identity = computed;
  return hr;
}

bool MatchesStoredVersion(const LocalIdentity& local, DWORD dwStoredCheckSum,
                          const OLECHAR* storedSha256) noexcept {
  if (local.dwCheckSum != dwStoredCheckSum) return false;
  if (storedSha256 == nullptr || storedSha256[0] == 0) return true;
  uint8_t stored[plat::kSha256Bytes];
  if (!plat::ParseSha256Hex(storedSha256, OleStrLen(storedSha256), stored)) return false;
  return local.fHashed && std::memcmp(stored, local.sha256, sizeof stored) == 0;
}

void SetFileWritable(const OLECHAR* path, bool writable) {
  // A link at a copy's place is no copy: its target keeps its state. A copy with another name
  // elsewhere gets its own inode first (the seam's rule), so that the other name keeps its state.
  const uint32_t cchFollow = LocalCopyFollowChars(path);
  const uint32_t attributes = plat::GetAttributes(path, cchFollow);
  if (attributes == plat::kInvalidAttributes || (attributes & plat::kAttributeReparsePoint) != 0) {
    return;
  }
  plat::SetAttributes(path,
                      writable ? attributes & ~plat::kAttributeReadOnly
                               : attributes | plat::kAttributeReadOnly,
                      cchFollow);
}

}  // namespace qv
