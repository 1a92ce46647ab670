/*
 * Settles which workspace a run uses and keeps a record of the source for later messages.
 * ChooseDefaultWorkspace tries the command line, the environment and the configuration file in
 * that order and stops at the first that names something. Text from the last two goes through
 * Name, which sorts it into a server address or a file path. The phrase and name functions then
 * read the recorded origin, so they depend on ChooseDefaultWorkspace having run on the same
 * choice.
 */
#include "tools/qvcfs/default_workspace.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/server_address.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEnvironmentName = "QVCFS_WORKSPACE";

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Sets the workspace of `choice` from the text that names it.
void Name(const std::string& text, const fs::path& relativeTo, WorkspaceChoice* choice) {
  // The address test comes first because any text can be turned into a path, so a server address
  // would otherwise become a file name.
  if (IsServerAddress(text)) {
    choice->server = text;
    return;
  }
  const fs::path file = fs::u8path(text);
  // With the folder "/home/ann/.config/qvcfs", "team.qvws" becomes
  // "/home/ann/.config/qvcfs/team.qvws", while "/srv/team.qvws" stays as written.
  choice->file = file.is_absolute() || relativeTo.empty() ? file : relativeTo / file;
}

// The "workspace" value of the configuration file; empty when the file or the line is missing.
std::string ReadConfiguredWorkspace(const fs::path& config) {
  std::error_code error;
  // The link itself is examined, not its target, so a dangling link counts as present and fails at
  // the opening below instead of silently giving the default workspace.
  if (fs::symlink_status(config, error).type() == fs::file_type::not_found) return std::string();
  const std::string action = "reading the configuration file '" + config.u8string() + "'";
  std::ifstream in(config, std::ios::binary);
  if (!in) {
    FailClient(action, E_ACCESSDENIED,
               "The file cannot be opened; make it readable, or remove it to use the default "
               "workspace.");
  }
  std::string workspace;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = Trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    // Only the first '=' splits the line, so "workspace = /srv/a=b.qvws" yields the value
    // "/srv/a=b.qvws".
    const size_t equals = text.find('=');
    const std::string where = "Line " + std::to_string(number) + " ";
    if (equals == std::string::npos) {
      FailClient(action, E_INVALIDARG,
                 where + "is not of the form 'key = value' (for example 'workspace = "
                         "/home/ann/team.qvws'); correct it or remove it.");
    }
    const std::string key = Trimmed(text.substr(0, equals));
    const std::string value = Trimmed(text.substr(equals + 1));
    if (key != "workspace") {
      FailClient(action, E_INVALIDARG,
                 where + "names the key '" + key + "', which qvcfs does not know (the one key is "
                         "'workspace'); correct it or remove it.");
    }
    // Refusing an empty value keeps the empty result unambiguous: to the caller it means that no
    // line named a workspace.
    if (value.empty()) {
      FailClient(action, E_INVALIDARG,
                 where + "names no workspace; give a database file or a postgresql:// address.");
    }
    workspace = value;  // the last one counts, as in most configuration files
  }
  // Reaching the end of the file also stops getline, but only a real read error sets the bad
  // state.
  if (in.bad()) FailClient(action, E_FAIL, "The file cannot be read to its end.");
  return workspace;
}

}  // namespace

fs::path ConfigFile() { return ConfigFolder() / "config"; }

void ChooseDefaultWorkspace(WorkspaceChoice* choice) {
  if (choice->file || choice->server) {
    choice->origin = WorkspaceOrigin::kOption;
    return;
  }
  const char* environment = std::getenv(kEnvironmentName);
  // A variable that is set but empty counts as unset, and the configuration file is consulted
  // next.
  if (environment != nullptr && *environment != 0) {
    choice->origin = WorkspaceOrigin::kEnvironment;
    // The empty folder leaves a relative path as given, so it is resolved against the working
    // directory when used.
    Name(environment, fs::path(), choice);
    return;
  }
  const fs::path config = ConfigFile();
  const std::string configured = ReadConfiguredWorkspace(config);
  if (!configured.empty()) {
    choice->origin = WorkspaceOrigin::kConfigFile;
    choice->originFile = config;
    Name(configured, config.parent_path(), choice);
    return;
  }
  choice->origin = WorkspaceOrigin::kBuiltIn;
}

std::string WorkspaceOriginPhrase(const WorkspaceChoice& choice) {
  switch (choice.origin) {
    case WorkspaceOrigin::kOption: return std::string();
    case WorkspaceOrigin::kEnvironment: return std::string("named by ") + kEnvironmentName;
    case WorkspaceOrigin::kConfigFile: return "named by " + choice.originFile.u8string();
    case WorkspaceOrigin::kBuiltIn: return "the default workspace";
  }
  return std::string();
}

const char* WorkspaceOriginName(WorkspaceOrigin origin) {
  switch (origin) {
    case WorkspaceOrigin::kOption: return "option";
    case WorkspaceOrigin::kEnvironment: return "environment";
    case WorkspaceOrigin::kConfigFile: return "config";
    case WorkspaceOrigin::kBuiltIn: return "default";
  }
  return "option";
}

}  // namespace qv::cli
