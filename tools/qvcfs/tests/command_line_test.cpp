// The client's command line: what each subcommand reads, and what cannot be run.
#include <gtest/gtest.h>

#include <functional>

#include "tools/qvcfs/command_line.h"
#include "tools/qvcfs/server_workspace.h"

namespace qv::cli {
namespace {

// A command line and the checks on what it parses to. Each entry carries its own checks because
// each subcommand fills different fields of the invocation.
struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;
  std::function<void(const Invocation&)> check;
};

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, ReadsTheInvocation) {
  // The invocation and the message start with leftovers, so the parser has to overwrite or clear
  // them; a message still holding "junk" fails the test even when the line is accepted.
  Invocation in;
  in.command = "junk";
  in.oid = 0x0deadbee;
  std::string message = "junk";
  // The result -1 means that the line can be run. Every other result is an exit status, and the
  // message then says why.
  ASSERT_EQ(-1, ParseCommandLine(GetParam().arguments, &in, &message)) << message;
  EXPECT_TRUE(message.empty());
  GetParam().check(in);
}

// One entry per form of a subcommand, with the defaults checked beside the options that change
// them. The entry's name becomes the end of the test's name, so it must be unique and made of
// letters and digits.
const ParseCase kParseCases[] = {
    {"AddEmbedded", {"add", "report.txt"}, [](const Invocation& in) {
       EXPECT_EQ("add", in.command);
       EXPECT_EQ("report.txt", in.file.u8string());
       EXPECT_FALSE(in.linked);
       EXPECT_FALSE(in.json);
       EXPECT_FALSE(in.workspace.file.has_value());
       EXPECT_FALSE(in.workspace.create);
       EXPECT_FALSE(in.workspace.user.has_value());
       EXPECT_FALSE(in.library.has_value());
     }},
    {"AddLinkedWithGlobalOptionsFirst",
     {"--workspace", "w.qvws", "--create", "--user", "alice", "--json", "add", "--linked", "a b"},
     [](const Invocation& in) {
       // Global options are accepted before the subcommand here and after it in the next entry, so
       // the parser must not tie them to one position.
       EXPECT_EQ("add", in.command);
       EXPECT_EQ("a b", in.file.u8string());
       EXPECT_TRUE(in.linked);
       EXPECT_TRUE(in.json);
       EXPECT_EQ("w.qvws", in.workspace.file->u8string());
       EXPECT_TRUE(in.workspace.create);
       EXPECT_EQ("alice", *in.workspace.user);
     }},
    {"GlobalOptionsAfterTheSubcommand", {"checkout", "7", "--json", "--user", "bob"},
     [](const Invocation& in) {
       EXPECT_EQ("checkout", in.command);
       EXPECT_EQ(7, in.oid);
       EXPECT_TRUE(in.json);
       EXPECT_EQ("bob", *in.workspace.user);
     }},
    {"NegativeAndLargestOid", {"checkin", "--", "-2147483648"}, [](const Invocation& in) {
       // The "--" ends the options. Without it the leading minus would make the smallest OID look
       // like an option.
       EXPECT_EQ("checkin", in.command);
       EXPECT_EQ(INT32_MIN, in.oid);
     }},
    {"LargestOid", {"latest", "2147483647"}, [](const Invocation& in) {
       EXPECT_EQ("latest", in.command);
       EXPECT_EQ(INT32_MAX, in.oid);
     }},
    {"GetPlain", {"get", "3"}, [](const Invocation& in) {
       EXPECT_EQ("get", in.command);
       EXPECT_EQ(3, in.oid);
       // Neither a writable copy nor a target folder is assumed; both have to be asked for.
       EXPECT_FALSE(in.writable);
       EXPECT_FALSE(in.to.has_value());
     }},
    {"GetWritableToAFolder", {"get", "3", "--writable", "--to", "out dir"},
     [](const Invocation& in) {
       EXPECT_TRUE(in.writable);
       EXPECT_EQ("out dir", in.to->u8string());
     }},
    {"Undo", {"undo", "4"}, [](const Invocation& in) {
       EXPECT_EQ("undo", in.command);
       EXPECT_EQ(4, in.oid);
     }},
    {"Embed", {"embed", "5"}, [](const Invocation& in) { EXPECT_EQ("embed", in.command); }},
    {"Summary", {"summary", "6"}, [](const Invocation& in) { EXPECT_EQ("summary", in.command); }},
    {"MineWithAName", {"mine", "8", "--name", "x.txt"}, [](const Invocation& in) {
       EXPECT_EQ("mine", in.command);
       EXPECT_EQ("x.txt", *in.name);
     }},
    {"MineWithoutAName", {"mine", "8"}, [](const Invocation& in) {
       // An omitted name stays unset and does not become an empty string, so the command can tell
       // the two apart.
       EXPECT_FALSE(in.name.has_value());
     }},
    {"List", {"list"}, [](const Invocation& in) { EXPECT_EQ("list", in.command); }},
    {"ChooseFolderOwned", {"choose-folder", "--owner", "4711"}, [](const Invocation& in) {
       EXPECT_EQ("choose-folder", in.command);
       EXPECT_EQ(4711, in.ownerWindow);
     }},
    {"ChooseFolderUnowned", {"choose-folder"}, [](const Invocation& in) {
       // Zero stands for no owner window, which is also what an omitted --owner gives.
       EXPECT_EQ(0, in.ownerWindow);
     }},
    {"RegisterAGivenLibrary", {"--library", "/x/QVCFileSvcs.so", "register"},
     [](const Invocation& in) {
       EXPECT_EQ("register", in.command);
       EXPECT_EQ("/x/QVCFileSvcs.so", in.library->u8string());
     }},
    {"Unregister", {"unregister"}, [](const Invocation& in) {
       EXPECT_EQ("unregister", in.command);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseCommandLineTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each line must end in the usage status together with a message, since the client prints that
// message and exits without running anything.
TEST(ParseCommandLineTest, RefusesWhatCannotBeRun) {
  // The lines cover a missing or unknown subcommand, a missing or surplus argument, an option
  // without its value, an unknown option and two subcommands at once. 2147483648 is one more than
  // the largest 32-bit OID and must be refused, not wrapped to a negative one.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"frobnicate"},
      {"checkout"},
      {"checkout", "abc"},
      {"checkout", "2147483648"},
      {"checkout", "1", "2"},
      {"add"},
      {"get", "1", "--to"},
      {"--workspace"},
      {"list", "--nonsense"},
      {"list", "checkout", "1"},
  };
  for (const std::vector<std::string>& arguments : bad) {
    Invocation in;
    std::string message;
    EXPECT_EQ(kExitUsage, ParseCommandLine(arguments, &in, &message))
        << ::testing::PrintToString(arguments);
    EXPECT_FALSE(message.empty()) << ::testing::PrintToString(arguments);
  }
}

// A server address is kept for the server, never read as a file; a build that cannot open server
// workspaces refuses it as the line is read, without repeating it.
TEST(ParseCommandLineTest, AServerAddressIsTheServersOrRefusedByTheBuild) {
  // The mixed-case scheme, the two hosts and the parameter check that the whole address is
  // recognized and kept exactly as typed; lowering the scheme is not the parser's work.
  const std::string address = "Postgres://alice@db1,db2/team?target_session_attrs=read-write";
  Invocation in;
  std::string message;
  const int status = ParseCommandLine({"--workspace", address, "list"}, &in, &message);
  // The expected result depends on which implementation is linked into the test, so both branches
  // have to stay correct.
  if (CanOpenServerWorkspaces()) {
    ASSERT_EQ(-1, status) << message;
    EXPECT_EQ(address, in.workspace.server.value_or(""));
    EXPECT_FALSE(in.workspace.file.has_value());
  } else {
    EXPECT_EQ(kExitUsage, status);
    EXPECT_NE(std::string::npos, message.find("cannot open server workspaces")) << message;
    // The host name serves as the probe that the refusal does not echo the address.
    EXPECT_EQ(std::string::npos, message.find("db1")) << message;
  }
}

TEST(ParseCommandLineTest, HelpEndsWithSuccessAndNamesEverySubcommand) {
  Invocation in;
  std::string message;
  EXPECT_EQ(kExitSuccess, ParseCommandLine({"--help"}, &in, &message));
  for (const char* command : {"add", "checkout", "checkin", "get", "latest", "undo", "embed",
                              "summary", "mine", "list", "choose-folder", "register",
                              "unregister"}) {
    // The two blanks before and the one after match a row of the command list, not a mention in
    // running text. They also keep the row for "unregister" from passing as the one for
    // "register".
    EXPECT_NE(std::string::npos, message.find(std::string("  ") + command + " "))
        << command;
  }
  // Help after a subcommand describes that subcommand's own options and ends with success even
  // though the OID is missing.
  EXPECT_EQ(kExitSuccess, ParseCommandLine({"get", "--help"}, &in, &message));
  EXPECT_NE(std::string::npos, message.find("--writable"));
  EXPECT_NE(std::string::npos, message.find("--to"));
}

TEST(ParseOidTest, ReadsDecimalOnly) {
  const std::pair<const char*, int32_t> good[] = {
      {"0", 0}, {"7", 7}, {"10", 10}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"-5", -5}};
  for (const auto& [text, value] : good) {
    // The starting value is none of the expected ones, so a parser that reports success without
    // storing a number is caught.
    int32_t oid = 0x0badf00d;
    std::string reason;
    EXPECT_TRUE(ParseOid(text, &oid, &reason)) << text << ": " << reason;
    EXPECT_EQ(value, oid) << text;
  }
  // An OID has one spelling: no plus sign, blanks, leading zeros, exponent or hexadecimal prefix.
  // The range ends are tried one step outside on both sides, and the last entry is a full-width
  // digit, which is several bytes in UTF-8 and not an ASCII digit.
  for (const char* text : {"", "-", "010", "00", "-07", "0x10", "1e3", "+1", " 1", "1 ",
                           "2147483648", "-2147483649", "99999999999", "１"}) {
    int32_t oid = 0x0badf00d;
    std::string reason;
    EXPECT_FALSE(ParseOid(text, &oid, &reason)) << text;
    // A refused text must leave the caller's number untouched.
    EXPECT_EQ(0x0badf00d, oid) << text;
    EXPECT_NE(std::string::npos, reason.find(std::string("'") + text + "' is not an OID"))
        << reason;
  }
}

TEST(ParseCommandLineTest, AFailedLineIsJsonWhenJsonWasAskedFor) {
  Invocation in;
  std::string message;
  EXPECT_EQ(kExitUsage, ParseCommandLine({"--json", "checkout", "010"}, &in, &message));
  EXPECT_TRUE(in.json);
  // Position 0 is required, so nothing may stand before the JSON object.
  EXPECT_EQ(0u, message.find("{\"ok\":false,")) << message;
  // The same invocation is used again, so the flag set by the line before must be reset. Here
  // --json follows "--" and is therefore an argument, which is then refused as an OID.
  EXPECT_EQ(kExitUsage, ParseCommandLine({"checkout", "--", "--json"}, &in, &message));
  EXPECT_FALSE(in.json) << "an argument after -- is no option";
  // The two filters are refused when they are given together.
  EXPECT_EQ(kExitUsage, ParseCommandLine({"list", "--mine", "--checked-out"}, &in, &message));
}

TEST(ParseCommandLineTest, ReadsTheNewOptions) {
  Invocation in;
  std::string message;
  ASSERT_EQ(-1, ParseCommandLine({"status", "3", "12"}, &in, &message)) << message;
  // The OIDs are kept in the order given. Unlike checkout, status takes more than one.
  EXPECT_EQ((std::vector<int32_t>{3, 12}), in.oids);
  ASSERT_EQ(-1, ParseCommandLine({"latest", "3", "--force", "--quiet"}, &in, &message));
  EXPECT_TRUE(in.force);
  EXPECT_TRUE(in.quiet);
  ASSERT_EQ(-1, ParseCommandLine({"undo", "3", "--restore"}, &in, &message));
  EXPECT_TRUE(in.restore);
  ASSERT_EQ(-1, ParseCommandLine({"list", "--checked-out"}, &in, &message));
  EXPECT_TRUE(in.onlyCheckedOut);
  // The version ends the run as help does: success, with the text in the message.
  EXPECT_EQ(kExitSuccess, ParseCommandLine({"--version"}, &in, &message));
  EXPECT_EQ(0u, message.find("qvcfs ")) << message;
}

}  // namespace
}  // namespace qv::cli
