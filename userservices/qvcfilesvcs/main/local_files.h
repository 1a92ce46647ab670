// Main's helper functions for the checksum and the read-only state of local files.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/com/content_hash.h"
#include "platform/com/owners.h"

namespace qv {

// ComputeFileChecksum reads a file in blocks of this many bytes (a multiple of 8); the file is
// never held in memory as a whole.
inline constexpr uint32_t kChecksumBlockBytes = 256 * 1024;

// The file checksum that every client computes and the workspace compares, as the platform's
// image-help library (MapFileAndCheckSumW) defines it for a file of L bytes:
//   1. the ones'-complement sum of the bytes as 16-bit little-endian words (an odd last byte is
//      a word with high byte 0), folded to 16 bits;
//   2. for a program image in the Portable Executable layout ("MZ"; at the 32-bit offset stored
//      at byte 60, inside the file, "PE\0\0"; 24 bytes after it the optional-header magic 0x10B
//      or 0x20B), the image's stored CheckSum (88 bytes after "PE\0\0") is taken out again: its
//      low 16 bits and then its high 16 bits are subtracted with end-around borrow;
//   3. plus L, modulo 2^32.
// A file that begins like an image but whose headers do not fit this layout is summed as plain
// bytes. Files of any length work, beyond 4 GiB included.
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
  explicit IdentityBuilder(bool fWithHash);
  ~IdentityBuilder();
  IdentityBuilder(const IdentityBuilder&) = delete;
  IdentityBuilder& operator=(const IdentityBuilder&) = delete;

  // Adds the next count bytes.
  void Add(const uint8_t* bytes, uint32_t count);
  // The bytes added so far.
  uint64_t Length() const noexcept;
  // The identity of every byte added. E_FAIL when none was (an empty file has no checksum);
  // *identity is left as it was then. A hash provider that failed is no failure: fHashed is
  // false. The builder takes no more bytes afterwards.
  HRESULT Finish(LocalIdentity* identity);

 private:
  struct State;
  State* state_;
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
