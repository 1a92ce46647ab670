// The registry file of the POSIX layer: its in-memory form, its REGEDIT4 text, and where it is.
//
//   REGEDIT4
//
//   [HKEY_CLASSES_ROOT\QVCFileSvcs.Main]
//   @="QVCFileSvcs Main Class"
//
//   [HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32]
//   @="/usr/lib/QVCFileSvcs.so"
//   "ThreadingModel"="Apartment"
//
// Keys are written in the order of their paths, each after its parents; a key's default value
// comes first, then its named values by name. Strings escape backslash and double quote with a
// backslash; numbers are dword:xxxxxxxx; values of other types (hex...) are kept as they were
// read. Only HKEY_CLASSES_ROOT is held. The file is UTF-8.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/com/com.h"

namespace qv::plat::posix {

using RegistryText = std::u16string;

struct RegistryValue {
  enum class Kind { kString, kDword, kRaw };
  RegistryText name;  // empty: the default value
  Kind kind = Kind::kString;
  RegistryText text;  // kString
  DWORD number = 0;   // kDword
  std::string raw;    // kRaw: everything after the equals sign, as read
};

struct RegistryKey {
  RegistryText path;  // as first written, without the root
  std::vector<RegistryValue> values;
};

class RegistryModel {
 public:
  // Paths must be non-empty, with no empty component and no line break or NUL.
  static bool IsValidPath(const RegistryText& path);

  bool KeyExists(const RegistryText& path) const;
  // Creates the key and its missing parents.
  void CreateKey(const RegistryText& path);
  // The key, or null.
  RegistryKey* FindKey(const RegistryText& path);
  const RegistryKey* FindKey(const RegistryText& path) const;
  bool HasSubkeys(const RegistryText& path) const;
  void DeleteTree(const RegistryText& path);
  void DeleteKey(const RegistryText& path);

  static const RegistryValue* FindValue(const RegistryKey& key, const RegistryText& name);
  // Replaces a value of the same name, or adds it.
  static void PutValue(RegistryKey* key, RegistryValue value);
  static void RemoveValue(RegistryKey* key, const RegistryText& name);

  // Reads REGEDIT4 text. False, with the model empty, for anything this layer could not write
  // back as it was (another root, deletions, malformed lines, NUL bytes, bytes that are not
  // UTF-8).
  bool Parse(const std::string& text);
  std::string Serialize() const;

 private:
  bool ParseLines(const std::string& text);

  // Keys by their folded path: upper-case ASCII, and the separator below every other character
  // so that a key sorts right before its subkeys.
  std::map<RegistryText, RegistryKey> keys_;
};

// The registry file's path: $QVCFILESVCS_REGISTRY, else under $XDG_CONFIG_HOME or
// $HOME/.config. Empty when none of them is set.
std::string RegistryFilePath();

// Reads the registry file without taking its lock: a file being replaced is seen whole, old or
// new. A missing file is an empty registry. REGDB_E_READREGDB when it cannot be read or parsed.
HRESULT ReadRegistryFile(RegistryModel* model);

}  // namespace qv::plat::posix
