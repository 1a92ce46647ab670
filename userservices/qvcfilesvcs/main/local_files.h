// Main's helper functions for the checksum and the read-only state of local files.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/com/com.h"
#include "platform/com/content_hash.h"
#include "platform/com/owners.h"
#include "wire/checksum.h"

namespace qv {

// ComputeFileChecksum reads a file in blocks of this many bytes; the file is never held in
// memory as a whole.
inline constexpr uint32_t kChecksumBlockBytes = 256 * 1024;

// The file checksum that every party computes and the workspace compares (wire/checksum.h),
// of the file at path, read in blocks.
//
// S_OK with *pdwCheckSum set; E_INVALIDARG for a null path or place; E_FAIL when the file cannot
// be opened for reading or read to its end, or is empty (an empty file has no checksum);
// E_OUTOFMEMORY without room for a block. On failure *pdwCheckSum is left as it was.
HRESULT ComputeFileChecksum(const OLECHAR* path, DWORD* pdwCheckSum);

// What tells a local file's contents apart: the exchanged checksum and the SHA-256 of its bytes.
struct LocalIdentity {
  DWORD dwCheckSum = 0;
  // False when the platform's hash provider failed; identity can then not be proven.
  bool fHashed = false;
  uint8_t sha256[plat::kSha256Bytes] = {};
};

// The identity of bytes handed over in pieces, as they are read for something else (a request's
// text): the checksum of ComputeFileChecksum and, when asked for, the SHA-256, each byte looked
// at once. Pieces may have any size.
class IdentityBuilder {
 public:
  explicit IdentityBuilder(bool fWithHash) {
    if (fWithHash) hash_.emplace();
  }
  IdentityBuilder(const IdentityBuilder&) = delete;
  IdentityBuilder& operator=(const IdentityBuilder&) = delete;

  // Adds the next count bytes.
  void Add(const uint8_t* bytes, uint32_t count) noexcept;
  // The bytes added so far.
  uint64_t Length() const noexcept { return sum_.Size(); }
  // The identity of every byte added. E_FAIL when none was (an empty file has no checksum);
  // *identity is left as it was then. A hash provider that failed is no failure: fHashed is
  // false. The builder takes no more bytes afterwards.
  HRESULT Finish(LocalIdentity* identity) noexcept;

 private:
  wire::FileChecksum sum_;
  std::optional<plat::Sha256> hash_;
  bool finished_ = false;
};

// ComputeFileChecksum and, when fWithHash, in the same read of the file its SHA-256 (a host that
// records no hash is served by the checksum alone, without the hash's cost). The results and
// failures are those of ComputeFileChecksum (on failure *identity is left as it was); a hash
// provider that fails is no failure: the checksum is still given, with fHashed false.
HRESULT ComputeFileIdentity(const OLECHAR* path, bool fWithHash, LocalIdentity* identity);

// True when a local file is proven to be the stored version: when the host recorded a hash
// (storedSha256 holds 64 hexadecimal digits), the local hash and the checksum must both equal the
// stored ones; a host that recorded none (null or empty storedSha256) is served by the checksum
// alone, as it always was.
bool MatchesStoredVersion(const LocalIdentity& local, DWORD dwStoredCheckSum,
                          const OLECHAR* storedSha256) noexcept;

// Clears (writable true) or sets (false) the file's read-only attribute; every other attribute
// stays as it was. A path that names no file, or whose attributes cannot be read or written, is
// left alone without a report: a later write of the file fails and reports it.
void SetFileWritable(const OLECHAR* path, bool writable);

// The reasons that descriptions give for a local file that could not be read or written. Each is
// asked of the file system at the moment of describing, so that it names what stands in the way
// in the system's own words (on Windows its message table, on POSIX ours), and ends with a full
// stop. Null only when memory runs out: the description then goes without its reason.

// Why the file at path could not be read (hr: the failure of its checksum or of opening its
// contents): the system's message for why it cannot be opened (a missing file or folder, a file
// that someone holds open for writing, no access); "it is a folder, not a file" and the system's
// message for opening it; "the file is empty"; or, when the file opens now, the message of hr.
// Links are followed as the checksum follows them (CheckoutTreeFollowChars).
Bstr DescribeReadFailure(const OLECHAR* path, HRESULT hr) noexcept;

// Why a local copy could not be written at path (hr: WriteContentToFile's failure): the message
// of a platform error that hr carries (a full disk, the file-size limit, a link on the way); a
// file that stands where a folder on the way belongs, named, with the system's message for the
// path; a folder at the copy's place, or a read-only copy, with the system's message for the
// access it refuses; otherwise the message of hr.
Bstr DescribeWriteFailure(const OLECHAR* path, HRESULT hr) noexcept;

}  // namespace qv
