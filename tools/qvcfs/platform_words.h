// The words of the client's messages that name the platform's own things: where the user's data
// folder comes from, the command that makes a folder, where a registration goes, and what a
// backslash in a path means. Each
// platform's file says them in that platform's terms.
#pragma once

#include <string>

namespace qv::cli {

// What decides the user's data folder, for a message saying that it cannot be found.
std::string DataFolderSource();

// A command line that makes `folder` and its missing parents, for the user to run.
std::string MakeFolderCommand(const std::string& folder);

// Where `register` records the component, completing "Registered FILE ...".
std::string RegistrationScope();

// Whether a backslash separates folders in the platform's paths. There it alone never makes a
// shown path quoted, so that the path can be used as it stands.
bool BackslashSeparatesPaths();

}  // namespace qv::cli
