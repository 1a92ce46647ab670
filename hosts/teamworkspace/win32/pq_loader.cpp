// libpq on Windows: libpq.dll from the folder of the program or DLL this code is linked into, by
// its full path. Never through the DLL search path, where the current folder or PATH could hand
// over another file of that name; the DLL's own dependencies (OpenSSL's libssl and libcrypto)
// come from its folder, and the system's from System32.
#include "hosts/teamworkspace/pq_loader.h"

#include <windows.h>

#include "platform/com/text_conversion.h"

namespace qv::team {
namespace {

// The full path of the module (program or DLL) that holds this code.
std::wstring ThisModulePath() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ThisModulePath), &module)) {
    return std::wstring();
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2);
  }
}

std::string ToText(const std::wstring& text) {
  std::string utf8;
  plat::Utf16ToUtf8(text.data(), text.size(), plat::IllFormedText::kReplace, &utf8);
  return utf8;
}

// The system's message for `error`, without its line break.
std::string SystemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring message = length != 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(error);
  return ToText(message) + " (error " + std::to_string(error) + ")";
}

// libpq.dll and the OpenSSL DLLs it imports, which Windows takes from libpq.dll's own folder
// (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR): each is looked for first, so that a missing one is named
// rather than reported as "module not found".
constexpr const wchar_t* kLibraryFiles[] = {L"libpq.dll", L"libssl-3-x64.dll",
                                            L"libcrypto-3-x64.dll"};

}  // namespace

const char* PqLibraryFileName() noexcept { return "libpq.dll"; }

PqLibraryFile OpenPqLibraryFile() noexcept {
  PqLibraryFile file;
  try {
    const std::wstring module = ThisModulePath();
    const size_t separator = module.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
      file.failure = "The folder of this program is not known, so libpq.dll cannot be looked for "
                     "beside it.";
      return file;
    }
    const std::wstring folder = module.substr(0, separator);
    const std::wstring path = folder + L"\\libpq.dll";
    const std::string advice = " Put libpq.dll, libssl-3-x64.dll and libcrypto-3-x64.dll as "
                               "built with this program (the windows build makes them) into " +
                               ToText(folder) + ", beside " + ToText(module.substr(separator + 1)) +
                               ".";
    for (const wchar_t* name : kLibraryFiles) {
      const std::wstring needed = folder + L"\\" + name;
      if (GetFileAttributesW(needed.c_str()) == INVALID_FILE_ATTRIBUTES) {
        file.failure = ToText(needed) + " is missing." + advice;
        return file;
      }
    }
    file.handle = LoadLibraryExW(path.c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (file.handle == nullptr) {
      file.failure = ToText(path) + " could not be loaded: " + SystemMessage(GetLastError()) + "." +
                     advice;
    }
  } catch (...) {
    file.handle = nullptr;
    file.failure.clear();
  }
  return file;
}

void* PqLibraryFunction(void* handle, const char* name) noexcept {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

}  // namespace qv::team
