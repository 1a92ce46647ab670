// Files stored above the limit in a team workspace, fetched back by get and checkout straight
// from the team host, whose server records the checkout by its own rules (label "large").
// The workspace is planted by copying a planted database file into the database
// (copy-workspace writes every row as the store's import does); damage is done to a chunk as the
// server's superuser.
#include "hosts/teamworkspace/tests/pg_test_support.h"
#include "tools/qvcfs/tests/posix/cli_large_fetch.h"

namespace qv::cli::testing {
namespace {

class CliTeamLargeFetchTest : public CliLargeFetchTest {
 protected:
  CliTeamLargeFetchTest() {
    database_.Sql("GRANT CREATE ON DATABASE " + database_.Name() + " TO alice");
  }

  std::string AddressOf(const std::string& user) const override {
    return "postgresql:///" + database_.Name() + "?host=" + Keyword("host") +
           "&port=" + Keyword("port") + "&user=" + user;
  }

  void Plant(uint64_t size, std::optional<uint64_t> damageAt) override {
    const fs::path planted = Folder("planted.qvws");
    PlantLargeFile(planted, kPlantedName, size);
    ProgramStart copy = Start("alice", {});
    copy.arguments = {"--json", "copy-workspace", planted.string(), AddressOf("alice")};
    const ProgramRun run = RunProgram(copy);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    fs::remove(planted);
    database_.SetUpTeam({"bob"}, {}, {"carol"});
    if (damageAt) {
      database_.Sql("UPDATE qv.chunks SET data = set_byte(data, " +
                    std::to_string(*damageAt % (1 << 20)) + ", get_byte(data, " +
                    std::to_string(*damageAt % (1 << 20)) + ") # 90) WHERE oid = 1 AND "
                    "version = 1 AND seq = " + std::to_string(*damageAt >> 20));
    }
  }

 private:
  static std::string Keyword(const std::string& name) {
    const std::string conninfo = team::testing::ServerConninfo();
    const size_t at = conninfo.find(name + "=");
    if (at == std::string::npos) return {};
    const size_t begin = at + name.size() + 1;
    return conninfo.substr(begin, conninfo.find(' ', begin) - begin);
  }

  team::testing::TestDatabase database_;
};

TEST_F(CliTeamLargeFetchTest, FetchesEveryByteAndHoldsTheCheckout) {
  FetchesEveryByteAndHoldsTheCheckout();
}

TEST_F(CliTeamLargeFetchTest, RefusesDamagedContents) { RefusesDamagedContents(); }

TEST_F(CliTeamLargeFetchTest, BelowTheLimitTheComponentFetches) {
  BelowTheLimitTheComponentFetches();
}

// The checkout is the server's to grant: a reader may fetch the file, but the checkout that
// follows is refused by the workspace's own functions, and the fetched copy is not put in place.
TEST_F(CliTeamLargeFetchTest, TheServerRefusesAReadersCheckout) {
  Plant(kPlantedSize, std::nullopt);
  const Json refused = Refused("carol", {"checkout", "1"});
  const std::string why = Descriptions(refused);
  EXPECT_NE(std::string::npos, why.find("is not a member of the workspace")) << why;
  const fs::path copy = CheckoutPath("carol", 1, kPlantedName);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(std::vector<std::string>{}, Temporaries(copy.parent_path()));
  EXPECT_EQ(nullptr, StatusOf("carol")["checkoutOwner"]);
}

}  // namespace
}  // namespace qv::cli::testing
