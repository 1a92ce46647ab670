// The COM vocabulary on Windows: the real SDK headers, plus the few helpers our own POSIX layer
// provides under the same names.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <oledb.h>
#include <objbase.h>
#include <ocidl.h>

static_assert(sizeof(OLECHAR) == 2, "OLECHAR is one UTF-16 code unit");
