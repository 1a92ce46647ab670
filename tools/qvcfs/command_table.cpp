/*
 * Holds the command line as data: a row for each subcommand with its handler, arguments, summary,
 * example and, for some, a check, plus rows for the global options. ParseCommandLine builds the
 * CLI11 parser from these rows, so parsing, help and the list of known subcommands all follow from
 * them. After parsing, a subcommand's option steps run in row order and its check comes last, when
 * the invocation's fields are filled. Both tables are built on first use and stay unchanged until
 * the program ends.
 */
#include "tools/qvcfs/command_table.h"

#include <stdexcept>

#include "tools/qvcfs/admin_commands.h"
#include "tools/qvcfs/command_line.h"
#include "tools/qvcfs/compare_commands.h"
#include "tools/qvcfs/copy_command.h"
#include "tools/qvcfs/listing_commands.h"
#include "tools/qvcfs/platform_words.h"
#include "tools/qvcfs/rename_command.h"
#include "tools/qvcfs/team_commands.h"
#include "tools/qvcfs/transfer_commands.h"

namespace qv::cli {
namespace {

// The OidField wrapper makes Bind read the argument as text through ParseOid and require it. A
// bare int32_t member would be left to CLI11's own number reading and could be omitted.
OptionRow Oid() {
  return {"OID", "The stored file's OID, in decimal", "", OidField{&Invocation::oid}};
}

// The value name is empty because this is a flag; CheckValueName throws when a row names a value
// that its option does not take. The unlock row writes its own --force to the same field, with a
// help text about breaking a checkout.
OptionRow Force() {
  return {"--force", "Replace a local copy that holds edits, keeping a backup of it", "",
          &Invocation::force};
}

// Shared by add, checkout, checkin, embed, remove and restore, so -m reads the same in each. TEXT
// must be there, since CheckValueName refuses an option that takes a value without naming it.
OptionRow Comment() {
  return {"-m", "A comment kept with the checkout, the version or the removal", "TEXT",
          &Invocation::comment};
}

// Bind does not require this argument, because its field is an optional string. A line without
// ROLE therefore parses, and NeedsRole answers it with a sentence of its own. Being positional,
// the row names no value.
OptionRow Role() {
  return {"ROLE", "The person's database role (made by the server's administrator)", "",
          &Invocation::person};
}

// A check returns an empty string to let the line run, or the usage text to refuse it with. Here
// --mine with --removed counts 2 and is refused, while one filter or none passes.
std::string OneListFilter(const Invocation& in) {
  const int filters = (in.onlyMine ? 1 : 0) + (in.onlyCheckedOut ? 1 : 0) + (in.onlyRemoved ? 1 : 0);
  return filters > 1 ? "list takes one of --mine, --checked-out and --removed.\n"
                     : std::string();
}

// Refuses a missing role and one given as empty text alike. The command's name is already in the
// invocation when checks run, so the same function serves four subcommands: for add-admin it says
// "add-admin needs the person's role: qvcfs add-admin ROLE".
std::string NeedsRole(const Invocation& in) {
  return in.person && !in.person->empty()
             ? std::string()
             : in.command + " needs the person's role: qvcfs " + in.command + " ROLE\n";
}

// Tests only whether NEWNAME was given; what the name says is not judged here.
std::string NeedsNewName(const Invocation& in) {
  return in.newName ? std::string() : "rename needs the new name: qvcfs rename OID NEWNAME\n";
}

// A function rather than a constant, since the register row's summary is put together at run time
// from RegistrationScope. The order of rows is the order in which the message for an unknown
// subcommand lists the names.
std::vector<CommandRow> MakeCommandTable() {
  // CLI11 fills positional arguments in the order they are added, so OID must stay before NEWNAME
  // and FROM before TO. The type of a row's field decides how it is read: get's --version holds
  // one number, while diff's collects them in order, so --version 1 --version 2 gives 1 then 2.
  // The diff row ends with kExitUsage, 2, because its status 1 already means that the versions
  // differ.
  return {
      {"add", Add,
       {{"FILE", "The local file", "", &Invocation::file, Completes::kFiles},
        {"--linked", "Record only the file's path instead of storing its contents", "",
         &Invocation::linked},
        Comment()},
       "Add a local file to the workspace",
       "qvcfs --workspace team.qvws --create add report.txt"},
      {"checkout", Checkout,
       {Oid(), Force(),
        {"--keep-local",
         "Keep the local copy and its edits instead of replacing it (after a broken checkout)",
         "", &Invocation::keepLocal},
        Comment()},
       "Check a file out for editing", "qvcfs checkout 3 -m 'fixing the totals'"},
      {"checkin", Checkin, {Oid(), Comment()}, "Check an edited file back in",
       "qvcfs checkin 3 -m 'totals fixed'"},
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
      {"embed", Embed, {Oid(), Comment()}, "Turn a linked file into an embedded one",
       "qvcfs embed 4"},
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
         &Invocation::onlyCheckedOut},
        {"--removed", "Only the removed files (a team workspace keeps them)", "",
         &Invocation::onlyRemoved}},
       "List the workspace's stored files", "qvcfs list --checked-out", OneListFilter},
      {"log", Log, {Oid()},
       "List a stored file's versions (who stored each, when, its size, hashes and comment) and "
       "what else was done to it",
       "qvcfs log 3"},
      {"remove", Remove, {Oid(), Comment()},
       "Remove a stored file that nobody else has checked out", "qvcfs remove 5 -m 'replaced'"},
      {"rename", Rename,
       {Oid(),
        {"NEWNAME", "The file's new stored name (one path component, as add takes names)", "",
         &Invocation::newName}},
       "Rename a stored file that nobody else has checked out; your local copy follows",
       "qvcfs rename 3 totals-2027.txt", NeedsNewName},
      {"unlock", Unlock,
       {Oid(),
        {"--force", "Break the checkout, whoever holds it (an administrator's right)", "",
         &Invocation::force},
        {"--reason", "Why: kept with the break and shown to the holder", "TEXT",
         &Invocation::reason}},
       "Break another person's checkout, as an administrator, saying why",
       "qvcfs unlock 3 --force --reason 'alice is away'"},
      {"restore", Restore, {Oid(), Comment()},
       "Put a removed file back with every version (an administrator's)",
       "qvcfs restore 5 -m 'still needed'"},
      {"purge", Purge,
       {Oid(), {"--reason", "Why: kept with the purge", "TEXT", &Invocation::reason}},
       "Delete a removed file and every version of it for good (an administrator's)",
       "qvcfs purge 5 --reason 'holds a customer's data'"},
      {"setup-team", TeamRights, {},
       "Make a team workspace's group roles and rights and close it to PUBLIC (its owner's)",
       "qvcfs --workspace postgresql://olivia@db1/projectx --create setup-team"},
      {"add-member", TeamRights, {Role()},
       "Let a role check out, check in, add and remove files (the owner's)",
       "qvcfs add-member alice", NeedsRole},
      {"add-admin", TeamRights, {Role()},
       "Make a role an administrator, who may also break checkouts, restore and purge",
       "qvcfs add-admin dave", NeedsRole},
      {"add-reader", TeamRights, {Role()},
       "Let a role list, get and read history only (the owner's)", "qvcfs add-reader carol",
       NeedsRole},
      {"drop-member", TeamRights, {Role()}, "Take every right on the workspace from a role",
       "qvcfs drop-member carol", NeedsRole},
      {"move-copies", MoveCopies,
       {{"FOLDER", "The folder of the checkout tree that holds them (named by 'qvcfs status')",
         "", &Invocation::folder}},
       "Move local copies filed under an earlier identity of the workspace into its own "
       "folder, replacing nothing",
       "qvcfs move-copies '~47~home~47~ann~47~team.qvws'"},
      {"copy-workspace", CopyWorkspaceCommand,
       {{"FROM", "The workspace to copy: a database file or a postgresql:// address", "",
         &Invocation::copyFrom, Completes::kFiles},
        {"TO", "The new workspace: a database file that does not exist, or the address of an "
               "empty server database",
         "", &Invocation::copyTo, Completes::kFiles}},
       "Copy a whole workspace into a new one, keeping every OID, version, holder and its "
       "identity, so that local copies are still found",
       "qvcfs copy-workspace team.qvws postgresql://ann@db1.example/projectx"},
      {"choose-folder", ChooseFolder,
       {{"--owner", "The window that owns the folder browser", "WINDOW",
         &Invocation::ownerWindow}},
       "Let the user pick a checkout folder", "qvcfs choose-folder"},
      {"register", Register, {}, "Register the component " + RegistrationScope(),
       "qvcfs register"},
      {"unregister", Unregister, {}, "Remove the component's registration", "qvcfs unregister"},
  };
}

// These rows carry no field, and Bind dereferences the field, so they must not be passed to it;
// Define binds each global option by hand. The two must change together: a row without its option
// in Define, or an option there whose help has no row, throws while the parser is being set up,
// whatever the arguments are.
std::vector<OptionRow> MakeGlobalOptions() {
  // The value names also steer the search for a mistyped subcommand. In "--user ann chekout", NAME
  // tells it to skip ann, so chekout is reported; after --json, which names no value, the next
  // argument is looked at.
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
  // Built by the first call and kept until exit, so references and row pointers handed out stay
  // valid for the whole run.
  static const std::vector<CommandRow> table = MakeCommandTable();
  return table;
}

// Matches the whole name, case included, so "Add" or "check" finds nothing. Null is an ordinary
// answer here, because the name may be whatever the user typed.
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

// The name includes its dashes, as in "--user". Unlike FindCommand it throws when nothing matches,
// since Define passes fixed names and a miss means the table and the code disagree.
const OptionRow& GlobalOption(const std::string& name) {
  for (const OptionRow& row : GlobalOptions()) {
    if (row.name == name) return row;
  }
  throw std::logic_error("qvcfs has no row for the global option " + name);
}

}  // namespace qv::cli
