// diff: the unified diff against GNU diff -u as the oracle, then the subcommand end to end: text,
// binary, equal and missing copies, two stored versions, and the exit statuses of diff.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/qvcfs/tests/posix/cli_fixture.h"
#include "tools/qvcfs/unified_diff.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

// What GNU diff -u prints for the two texts, with the same labels.
std::string GnuDiff(const qv::testing::TempFolder& folder, const std::string& before,
                    const std::string& after) {
  WriteBytes(folder.Path("before"), before);
  WriteBytes(folder.Path("after"), after);
  // The labels stand in for the file names and times that diff would otherwise print in its
  // header, so the output depends only on the two texts. The single quotes keep a space in the
  // folder's path from splitting it in the shell that popen starts.
  const std::string command = "diff -u --label A --label B '" + folder.Path("before").string() +
                              "' '" + folder.Path("after").string() + "'";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("diff cannot be run");
  char buffer[4096];
  // Appending by the count read, not as a C string, keeps a NUL in the output; the loop ends when
  // fread returns 0.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string Numbered(int from, int to, const std::string& tail = "") {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + tail + "\n";
  return text;
}

TEST(UnifiedDiffTest, ReadsAsGnuDiffReadsEveryCase) {
  const struct {
    const char* name;
    std::string before, after;
  } kCases[] = {
      {"a line changed in the middle", "one\ntwo\nthree\n", "one\n2\nthree\n"},
      {"added at the start", "b\nc\n", "a\nb\nc\n"},
      {"removed at the end", "a\nb\nc\n", "a\nb\n"},
      {"from nothing", "", "a\nb\n"},
      {"to nothing", "a\nb\n", ""},
      {"no line feed after", "a\nb\n", "a\nb"},
      {"no line feed before", "a\nb", "a\nb\nc\n"},
      {"no line feed on either, changed", "a\nb", "a\nc"},
      {"two changes far apart", Numbered(1, 40), Numbered(1, 3) + "x\n" + Numbered(5, 35) + "y\n" +
                                                     Numbered(37, 40)},
      {"two changes six lines apart join", Numbered(1, 20),
       Numbered(1, 4) + "x\n" + Numbered(6, 11) + "y\n" + Numbered(13, 20)},
      {"two changes seven lines apart stay apart", Numbered(1, 20),
       Numbered(1, 4) + "x\n" + Numbered(6, 12) + "y\n" + Numbered(14, 20)},
      {"everything replaced", Numbered(1, 5), Numbered(1, 5, "!")},
      {"a shorter after", Numbered(1, 30), Numbered(1, 10) + Numbered(25, 30)},
      {"blank lines and repeats", "\n\na\n\na\n\n", "\na\n\n\na\na\n"},
  };
  qv::testing::TempFolder folder;
  for (const auto& c : kCases) {
    EXPECT_EQ(GnuDiff(folder, c.before, c.after), UnifiedDiff(c.before, c.after, "A", "B"))
        << c.name;
  }
  // Equal texts give an empty result, without even the two header lines.
  EXPECT_EQ("", UnifiedDiff("same\n", "same\n", "A", "B"));
}

TEST(UnifiedDiffTest, BinaryIsANulInTheFirstBytes) {
  EXPECT_FALSE(LooksBinary("text\n"));
  EXPECT_FALSE(LooksBinary(""));
  // The explicit length is needed: built from the literal alone, the string would end before the
  // NUL.
  EXPECT_TRUE(LooksBinary(std::string("a\0b", 3)));
  // The NUL is at offset 8000, just past the first 8000 bytes, and must not count.
  EXPECT_FALSE(LooksBinary(std::string(8000, 'x') + std::string(1, '\0')));
}

class CliDiffTest : public CliTest {
 protected:
  // Runs diff as alice and returns the status, the JSON and the readable output.
  struct Both {
    int status = -1;
    Json json;
    std::string text;
  };
  // Runs the same command twice, with and without --json, and expects one exit status from both.
  // It uses Run because Ok throws on a nonzero status, while here 1 is the ordinary answer for
  // differing contents.
  Both Diff(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "diff");
    Both both;
    std::vector<std::string> withJson = arguments;
    withJson.insert(withJson.begin(), "--json");
    const ProgramRun json = Run("alice", withJson);
    const ProgramRun text = Run("alice", arguments);
    EXPECT_EQ(json.status, text.status) << text.out << text.err;
    both.status = json.status;
    // With exceptions off, output that is not JSON becomes a discarded value instead of throwing
    // here.
    both.json = Json::parse(json.out, nullptr, false);
    // Standard error is joined on, so an exact comparison of `text` also shows that nothing was
    // written there, and refusals can be searched for in the same string.
    both.text = text.out + text.err;
    return both;
  }
};

// The steps build on each other: notes.txt becomes OID 1 and data.bin OID 2, and later comparisons
// rely on the versions and copies left by earlier ones.
TEST_F(CliDiffTest, TextBinaryEqualAndMissingCopiesWithTheExitStatusesOfDiff) {
  WriteBytes(Sources() / "notes.txt", "one\ntwo\nthree\n");
  Ok("alice", {"--create", "add", (Sources() / "notes.txt").string()});
  // Equal: nothing printed, exit 0.
  const Both equal = Diff({"1"});
  EXPECT_EQ(0, equal.status);
  EXPECT_EQ("", equal.text);
  EXPECT_EQ(true, equal.json["equal"]);
  EXPECT_EQ(1, equal.json["from"]["version"]);

  const fs::path copy = fs::u8path(Ok("alice", {"checkout", "1"})["path"].get<std::string>());
  WriteBytes(copy, "one\n2\nthree\n");
  const Both edited = Diff({"1"});
  EXPECT_EQ(1, edited.status);
  const std::string expected = "--- OID 1 version 1 (notes.txt)\n+++ " + copy.string() +
                               "\n@@ -1,3 +1,3 @@\n one\n-two\n+2\n three\n";
  EXPECT_EQ(expected, edited.text);
  EXPECT_EQ(expected, edited.json["diff"]);
  EXPECT_EQ(false, edited.json["binary"]);
  EXPECT_EQ(copy.string(), edited.json["to"]["path"]);
  // "one\n2\nthree\n" is 4 + 2 + 6 = 12 bytes.
  EXPECT_EQ(12, edited.json["to"]["size"]);

  // Checked in, the copy is version 2; the two versions compare as the copy did.
  Ok("alice", {"checkin", "1"});
  EXPECT_EQ(0, Diff({"1"}).status) << "the copy came from version 2 now";
  // Given twice, --version leaves the local copy out: the first names the "---" side and the
  // second the "+++" side.
  const Both versions = Diff({"1", "--version", "1", "--version", "2"});
  EXPECT_EQ(1, versions.status);
  EXPECT_EQ("--- OID 1 version 1 (notes.txt)\n+++ OID 1 version 2 (notes.txt)\n"
            "@@ -1,3 +1,3 @@\n one\n-two\n+2\n three\n",
            versions.text);
  EXPECT_EQ(0, Diff({"1", "--version", "2", "--version", "2"}).status);
  // Given once, --version replaces only the stored side. The copy holds version 2's contents, so
  // it differs from version 1 although the plain diff above found it equal.
  EXPECT_EQ(1, Diff({"1", "--version", "1"}).status) << "the copy against version 1";

  // Binary contents: one line with both sizes and hashes.
  WriteBytes(Sources() / "data.bin", std::string("a\0b", 3));
  Ok("alice", {"add", (Sources() / "data.bin").string()});
  const fs::path binary = fs::u8path(Ok("alice", {"checkout", "2"})["path"].get<std::string>());
  WriteBytes(binary, std::string("a\0c!", 4));
  const Both bin = Diff({"2"});
  EXPECT_EQ(1, bin.status);
  EXPECT_EQ(true, bin.json["binary"]);
  EXPECT_TRUE(bin.json["diff"].is_null());
  // Position 0 means the line must open the output. The hashes come from the JSON run, so this
  // also checks that both forms report the same ones.
  EXPECT_EQ(0u, bin.text.find("Binary contents differ: OID 2 version 1 (data.bin), 3 bytes, sha256 " +
                              bin.json["from"]["sha256"].get<std::string>() + "; " +
                              binary.string() + ", 4 bytes, sha256 " +
                              bin.json["to"]["sha256"].get<std::string>() + "\n"))
      << bin.text;

  // Trouble is exit status 2: no local copy, no such version, no such file, too many versions.
  fs::remove(binary);
  // Removing the copy sets up the first case. Refused cannot serve for these, as it expects exit
  // status 1, which for diff means that the contents differ.
  const struct {
    std::vector<std::string> arguments;
    const char* fragment;
  } kTrouble[] = {
      {{"2"}, "There is no local copy of OID 2"},
      {{"1", "--version", "9"}, "OID 1 has no version 9"},
      {{"7"}, "There is no file with OID 7"},
      {{"1", "--version", "1", "--version", "2", "--version", "1"}, "at most twice"},
  };
  for (const auto& c : kTrouble) {
    const Both trouble = Diff(c.arguments);
    EXPECT_EQ(2, trouble.status) << c.fragment;
    EXPECT_NE(std::string::npos, trouble.text.find(c.fragment)) << trouble.text;
    // Even in trouble the --json run must print an object, with ok false.
    EXPECT_EQ(false, trouble.json["ok"]) << c.fragment;
  }
  EXPECT_EQ("one\n2\nthree\n", ReadBytes(copy)) << "diff changes nothing";
}

}  // namespace
}  // namespace qv::cli::testing
