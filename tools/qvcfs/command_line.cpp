#include "tools/qvcfs/command_line.h"

#include <algorithm>
#include <sstream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tools/qvcfs/platform_words.h"
#include "tools/qvcfs/server_address.h"
#include "tools/qvcfs/server_workspace.h"

namespace qv::cli {
namespace {

// The texts of OID arguments, read as decimal numbers once the line is parsed.
struct Texts {
  std::string workspace, user, library, file, to, name, oid;
  std::vector<std::string> oids;
  CLI::Option* workspaceOption = nullptr;
  CLI::Option* userOption = nullptr;
  CLI::Option* libraryOption = nullptr;
  CLI::Option* toOption = nullptr;
  CLI::Option* nameOption = nullptr;
  int32_t version = 0;
  CLI::Option* versionOption = nullptr;
};

void AddOid(CLI::App* command, Texts* t) {
  command->add_option("OID", t->oid, "The stored file's OID, in decimal")->required();
}

CLI::App* Subcommand(CLI::App& app, const char* name, const char* description,
                     const char* example) {
  CLI::App* command = app.add_subcommand(name, description);
  command->footer(std::string("Example:\n  ") + example);
  return command;
}

void Define(CLI::App& app, Invocation* in, Texts* t) {
  app.description(
      "Drives the QVCFileSvcs component against a workspace database file or a team workspace "
      "on a PostgreSQL server: adds, checks out, checks in and fetches stored files.");
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("qvcfs ") + QVCFS_VERSION);
  app.footer("Run 'qvcfs SUBCOMMAND --help' for a subcommand's options and an example.");

  t->workspaceOption = app.add_option("--workspace", t->workspace,
                 "The workspace database file (default: QVCFileSvcs/default.qvws in the user's "
                 "data folder, made when missing), or (on Linux) a team workspace's server as "
                 "postgresql://[user@]host[:port]/database[?parameters]");
  app.add_flag("--create", in->workspace.create,
               "Make the workspace database when it does not exist, or set up a team workspace "
               "in an empty server database");
  t->userOption = app.add_option("--user", t->user,
                 "The user the workspace acts for (default: the account's name)");
  app.add_flag("--json", in->json, "Print the result as JSON, for scripts");
  app.add_flag("--quiet", in->quiet, "Print no progress and no success text, only failures");
  t->libraryOption = app.add_option("--library", t->library,
                 "The component library to use instead of the registered one or the one beside "
                 "qvcfs");

  CLI::App* add = Subcommand(app, "add", "Add a local file to the workspace",
                             "qvcfs --workspace team.qvws --create add report.txt");
  add->add_option("FILE", t->file, "The local file")->required();
  add->add_flag("--linked", in->linked,
                "Record only the file's path instead of storing its contents");

  CLI::App* checkout = Subcommand(app, "checkout", "Check a file out for editing",
                                  "qvcfs checkout 3");
  AddOid(checkout, t);
  checkout->add_flag("--force", in->force,
                     "Replace a local copy that holds edits, keeping a backup of it");
  AddOid(Subcommand(app, "checkin", "Check an edited file back in", "qvcfs checkin 3"), t);

  CLI::App* get = Subcommand(app, "get", "Get a copy of a file without checking it out",
                             "qvcfs get 3 --to ~/exports");
  AddOid(get, t);
  get->add_flag("--writable", in->writable, "Leave the copy writable (default: read-only)");
  t->toOption = get->add_option("--to", t->to,
                                "Put the copy into this folder instead of the checkout tree");
  get->add_flag("--force", in->force,
                "Replace a local copy that holds edits, keeping a backup of it");
  t->versionOption = get->add_option("--version", t->version,
                                     "Get this stored version (see 'qvcfs log'); needs --to");

  CLI::App* latest = Subcommand(app, "latest", "Get the latest version into the checkout tree",
                                "qvcfs latest 3");
  AddOid(latest, t);
  latest->add_flag("--force", in->force,
                   "Replace a local copy that holds edits, keeping a backup of it");

  CLI::App* undo = Subcommand(app, "undo",
                              "Undo a checkout; local edits stay, read-only, unless --restore",
                              "qvcfs undo 3 --restore");
  AddOid(undo, t);
  undo->add_flag("--restore", in->restore,
                 "Also put the stored version back (the edits are kept as a backup)");
  AddOid(Subcommand(app, "embed", "Turn a linked file into an embedded one", "qvcfs embed 4"), t);
  AddOid(Subcommand(app, "summary", "Show what the workspace stores about a file",
                    "qvcfs summary 3"),
         t);

  CLI::App* mine = Subcommand(app, "mine",
                              "Tell whether a file is checked out to you (exit 0: yes, 1: no)",
                              "qvcfs mine 3 && echo mine");
  AddOid(mine, t);
  t->nameOption = mine->add_option("--name", t->name,
                   "The file name of the path to report (default: the stored name)");

  CLI::App* status = Subcommand(app, "status",
                                "Show each file's holder and the state of your local copy",
                                "qvcfs status 3 4");
  status->add_option("OID", t->oids, "The stored files to show (default: all), in decimal");

  CLI::App* list = Subcommand(app, "list", "List the workspace's stored files",
                              "qvcfs list --checked-out");
  list->add_flag("--mine", in->onlyMine, "Only the files checked out to you");
  list->add_flag("--checked-out", in->onlyCheckedOut, "Only the files someone has checked out");

  AddOid(Subcommand(app, "log",
                    "List a stored file's versions: who stored each, when, its size and hashes",
                    "qvcfs log 3"),
         t);

  AddOid(Subcommand(app, "remove", "Remove a stored file that nobody else has checked out",
                    "qvcfs remove 5"),
         t);

  Subcommand(app, "move-copies",
             "Move local copies filed under an earlier identity of the workspace (named by "
             "'qvcfs status') into its own folder, replacing nothing",
             "qvcfs move-copies '~47~home~47~ann~47~team.qvws'")
      ->add_option("FOLDER", in->folder, "The folder of the checkout tree that holds them")
      ->required();

  CLI::App* choose = Subcommand(app, "choose-folder", "Let the user pick a checkout folder",
                                "qvcfs choose-folder");
  choose->add_option("--owner", in->ownerWindow, "The window that owns the folder browser");

  const std::string registerWhat = "Register the component " + RegistrationScope();
  Subcommand(app, "register", registerWhat.c_str(), "qvcfs register");
  Subcommand(app, "unregister", "Remove the component's registration", "qvcfs unregister");
}

// Whether the arguments ask for JSON, read before parsing so that a line that cannot be parsed
// is still answered in the form the caller reads.
bool AsksForJson(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") return false;
    if (argument == "--json") return true;
  }
  return false;
}

std::string UsageJson(const std::string& message) {
  nlohmann::ordered_json json;
  json["ok"] = false;
  json["command"] = nullptr;
  json["action"] = "reading the command line";
  json["hr"] = "E_INVALIDARG";
  std::string text = message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  json["errors"] = nlohmann::ordered_json::array(
      {{{"description", text}, {"source", "qvcfs"}, {"hr", "E_INVALIDARG"}}});
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

bool ParseOid(const std::string& text, int32_t* oid, std::string* reason) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  const bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!allDigits) {
    *reason = "'" + text + "' is not an OID: an OID is a decimal number, such as 12.";
    return false;
  }
  if (digits.size() > 1 && digits[0] == '0') {
    const size_t first = digits.find_first_not_of('0');
    const std::string plain = first == std::string::npos ? "0" : digits.substr(first);
    *reason = "'" + text + "' is not an OID: OIDs are written in decimal without leading zeros " +
              "(did you mean " + (negative ? "-" : "") + plain + "?).";
    return false;
  }
  if (digits.size() > 10) {
    *reason = "'" + text + "' is not an OID: it is out of the range of OIDs.";
    return false;
  }
  const long long value = std::stoll(text);
  if (value < INT32_MIN || value > INT32_MAX) {
    *reason = "'" + text + "' is not an OID: it is out of the range of OIDs.";
    return false;
  }
  *oid = static_cast<int32_t>(value);
  return true;
}

int ParseCommandLine(const std::vector<std::string>& arguments, Invocation* invocation,
                     std::string* message) {
  *invocation = Invocation();
  message->clear();
  CLI::App app("qvcfs", "qvcfs");
  Texts texts;
  Define(app, invocation, &texts);
  auto usage = [&](const std::string& text) {
    *invocation = Invocation();
    invocation->json = AsksForJson(arguments);
    *message = invocation->json ? UsageJson(text) : text;
    return kExitUsage;
  };
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(error, out, err);
    if (status == 0) {
      *message = out.str() + err.str();
      return kExitSuccess;
    }
    return usage(out.str() + err.str());
  }
  for (const CLI::App* command : app.get_subcommands()) invocation->command = command->get_name();
  std::string reason;
  if (!texts.oid.empty() && !ParseOid(texts.oid, &invocation->oid, &reason)) {
    return usage(reason + "\nRun with --help for more information.\n");
  }
  for (const std::string& text : texts.oids) {
    int32_t oid = 0;
    if (!ParseOid(text, &oid, &reason)) return usage(reason + "\nRun with --help for more information.\n");
    invocation->oids.push_back(oid);
  }
  if (invocation->onlyMine && invocation->onlyCheckedOut) {
    return usage("list takes --mine or --checked-out, not both.\n");
  }
  auto path = [](const std::string& text) { return std::filesystem::u8path(text); };
  if (texts.workspaceOption->count() > 0 && IsServerAddress(texts.workspace)) {
    // Refused here, before any file or folder is made, and without repeating the address.
    if (!CanOpenServerWorkspaces()) return usage(ServerWorkspacesUnavailable() + "\n");
    invocation->workspace.server = texts.workspace;
  } else if (texts.workspaceOption->count() > 0) {
    invocation->workspace.file = path(texts.workspace);
  }
  if (texts.userOption->count() > 0) invocation->workspace.user = texts.user;
  if (texts.libraryOption->count() > 0) invocation->library = path(texts.library);
  if (texts.toOption->count() > 0) invocation->to = path(texts.to);
  if (texts.nameOption->count() > 0) invocation->name = texts.name;
  if (texts.versionOption->count() > 0) invocation->version = texts.version;
  invocation->file = path(texts.file);
  return -1;
}

}  // namespace qv::cli
