// A workspace database file that holds a version larger than any workspace stores now, as one
// written before the limit could (plat::kLargestStoredFileBytes): planted below the file
// services, which refuse such contents, through the reference store's own import methods, so
// that every row is in the store's own format. The contents are a pattern in which every block
// of 1 MiB differs from every other, so that a block lost, repeated or moved shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qv::cli::testing {

struct PlantedFile {
  int32_t oid = 1;
  uint64_t size = 0;
  uint32_t checksum = 0;
  std::string sha256;  // lowercase hexadecimal
};

// Makes `workspace` (which must not exist) a workspace database holding one embedded file, OID 1
// named `name`, whose one version is `size` bytes of the pattern, stored by "alice". With
// `damageAt`, the stored byte at that offset differs from the pattern that the recorded size,
// checksum and SHA-256 describe: a piece damaged where it lies.
PlantedFile PlantLargeFile(const std::filesystem::path& workspace, const std::string& name,
                           uint64_t size, std::optional<uint64_t> damageAt = std::nullopt);

// Empty when `file` holds exactly the pattern of `size` bytes; else what differs.
std::string PatternDifference(const std::filesystem::path& file, uint64_t size);

}  // namespace qv::cli::testing
