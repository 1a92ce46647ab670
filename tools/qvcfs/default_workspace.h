// The workspace a run uses when the command line names none: QVCFS_WORKSPACE, else the
// "workspace" line of the client's configuration file, else the built-in default workspace.
//
// The configuration file is "config" in the client's configuration folder (POSIX:
// $XDG_CONFIG_HOME/qvcfs, else $HOME/.config/qvcfs; Windows: %APPDATA%\qvcfs). It holds lines
// of "key = value"; blank lines and lines that begin with '#' are ignored. The one key is
// "workspace": a database file (a relative path is taken from the configuration folder) or a
// team workspace's postgresql:// address. A workspace named by either must exist (or be made
// with --create), as one named by --workspace must.
#pragma once

#include <filesystem>
#include <string>

#include "tools/qvcfs/workspace_session.h"

namespace qv::cli {

// The client's configuration folder (not created). Raises ClientFailure when none of the
// platform's candidates can be found.
std::filesystem::path ConfigFolder();

// The configuration file's path.
std::filesystem::path ConfigFile();

// Fills in the workspace of `choice` from QVCFS_WORKSPACE or the configuration file when the
// command line named none, and records where it came from. Raises ClientFailure naming the file
// and line of a configuration file that cannot be read or holds a line it cannot use.
void ChooseDefaultWorkspace(WorkspaceChoice* choice);

// Where the workspace came from, for people: empty for --workspace, else "named by
// QVCFS_WORKSPACE", "named by <config file>" or "the default workspace".
std::string WorkspaceOriginPhrase(const WorkspaceChoice& choice);

// The same for scripts: "option", "environment", "config" or "default".
const char* WorkspaceOriginName(WorkspaceOrigin origin);

}  // namespace qv::cli
