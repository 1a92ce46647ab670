#include "tools/qvcfs/command_line.h"

#include <algorithm>
#include <sstream>

#include <CLI/CLI.hpp>

namespace qv::cli {
namespace {

void AddOid(CLI::App* command, Invocation* in) {
  command->add_option("OID", in->oid, "The stored file's OID")->required();
}

// Texts of the options the invocation holds as optional values or paths.
struct Texts {
  std::string workspace, user, library, file, to, name;
  CLI::Option* workspaceOption = nullptr;
  CLI::Option* userOption = nullptr;
  CLI::Option* libraryOption = nullptr;
  CLI::Option* toOption = nullptr;
  CLI::Option* nameOption = nullptr;
};

void Define(CLI::App& app, Invocation* in, Texts* t) {
  app.description(
      "Drives the QVCFileSvcs component against a workspace database: adds, checks out, checks "
      "in and fetches stored files.");
  app.require_subcommand(1);
  app.fallthrough();

  t->workspaceOption = app.add_option("--workspace", t->workspace,
                 "The workspace database (default: QVCFileSvcs/default.qvws in the user's data "
                 "folder, made when missing)");
  app.add_flag("--create", in->workspace.create,
               "Make the workspace database when it does not exist");
  t->userOption = app.add_option("--user", t->user,
                 "The user the workspace acts for (default: the account's name)");
  app.add_flag("--json", in->json, "Print the result as JSON, for scripts");
  t->libraryOption = app.add_option("--library", t->library,
                 "The component library to use instead of the registered one or the one beside "
                 "qvcfs");

  CLI::App* add = app.add_subcommand("add", "Add a local file to the workspace");
  add->add_option("FILE", t->file, "The local file")->required();
  add->add_flag("--linked", in->linked,
                "Record only the file's path instead of storing its contents");

  AddOid(app.add_subcommand("checkout", "Check a file out for editing"), in);
  AddOid(app.add_subcommand("checkin", "Check an edited file back in"), in);

  CLI::App* get = app.add_subcommand("get", "Get a copy of a file without checking it out");
  AddOid(get, in);
  get->add_flag("--writable", in->writable, "Leave the copy writable (default: read-only)");
  t->toOption = get->add_option("--to", t->to, "Put the copy into this folder instead of the checkout tree");

  AddOid(app.add_subcommand("latest", "Get the latest version into the checkout tree"), in);
  AddOid(app.add_subcommand("undo", "Undo a checkout; local edits stay, read-only"), in);
  AddOid(app.add_subcommand("embed", "Turn a linked file into an embedded one"), in);
  AddOid(app.add_subcommand("summary", "Show what the workspace stores about a file"), in);

  CLI::App* mine = app.add_subcommand("mine", "Tell whether a file is checked out to you");
  AddOid(mine, in);
  t->nameOption = mine->add_option("--name", t->name,
                   "The file name of the path to report (default: the stored name)");

  app.add_subcommand("list", "List the workspace's stored files");

  CLI::App* choose = app.add_subcommand("choose-folder", "Let the user pick a checkout folder");
  choose->add_option("--owner", in->ownerWindow, "The window that owns the folder browser");

  app.add_subcommand("register", "Register the component for the current user");
  app.add_subcommand("unregister", "Remove the component's registration");
}

}  // namespace

int ParseCommandLine(const std::vector<std::string>& arguments, Invocation* invocation,
                     std::string* message) {
  *invocation = Invocation();
  message->clear();
  CLI::App app("qvcfs", "qvcfs");
  Texts texts;
  Define(app, invocation, &texts);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(error, out, err);
    *message = out.str() + err.str();
    return status == 0 ? kExitSuccess : kExitUsage;
  }
  for (const CLI::App* command : app.get_subcommands()) invocation->command = command->get_name();
  auto path = [](const std::string& text) { return std::filesystem::u8path(text); };
  if (texts.workspaceOption->count() > 0) invocation->workspace.file = path(texts.workspace);
  if (texts.userOption->count() > 0) invocation->workspace.user = texts.user;
  if (texts.libraryOption->count() > 0) invocation->library = path(texts.library);
  if (texts.toOption->count() > 0) invocation->to = path(texts.to);
  if (texts.nameOption->count() > 0) invocation->name = texts.name;
  invocation->file = path(texts.file);
  return -1;
}

}  // namespace qv::cli
