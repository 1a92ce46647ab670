// Files stored above the limit in a workspace database file, fetched back by get and checkout
// straight from the reference host (label "large": each case writes about 800 MB a few times).
#include "tools/qvcfs/tests/posix/cli_large_fetch.h"

namespace qv::cli::testing {
namespace {

class CliLargeFileFetchTest : public CliLargeFetchTest {
 protected:
  void Plant(uint64_t size, std::optional<uint64_t> damageAt) override {
    PlantLargeFile(Workspace(), kPlantedName, size, damageAt);
  }
};

TEST_F(CliLargeFileFetchTest, FetchesEveryByteAndHoldsTheCheckout) {
  FetchesEveryByteAndHoldsTheCheckout();
}

TEST_F(CliLargeFileFetchTest, RefusesDamagedContents) { RefusesDamagedContents(); }

TEST_F(CliLargeFileFetchTest, BelowTheLimitTheComponentFetches) {
  BelowTheLimitTheComponentFetches();
}

}  // namespace
}  // namespace qv::cli::testing
