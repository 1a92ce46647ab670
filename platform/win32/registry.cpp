// The classes registry on Windows: HKEY_CLASSES_ROOT itself, changed at once.
#include "platform/com/registry.h"

#include <windows.h>

#include <new>

namespace qv::plat {
namespace {

// Implements the registry editor directly on HKEY_CLASSES_ROOT, with no transaction: a change
// takes effect when its method returns, and nothing is rolled back if a later one fails.
// OpenClassesRegistry fixes at creation whether the editor may write, and each changing method
// checks that before it touches the registry. Handles live in a Key for the length of one call,
// and Win32 statuses become HRESULTs through FromStatus.
HRESULT FromStatus(LONG status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// The delete methods treat these two statuses as success, so removing something twice, or after a
// partial removal, does not fail.
bool IsMissing(LONG status) {
  return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

class Key {
 public:
  Key() noexcept = default;
  ~Key() {
    if (hkey_ != nullptr) RegCloseKey(hkey_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Does not close a handle already held, so a Key may receive only one in its life.
  HKEY* Receive() noexcept { return &hkey_; }
  HKEY Get() const noexcept { return hkey_; }

 private:
  HKEY hkey_ = nullptr;
};

class ClassesRootEditor final : public RegistryEditor {
 public:
  explicit ClassesRootEditor(bool writable) noexcept : writable_(writable) {}

  // Any failure to open counts as absent, so a key that exists but denies read access also gives
  // false.
  bool KeyExists(const OLECHAR* key) override {
    Key k;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, k.Receive()) == ERROR_SUCCESS;
  }

  HRESULT CreateKey(const OLECHAR* key) override {
    if (!writable_) return E_ACCESSDENIED;
    Key k;
    return FromStatus(RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_WRITE, nullptr, k.Receive(), nullptr));
  }

  HRESULT SetStringValue(const OLECHAR* key, const OLECHAR* name, const OLECHAR* value) override {
    if (!writable_) return E_ACCESSDENIED;
    const OLECHAR* text = value != nullptr ? value : L"";
    // REG_SZ sizes are in bytes and include the terminator: "ab" is stored as (2 + 1) * 2 = 6
    // bytes, and a null value, written as the empty string, as 2.
    return SetValue(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text),
                    static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  }

  HRESULT SetDwordValue(const OLECHAR* key, const OLECHAR* name, DWORD value) override {
    if (!writable_) return E_ACCESSDENIED;
    return SetValue(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }

  // Asks for the type and size first, then reads into a buffer of that size. The caller's string
  // is emptied at the start and set only on full success, so after a failure it is empty and not
  // stale.
  HRESULT GetStringValue(const OLECHAR* key, const OLECHAR* name, Bstr* value) override {
    value->Reset();
    Key k;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, k.Receive());
    if (status != ERROR_SUCCESS) return FromStatus(status);
    DWORD type = 0;
    DWORD bytes = 0;
    status = RegQueryValueExW(k.Get(), name, nullptr, &type, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return FromStatus(status);
    if (type != REG_SZ) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // SysAllocStringLen adds room for a terminator beyond the count. "abc" stored with its
    // terminator is 8 bytes, giving 4 characters plus one; stored without it, 6 bytes give 3 plus
    // one. Either way the text ends in a null, and the copy below stops at the first one, with
    // length 3.
    Bstr text(SysAllocStringLen(nullptr, bytes / sizeof(wchar_t)));
    if (!text) return E_OUTOFMEMORY;
    status = RegQueryValueExW(k.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.Get()),
                              &bytes);
    if (status != ERROR_SUCCESS) return FromStatus(status);
    // The stored bytes may or may not include the terminator.
    BSTR trimmed = SysAllocString(text.Text());
    if (trimmed == nullptr) return E_OUTOFMEMORY;
    value->Reset(trimmed);
    return S_OK;
  }

  HRESULT DeleteValue(const OLECHAR* key, const OLECHAR* name) override {
    if (!writable_) return E_ACCESSDENIED;
    Key k;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_SET_VALUE, k.Receive());
    if (IsMissing(status)) return S_OK;
    if (status != ERROR_SUCCESS) return FromStatus(status);
    status = RegDeleteValueW(k.Get(), name);
    return IsMissing(status) ? S_OK : FromStatus(status);
  }

  HRESULT DeleteTree(const OLECHAR* key) override {
    if (!writable_) return E_ACCESSDENIED;
    LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
    if (IsMissing(status)) return S_OK;
    if (status != ERROR_SUCCESS) return FromStatus(status);
    // RegDeleteTreeW empties the key; the key itself goes separately.
    status = RegDeleteKeyW(HKEY_CLASSES_ROOT, key);
    return IsMissing(status) ? S_OK : FromStatus(status);
  }

  // Deletes the key, with any values it holds, only when it has no subkeys. A key with subkeys is
  // left alone and reported as S_FALSE, which SUCCEEDED also accepts, so a caller who needs to
  // know must compare the result.
  HRESULT DeleteKeyIfLeaf(const OLECHAR* key) override {
    if (!writable_) return E_ACCESSDENIED;
    DWORD subkeys = 0;
    {
      // The inner scope closes this handle before the key is deleted below.
      Key k;
      LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, k.Receive());
      if (IsMissing(status)) return S_OK;
      if (status != ERROR_SUCCESS) return FromStatus(status);
      status = RegQueryInfoKeyW(k.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) return FromStatus(status);
    }
    if (subkeys != 0) return S_FALSE;
    LONG status = RegDeleteKeyW(HKEY_CLASSES_ROOT, key);
    return IsMissing(status) ? S_OK : FromStatus(status);
  }

  // There is nothing left to write by now; the result only tells whether the editor could make
  // changes.
  HRESULT Commit() override { return writable_ ? S_OK : E_ACCESSDENIED; }

 private:
  // Opens the key without creating it, so CreateKey must have come first; otherwise the
  // file-not-found status comes back as a failure.
  static HRESULT SetValue(const OLECHAR* key, const OLECHAR* name, DWORD type, const BYTE* data,
                          DWORD bytes) {
    Key k;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_SET_VALUE, k.Receive());
    if (status != ERROR_SUCCESS) return FromStatus(status);
    return FromStatus(RegSetValueExW(k.Get(), name, 0, type, data, bytes));
  }

  bool writable_;
};

}  // namespace

HRESULT OpenClassesRegistry(std::unique_ptr<RegistryEditor>* editor, RegistryAccess access) {
  editor->reset(new (std::nothrow) ClassesRootEditor(access == RegistryAccess::kReadWrite));
  return *editor ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qv::plat
