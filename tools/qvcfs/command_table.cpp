#include "tools/qvcfs/command_table.h"

#include <stdexcept>

#include "tools/qvcfs/admin_commands.h"
#include "tools/qvcfs/command_line.h"
#include "tools/qvcfs/compare_commands.h"
#include "tools/qvcfs/listing_commands.h"
#include "tools/qvcfs/platform_words.h"
#include "tools/qvcfs/transfer_commands.h"

namespace qv::cli {
namespace {

OptionRow Oid() {
  return {"OID", "The stored file's OID, in decimal", "", OidField{&Invocation::oid}};
}

OptionRow Force() {
  return {"--force", "Replace a local copy that holds edits, keeping a backup of it", "",
          &Invocation::force};
}

std::string OneListFilter(const Invocation& in) {
  return in.onlyMine && in.onlyCheckedOut ? "list takes --mine or --checked-out, not both.\n"
                                          : std::string();
}

std::vector<CommandRow> MakeCommandTable() {
  return {
      {"add", Add,
       {{"FILE", "The local file", "", &Invocation::file, Completes::kFiles},
        {"--linked", "Record only the file's path instead of storing its contents", "",
         &Invocation::linked}},
       "Add a local file to the workspace",
       "qvcfs --workspace team.qvws --create add report.txt"},
      {"checkout", Checkout, {Oid(), Force()}, "Check a file out for editing",
       "qvcfs checkout 3"},
      {"checkin", Checkin, {Oid()}, "Check an edited file back in", "qvcfs checkin 3"},
      {"get", Get,
       {Oid(),
        {"--writable", "Leave the copy writable (default: read-only)", "",
         &Invocation::writable},
        {"--to", "Put the copy into this folder instead of the checkout tree", "DIR",
         &Invocation::to, Completes::kFolders},
        Force(),
        {"--version", "Get this stored version (see 'qvcfs log'); needs --to", "N",
         &Invocation::version}},
       "Get a copy of a file without checking it out", "qvcfs get 3 --to ~/exports"},
      {"latest", Latest, {Oid(), Force()}, "Get the latest version into the checkout tree",
       "qvcfs latest 3"},
      {"undo", Undo,
       {Oid(),
        {"--restore", "Also put the stored version back (the edits are kept as a backup)", "",
         &Invocation::restore}},
       "Undo a checkout; local edits stay, read-only, unless --restore", "qvcfs undo 3 --restore"},
      {"embed", Embed, {Oid()}, "Turn a linked file into an embedded one", "qvcfs embed 4"},
      {"diff", Diff,
       {Oid(),
        {"--version", "Compare this stored version (see 'qvcfs log') instead of the one the "
                      "local copy came from; given twice, compare two stored versions",
         "N", &Invocation::versions}},
       "Show how a local copy differs from the version it came from, or two versions from "
       "each other, as a unified diff (exit 0: equal, 1: different, 2: trouble)",
       "qvcfs diff 3 --version 1 --version 2", CheckDiff, kExitUsage},
      {"summary", ShowSummary, {Oid()}, "Show what the workspace stores about a file",
       "qvcfs summary 3"},
      {"mine", Mine,
       {Oid(),
        {"--name", "The file name of the path to report (default: the stored name)", "NAME",
         &Invocation::name}},
       "Tell whether a file is checked out to you (exit 0: yes, 1: no)",
       "qvcfs mine 3 && echo mine"},
      {"status", Status,
       {{"OID", "The stored files to show (default: all), in decimal", "",
         OidsField{&Invocation::oids}}},
       "Show each file's holder and the state of your local copy", "qvcfs status 3 4"},
      {"list", List,
       {{"--mine", "Only the files checked out to you", "", &Invocation::onlyMine},
        {"--checked-out", "Only the files someone has checked out", "",
         &Invocation::onlyCheckedOut}},
       "List the workspace's stored files", "qvcfs list --checked-out", OneListFilter},
      {"log", Log, {Oid()},
       "List a stored file's versions: who stored each, when, its size and hashes",
       "qvcfs log 3"},
      {"remove", Remove, {Oid()}, "Remove a stored file that nobody else has checked out",
       "qvcfs remove 5"},
      {"move-copies", MoveCopies,
       {{"FOLDER", "The folder of the checkout tree that holds them (named by 'qvcfs status')",
         "", &Invocation::folder}},
       "Move local copies filed under an earlier identity of the workspace into its own "
       "folder, replacing nothing",
       "qvcfs move-copies '~47~home~47~ann~47~team.qvws'"},
      {"choose-folder", ChooseFolder,
       {{"--owner", "The window that owns the folder browser", "WINDOW",
         &Invocation::ownerWindow}},
       "Let the user pick a checkout folder", "qvcfs choose-folder"},
      {"register", Register, {}, "Register the component " + RegistrationScope(),
       "qvcfs register"},
      {"unregister", Unregister, {}, "Remove the component's registration", "qvcfs unregister"},
  };
}

std::vector<OptionRow> MakeGlobalOptions() {
  return {
      {"--workspace",
       "The workspace database file (default: $QVCFS_WORKSPACE, else the configuration "
       "file's workspace line, else QVCFileSvcs/default.qvws in the user's data folder, made "
       "when missing), or (on Linux) a team workspace's server as "
       "postgresql://[user@]host[:port]/database[?parameters]",
       "FILE|URI", std::nullopt, Completes::kFiles},
      {"--create",
       "Make the workspace database when it does not exist, or set up a team workspace in an "
       "empty server database"},
      {"--user", "The user the workspace acts for (default: the account's name)", "NAME"},
      {"--json", "Print the result as JSON, for scripts"},
      {"--quiet", "Print no progress and no success text, only failures"},
      {"--library",
       "The component library to use instead of the registered one or the one beside qvcfs",
       "FILE", std::nullopt, Completes::kFiles},
  };
}

}  // namespace

const std::vector<CommandRow>& CommandTable() {
  static const std::vector<CommandRow> table = MakeCommandTable();
  return table;
}

const CommandRow* FindCommand(const std::string& name) {
  for (const CommandRow& row : CommandTable()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const std::vector<OptionRow>& GlobalOptions() {
  static const std::vector<OptionRow> options = MakeGlobalOptions();
  return options;
}

const OptionRow& GlobalOption(const std::string& name) {
  for (const OptionRow& row : GlobalOptions()) {
    if (row.name == name) return row;
  }
  throw std::logic_error("qvcfs has no row for the global option " + name);
}

}  // namespace qv::cli
