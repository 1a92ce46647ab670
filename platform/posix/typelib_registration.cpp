// Type-library registration into the registry file: the entries RegisterTypeLib writes for the
// library itself, pointing at the file whose member table describes it.
#include "platform/com/typelib_registration.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/com/registry.h"

namespace qv::plat {
namespace {

using Text = std::u16string;

// The braced GUID takes 38 characters plus a terminator, 39 in all, so 40 units hold it.
Text LibraryKey(const TypeLibDesc& library) {
  OLECHAR guid[40];
  StringFromGUID2(*library.libid, guid, 40);
  return Text(u"TypeLib\\") + guid;
}

// RegisterTypeLib names the version key in hexadecimal.
Text VersionKey(const TypeLibDesc& library) {
  // Both numbers print as unpadded lowercase hex: major 1, minor 26 gives "1.1a".
  char version[16];
  std::snprintf(version, sizeof version, "%x.%x", library.majorVersion, library.minorVersion);
  return LibraryKey(library) + u"\\" + Text(version, version + std::char_traits<char>::length(version));
}

}  // namespace

// Edits stay in the editor until Commit, so a failed step returns its error and leaves the
// registry file as it was.
HRESULT RegisterModuleTypeLib(const TypeLibDesc& library, const OLECHAR* modulePath) {
  std::unique_ptr<RegistryEditor> editor;
  HRESULT hr = OpenClassesRegistry(&editor);
  if (FAILED(hr)) return hr;
  const Text version = VersionKey(library);
  const Text file = version + u"\\0\\posix";
  const Text flags = version + u"\\FLAGS";
  // The old tree goes first so that nothing from an earlier registration survives. Creating the
  // deeper key then makes its parents too, including the version key that takes the help string.
  hr = editor->DeleteTree(version.c_str());
  if (SUCCEEDED(hr)) hr = editor->CreateKey(file.c_str());
  if (SUCCEEDED(hr)) hr = editor->SetStringValue(version.c_str(), nullptr, library.helpString);
  if (SUCCEEDED(hr)) hr = editor->SetStringValue(file.c_str(), nullptr, modulePath);
  if (SUCCEEDED(hr)) hr = editor->CreateKey(flags.c_str());
  if (SUCCEEDED(hr)) hr = editor->SetStringValue(flags.c_str(), nullptr, u"0");
  if (SUCCEEDED(hr)) hr = editor->Commit();
  return hr;
}

HRESULT UnregisterModuleTypeLib(const TypeLibDesc& library, const OLECHAR* modulePath) {
  std::unique_ptr<RegistryEditor> editor;
  HRESULT hr = OpenClassesRegistry(&editor);
  if (FAILED(hr)) return hr;
  hr = editor->DeleteTree(VersionKey(library).c_str());
  // This has to follow the version's removal, since a library key with a version below it is no
  // leaf. Another registered version keeps it in place.
  if (SUCCEEDED(hr)) hr = editor->DeleteKeyIfLeaf(LibraryKey(library).c_str());
  if (SUCCEEDED(hr)) hr = editor->Commit();
  return SUCCEEDED(hr) ? S_OK : hr;
}

}  // namespace qv::plat
