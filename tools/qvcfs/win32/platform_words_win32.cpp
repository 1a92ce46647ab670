#include "tools/qvcfs/platform_words.h"

#include "tools/qvcfs/client_text.h"

namespace qv::cli {

std::string DataFolderSource() { return "the user's profile has no application data folder"; }

// cmd's mkdir makes the missing parents itself; the quotes keep blanks in the path.
std::string MakeFolderCommand(const std::string& folder) { return "mkdir \"" + folder + "\""; }

// The component registers in HKEY_CLASSES_ROOT, which writes new classes for the whole machine.
std::string RegistrationScope() { return "for every user of this computer (HKEY_CLASSES_ROOT)"; }

bool BackslashSeparatesPaths() { return true; }

std::string ShownStatusName(HRESULT hr) { return HresultName(hr); }

}  // namespace qv::cli
