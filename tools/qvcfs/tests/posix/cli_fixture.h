// A workspace database in a private folder, driven through the qvcfs program as separate
// processes, each user with a home and data folder of their own (and so a checkout tree of their
// own), and a registry file of the test's own so that no registration of the machine's user is
// seen or touched.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_folder.h"
#include "tools/qvcfs/tests/posix/program_runs.h"

namespace qv::cli::testing {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The qvcfs program of this build; the component library sits beside it.
inline fs::path QvcfsProgram() { return fs::path(QVCFS_PROGRAM); }

// The checkout tree's folder name of a workspace identifier, escaped by this test's own table so
// that the component's layout is checked, not mirrored.
inline std::string WorkspaceFolderName(const std::string& identifier) {
  std::string folder;
  for (char c : identifier) {
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '|':
        folder += "~" + std::to_string(static_cast<int>(c)) + "~";
        break;
      case '\\': folder += "~_~"; break;
      case '~': folder += "~~"; break;
      default: folder += c;
    }
  }
  return folder;
}

inline bool IsReadOnly(const fs::path& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return false;
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

inline bool IsWritable(const fs::path& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) != 0;
}

class CliTest : public ::testing::Test {
 public:
  // Ok for the steps of table cases, which run outside the fixture's members.
  Json Step(const std::string& user, std::vector<std::string> arguments) const {
    return Ok(user, std::move(arguments));
  }

 protected:
  CliTest() : workspace_(folder_.Path("ws.qvws")) {
    fs::create_directories(Sources());
  }

  const fs::path& Workspace() const { return workspace_; }
  // The identifier that names the workspace's folder in the checkout tree, as the workspace
  // reports it (the identity kept inside it); asked for once the workspace exists.
  const std::string& Identifier() const {
    if (identifier_.empty()) identifier_ = Ok("alice", {"list"})["identity"];
    return identifier_;
  }
  fs::path Sources() const { return folder_.Path("sources"); }
  fs::path Folder(const std::string& name) const { return folder_.Path(name); }
  fs::path DataFolder(const std::string& user) const { return folder_.Path("home-" + user) / "data"; }

  // Where `user`'s local copy of `oid` stored as `name` lives.
  fs::path CheckoutPath(const std::string& user, int oid, const std::string& name) const {
    return DataFolder(user) / "ZEVureRazovedud" / WorkspaceFolderName(Identifier()) /
           std::to_string(oid) / name;
  }

  // The workspace as `user` reaches it: the database file, or (a server workspace, where each
  // person logs in as their own role) an address of the user's own.
  virtual std::string AddressOf(const std::string& user) const {
    (void)user;
    return workspace_.string();
  }

  ProgramStart Start(const std::string& user, std::vector<std::string> arguments) const {
    ProgramStart start;
    start.program = QvcfsProgram();
    arguments.insert(arguments.begin(), {"--workspace", AddressOf(user), "--user", user});
    start.arguments = std::move(arguments);
    const fs::path home = folder_.Path("home-" + user);
    start.environment = {{"HOME", home.string()},
                         {"XDG_DATA_HOME", (home / "data").string()},
                         {"XDG_CONFIG_HOME", (home / "config").string()},
                         {"QVCFILESVCS_REGISTRY", folder_.Path("registry.reg").string()}};
    start.folder = folder_.Path();
    return start;
  }

  ProgramRun Run(const std::string& user, std::vector<std::string> arguments) const {
    return RunProgram(Start(user, std::move(arguments)));
  }

  // Runs with --json and expects success: the printed object. A run that fails, or prints
  // anything else, ends the test (by an exception, which the test framework reports with the
  // run's output), since the steps after it would only repeat the failure.
  Json Ok(const std::string& user, std::vector<std::string> arguments) const {
    return Expect(user, std::move(arguments), 0, true);
  }

  // Runs with --json and expects an answer of "no": exit status 1 with ok:true (mine of a file
  // that is not checked out to the user).
  Json No(const std::string& user, std::vector<std::string> arguments) const {
    return Expect(user, std::move(arguments), 1, true);
  }

  // Runs with --json and expects a refusal: the printed object, which holds the error records.
  Json Refused(const std::string& user, std::vector<std::string> arguments) const {
    Json json = Expect(user, std::move(arguments), 1, false);
    if (!json["errors"].is_array() || json["errors"].empty()) {
      throw std::runtime_error("a refusal without error records: " + json.dump());
    }
    return json;
  }

  // The descriptions of a refusal's records, one line each.
  static std::string Descriptions(const Json& refusal) {
    std::string text;
    for (const Json& record : refusal["errors"]) {
      text += record["description"].get<std::string>() + "\n";
    }
    return text;
  }

  qv::testing::TempFolder folder_;

 private:
  Json Expect(const std::string& user, std::vector<std::string> arguments, int status,
              bool ok) const {
    arguments.insert(arguments.begin(), "--json");
    const ProgramRun run = Run(user, arguments);
    std::string line = "qvcfs";
    for (const std::string& argument : arguments) line += " " + argument;
    Json json = Json::parse(run.out, nullptr, false);
    if (run.status != status || json.is_discarded() || !json.is_object() ||
        json["ok"] != ok || (ok && !run.err.empty())) {
      throw std::runtime_error(line + "\nexit status " + std::to_string(run.status) +
                               "\nstdout: " + run.out + "\nstderr: " + run.err);
    }
    return json;
  }

 protected:
  fs::path workspace_;
  mutable std::string identifier_;
};

}  // namespace qv::cli::testing
