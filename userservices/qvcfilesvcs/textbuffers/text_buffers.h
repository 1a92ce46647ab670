// The component's two text buffers and its base64 codec.
//
// MessageBuffer holds a request or response text that may be as large as a whole file in base64.
// It stores the text in chunks of kChunkChars characters, so appending never moves what is
// already stored, and converts bytes to and from base64 while they pass between a stream and the
// text. TextBuilder holds the shorter texts (paths, formatted requests, error descriptions) in
// storage the caller provides, and moves to the heap only when a text outgrows it.
//
// Both hold UTF-16 text; lengths and capacities count characters (16-bit units). Neither is
// copied.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/com/com.h"

namespace qv {

class MessageBuffer {
 public:
  // Characters a chunk holds: a multiple of 4, so a base64 text that starts a buffer never has a
  // group split across chunks.
  static constexpr uint32_t kChunkChars = 2016;
  // Bytes read from a stream per encoding step, and decoded per chunk when decoding.
  static constexpr uint32_t kEncodeBlockBytes = 2016;
  static constexpr uint32_t kDecodeBlockBytes = 1512;
  // Bytes of decoded chunks gathered into one write of the stream when decoding (693 chunks'
  // worth, about 1 MiB), so a large response costs few system calls.
  static constexpr uint32_t kDecodeWriteBytes = 693 * kDecodeBlockBytes;
  // The longest text a buffer holds; appending beyond it throws std::bad_alloc.
  static constexpr uint32_t kMaxLength = 0x7FFFFFFFu;

  MessageBuffer() noexcept = default;
  ~MessageBuffer();
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  // Operations that add text allocate chunks (kChunkChars each, the count needed for a length L
  // being (L + 1) / kChunkChars + 1) and grow the chunk array; stored chunks never move. A failed
  // allocation throws std::bad_alloc and leaves the text as it was.

  // Appends a zero-terminated text, or a text of a given length. A null text or a length of 0
  // appends nothing. An attached buffer first takes a copy of the text it refers to, so the
  // caller's text is never written.
  void Append(const OLECHAR* psz);
  void Append(const OLECHAR* pch, uint32_t cch);

  // Refers to a text without copying it: the text must stay alive and unchanged while the buffer
  // refers to it. E_INVALIDARG for a null text or length 0 (the buffer is left as it was).
  HRESULT Attach(const OLECHAR* pch, uint32_t cch);

  // Frees owned chunks and the chunk array; the buffer is empty and owning again.
  void Clear() noexcept;

  // Writes the text and a terminating zero; pDest has room for Length() + 1 characters.
  void CopyTo(OLECHAR* pDest) const noexcept;

  // A new automation string with the text. E_OUTOFMEMORY (and *pbstr null) when it cannot be
  // allocated, E_POINTER for a null pbstr; S_OK otherwise.
  HRESULT ToAutomationString(BSTR* pbstr) const;

  // Appends the base64 text of everything the stream gives, without line breaks; a null stream
  // appends nothing. A failing read ends the text where it stands, after the blocks read before
  // it, and its HRESULT is returned (E_UNEXPECTED for a stream that claims to have read more than
  // it was asked for), so that a cut text is never taken for the whole contents.
  HRESULT AppendBase64(ISequentialStream* pStream);

  // Decodes the text chunk by chunk and writes the bytes to the stream, in writes of at most
  // kDecodeWriteBytes that carry the bytes of consecutive chunks. Every character takes its
  // place in a group of four: none is skipped or rejected, and characters after a chunk's last
  // whole group are ignored. Characters above 255 decode as any other character outside the
  // alphabet. Returns S_OK, E_INVALIDARG for a null stream, or the HRESULT of the first write that
  // fails (HRESULT_FROM_WIN32(ERROR_DISK_FULL) for one that writes fewer bytes than it was given);
  // nothing is written after a failed write.
  HRESULT DecodeToStream(ISequentialStream* pStream) const;

  uint32_t Length() const noexcept { return length_; }
  uint32_t ChunkCount() const noexcept { return chunkCount_; }
  bool OwnsChunks() const noexcept { return ownsChunks_; }
  // The characters of chunk i < ChunkCount() (kChunkChars of them, fewer in the last one that
  // holds text). In an attached buffer the entries behind the end of the text are null.
  const OLECHAR* Chunk(uint32_t i) const noexcept { return chunks_[i]; }

 private:
  // Makes sure chunks exist for a text of newLength characters.
  void Reserve(uint64_t newLength);
  // Writes cch characters at position pos, which Reserve has made room for.
  void WriteAt(uint32_t pos, const OLECHAR* pch, uint32_t cch) noexcept;
  // Replaces an attached text by an owned copy with room for `extra` more characters.
  void TakeOwnedCopy(uint32_t extra);
  // Appends the base64 text of n bytes.
  void AppendEncoded(const uint8_t* bytes, uint32_t n);
  void Swap(MessageBuffer& other) noexcept;

  OLECHAR** chunks_ = nullptr;
  uint32_t chunkCount_ = 0;
  uint32_t length_ = 0;
  bool ownsChunks_ = true;
  // Entries the chunk array has room for; those beyond chunkCount_ hold no chunk.
  uint32_t arrayCapacity_ = 0;
};

class TextBuilder {
 public:
  // The largest capacity a builder grows to; a text that would need more throws std::bad_alloc.
  static constexpr uint32_t kMaxCapacity = 0x7FFFF000u;

  // An empty text in the caller's storage of `capacity` characters, terminator included.
  // NOTE: with ownsStorage true the storage must come from new OLECHAR[]; the builder frees it.
  TextBuilder(OLECHAR* storage, uint32_t capacity, bool ownsStorage = false) noexcept;
  // An empty text without storage: the first append moves it to the heap.
  TextBuilder() noexcept = default;
  ~TextBuilder();
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;

  // Every operation that adds text may move it to heap storage; a failed allocation throws
  // std::bad_alloc and leaves the text as it was. A source text may be (part of) the builder's
  // own text.

  // Appends a zero-terminated text, or a text of a given length; null or 0 appends nothing.
  void Append(const OLECHAR* psz);
  void Append(const OLECHAR* pch, uint32_t cch);
  void AppendChar(OLECHAR c);
  // Replaces the text; a null text gives an empty text.
  void Assign(const OLECHAR* psz);
  void Assign(const OLECHAR* pch, uint32_t cch);
  // Replaces the text by the formatted text (see FormatText for the directives). The text never
  // is cut: the storage grows until it fits. Arguments may point into the builder's own text.
  void Format(const OLECHAR* format, ...);
  void FormatV(const OLECHAR* format, va_list args);
  // Empty text; the storage is kept.
  void Clear() noexcept;

  // The zero-terminated text (an empty builder without storage answers an empty text).
  const OLECHAR* Text() const noexcept;
  uint32_t Length() const noexcept { return static_cast<uint32_t>(end_ - begin_); }
  uint32_t Capacity() const noexcept { return capacity_; }
  bool OwnsStorage() const noexcept { return ownsStorage_; }

 private:
  // The capacity that growing to `need` characters gives: the next multiple of 512 above
  // need + 1. Throws std::bad_alloc beyond kMaxCapacity.
  static uint32_t GrownCapacity(uint64_t need);
  // Makes room for `need` characters of text and the terminator, keeping the text.
  void Grow(uint32_t need);
  // Takes over heap storage that holds `length` characters; frees the old storage when owned.
  void Adopt(OLECHAR* storage, uint32_t capacity, uint32_t length) noexcept;
  // True when p points into the text or at its terminator.
  bool PointsIntoText(const OLECHAR* p) const noexcept;

  OLECHAR* begin_ = nullptr;
  OLECHAR* end_ = nullptr;
  uint32_t capacity_ = 0;
  bool ownsStorage_ = true;
};

// Formats into dest of `capacity` characters (terminator included), never writing past it.
// Returns the length of the whole formatted text; when it is not below capacity the text did not
// fit and dest holds a cut, terminated prefix (nothing when capacity is 0 or dest is null). A null
// format gives an empty text.
//
// The formatter is the component's own, so texts read the same on every build. Directives:
//   %d %i %u %x %X, each also with l (%ld %lu %lx %lX): a 32-bit value. NOTE: l means the 32-bit
//     LONG/ULONG of the COM vocabulary on every build, as on Windows; pass int32_t or uint32_t
//     values (LONG, ULONG, DWORD, HRESULT), never a 64-bit long.
//   %c: one OLECHAR.  %s and %ls: a zero-terminated OLECHAR text; null prints "(null)".  %%.
// Flags - + space 0 #, a width (digits or *, a negative * meaning -) and a precision (.digits or
// .*; minimum digits for numbers, maximum characters for texts) work as in C's printf. Anything
// else after a % is copied as it stands and takes no argument.
uint32_t FormatText(OLECHAR* dest, uint32_t capacity, const OLECHAR* format, va_list args);

}  // namespace qv
