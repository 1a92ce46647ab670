// The words of the client's messages that name the platform's own things: where the user's data
// folder comes from, the command that makes a folder, where a registration goes, what a
// backslash in a path means, and the names of status codes. Each
// platform's file says them in that platform's terms.
#pragma once

#include <string>

#include "platform/com/com.h"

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

// A status code as the readable output names it, in the platform's own terms: the common COM
// names (E_ACCESSDENIED) everywhere; on POSIX the errno name of a Windows error number that an
// errno maps onto ("EEXIST" for HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)), and nothing for another
// Windows error number, whose system message beside it says what it means; on Windows the code.
std::string ShownStatusName(HRESULT hr);

}  // namespace qv::cli
