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

// Below the limit the component fetches as before: a damaged small file is refused while the
// host makes the component's response ("Nothing was sent"), not by the direct path.
TEST_F(CliLargeFileFetchTest, BelowTheLimitTheComponentFetches) {
  Plant(uint64_t{6} << 20, uint64_t{5} << 20);
  const Json refused = Refused("bob", {"get", "1", "--to", Folder("exports").string()});
  const std::string why = Descriptions(refused);
  EXPECT_NE(std::string::npos, why.find("Nothing was sent.")) << why;
  EXPECT_EQ(std::string::npos, why.find("not fetched whole")) << why;
}

}  // namespace
}  // namespace qv::cli::testing
