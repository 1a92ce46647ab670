// The planting of large_workspace.h as a program, for the tests that drive qvcfs as a separate
// process on a build whose tests are scripts (Windows, under Wine):
//   plant_large_workspace WORKSPACE NAME SIZE [DAMAGE_AT]   makes the workspace database
//   plant_large_workspace --check FILE SIZE                 exit 0 when FILE holds the pattern
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/qvcfs/tests/support/large_workspace.h"

namespace {

uint64_t Number(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using qv::cli::testing::PatternDifference;
  using qv::cli::testing::PlantLargeFile;
  try {
    if (argc == 4 && std::string(argv[1]) == "--check") {
      const std::string difference = PatternDifference(fs::u8path(argv[2]), Number(argv[3]));
      if (difference.empty()) return 0;
      std::fprintf(stderr, "%s\n", difference.c_str());
      return 1;
    }
    if (argc == 4 || argc == 5) {
      std::optional<uint64_t> damageAt;
      if (argc == 5) damageAt = Number(argv[4]);
      PlantLargeFile(fs::u8path(argv[1]), argv[2], Number(argv[3]), damageAt);
      return 0;
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "plant_large_workspace: %s\n", failure.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "plant_large_workspace: the store refused\n");
    return 1;
  }
  std::fprintf(stderr,
               "usage: plant_large_workspace WORKSPACE NAME SIZE [DAMAGE_AT]\n"
               "       plant_large_workspace --check FILE SIZE\n");
  return 2;
}
