// What a person reads when something fails or a stored name is hostile: the file, the reason and
// the way on, each once; names escaped for the terminal; the command line read as documented.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hosts/core/content_codec.h"
#include "hosts/sampleworkspace/workspace_store.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"
#include "wire/checksum.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

class CliMessagesTest : public CliTest {
 protected:
  int AddReport() {
    WriteBytes(Sources() / "report.txt", "stored\n");
    return Ok("alice", {"--create", "add", (Sources() / "report.txt").string()})["oid"];
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

// One refusal: the steps before it, the command, and what its description must hold.
struct MessageCase {
  const char* name;
  void (*prepare)(CliMessagesTest& test, const fs::path& sources, const std::string& id);
  std::vector<std::string> arguments;  // "{id}" stands for the added file's OID, "{src}" for
                                       // the sources folder
  std::vector<const char*> fragments;
};

class CliRefusalMessageTest : public CliMessagesTest,
                              public ::testing::WithParamInterface<MessageCase> {};

const MessageCase kMessages[] = {
    {"AddOfAFolder", [](CliMessagesTest&, const fs::path& sources, const std::string&) {
       fs::create_directories(sources / "folder");
     },
     {"add", "{src}/folder"}, {"{src}/folder", "is a folder, not a file"}},
    {"AddOfAnEmptyFile", [](CliMessagesTest&, const fs::path& sources, const std::string&) {
       WriteBytes(sources / "empty.txt", "");
     },
     {"add", "{src}/empty.txt"}, {"{src}/empty.txt", "is empty"}},
    {"AddOfAMissingFile", [](CliMessagesTest&, const fs::path&, const std::string&) {},
     {"add", "{src}/absent.txt"}, {"There is no file at '{src}/absent.txt'"}},
    {"CheckinWithoutALocalCopy", [](CliMessagesTest& test, const fs::path&,
                                    const std::string& id) {
       const fs::path copy = test.Step("alice", {"checkout", id})["path"].get<std::string>();
       fs::remove(copy);
     },
     {"checkin", "{id}"},
     {"There is no local copy", "report.txt", "'qvcfs checkout {id}'", "'qvcfs undo {id}'"}},
    {"GetIntoAPlainFile", [](CliMessagesTest&, const fs::path& sources, const std::string&) {
       WriteBytes(sources / "plain", "x");
     },
     {"get", "{id}", "--to", "{src}/plain"}, {"'{src}/plain' is a file, not a folder"}},
    {"EmbedOfAnEmbeddedFile", [](CliMessagesTest&, const fs::path&, const std::string&) {},
     {"embed", "{id}"}, {"OID {id} (report.txt) is embedded already"}},
};

std::string Filled(std::string text, const fs::path& sources, const std::string& id) {
  for (size_t at; (at = text.find("{src}")) != std::string::npos;) {
    text.replace(at, 5, sources.string());
  }
  for (size_t at; (at = text.find("{id}")) != std::string::npos;) text.replace(at, 4, id);
  return text;
}

TEST_P(CliRefusalMessageTest, NamesTheFileTheReasonAndTheWayOn) {
  const MessageCase& c = GetParam();
  const std::string id = std::to_string(AddReport());
  c.prepare(*this, Sources(), id);
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(Filled(argument, Sources(), id));
  const std::string why = Descriptions(Refused("alice", arguments));
  for (const char* fragment : c.fragments) {
    EXPECT_NE(std::string::npos, why.find(Filled(fragment, Sources(), id))) << why;
  }
  EXPECT_EQ(std::string::npos, why.find("Unspecified error")) << why;
}

INSTANTIATE_TEST_SUITE_P(Table, CliRefusalMessageTest, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliMessagesTest, CreatingAWorkspaceInAMissingFolderNamesTheFolder) {
  ProgramStart start = Start("alice", {});
  const fs::path missing = Sources() / "no" / "such";
  start.arguments = {"--json", "--workspace", (missing / "ws.qvws").string(), "--create", "list"};
  const ProgramRun run = RunProgram(start);
  EXPECT_EQ(1, run.status);
  const Json json = Json::parse(run.out, nullptr, false);
  ASSERT_TRUE(json.is_object()) << run.out;
  const std::string why = Descriptions(json);
  EXPECT_NE(std::string::npos, why.find("The folder '" + missing.string() + "' does not exist"))
      << why;
  EXPECT_NE(std::string::npos, why.find("mkdir -p")) << why;
  EXPECT_FALSE(fs::exists(Sources() / "no")) << "a refused --create makes no folder";
}

TEST_F(CliMessagesTest, AnUnreadableFileIsNamedWithTheSystemsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteBytes(Sources() / "secret.txt", "x");
  ASSERT_EQ(0, chmod((Sources() / "secret.txt").c_str(), 0));
  const std::string why =
      Descriptions(Refused("alice", {"--create", "add", (Sources() / "secret.txt").string()}));
  EXPECT_NE(std::string::npos, why.find((Sources() / "secret.txt").string())) << why;
  EXPECT_NE(std::string::npos, why.find("Access is denied")) << why;
}

TEST_F(CliMessagesTest, ARefusalPrintsEachSentenceOnce) {
  const std::string id = std::to_string(AddReport());
  Ok("alice", {"checkout", id});
  const ProgramRun run = Run("bob", {"checkout", id});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(1u, Count(run.err, "is checked out to alice")) << run.err;
  EXPECT_EQ(1u, Refused("bob", {"checkout", id})["errors"].size());
}

TEST_F(CliMessagesTest, OidsAreDecimalOnlyAndUsageErrorsFollowJson) {
  const std::string id = std::to_string(AddReport());
  for (const char* oid : {"010", "0x10", "1e3", "+1"}) {
    const ProgramRun run = Run("alice", {"summary", oid});
    EXPECT_EQ(2, run.status) << oid;
    EXPECT_EQ("", run.out) << oid;
    EXPECT_NE(std::string::npos, run.err.find(std::string("'") + oid + "' is not an OID"))
        << run.err;
  }
  EXPECT_NE(std::string::npos, Run("alice", {"checkout", "010"}).err.find("did you mean 10?"));

  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--json", "summary", "010"},
                                             {"--json", "frobnicate"},
                                             {"--json"},
                                             {"list", "--nonsense", "--json"}}) {
    const ProgramRun run = Run("alice", arguments);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("", run.err);
    const Json json = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << run.out;
    EXPECT_EQ(false, json["ok"]);
    EXPECT_EQ("E_INVALIDARG", json["hr"]);
    EXPECT_FALSE(json["errors"][0]["description"].get<std::string>().empty());
  }

  const ProgramRun version = Run("alice", {"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ(0u, version.out.find("qvcfs ")) << version.out;
  const ProgramRun help = Run("alice", {"undo", "--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("Example:\n  qvcfs undo")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("--restore")) << help.out;
}

TEST_F(CliMessagesTest, HostileStoredNamesAreEscapedAndNeverEndTheListing) {
  // Another user's client stored a name with ESC, BEL, CR and NUL, and one with ESC after it.
  const std::basic_string<OLECHAR> hostile =
      std::basic_string<OLECHAR>(u"a\x1b]0;title\x07\rb") + OLECHAR(0) + u"c.txt";
  {
    auto store = sample::WorkspaceStore::Open(workspace_.u16string(),
                                              sample::OpenMode::kCreateIfMissing);
    const std::vector<uint8_t> contents = {'x', '\n'};
    const uint32_t checksum = wire::ComputeChecksum(contents.data(), contents.size());
    sample::WorkspaceStore::Transaction transaction(*store,
                                                    sample::WorkspaceStore::Transaction::Kind::kWrite);
    store->InsertFile(hostcore::NewFile{hostile, {}, checksum, false, &contents});
    store->InsertFile(hostcore::NewFile{u"after\x1b[2J.txt", {}, checksum, false, &contents});
    transaction.Commit();
  }
  const std::string escaped = "\"a\\033]0;title\\a\\rb\\000c.txt\"";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"list"}, {"summary", "2"}, {"status"}}) {
    const ProgramRun run = Run("alice", arguments);
    ASSERT_EQ(0, run.status) << run.err;
    // The summary (of the second file: the component's summary object gives no name at all for
    // one that holds a NUL) and the listings, which read the workspace itself.
    if (arguments[0] != "summary") {
      EXPECT_NE(std::string::npos, run.out.find(escaped)) << run.out;
    }
    EXPECT_NE(std::string::npos, run.out.find("\"after\\033[2J.txt\"")) << run.out;
    for (char raw : {'\x1b', '\x07', '\r', '\0'}) {
      EXPECT_EQ(std::string::npos, run.out.find(raw)) << arguments[0] << ": " << run.out;
    }
  }
  // JSON keeps the name exactly.
  const Json list = Ok("alice", {"list"});
  ASSERT_EQ(2u, list["files"].size());
  EXPECT_EQ(std::string("a\x1b]0;title\x07\rb") + '\0' + "c.txt", list["files"][0]["filename"]);
}

}  // namespace
}  // namespace qv::cli::testing
