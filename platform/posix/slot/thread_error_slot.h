// The per-thread error-information slot, one for the whole process.
//
// Every file that carries our COM layer (a program, the component's shared object, a host's)
// links its own copy of it statically, and the component's shared object keeps all but its four
// entry points local; yet an error that the component describes must be read by its client, and
// one that a host leaves must be read by the component. So the slot itself lives in this one
// small shared library, which the dynamic loader loads once per process whoever asks for it:
// every copy of SetErrorInfo and GetErrorInfo in the process works on the same slot, as every
// module on Windows works on oleaut32's.
#pragma once

#include "platform/com/com.h"

// The calling thread's slot: the held error-information object, or null. What the slot holds at
// the thread's end is released then.
extern "C" IErrorInfo** QvThreadErrorSlot() noexcept;
