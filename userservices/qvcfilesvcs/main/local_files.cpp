#include "userservices/qvcfilesvcs/main/local_files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/errors/error_records.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the checksum loads little-endian words as they lie in memory");
static_assert(kChecksumBlockBytes % 32 == 0, "blocks hold whole groups of four 64-bit words");

uint32_t LoadLittle32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint16_t LoadLittle16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The ones'-complement sum of 16-bit words, computed 64 bits at a time.
//
// The file is summed as little-endian 64-bit words, each carry out of 64 bits counted. Since
// 2^16, and so 2^32, 2^48 and 2^64, leave the remainder 1 when divided by 65535, that exact sum N
// has the same remainder modulo 65535 as the sum of the 16-bit words, and it is 0 exactly when
// every byte is 0. Folding after every word yields 0 for an all-zero file and otherwise the one
// value in 1..65535 with that remainder, which is what Fold computes once at the end. A short
// last word is padded with zero bytes, which adds nothing; a lone last byte keeps its place as a
// low byte.
class WordSum {
 public:
  // Adds count bytes. Every piece but the last must hold a multiple of 8 bytes, so that words
  // keep their place.
  void Add(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
      AddLane(0, Load64(bytes + i));
      AddLane(1, Load64(bytes + i + 8));
      AddLane(2, Load64(bytes + i + 16));
      AddLane(3, Load64(bytes + i + 24));
    }
    for (; i + 8 <= count; i += 8) AddLane(0, Load64(bytes + i));
    if (i < count) {
      uint8_t last[8] = {};
      std::memcpy(last, bytes + i, count - i);
      AddLane(0, Load64(last));
    }
  }

  // The sum folded to 16 bits, as folding after every word leaves it.
  uint32_t Fold() const {
    uint64_t remainder = 0;
    bool allZero = true;
    for (int lane = 0; lane < kLanes; ++lane) {
      remainder += sum_[lane] % 65535 + carries_[lane] % 65535;
      allZero = allZero && sum_[lane] == 0 && carries_[lane] == 0;
    }
    if (allZero) return 0;
    remainder %= 65535;
    return remainder == 0 ? 65535 : static_cast<uint32_t>(remainder);
  }

 private:
  static constexpr int kLanes = 4;

  static uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  // Four independent lanes keep the additions from waiting on each other.
  void AddLane(int lane, uint64_t word) {
    sum_[lane] += word;
    carries_[lane] += sum_[lane] < word ? 1 : 0;
  }

  uint64_t sum_[kLanes] = {};
  uint64_t carries_[kLanes] = {};
};

// Watches the bytes go by for the headers of a program image: the first 64 bytes, and the 92
// bytes from the offset stored at byte 60 (the signature up to the end of the CheckSum field).
class ImageHeaderProbe {
 public:
  // A piece of the file at the given offset; pieces arrive in order.
  void See(const uint8_t* bytes, uint32_t count, uint64_t offset) {
    Capture(bytes, count, offset, 0, dos_, sizeof dos_, &dosSeen_);
    if (!ntKnown_ && dosSeen_ == sizeof dos_) {
      ntOffset_ = LoadLittle32(dos_ + kNtOffsetField);
      ntKnown_ = true;
    }
    if (ntKnown_) Capture(bytes, count, offset, ntOffset_, nt_, sizeof nt_, &ntSeen_);
  }

  // The CheckSum stored in the image's header, when the file of `length` bytes is a program
  // image whose headers lie inside it.
  bool FindStoredChecksum(uint64_t length, uint32_t* stored) const {
    if (dosSeen_ != sizeof dos_ || dos_[0] != 'M' || dos_[1] != 'Z') return false;
    if (ntOffset_ + sizeof nt_ > length || ntSeen_ != sizeof nt_) return false;
    if (std::memcmp(nt_, "PE\0\0", 4) != 0) return false;
    const uint16_t magic = LoadLittle16(nt_ + kMagicField);
    if (magic != 0x10B && magic != 0x20B) return false;
    *stored = LoadLittle32(nt_ + kCheckSumField);
    return true;
  }

 private:
  static constexpr uint32_t kNtOffsetField = 60;
  static constexpr uint32_t kMagicField = 24;
  static constexpr uint32_t kCheckSumField = 88;

  // Copies the part of the piece [offset, offset + count) that falls into the window
  // [start, start + size) into window; *seen counts the window's bytes captured so far.
  static void Capture(const uint8_t* bytes, uint32_t count, uint64_t offset, uint64_t start,
                      uint8_t* window, uint32_t size, uint32_t* seen) {
    const uint64_t from = offset > start ? offset : start;
    const uint64_t pieceEnd = offset + count;
    const uint64_t windowEnd = start + size;
    const uint64_t to = pieceEnd < windowEnd ? pieceEnd : windowEnd;
    if (from >= to) return;
    std::memcpy(window + (from - start), bytes + (from - offset), static_cast<size_t>(to - from));
    *seen += static_cast<uint32_t>(to - from);
  }

  uint8_t dos_[64] = {};
  uint32_t dosSeen_ = 0;
  uint8_t nt_[kCheckSumField + 4] = {};
  uint32_t ntSeen_ = 0;
  uint64_t ntOffset_ = 0;
  bool ntKnown_ = false;
};

// partial - value on 16 bits with end-around borrow: a borrow takes one more away.
uint32_t SubtractWithBorrow(uint32_t partial, uint32_t value) {
  const uint32_t borrow = partial < value ? 1 : 0;
  return (partial - value - borrow) & 0xFFFF;
}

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

// The word sum takes whole 8-byte words until the last piece; up to seven bytes of a piece wait
// here for the next one.
struct IdentityBuilder::State {
  explicit State(bool fWithHash) {
    if (fWithHash) hash.emplace();
  }
  WordSum sum;
  ImageHeaderProbe probe;
  std::optional<plat::Sha256> hash;
  uint64_t length = 0;
  uint8_t pending[8] = {};
  uint32_t cbPending = 0;
  bool finished = false;
};

IdentityBuilder::IdentityBuilder(bool fWithHash) : state_(new State(fWithHash)) {}

IdentityBuilder::~IdentityBuilder() { delete state_; }

void IdentityBuilder::Add(const uint8_t* bytes, uint32_t count) {
  State& s = *state_;
  if (s.finished || count == 0) return;
  if (s.hash) s.hash->Update(bytes, count);
  s.probe.See(bytes, count, s.length);
  s.length += count;
  if (s.cbPending != 0) {
    const uint32_t take = std::min<uint32_t>(8 - s.cbPending, count);
    std::memcpy(s.pending + s.cbPending, bytes, take);
    s.cbPending += take;
    bytes += take;
    count -= take;
    if (s.cbPending < 8) return;
    s.sum.Add(s.pending, 8);
    s.cbPending = 0;
  }
  const uint32_t whole = count / 8 * 8;
  s.sum.Add(bytes, whole);
  s.cbPending = count - whole;
  std::memcpy(s.pending, bytes + whole, s.cbPending);
}

uint64_t IdentityBuilder::Length() const noexcept { return state_->length; }

HRESULT IdentityBuilder::Finish(LocalIdentity* identity) {
  if (identity == nullptr) return E_INVALIDARG;
  State& s = *state_;
  if (s.finished || s.length == 0) return E_FAIL;
  s.finished = true;
  s.sum.Add(s.pending, s.cbPending);
  uint32_t partial = s.sum.Fold();
  uint32_t stored = 0;
  if (s.probe.FindStoredChecksum(s.length, &stored)) {
    partial = SubtractWithBorrow(partial, stored & 0xFFFF);
    partial = SubtractWithBorrow(partial, stored >> 16);
  }
  identity->dwCheckSum = static_cast<DWORD>(partial + static_cast<uint32_t>(s.length));
  // A failed step leaves the hash failed, so Final reports any failure along the way.
  identity->fHashed = s.hash && s.hash->Final(identity->sha256);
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
