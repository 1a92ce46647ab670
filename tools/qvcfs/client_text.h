// Text helpers of the command-line client: the UTF-8 of arguments and output, the UTF-16 of the
// component, and the readable names of status codes.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/com.h"

namespace qv::cli {

using OleText = std::basic_string<OLECHAR>;

// UTF-8 (an argument, a path) to UTF-16. False for bytes that are not well-formed UTF-8
// (overlong forms, encoded surrogates, values above U+10FFFF, cut sequences); *out is then empty.
// A name is never silently changed into another one.
bool FromUtf8(const std::string& text, OleText* out);

// UTF-16 to UTF-8 for showing: an unpaired surrogate becomes U+FFFD, so that whatever a
// description holds can be printed and put into JSON. Null gives an empty text.
std::string ToUtf8(const OLECHAR* text, size_t length);
inline std::string ToUtf8(const OleText& text) { return ToUtf8(text.data(), text.size()); }
inline std::string ToUtf8(const OLECHAR* text) { return ToUtf8(text, OleStrLen(text)); }
// As ToUtf8, into *out, whose room is reused.
void ToUtf8Into(const OleText& text, std::string* out);

// A name, path or description as the text output shows it, safe for a terminal: unchanged when
// it holds no control character (C0, DEL, C1), double quote or (except where it separates
// folders, see BackslashSeparatesPaths) backslash; otherwise in double quotes with C's escapes,
// as git quotes paths: \a \b \t \n \v \f \r \" \\ and three octal digits for every other
// control byte (ESC is \033, NUL \000, U+009B is \302\233).
std::string Shown(const std::string& utf8);

// A sentence (an error description, an action) for a terminal: its control characters escaped
// as in Shown, without quotes around it.
std::string ShownSentence(const std::string& utf8);

// The name of one of the common status codes (E_FAIL, E_ACCESSDENIED, ...), else "0x" and its
// eight lower-case hexadecimal digits.
std::string HresultName(HRESULT hr);

}  // namespace qv::cli
