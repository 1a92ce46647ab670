// What a person reads when something fails or a stored name is hostile: the file, the reason and
// the way on, each once; names escaped for the terminal; the command line read as documented.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <sqlite3.h>

#include "hosts/sampleworkspace/workspace_store.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"
#include "wire/checksum.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

// Helpers shared by the single tests and the two table-driven suites below. The tables' prepare
// functions are not members of the class, so they reach a test only through its public members;
// that is why WorkspaceFile stands in the public part.
class CliMessagesTest : public CliTest {
 public:
  // The workspace's database file, for steps that damage it as a broken tool would.
  fs::path WorkspaceFile() const { return Workspace(); }

 protected:
  // Stores a small file as alice and returns its OID from the JSON reply. With --create it also
  // works as the first command of a test, when the workspace is not there yet. Table rows that
  // write "1" instead of "{id}" count on this file being the first one stored.
  int AddReport() {
    WriteBytes(Sources() / "report.txt", "stored\n");
    return Ok("alice", {"--create", "add", (Sources() / "report.txt").string()})["oid"];
  }
  // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
  // twice in "aaa".
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

// One refusal: the steps before it, the command, and what its description must hold.
struct MessageCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // Runs after the report is stored, so `id` is valid. As a plain function pointer it takes only
  // lambdas that capture nothing.
  void (*prepare)(CliMessagesTest& test, const fs::path& sources, const std::string& id);
  std::vector<std::string> arguments;  // "{id}" stands for the added file's OID, "{src}" for
                                       // the sources folder
  std::vector<const char*> fragments;
};

// Runs the rows of kMessages. Each must end in a refusal, whose JSON descriptions are searched;
// CliLineMessageTest below searches the printed text instead and accepts any exit status a row
// names.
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
       // The path is taken from the checkout's own reply, so exactly the copy just made is
       // removed. The file stays checked out without a copy, a state that both checkout and undo
       // can resolve, and the message must offer both.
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

// Puts the sources folder and the OID in place of their marks: with sources "/tmp/s",
// "{src}/plain" becomes "/tmp/s/plain". Each search starts again at the front, so repeated marks
// are all replaced; the text put in must not hold the mark itself, or the loop would not end.
// Other marks, such as "{copy}", pass through unchanged.
std::string Filled(std::string text, const fs::path& sources, const std::string& id) {
  for (size_t at; (at = text.find("{src}")) != std::string::npos;) {
    // 5 is the length of "{src}", as 4 below is that of "{id}".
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
  // Only the descriptions are searched, so a fragment that appears elsewhere in the reply does not
  // satisfy a row.
  const std::string why = Descriptions(Refused("alice", arguments));
  for (const char* fragment : c.fragments) {
    // Fragments go through the same filling as the arguments, so the message must repeat the path
    // and OID exactly as they were given.
    EXPECT_NE(std::string::npos, why.find(Filled(fragment, Sources(), id))) << why;
  }
  // The system's generic text for a failure without a reason; a refusal that shows it has told the
  // reader nothing.
  EXPECT_EQ(std::string::npos, why.find("Unspecified error")) << why;
}

INSTANTIATE_TEST_SUITE_P(Table, CliRefusalMessageTest, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// One command line as a person types it, what it must end with, and what its output must say:
// the file, the reason in the platform's own words, the way on; never a Windows code on Linux,
// never a reason that says nothing.
struct LineCase {
  // Names the test and, through PrintTo, the row in GoogleTest's output.
  const char* name;
  // Makes what the line needs; returns false (with a reason in *skip) when this machine cannot.
  bool (*prepare)(CliMessagesTest& test, const fs::path& sources, std::string* skip);
  std::vector<std::string> arguments;  // "{src}" stands for the sources folder, "{id}" for the
                                       // added file's OID
  int status;
  // Besides "{src}" and "{id}", a phrase may hold "{copy}", the path of alice's local copy of the
  // report. Arguments do not get that mark filled.
  std::vector<const char*> phrases;  // each in what the run printed (stdout and stderr)
};

// GoogleTest finds this by argument-dependent lookup; without it a row would be printed as raw
// bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// For rows that need no more than the stored report.
bool Nothing(CliMessagesTest&, const fs::path&, std::string*) { return true; }

// Makes a folder that nobody may write to, even root: the immutable attribute.
bool ImmutableFolder(CliMessagesTest&, const fs::path& sources, std::string* skip) {
  const fs::path folder = sources / "immutable";
  fs::create_directories(folder);
  // A folder can be opened only for reading, and that is enough for the flag calls.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  // The present flags are read first because the later call writes the whole set, not a single
  // bit.
  if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    *skip = "the file system keeps no file flags";
    if (fd >= 0) close(fd);
    return false;
  }
  flags |= FS_IMMUTABLE_FL;
  // Setting this attribute needs a Linux capability that ordinary users lack, so without it the
  // row is skipped and not failed.
  const bool made = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  // The attribute belongs to the folder, not to the descriptor, and outlasts the close; the
  // fixture's destructor takes it off.
  close(fd);
  if (!made) *skip = "the immutable attribute cannot be set here";
  return made;
}

class CliLineMessageTest : public CliMessagesTest,
                           public ::testing::WithParamInterface<LineCase> {
 protected:
  // Runs after each row, skipped and failed ones included, and before the base classes'
  // destructors, so the attribute is gone before any cleanup of theirs. For rows without the
  // folder the open fails and nothing happens.
  ~CliLineMessageTest() override {
    // The immutable folder must become removable again.
    const fs::path folder = Sources() / "immutable";
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // Clears the one bit and writes the other flags back as they were read.
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) close(fd);
  }
};

// The status is 0 for a command that succeeds, 1 for one that is refused and 2 for a command line
// that cannot be understood.
const LineCase kLines[] = {
    {"AddOfASocket",
     [](CliMessagesTest&, const fs::path& sources, std::string* skip) {
       const fs::path path = sources / "s";
       const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       // The comparison keeps room for the closing NUL that strcpy writes: sun_path has 108 bytes
       // on Linux, so a path of 107 characters fits and one of 108 skips the row.
       if (path.string().size() >= sizeof address.sun_path) {
         *skip = "the socket's path is too long";
         close(fd);
         return false;
       }
       std::strcpy(address.sun_path, path.c_str());
       const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
       // Closing the descriptor does not remove the socket's name from the folder, so the add
       // still finds it.
       close(fd);
       return bound;
     },
     {"add", "{src}/s"}, 1, {"'{src}/s' is a socket, not a regular file", "Name a regular file"}},
    {"AddOfANameWithABackslash",
     [](CliMessagesTest&, const fs::path& sources, std::string*) {
       // The literal holds one backslash, which Linux allows in a file name.
       WriteBytes(sources / "back\\slash.txt", "x\n");
       return true;
     },
     {"add", "{src}/back\\slash.txt"}, 1,
     {"'{src}/back\\slash.txt' has a backslash in its path", "Rename it"}},
    {"AddThroughALinkLoop",
     [](CliMessagesTest&, const fs::path& sources, std::string*) {
       // The target is relative to the link's own folder, so the link points to itself and
       // following it fails with ELOOP.
       fs::create_symlink("loop", sources / "loop");
       return true;
     },
     {"add", "{src}/loop"}, 1, {"'{src}/loop'", "Too many levels of symbolic links", "ELOOP"}},
    {"GetIntoAFile",
     [](CliMessagesTest&, const fs::path& sources, std::string*) {
       WriteBytes(sources / "plain", "x");
       return true;
     },
     {"get", "{id}", "--to", "{src}/plain"}, 1, {"'{src}/plain' is a file, not a folder", "ENOTDIR"}},
    {"GetIntoAFolderNobodyMayWrite", ImmutableFolder, {"get", "{id}", "--to", "{src}/immutable"}, 1,
     {"{src}/immutable/report.txt", "Permission denied", "choose a folder you may write to"}},
    {"LatestOverEdits",
     [](CliMessagesTest& test, const fs::path&, std::string*) {
       // The function gets no id, so it uses 1, the OID of the first file stored.
       const fs::path copy = test.Step("alice", {"checkout", "1"})["path"].get<std::string>();
       WriteBytes(copy, "my edit\n");
       // After the undo the file is no longer checked out, but the row counts on the edited copy
       // staying behind; that is what latest must not replace without --force.
       test.Step("alice", {"undo", "1"});
       return true;
     },
     {"latest", "{id}"}, 1, {"getting the latest version of OID {id} failed: EEXIST", "{copy}",
                             "'qvcfs latest {id} --force'"}},
    {"AnEmptyOid", Nothing, {"summary", ""}, 2, {"'' is not an OID", "such as 12"}},
    {"AnUnknownSubcommand", Nothing, {"frobnicate"}, 2,
     {"'frobnicate' is not a subcommand of qvcfs", "add, checkout, checkin", "register",
      "qvcfs --help"}},
    {"CheckoutOfAMissingOid", Nothing, {"checkout", "999"}, 1,
     {"checkout of OID 999 failed", "There is no file with OID 999", "'qvcfs list'"}},
    {"ALogOfADamagedSize",
     [](CliMessagesTest& test, const fs::path&, std::string* skip) {
       sqlite3* db = nullptr;
       // Without SQLITE_OPEN_CREATE a wrong path is an error, not a new empty database.
       const bool opened =
           sqlite3_open_v2(test.WorkspaceFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
           SQLITE_OK;
       const bool changed =
           opened && sqlite3_exec(db, "PRAGMA ignore_check_constraints = 1; "
                                      "UPDATE versions SET size = -5;",
                                  nullptr, nullptr, nullptr) == SQLITE_OK;
       // Closing is due after a failed open too, since SQLite usually hands out a handle even
       // then; a null handle is ignored.
       sqlite3_close(db);
       if (!changed) *skip = "the version's size could not be damaged";
       return changed;
     },
     {"log", "{id}"}, 0, {"version 1", "size -5 (damaged:"}},
    {"AHolderNamedWithAQuote",
     [](CliMessagesTest& test, const fs::path&, std::string*) {
       test.Step("bo\"b", {"checkout", "1"});
       return true;
     },
     {"checkout", "{id}"}, 1, {"is checked out to \"bo\\\"b\""}},
    {"ACheckoutCommentWithAQuote",
     [](CliMessagesTest& test, const fs::path&, std::string*) {
       // The expected phrase stops at "since 20", the first digits of the year, so it does not
       // depend on the clock.
       test.Step("bob", {"checkout", "1", "-m", "say \"hi\" now"});
       return true;
     },
     {"checkout", "{id}"}, 1,
     {"is checked out to bob since 20", ", comment \"say \\\"hi\\\" now\"; ask them"}},
    {"GetInJsonNamesTheCopy", Nothing, {"--json", "get", "{id}", "--force"}, 0,
     {"\"path\":\"{copy}\""}},
    {"VersionInJson", Nothing, {"--json", "--version"}, 0, {"{\"ok\":true", "\"program\":\"qvcfs\",\"version\":\""}},
};

TEST_P(CliLineMessageTest, SaysWhatFailedOnWhichFileWhyAndWhatToDo) {
  const LineCase& c = GetParam();
  // Comes before prepare, whose steps need the workspace and OID 1 to exist.
  const std::string id = std::to_string(AddReport());
  std::string skip;
  // Ends the test body here; the fixture's destructor still runs.
  if (!c.prepare(*this, Sources(), &skip)) GTEST_SKIP() << skip;
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(Filled(argument, Sources(), id));
  const ProgramRun run = Run("alice", arguments);
  // Both streams are joined, so a phrase may stand in either one.
  const std::string text = run.out + run.err;
  const std::string copy = CheckoutPath("alice", std::stoi(id), "report.txt").string();
  EXPECT_EQ(c.status, run.status) << text;
  for (const char* phrase : c.phrases) {
    std::string filled = Filled(phrase, Sources(), id);
    for (size_t at; (at = filled.find("{copy}")) != std::string::npos;) filled.replace(at, 6, copy);
    EXPECT_NE(std::string::npos, text.find(filled)) << text;
  }
  // Texts no row may print. 18446744073709551611 is 2^64 - 5, the damaged size -5 read as
  // unsigned; "bo'b" and "'hi'" would show that a double quote had been changed to a single one
  // and not escaped.
  for (const char* empty : {"0x8007", "Unspecified error", "The operation failed", "Unknown error",
                            "18446744073709551611", "A subcommand is required", "bo'b", "'hi'",
                            "reading the summary"}) {
    EXPECT_EQ(std::string::npos, text.find(empty)) << text;
  }
  // With --json the one thing printed is one object.
  if (std::find(arguments.begin(), arguments.end(), "--json") != arguments.end()) {
    EXPECT_EQ("", run.err);
    // With exceptions off, text that is not JSON, or has more after the first value, gives a
    // discarded value, which is no object; the row then fails with the output shown.
    EXPECT_TRUE(Json::parse(run.out, nullptr, false).is_object()) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CliLineMessageTest, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliMessagesTest, CreatingAWorkspaceInAMissingFolderNamesTheFolder) {
  ProgramStart start = Start("alice", {});
  const fs::path missing = Sources() / "no" / "such";
  // Replaces the whole argument list, so that the command names only the missing workspace.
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
  // Permission bits do not stop root from reading, so the refusal would not come.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteBytes(Sources() / "secret.txt", "x");
  ASSERT_EQ(0, chmod((Sources() / "secret.txt").c_str(), 0));
  const std::string why =
      Descriptions(Refused("alice", {"--create", "add", (Sources() / "secret.txt").string()}));
  EXPECT_NE(std::string::npos, why.find((Sources() / "secret.txt").string())) << why;
  EXPECT_NE(std::string::npos, why.find("Permission denied")) << why;
}

TEST_F(CliMessagesTest, ARefusalPrintsEachSentenceOnce) {
  const std::string id = std::to_string(AddReport());
  // Alice's checkout is what makes both of bob's attempts fail.
  Ok("alice", {"checkout", id});
  const ProgramRun run = Run("bob", {"checkout", id});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(1u, Count(run.err, "is checked out to alice")) << run.err;
  // The same refusal as JSON: a repeated sentence would show as a second entry.
  EXPECT_EQ(1u, Refused("bob", {"checkout", id})["errors"].size());
}

TEST_F(CliMessagesTest, OidsAreDecimalOnlyAndUsageErrorsFollowJson) {
  const std::string id = std::to_string(AddReport());
  // Forms that common number parsers accept: in C, "010" can be read as octal 8, "0x10" as 16 and
  // "1e3" as 1000.
  for (const char* oid : {"010", "0x10", "1e3", "+1"}) {
    const ProgramRun run = Run("alice", {"summary", oid});
    EXPECT_EQ(2, run.status) << oid;
    EXPECT_EQ("", run.out) << oid;
    EXPECT_NE(std::string::npos, run.err.find(std::string("'") + oid + "' is not an OID"))
        << run.err;
  }
  // The suggestion drops the leading zero and keeps the decimal reading, 10 and not 8.
  EXPECT_NE(std::string::npos, Run("alice", {"checkout", "010"}).err.find("did you mean 10?"));

  // A bare --json lacks a subcommand. In the last line --json comes after the bad option, so it
  // must be honoured although the command line is already wrong by then.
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
  // Position 0 means that the output starts with the program's name.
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
    // The files are written through the store because no Linux file can have a NUL in its name for
    // add to take over. The enclosing block destroys the transaction and then the store before the
    // program opens the workspace.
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
  // What the terminal should get: ESC, 27 in decimal, is octal 033, BEL is \a and CR is \r. Octal
  // escapes have three digits, so the "c" after \000 cannot be taken as part of the number.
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
    // Searches for single characters, not strings: "\0" as a C string is empty and would be found
    // in any output.
    for (char raw : {'\x1b', '\x07', '\r', '\0'}) {
      EXPECT_EQ(std::string::npos, run.out.find(raw)) << arguments[0] << ": " << run.out;
    }
  }
  // JSON keeps the name exactly.
  const Json list = Ok("alice", {"list"});
  ASSERT_EQ(2u, list["files"].size());
  // The NUL is appended as a character because a literal converted to std::string ends at its
  // first NUL.
  EXPECT_EQ(std::string("a\x1b]0;title\x07\rb") + '\0' + "c.txt", list["files"][0]["filename"]);
}

}  // namespace
}  // namespace qv::cli::testing
