// The registry file's contents in memory: the keys of HKEY_CLASSES_ROOT and their values.
//
// Key and value names compare without regard to ASCII case. Keys are held in the order of their
// paths with every key right before its subkeys, and a key's values by name with the default
// value first: the order the text is written in.
#pragma once

#include <map>
#include <string>

#include "platform/com/com.h"

namespace qv::plat::posix {

using RegistryText = std::u16string;

struct RegistryValue {
  enum class Kind { kString, kDword, kRaw };
  RegistryText name;  // empty: the default value
  Kind kind = Kind::kString;
  RegistryText text;  // kString
  DWORD number = 0;   // kDword
  // kRaw: everything after the equals sign as read, its lines joined with "\n". kDword: the
  // data as read ("dword:0000001A"), so that it is written back as it was; empty for a number
  // set through the editor.
  std::string raw;
};

struct RegistryKey {
  RegistryText path;  // as first written, without the root
  std::map<RegistryText, RegistryValue> values;  // by folded name
};

class RegistryModel {
 public:
  // By folded path: upper-case ASCII, and the separator below every other character.
  using Keys = std::map<RegistryText, RegistryKey>;

  // Paths must be non-empty, with no empty component and no line break, NUL or ']'.
  static bool IsValidPath(const RegistryText& path);

  bool KeyExists(const RegistryText& path) const { return FindKey(path) != nullptr; }
  // Creates the key and its missing parents; returns the key.
  RegistryKey* CreateKey(const RegistryText& path);
  // The key, or null.
  RegistryKey* FindKey(const RegistryText& path);
  const RegistryKey* FindKey(const RegistryText& path) const;
  bool HasSubkeys(const RegistryText& path) const;
  void DeleteTree(const RegistryText& path);
  void DeleteKey(const RegistryText& path);
  void Clear() { keys_.clear(); }
  const Keys& AllKeys() const { return keys_; }

  // The value, or null.
  static const RegistryValue* FindValue(const RegistryKey& key, const RegistryText& name);
  // Replaces a value of the same name (keeping the name as first written), or adds it.
  static void PutValue(RegistryKey* key, RegistryValue value);
  static void RemoveValue(RegistryKey* key, const RegistryText& name);

 private:
  Keys keys_;
};

// True when the text holds a carriage return, a line feed or a NUL: REGEDIT4 holds one line per
// name and per string value.
bool HasLineBreakOrNul(const RegistryText& text);

}  // namespace qv::plat::posix
