// Two texts compared line by line and the difference written as a unified diff, the form of
// GNU diff -u: "--- " and "+++ " lines naming the two sides, then hunks of changed lines with
// three lines of context, hunks closer than twice that joined, "\ No newline at end of file"
// after a last line without one. The shortest edit script comes from DTL (Debian's libdtl-dev,
// header-only, the O(NP) algorithm of Wu, Manber and Myers); the hunks are made here.
#pragma once

#include <string>

namespace qv::cli {

// True when the bytes hold a NUL in their first 8000 bytes, as diff and git tell binary files.
bool LooksBinary(const std::string& bytes);

// The unified diff from `before` to `after`; empty when they are equal.
std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& beforeLabel, const std::string& afterLabel);

}  // namespace qv::cli
