// The client's subcommands, one row each: its name, the function that runs it (whose parameters
// say what it needs set up), its options, a summary and an example. The command line, --help,
// the dispatch and the bash completion are all made from these rows.
//
// To add a subcommand:
//   1. Write `Outcome Name(const Invocation&, <what it needs>)` in the family file it belongs to
//      (transfer_commands, listing_commands, admin_commands; a new family gets its own pair of
//      files), declared in that family's header. <what it needs> is nothing, `const Component&`,
//      `const WorkspaceSession&`, or `const Services&` for the workspace and the component both.
//   2. Add its row to CommandTable() in command_table.cpp, with one OptionRow per argument and
//      option; an option's value is a field of Invocation (add one there if no field fits).
//   3. Give it an entry under SUBCOMMANDS in qvcfs.1 and a row in the README's subcommand table,
//      naming each of its options: command_table_test fails until both agree with the rows.
// Nothing else: help, parsing, dispatch and completion follow from the row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/qvcfs/commands.h"

namespace qv::cli {

class Component;
class Services;
class WorkspaceSession;

// A positional OID, read with ParseOid; required.
struct OidField {
  int32_t Invocation::*field;
};

// Positional OIDs, read with ParseOid; none given leaves the list empty.
struct OidsField {
  std::vector<int32_t> Invocation::*field;
};

// Where an argument's value goes, which also says what it takes: a flag (bool), a required
// positional file name (path), a number, a text, an optional folder or number, or a number the
// option may be given more than once (each time with one value).
using OptionField =
    std::variant<bool Invocation::*, OidField, OidsField, std::filesystem::path Invocation::*,
                 std::optional<std::filesystem::path> Invocation::*, int32_t Invocation::*,
                 std::optional<int32_t> Invocation::*, std::optional<std::string> Invocation::*,
                 std::vector<int32_t> Invocation::*>;

// What bash offers for an argument's value.
enum class Completes { kNothing, kFiles, kFolders };

// One argument or option of a subcommand, or one of the options every subcommand takes.
struct OptionRow {
  // "--force"; a positional argument's is its placeholder, such as "OID" or "FILE".
  std::string name;
  std::string help;
  // What the option's value is called in the help and the manual ("DIR", "N"); empty for a
  // flag and for a positional argument.
  std::string value = std::string();
  // Unset for the options every subcommand takes, which the command line binds itself.
  std::optional<OptionField> field = std::nullopt;
  Completes completes = Completes::kNothing;
};

// The function that runs a subcommand. Its parameters are what the row needs set up before it
// runs: nothing (it finds what it needs itself), the component, the workspace, or both.
using RunAlone = Outcome (*)(const Invocation&);
using RunWithComponent = Outcome (*)(const Invocation&, const Component&);
using RunWithWorkspace = Outcome (*)(const Invocation&, const WorkspaceSession&);
using RunWithServices = Outcome (*)(const Invocation&, const Services&);
using RunCommand = std::variant<RunAlone, RunWithComponent, RunWithWorkspace, RunWithServices>;

struct CommandRow {
  std::string name;
  RunCommand run;
  std::vector<OptionRow> options;
  std::string summary;
  std::string example;
  // A further check of a parsed line, beyond what each option checks: why it cannot run, or
  // empty.
  std::string (*check)(const Invocation&) = nullptr;
  // The exit status of a run that fails: 1, or 2 where 1 answers the subcommand's question (diff:
  // the contents differ), as diff has it.
  int failureStatus = 1;
};

// A visitor for the rows' variants made of one lambda per alternative.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Every subcommand, in the order --help lists them.
const std::vector<CommandRow>& CommandTable();

// The row named `name`; null when there is none.
const CommandRow* FindCommand(const std::string& name);

// The options every subcommand takes, in the order --help lists them (CLI11's own --help and
// --version come first and are not rows).
const std::vector<OptionRow>& GlobalOptions();

// The row of the global option `name`; raises std::logic_error when there is none, which is a
// fault of the client.
const OptionRow& GlobalOption(const std::string& name);

}  // namespace qv::cli
