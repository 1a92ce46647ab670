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
  // Characters a chunk holds: a multiple of 4, so no base64 group is split across chunks.
  static constexpr uint32_t kChunkChars = 2016;
  // Bytes read from a stream per encoding step, and decoded per chunk when decoding.
  static constexpr uint32_t kEncodeBlockBytes = 2016;
  static constexpr uint32_t kDecodeBlockBytes = 1512;

  MessageBuffer() noexcept = default;
  ~MessageBuffer();
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  // Appends a zero-terminated text, or a text of a given length. A null text or a length of 0
  // appends nothing.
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
  // allocated; S_OK otherwise.
  HRESULT ToAutomationString(BSTR* pbstr) const;

  // Appends the base64 text of everything the stream gives, without line breaks. A null stream
  // appends nothing; a failing read ends the text where it stands (nothing is reported).
  void AppendBase64(ISequentialStream* pStream);

  // Decodes the text chunk by chunk and writes the bytes to the stream. Always S_OK: the
  // stream's write results are not tested.
  HRESULT DecodeToStream(ISequentialStream* pStream) const;

  uint32_t Length() const noexcept { return length_; }
  uint32_t ChunkCount() const noexcept { return chunkCount_; }
  bool OwnsChunks() const noexcept { return ownsChunks_; }
  // The characters of chunk i (kChunkChars of them, fewer in the last chunk).
  const OLECHAR* Chunk(uint32_t i) const noexcept { return chunks_[i]; }

 private:
  OLECHAR** chunks_ = nullptr;
  uint32_t chunkCount_ = 0;
  uint32_t length_ = 0;
  bool ownsChunks_ = true;
};

class TextBuilder {
 public:
  // An empty text in the caller's storage of `capacity` characters, terminator included.
  TextBuilder(OLECHAR* storage, uint32_t capacity, bool ownsStorage = false) noexcept;
  // An empty text without storage: the first append moves it to the heap.
  TextBuilder() noexcept = default;
  ~TextBuilder();
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;

  // Appends a zero-terminated text, or a text of a given length; null or 0 appends nothing.
  void Append(const OLECHAR* psz);
  void Append(const OLECHAR* pch, uint32_t cch);
  void AppendChar(OLECHAR c);
  // Replaces the text; a null text gives an empty text.
  void Assign(const OLECHAR* psz);
  void Assign(const OLECHAR* pch, uint32_t cch);
  // Replaces the text by the formatted text. The formatter understands %d %i %ld %u %lu %x %X %lx
  // %lX with the flags - + space 0 # and a width or *, %c, %s and %ls (OLECHAR text; null prints
  // "(null)") and %%.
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
  // Makes room for `need` characters of text and the terminator.
  void Grow(uint32_t need);

  OLECHAR* begin_ = nullptr;
  OLECHAR* end_ = nullptr;
  uint32_t capacity_ = 0;
  bool ownsStorage_ = true;
};

// Formats into dest of `capacity` characters (terminator included), never writing past it.
// Returns the length of the whole formatted text; when it is not below capacity the text did not
// fit and dest holds a cut, terminated prefix (nothing when capacity is 0).
uint32_t FormatText(OLECHAR* dest, uint32_t capacity, const OLECHAR* format, va_list args);

}  // namespace qv
