#include "tools/qvcfs/command_line.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <variant>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tools/qvcfs/command_table.h"
#include "tools/qvcfs/server_address.h"
#include "tools/qvcfs/server_workspace.h"

namespace qv::cli {
namespace {

// What the command line reads before it can fill in the invocation: the global options that
// need a decision once the line is read, and, for each subcommand, the steps that take its
// arguments' texts into the invocation (OIDs are read with ParseOid, paths from UTF-8).
struct Texts {
  std::string workspace, user, library;
  CLI::Option* workspaceOption = nullptr;
  CLI::Option* userOption = nullptr;
  CLI::Option* libraryOption = nullptr;
  // Room for the subcommands' texts and numbers; a deque keeps what CLI11 writes to in place.
  std::deque<std::string> texts;
  std::deque<std::vector<std::string>> lists;
  std::deque<int32_t> numbers;
  std::deque<std::vector<int32_t>> numberLists;
  // Each step returns why the line cannot run, or an empty string.
  std::map<std::string, std::vector<std::function<std::string(Invocation*)>>> steps;
};

std::string NotAnOid(const std::string& reason) {
  return reason + "\nRun with --help for more information.\n";
}

// A row names its option's value exactly when CLI11 reads one: the manual, the help and the
// completion all go by that name. A row that does not is a fault of the client.
void CheckValueName(const CLI::Option* option, const OptionRow& row) {
  const bool positional = option->get_positional();
  const bool flag = option->get_expected_max() == 0;
  if (row.value.empty() == (positional || flag)) return;
  throw std::logic_error("qvcfs's row for " + row.name +
                         (row.value.empty() ? " names no value, which it takes"
                                            : " names a value, which it does not take"));
}

// Binds one row's argument or option to the invocation: straight where CLI11 reads the field's
// own type, through a text (or number) and a step after the line is read otherwise.
void Bind(CLI::App* command, const OptionRow& row, Invocation* in, Texts* t) {
  const char* name = row.name.c_str();
  const char* help = row.help.c_str();
  auto& steps = t->steps[command->get_name()];
  const CLI::Option* bound = std::visit(
      Overloaded{
          [&](bool Invocation::*field) { return command->add_flag(name, in->*field, help); },
          [&](int32_t Invocation::*field) { return command->add_option(name, in->*field, help); },
          [&](OidField oid) {
            std::string& text = t->texts.emplace_back();
            CLI::Option* option = command->add_option(name, text, help)->required();
            steps.push_back([&text, oid](Invocation* parsed) {
              // Required, so given: an empty text is no OID either.
              std::string reason;
              if (!ParseOid(text, &(parsed->*oid.field), &reason)) return NotAnOid(reason);
              return std::string();
            });
            return option;
          },
          [&](OidsField oids) {
            std::vector<std::string>& texts = t->lists.emplace_back();
            CLI::Option* option = command->add_option(name, texts, help);
            steps.push_back([&texts, oids](Invocation* parsed) {
              for (const std::string& text : texts) {
                int32_t oid = 0;
                std::string reason;
                if (!ParseOid(text, &oid, &reason)) return NotAnOid(reason);
                (parsed->*oids.field).push_back(oid);
              }
              return std::string();
            });
            return option;
          },
          [&](std::filesystem::path Invocation::*field) {
            std::string& text = t->texts.emplace_back();
            CLI::Option* option = command->add_option(name, text, help)->required();
            steps.push_back([&text, field](Invocation* parsed) {
              parsed->*field = std::filesystem::u8path(text);
              return std::string();
            });
            return option;
          },
          [&](std::optional<std::filesystem::path> Invocation::*field) {
            std::string& text = t->texts.emplace_back();
            CLI::Option* option = command->add_option(name, text, help);
            steps.push_back([&text, option, field](Invocation* parsed) {
              if (option->count() > 0) parsed->*field = std::filesystem::u8path(text);
              return std::string();
            });
            return option;
          },
          [&](std::optional<int32_t> Invocation::*field) {
            int32_t& number = t->numbers.emplace_back();
            CLI::Option* option = command->add_option(name, number, help);
            steps.push_back([&number, option, field](Invocation* parsed) {
              if (option->count() > 0) parsed->*field = number;
              return std::string();
            });
            return option;
          },
          [&](std::vector<int32_t> Invocation::*field) {
            std::vector<int32_t>& numbers = t->numberLists.emplace_back();
            CLI::Option* option = command->add_option(name, numbers, help)->expected(1)
                                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            steps.push_back([&numbers, field](Invocation* parsed) {
              parsed->*field = numbers;
              return std::string();
            });
            return option;
          },
          [&](std::optional<std::string> Invocation::*field) {
            std::string& text = t->texts.emplace_back();
            CLI::Option* option = command->add_option(name, text, help);
            steps.push_back([&text, option, field](Invocation* parsed) {
              if (option->count() > 0) parsed->*field = text;
              return std::string();
            });
            return option;
          },
      },
      *row.field);
  CheckValueName(bound, row);
}

void DefineCommand(CLI::App& app, const CommandRow& row, Invocation* in, Texts* t) {
  CLI::App* command = app.add_subcommand(row.name, row.summary);
  command->footer("Example:\n  " + row.example);
  for (const OptionRow& option : row.options) Bind(command, option, in, t);
  if (row.check == nullptr) return;
  t->steps[row.name].push_back([check = row.check](Invocation* parsed) { return check(*parsed); });
}

void Define(CLI::App& app, Invocation* in, Texts* t) {
  app.description(
      "Drives the QVCFileSvcs component against a workspace database file or a team workspace "
      "on a PostgreSQL server: adds, checks out, checks in and fetches stored files.");
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("qvcfs ") + QVCFS_VERSION);
  app.footer("Run 'qvcfs SUBCOMMAND --help' for a subcommand's options and an example.");

  auto help = [](const char* name) { return GlobalOption(name).help; };
  t->workspaceOption = app.add_option("--workspace", t->workspace, help("--workspace"));
  app.add_flag("--create", in->workspace.create, help("--create"));
  t->userOption = app.add_option("--user", t->user, help("--user"));
  app.add_flag("--json", in->json, help("--json"));
  app.add_flag("--quiet", in->quiet, help("--quiet"));
  t->libraryOption = app.add_option("--library", t->library, help("--library"));
  for (const OptionRow& row : GlobalOptions()) CheckValueName(app.get_option(row.name), row);

  for (const CommandRow& row : CommandTable()) DefineCommand(app, row, in, t);
}

// Whether the arguments ask for JSON, read before parsing so that a line that cannot be parsed
// is still answered in the form the caller reads.
bool AsksForJson(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // What follows "--" is positional, so a file named --json there does not switch the output
    // form.
    if (argument == "--") return false;
    if (argument == "--json") return true;
  }
  return false;
}

// The first argument that stands where the subcommand belongs when it names none, such as a
// mistyped one; none when the subcommand is known or missing, which CLI11 reports itself.
std::optional<std::string> UnknownSubcommand(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") return std::nullopt;
    if (argument.size() > 1 && argument[0] == '-') {
      // A global option that takes a value takes the next argument, unless given as --name=value.
      if (argument.find('=') != std::string::npos) continue;
      for (const OptionRow& row : GlobalOptions()) {
        if (row.name == argument && !row.value.empty()) ++i;
      }
      continue;
    }
    if (FindCommand(argument) != nullptr) return std::nullopt;
    return argument;
  }
  return std::nullopt;
}

std::string UnknownSubcommandText(const std::string& name) {
  std::string names;
  for (const CommandRow& row : CommandTable()) names += (names.empty() ? "" : ", ") + row.name;
  return "'" + name + "' is not a subcommand of qvcfs. The subcommands are: " + names +
         ". Run 'qvcfs --help' for what each does.\n";
}

std::string VersionJson() {
  nlohmann::ordered_json json;
  json["ok"] = true;
  json["command"] = nullptr;
  json["program"] = "qvcfs";
  json["version"] = QVCFS_VERSION;
  return json.dump() + "\n";
}

std::string UsageJson(const std::string& message) {
  nlohmann::ordered_json json;
  json["ok"] = false;
  json["command"] = nullptr;
  json["action"] = "reading the command line";
  json["hr"] = "E_INVALIDARG";
  std::string text = message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // The outer braces are the array's list of elements and the next pair is its single object; one
  // level fewer would change the shape scripts receive.
  json["errors"] = nlohmann::ordered_json::array(
      {{{"description", text}, {"source", "qvcfs"}, {"hr", "E_INVALIDARG"}}});
  // Indent -1 keeps the answer on one line. The message can repeat an argument that is not valid
  // UTF-8; the replace handler writes U+FFFD for such bytes, where the default handler would
  // throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

// Checks the form first, then leading zeros, length and range, so that the number conversion is
// reached only by text it can read. *oid is written only on success and *reason only on refusal.
bool ParseOid(const std::string& text, int32_t* oid, std::string* reason) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  const bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  // An empty text and a lone "-" are refused here too, since both leave no digits.
  if (!allDigits) {
    *reason = "'" + text + "' is not an OID: an OID is a decimal number, such as 12.";
    return false;
  }
  if (digits.size() > 1 && digits[0] == '0') {
    // Builds the suggestion: "010" gives 10 and "-007" gives -7. In "000" there is no other digit
    // to find, so the suggestion is 0.
    const size_t first = digits.find_first_not_of('0');
    const std::string plain = first == std::string::npos ? "0" : digits.substr(first);
    *reason = "'" + text + "' is not an OID: OIDs are written in decimal without leading zeros " +
              "(did you mean " + (negative ? "-" : "") + plain + "?).";
    return false;
  }
  // The 32-bit limits have ten digits, so anything longer is out of range. This also keeps
  // std::stoll from throwing: ten digits, such as 9999999999, fit a long long and are caught by
  // the range test below.
  if (digits.size() > 10) {
    *reason = "'" + text + "' is not an OID: it is out of the range of OIDs.";
    return false;
  }
  // Converts the text with its sign, so that -2147483648, whose digits alone exceed INT32_MAX, is
  // accepted.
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
  } catch (const CLI::CallForVersion&) {
    *message = AsksForJson(arguments) ? VersionJson() : std::string("qvcfs ") + QVCFS_VERSION + "\n";
    return kExitSuccess;
  } catch (const CLI::ParseError& error) {
    if (const std::optional<std::string> unknown = UnknownSubcommand(arguments)) {
      return usage(UnknownSubcommandText(*unknown));
    }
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
  for (const auto& step : texts.steps[invocation->command]) {
    const std::string reason = step(invocation);
    if (!reason.empty()) return usage(reason);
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
  return -1;
}

}  // namespace qv::cli
