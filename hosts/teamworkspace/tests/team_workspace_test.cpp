// The team workspace as its clients see it: the host core's automation objects over a real
// server, each case in a database of its own.
#include <gtest/gtest.h>

#include "hosts/core/live_objects.h"
#include "hosts/teamworkspace/team_workspace.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"

namespace qv::team {
namespace {

using hostcore::HostText;
using testing::Exchange;
using testing::Narrow;

TEST(TeamWorkspaceTest, CommandsRunOverTheServerAndRefusalsLeaveTheirReason) {
  // The inner block ends before the last check, so that the workspace, its automation object and
  // the strings are gone by the time live objects are counted.
  testing::TestDatabase database;
  {
    // The workspace is created first because alice's open passes false, which a database without a
    // workspace refuses, as the next test shows.
    TeamWorkspace::Open(database.Conninfo(), true);
    database.SetUpTeam({"alice"});
    ComPtr<TeamWorkspace> workspace = TeamWorkspace::Open(database.ConninfoAs("alice"), false);
    EXPECT_EQ(HostText(OLESTR("alice")), workspace->CurrentUser());
    ComPtr<IHostWorkspace> spWsp;
    ASSERT_EQ(S_OK, workspace->Dispatch().As(IID_IHostWorkspace, &spWsp));

    Bstr identifier;
    ASSERT_EQ(S_OK, spWsp->GetIdentifier(identifier.Receive()));
    const HostText prefix = HostText(OLESTR("postgresql:")) +
                            HostText(database.Name().begin(), database.Name().end()) +
                            OLESTR(":");
    // rfind from position 0 can match only at the start, so this asks whether the identifier
    // begins with the prefix; what follows the second colon is left open.
    EXPECT_EQ(0u, HostText(identifier.Get()).rfind(prefix, 0)) << Narrow(identifier.Get());

    HostText response;
    // The carriage return parts the command line from its body, and YWJj is base64 for "abc". The
    // reply, 1, is the OID that GetFile asks for next.
    ASSERT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("AddFile"),
                             OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' "
                                    "Checksum='25287' IsLinked='0'\rYWJj"),
                             &response));
    EXPECT_EQ(HostText(OLESTR("1")), response);
    ASSERT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("GetFile"), OLESTR("1"), &response));
    // Only the last four characters, the body, are compared.
    EXPECT_EQ(HostText(OLESTR("YWJj")), response.substr(response.size() - 4));
    // Another client of the same database sees the file.
    EXPECT_EQ(1u, TeamWorkspace::Open(database.Conninfo(), false)->ListFiles().size());

    // The one file has OID 1, so 7 is unknown.
    EXPECT_EQ(E_INVALIDARG, Exchange(spWsp.Get(), OLESTR("GetFile"), OLESTR("7"), &response));
    ComPtr<IErrorInfo> spInfo;
    // GetErrorInfo answers S_FALSE when the thread has no error object, so S_OK shows that the
    // refusal left one. The call also takes the object off the thread.
    ASSERT_EQ(S_OK, GetErrorInfo(0, spInfo.Receive()));
    Bstr description;
    spInfo->GetDescription(description.Receive());
    EXPECT_EQ(HostText(OLESTR("There is no file with OID 7 in this workspace.")),
              HostText(description.Get()));
  }
  EXPECT_EQ(0, hostcore::LiveHostObjects());
}

TEST(TeamWorkspaceTest, ADatabaseWithoutAWorkspaceIsRefusedUnlessCreated) {
  testing::TestDatabase database;
  HostFailure failure =
      testing::CatchRefusal([&] { TeamWorkspace::Open(database.Conninfo(), false); });
  EXPECT_TRUE(FAILED(failure.Result())) << testing::Describe(failure);
  // The refused open must not have made the schema on its way.
  EXPECT_EQ(0, database.QueryInt("SELECT count(*) FROM pg_namespace WHERE nspname = 'qv'"));
}

}  // namespace
}  // namespace qv::team
