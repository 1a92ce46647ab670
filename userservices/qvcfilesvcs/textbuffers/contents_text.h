// The base64 text of a file's contents written straight into a request text: the bytes are read
// from a stream in large blocks and encoded in place, at the position the caller allocated for
// them, so that the text exists once.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "wire/base64.h"

namespace qv {

// A stream gave fewer bytes than were measured before reading it, or more: the file changed while
// it was read, and a text made from it would be cut or padded. The value of Windows'
// E_CHANGED_STATE ("A concurrent or interleaved operation changed the state of the object,
// invalidating this operation").
inline constexpr HRESULT kChangedWhileRead = static_cast<HRESULT>(0x8000000Cu);

// Bytes read from the stream per step: a multiple of the codec's 2016-byte block (and so of the
// 3 bytes of a group), about 1 MiB, so a large file costs few system calls.
inline constexpr uint32_t kContentsBlockBytes = 520 * 2016;

// The wire's base64 sizes, as the component's texts reserve them.
using wire::Base64Chars;
using wire::LargestEncodable;

// What sees the bytes of a stream while they are encoded: every block, in order, each byte once,
// before its text is written. A caller that needs something else of the same bytes (a checksum,
// a hash) gets it from the one read, so that the text and what it tells of the bytes always
// describe the same bytes.
class ContentsObserver {
 public:
  virtual void See(const uint8_t* bytes, uint32_t count) = 0;

 protected:
  ~ContentsObserver() = default;
};

// Reads exactly cbContents bytes from the stream and writes their base64 text, Base64Chars(
// cbContents) characters with no terminator, at pchDest, showing each block to the observer
// (when given) as it is read. Then makes sure the stream has ended.
// Returns S_OK; E_INVALIDARG for a null stream or destination; the HRESULT of a read that fails;
// E_UNEXPECTED for a stream that claims more bytes than it was asked for; kChangedWhileRead when
// the stream ends before cbContents bytes or still gives bytes after them. On failure the
// destination holds part of the text and must not be sent. Throws std::bad_alloc when the read
// block cannot be allocated.
HRESULT EncodeStreamBase64(ISequentialStream* pStream, uint64_t cbContents, OLECHAR* pchDest,
                           ContentsObserver* observer = nullptr);

// Characters of the text at pch before its first NUL, looking at no more than cchMax of them:
// cchMax when none of them is NUL. The text of a large response ends where its terminator is, as
// OleStrLen says, at the speed of memory; cchMax (a BSTR's length) keeps the scan in bounds.
uint32_t CharsBeforeNul(const OLECHAR* pch, uint32_t cchMax) noexcept;

// Writes the unsigned decimal of value and a terminator into strDecimal.
void FormatUnsignedDecimal64(uint64_t value, OLECHAR (&strDecimal)[21]) noexcept;

}  // namespace qv
