// Splitting a path into drive, folder, name and extension, and joining them again, the way the
// Windows run-time's _wsplitpath and _wmakepath do, with the same results on every build.
//
// Both separators, backslash and slash, end a folder on every build; a drive is the first two
// characters of a path whose second character is a colon, also on POSIX (where such a path is
// simply relative). Neither function has a limit of its own on the length of a part.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv {

// A piece of the caller's text: not terminated, and valid as long as that text is.
struct PathPart {
  const OLECHAR* begin = nullptr;
  uint32_t length = 0;
};

struct PathParts {
  PathPart drive;  // "C:" or empty
  PathPart dir;    // after the drive, up to and including the last separator, or empty
  PathPart fname;  // after the folder, up to the last dot, or to the end when there is none
  PathPart ext;    // from the last dot after the folder (the dot included), or empty
};

inline bool IsPathSeparator(OLECHAR c) noexcept { return c == OLESTR('\\') || c == OLESTR('/'); }

// Splits a zero-terminated path; a null path gives four empty parts.
void SplitPath(const OLECHAR* path, PathParts* parts) noexcept;

// Joins the parts into dest of `capacity` characters, terminator included: the drive's first
// character and a colon when a drive is given; the folder, followed by the platform's separator
// when it does not end in a separator; the name; the extension, with a dot put before it when it
// has none. Any part may be null or empty.
//
// Returns false when the result does not fit; dest then holds an empty text (when capacity is
// not 0), never a cut path.
bool MakePath(OLECHAR* dest, uint32_t capacity, const PathPart& drive, const PathPart& dir,
              const PathPart& fname, const PathPart& ext) noexcept;

// A part over a zero-terminated text (null gives an empty part).
PathPart WholeText(const OLECHAR* psz) noexcept;

}  // namespace qv
