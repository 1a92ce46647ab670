// The process's record of its large automation strings, one for the whole process.
//
// Every copy of our COM layer allocates automation strings from the same C heap, and any copy
// frees them; whether a pointer is the start of a live automation string can therefore only be
// answered by one record that every copy keeps, which lives here beside the error slot (see
// thread_error_slot.h). Only strings of several megabytes are recorded: for them alone is the
// answer worth a lock, and they are few.
#pragma once

extern "C" {
// Records `text` as the start of a live large automation string. False when it could not be
// recorded (no memory); the string is then merely unknown.
bool QvNoteLargeString(const void* text) noexcept;
// Forgets `text`; nothing happens when it was never recorded.
void QvForgetLargeString(const void* text) noexcept;
// True when `text` is the start of a live large automation string.
bool QvIsLargeString(const void* text) noexcept;
}
