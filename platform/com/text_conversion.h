// The one converter between UTF-16 (automation strings) and UTF-8 (file systems, databases,
// terminals), with what it does with text that is not well-formed a parameter.
//
// Ill-formed UTF-16 is an unpaired surrogate. Ill-formed UTF-8 is a byte that cannot start a
// sequence, an overlong form, an encoded surrogate, a value above U+10FFFF or a sequence cut
// short. Under IllFormedText::kReplace each maximal ill-formed part (one UTF-16 unit; the bytes of
// a UTF-8 sequence up to where it went wrong) becomes one U+FFFD, as Unicode recommends; under
// kFail the conversion stops and reports where.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/com.h"

namespace qv::plat {

enum class IllFormedText {
  kFail,     // a name or a path: never silently changed into another one
  kReplace,  // text to show: whatever it holds can still be printed
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The steps, for converters that write into bounded storage or change characters on the way.
//
// Each Decode reads the character at the start of its cch (cb) units, which must be at least one:
// true with *cp and *units (1 or 2 UTF-16 units; 1 to 4 UTF-8 bytes) when it is well-formed;
// false with *units the length of the ill-formed part to step over (at least 1) otherwise.
bool DecodeUtf16(const OLECHAR* pch, size_t cch, char32_t* cp, size_t* units) noexcept;
bool DecodeUtf8(const char* pch, size_t cb, char32_t* cp, size_t* units) noexcept;
// Each Encode writes one code point (at most U+10FFFF, no surrogate) and returns the units used.
size_t EncodeUtf8(char32_t cp, char (&bytes)[4]) noexcept;
size_t EncodeUtf16(char32_t cp, OLECHAR (&units)[2]) noexcept;

// Whole texts of a known length; NULs inside them are characters like any other. True on
// success. False only under kFail, with *out empty and *badAt (when given) the offset of the
// first ill-formed unit. Throws std::bad_alloc when *out cannot grow.
bool Utf16ToUtf8(const OLECHAR* pch, size_t cch, IllFormedText policy, std::string* out,
                 size_t* badAt = nullptr);
bool Utf8ToUtf16(const char* pch, size_t cb, IllFormedText policy,
                 std::basic_string<OLECHAR>* out, size_t* badAt = nullptr);

}  // namespace qv::plat
