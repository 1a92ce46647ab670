// Class lookup over the registry file: ProgID to CLSID to InprocServer32 path, then the shared
// object's own DllGetClassObject.
#include "platform/com/class_lookup.h"

#include <dlfcn.h>

#include <string>

#include "platform/posix/registry_file.h"
#include "platform/posix/utf8.h"

namespace qv::plat {
namespace {

using posix::RegistryModel;
using posix::RegistryText;
using posix::RegistryValue;

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);

// The key's default string value; false when the key or a string value is missing.
bool DefaultString(const RegistryModel& model, const RegistryText& key, RegistryText* value) {
  const posix::RegistryKey* found = model.FindKey(key);
  if (found == nullptr) return false;
  const RegistryValue* entry = RegistryModel::FindValue(*found, RegistryText());
  if (entry == nullptr || entry->kind != RegistryValue::Kind::kString) return false;
  *value = entry->text;
  return true;
}

}  // namespace

HRESULT ClassIdFromProgID(const OLECHAR* progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  RegistryText name(progId);
  if (name.empty() || !RegistryModel::IsValidPath(name) || name.find(u'\\') != RegistryText::npos) {
    return kUnknownProgID;
  }
  RegistryModel model;
  HRESULT hr = posix::ReadRegistryFile(&model);
  if (FAILED(hr)) return hr;
  RegistryText text;
  if (!DefaultString(model, name + u"\\CLSID", &text)) return kUnknownProgID;
  return SUCCEEDED(CLSIDFromString(text.c_str(), clsid)) ? S_OK : kUnknownProgID;
}

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  RegistryModel model;
  HRESULT hr = posix::ReadRegistryFile(&model);
  if (FAILED(hr)) return hr;
  OLECHAR guid[40];
  StringFromGUID2(rclsid, guid, 40);
  RegistryText path;
  if (!DefaultString(model, RegistryText(u"CLSID\\") + guid + u"\\InprocServer32", &path) ||
      path.empty()) {
    return REGDB_E_CLASSNOTREG;
  }
  std::string file;
  if (posix::Utf16ToUtf8(path, &file) != 0) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  // Loaded for good: objects of the class may live as long as the process.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  auto entry = reinterpret_cast<DllGetClassObjectFunction>(dlsym(library, "DllGetClassObject"));
  if (entry == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return entry(rclsid, riid, ppv);
}

HRESULT GetClassObjectByProgID(const OLECHAR* progId, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  CLSID clsid;
  HRESULT hr = ClassIdFromProgID(progId, &clsid);
  return SUCCEEDED(hr) ? GetClassObject(clsid, riid, ppv) : hr;
}

}  // namespace qv::plat
