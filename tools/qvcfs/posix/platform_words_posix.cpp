/*
 * Gives the client its POSIX wording and names a status by its known name, then the system's error
 * name, then its hexadecimal code.
 */
#include "tools/qvcfs/platform_words.h"

#include "platform/com/system.h"
#include "tools/qvcfs/client_text.h"

namespace qv::cli {

std::string DataFolderSource() { return "set XDG_DATA_HOME or HOME"; }

std::string MakeFolderCommand(const std::string& folder) { return "mkdir -p '" + folder + "'"; }

std::string RegistrationScope() { return "for the current user"; }

bool BackslashSeparatesPaths() { return false; }

std::string ShownStatusName(HRESULT hr) {
  std::string name = HresultName(hr);
  if (name.rfind("0x", 0) != 0) return name;
  if (const char* system = plat::GetSystemErrorName(hr); system != nullptr) return system;
  // An unnamed 0x8007 code, such as 0x80071234 >> 16 == 0x8007, yields empty text, so
  // ReportFailure prints "failed." alone.
  if ((static_cast<uint32_t>(hr) >> 16) == 0x8007u) return {};
  return name;
}

}  // namespace qv::cli
