// One run of the client and what it reports: each subcommand (see command_table.h) drives the
// component, the workspace or both, and describes what happened, for people and for scripts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/qvcfs/workspace_session.h"

namespace qv::cli {

// One run of the client, as the command line asked for it.
struct Invocation {
  // The subcommand: the name of a row of CommandTable().
  std::string command;
  WorkspaceChoice workspace;
  // The component's library file to use instead of the registered class or the one beside the
  // program.
  std::optional<std::filesystem::path> library;
  bool json = false;
  // No progress line and no success text; failures are still reported.
  bool quiet = false;

  // Arguments of the subcommands that take them; the rows of CommandTable() say whose is whose.
  std::filesystem::path file;                // add
  bool linked = false;                       // add --linked
  int32_t oid = 0;                           // every per-file subcommand
  std::vector<int32_t> oids;                 // status: none means every stored file
  bool force = false;                        // get, latest, checkout --force
  bool restore = false;                      // undo --restore
  bool onlyMine = false;                     // list --mine
  bool onlyCheckedOut = false;               // list --checked-out
  bool writable = false;                     // get --writable
  std::optional<std::filesystem::path> to;   // get --to
  std::optional<int32_t> version;            // get --version
  std::optional<std::string> name;           // mine --name
  std::filesystem::path folder;              // move-copies: a folder of the checkout tree
  std::vector<int32_t> versions;             // diff --version, at most twice
  std::filesystem::path copyFrom, copyTo;    // copy-workspace FROM TO (a file or an address)
  int32_t ownerWindow = 0;                   // choose-folder --owner
  std::optional<std::string> comment;        // -m: add, embed, checkout, checkin, remove, restore
  std::optional<std::string> reason;         // unlock --reason (or -m), purge --reason
  bool keepLocal = false;                    // checkout --keep-local
  bool onlyRemoved = false;                  // list --removed
  std::optional<std::string> person;         // add-member, add-admin, add-reader, drop-member
  std::optional<std::string> newName;        // rename OID NEWNAME
};

// What a successful subcommand reports: fields for --json, and lines for people.
struct Outcome {
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  std::string text;
  // The exit status: 0, or 1 for an answer of "no" (mine of a file not checked out to you).
  int exitStatus = 0;
};

// Runs the subcommand, with what its row needs set up. Raises ClientFailure, with the error
// description's lines, when the component, the workspace or the client's own checks refuse.
Outcome RunInvocation(const Invocation& invocation);

}  // namespace qv::cli
