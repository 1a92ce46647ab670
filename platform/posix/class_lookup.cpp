// Class lookup over the registry file: ProgID to CLSID to InprocServer32 path, then the shared
// object's own DllGetClassObject.
#include "platform/com/class_lookup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>

#include <string>

#include "platform/posix/registry_file.h"
#include "platform/posix/unique_fd.h"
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

std::string Utf8(const RegistryText& text) {
  std::string out;
  posix::Utf16ToUtf8(text, &out);
  return out;
}

// How people know the class: its ProgID when the caller named one, and its class identifier.
std::string ClassName(const OLECHAR* progId, const OLECHAR* guid) {
  const std::string id = Utf8(guid);
  return progId != nullptr ? Utf8(progId) + " (" + id + ")" : id;
}

HRESULT RefuseLibrary(HRESULT hr, const std::string& className, const std::string& file,
                      const std::string& why) {
  return posix::PublishRegistryFailure(
      hr, "The class " + className + " is registered with the library '" + file + "', " + why +
              " Register the component again from its installed file, then try again.");
}

// Loads the library of a class for good (objects of the class may live as long as the process)
// and asks its DllGetClassObject.
HRESULT LoadClassObject(REFCLSID rclsid, const OLECHAR* progId, REFIID riid, void** ppv) {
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
  const std::string className = ClassName(progId, guid);
  std::string file;
  if (posix::Utf16ToUtf8(path, &file) != 0) {
    return RefuseLibrary(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), className, "?",
                         "whose path is not valid Unicode text, so it is not loaded.");
  }
  // The loader would look a relative path up from the current folder or its search path, so
  // whatever happens to be there would run in this process.
  if (file[0] != '/') {
    return RefuseLibrary(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), className, file,
                         "which is not an absolute path, so it is not loaded.");
  }
  // The loader would block on a FIFO and read a device: only a regular file is handed to it.
  posix::UniqueFd probe;
  const posix::OpenedFile opened = posix::OpenRegularFile(file, O_RDONLY, 0, &probe);
  if (opened.kind != nullptr) {
    return RefuseLibrary(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), className, file,
                         std::string("which is ") + opened.kind + ", not a library, so it is not loaded.");
  }
  if (opened.error != 0) {
    return RefuseLibrary(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), className, file,
                         std::string("which cannot be opened: ") + strerror(opened.error) + ".");
  }
  probe.Reset();
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return RefuseLibrary(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), className, file,
                         std::string("which cannot be loaded: ") + (why != nullptr ? why : "unknown reason") + ".");
  }
  auto entry = reinterpret_cast<DllGetClassObjectFunction>(dlsym(library, "DllGetClassObject"));
  if (entry == nullptr) {
    return RefuseLibrary(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), className, file,
                         "which exports no DllGetClassObject.");
  }
  return entry(rclsid, riid, ppv);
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
  return LoadClassObject(rclsid, nullptr, riid, ppv);
}

HRESULT GetClassObjectByProgID(const OLECHAR* progId, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  CLSID clsid;
  HRESULT hr = ClassIdFromProgID(progId, &clsid);
  return SUCCEEDED(hr) ? LoadClassObject(clsid, progId, riid, ppv) : hr;
}

}  // namespace qv::plat
