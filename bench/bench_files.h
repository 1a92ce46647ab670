// Files the benchmarks transfer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace qv::bench {

// Writes `bytes` bytes that do not compress to `path`, from a fast generator, so that making
// 256 MiB takes no noticeable time. False when the file cannot be created or written.
inline bool WriteIncompressibleFile(const std::filesystem::path& path, size_t bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::vector<uint64_t> block(1 << 17);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  bool written = true;
  for (size_t done = 0; written && done < bytes;) {
    for (uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const size_t n = std::min(bytes - done, block.size() * sizeof(uint64_t));
    written = std::fwrite(block.data(), 1, n, out) == n;
    done += n;
  }
  return std::fclose(out) == 0 && written;
}

}  // namespace qv::bench
