/*
 * Gives the POSIX wording for the client's messages, fixed text except for the mkdir command built
 * around the folder.
 */
#include "tools/qvcfs/platform_words.h"

namespace qv::cli {

std::string DataFolderSource() { return "set XDG_DATA_HOME or HOME"; }

std::string MakeFolderCommand(const std::string& folder) { return "mkdir -p '" + folder + "'"; }

std::string RegistrationScope() { return "for the current user"; }

bool BackslashSeparatesPaths() { return false; }

}  // namespace qv::cli
