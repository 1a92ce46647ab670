// The subcommand table against what is made from it (the help of each subcommand) and against
// what is written by hand beside it (the manual page's entries and the README's tables), so that
// a subcommand or option added to one and not the other fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/qvcfs/command_line.h"
#include "tools/qvcfs/command_table.h"

namespace qv::cli {
namespace {

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(QVCFS_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A roff line as it reads: font changes and quotes dropped, "\-" as "-", blanks made single.
std::string Plain(const std::string& roff) {
  std::string text;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff.compare(i, 2, "\\f") == 0 && i + 2 < roff.size()) {
      i += 2;
      continue;
    }
    if (roff.compare(i, 2, "\\-") == 0) {
      text += '-';
      ++i;
      continue;
    }
    if (roff[i] == '"') continue;
    if (roff[i] == ' ' && (text.empty() || text.back() == ' ')) continue;
    text += roff[i];
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The heading lines of a manual section's .TP entries, as they read without the macro:
// "get OID [--writable] [--to DIR] [--force]".
std::vector<std::string> ManualEntries(const std::string& section) {
  std::vector<std::string> entries;
  const std::vector<std::string> lines = Lines(ReadSource("tools/qvcfs/qvcfs.1"));
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH ", 0) == 0) inside = lines[i] == ".SH " + section;
    if (!inside || lines[i] != ".TP" || i + 1 >= lines.size()) continue;
    const std::string& heading = lines[i + 1];
    entries.push_back(Plain(heading.substr(heading.find(' ') + 1)));
  }
  return entries;
}

// The first cells of the README table whose header row is `header`, without the backquotes:
// "get OID [--writable] [--to DIR] [--force]".
std::vector<std::string> ReadmeCells(const std::string& header) {
  std::vector<std::string> cells;
  bool inside = false;
  for (const std::string& line : Lines(ReadSource("README.md"))) {
    if (line == header) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.rfind("|", 0) != 0) break;
    const size_t open = line.find('`');
    const size_t close = line.find('`', open + 1);
    if (open == std::string::npos || close == std::string::npos) continue;
    cells.push_back(line.substr(open + 1, close - open - 1));
  }
  return cells;
}

std::string FirstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

// How the docs name an option: "--to DIR", or "--linked" for a flag.
std::string Named(const OptionRow& option) {
  return option.value.empty() ? option.name : option.name + " " + option.value;
}

// Checks that the docs' entries (each starting with the subcommand's name) name exactly the
// table's subcommands, and that each subcommand's entries name each of its arguments and
// options, with its value.
void ExpectEntriesMatchTheTable(const std::vector<std::string>& entries, const char* where) {
  std::map<std::string, std::string> described;
  for (const std::string& entry : entries) described[FirstWord(entry)] += entry + "\n";
  std::set<std::string> rows;
  for (const CommandRow& row : CommandTable()) {
    rows.insert(row.name);
    const auto found = described.find(row.name);
    if (found == described.end()) {
      ADD_FAILURE() << where << " has no entry for the subcommand " << row.name;
      continue;
    }
    for (const OptionRow& option : row.options) {
      EXPECT_NE(std::string::npos, found->second.find(Named(option)))
          << where << "'s entry for " << row.name << " does not name " << Named(option) << ":\n"
          << found->second;
    }
  }
  for (const auto& [name, text] : described) {
    EXPECT_EQ(1u, rows.count(name)) << where << " describes " << name
                                    << ", which is no subcommand of the table:\n" << text;
  }
}

TEST(CommandTableTest, NamesAreUniqueAndEachRowIsComplete) {
  std::set<std::string> names;
  for (const CommandRow& row : CommandTable()) {
    EXPECT_TRUE(names.insert(row.name).second) << "two rows named " << row.name;
    EXPECT_EQ(&row, FindCommand(row.name));
    EXPECT_FALSE(row.summary.empty()) << row.name;
    EXPECT_EQ(0u, row.example.find("qvcfs ")) << row.name << ": " << row.example;
    EXPECT_NE(std::string::npos, row.example.find(" " + row.name)) << row.example;
    std::set<std::string> options;
    for (const OptionRow& option : row.options) {
      EXPECT_TRUE(options.insert(option.name).second) << row.name << " " << option.name;
      EXPECT_TRUE(option.field.has_value()) << row.name << " " << option.name;
      EXPECT_FALSE(option.help.empty()) << row.name << " " << option.name;
    }
  }
  EXPECT_EQ(nullptr, FindCommand("frobnicate"));
  EXPECT_THROW(GlobalOption("--frobnicate"), std::logic_error);
}

// Each subcommand's --help is made from its row: its summary, every argument and option with
// its help, and its example.
TEST(CommandTableTest, EachSubcommandsHelpShowsItsRow) {
  for (const CommandRow& row : CommandTable()) {
    Invocation in;
    std::string message;
    ASSERT_EQ(kExitSuccess, ParseCommandLine({row.name, "--help"}, &in, &message)) << row.name;
    EXPECT_EQ(0u, message.find(row.summary)) << message;
    for (const OptionRow& option : row.options) {
      EXPECT_NE(std::string::npos, message.find("  " + option.name + " ")) << message;
      EXPECT_NE(std::string::npos, message.find(option.help)) << message;
    }
    EXPECT_NE(std::string::npos, message.find("Example:\n  " + row.example + "\n")) << message;
  }
  Invocation in;
  std::string message;
  ASSERT_EQ(kExitSuccess, ParseCommandLine({"--help"}, &in, &message));
  for (const OptionRow& option : GlobalOptions()) {
    EXPECT_NE(std::string::npos, message.find(option.name)) << message;
    EXPECT_NE(std::string::npos, message.find(option.help.substr(0, 40))) << message;
  }
}

TEST(CommandTableTest, TheManualDescribesEachSubcommandAndOption) {
  const std::vector<std::string> subcommands = ManualEntries("SUBCOMMANDS");
  ASSERT_FALSE(subcommands.empty()) << "qvcfs.1 has no SUBCOMMANDS entries";
  ExpectEntriesMatchTheTable(subcommands, "qvcfs.1");
  const std::vector<std::string> options = ManualEntries("OPTIONS");
  std::set<std::string> described(options.begin(), options.end());
  for (const OptionRow& option : GlobalOptions()) {
    EXPECT_EQ(1u, described.erase(Named(option))) << "qvcfs.1 has no OPTIONS entry "
                                                  << Named(option);
  }
  for (const std::string& entry : described) {
    ADD_FAILURE() << "qvcfs.1 describes the option " << entry << ", which the table has not";
  }
}

TEST(CommandTableTest, TheReadmeDescribesEachSubcommandAndOption) {
  const std::vector<std::string> subcommands =
      ReadmeCells("| Subcommand | Example | What it does |");
  ASSERT_FALSE(subcommands.empty()) << "README.md has no subcommand table";
  ExpectEntriesMatchTheTable(subcommands, "README.md");
  std::set<std::string> described;
  for (const std::string& cell : ReadmeCells("| Option | What |")) {
    described.insert(FirstWord(cell));
  }
  std::set<std::string> rows;
  for (const OptionRow& option : GlobalOptions()) rows.insert(option.name);
  EXPECT_EQ(rows, described);
}

}  // namespace
}  // namespace qv::cli
