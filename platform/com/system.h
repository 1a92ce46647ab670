// The system-text seam: the platform's message for a status code and its default locale.
//
// Windows answers from its system message table. POSIX tells a Windows error number that an errno
// maps onto in the system's own words for that errno (strerror's English text, "Permission
// denied."), and the other codes from a small table of our own that reads like Windows' texts;
// every text ends in a carriage return and a line feed, as Windows' do, so that portable code
// treats both alike.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv::plat {

// Writes the system's message for hr, as the system words it (a trailing line break included),
// and its terminator into buf of cap characters. Returns the message's length, or 0 when the
// system has no message for hr or the message and its terminator do not fit in cap characters;
// nothing is ever written past buf[cap - 1].
uint32_t GetSystemMessageText(HRESULT hr, OLECHAR* buf, uint32_t cap);

// The platform's own name for hr where it has one of its own: on POSIX the errno name ("EEXIST")
// of a code of the Win32 facility, or a bare Windows error number, that an errno maps onto; null
// otherwise, and always on Windows, where the code itself is the system's name.
const char* GetSystemErrorName(HRESULT hr);

// The system's default locale identifier (on POSIX the locale our message texts are written in,
// English (United States), 0x0409).
LCID GetSystemDefaultLocale();

}  // namespace qv::plat
