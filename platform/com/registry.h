// The classes registry (HKEY_CLASSES_ROOT) as registration changes and reads it.
//
// Windows: the real registry. POSIX: a per-user registry file in REGEDIT4 text form, read
// whole when an editor opens, changed in memory and replaced in one step (a new file renamed
// over the old) when the editor commits, under a lock that the editor holds for its whole life;
// a reader sees either the old file or the new one, never a half-written one.
// The file is $QVCFILESVCS_REGISTRY when that is set, else
// $XDG_CONFIG_HOME/qvcfilesvcs/registry.reg, else $HOME/.config/qvcfilesvcs/registry.reg.
//
// Key paths are relative to HKEY_CLASSES_ROOT, their components separated by backslashes
// ("CLSID\\{...}\\InprocServer32"); key and value names compare without regard to case.
// A null or empty value name is the key's default value.
#pragma once

#include <memory>

#include "platform/com/com.h"
#include "platform/com/owners.h"

namespace qv::plat {

class RegistryEditor {
 public:
  virtual ~RegistryEditor() = default;

  virtual bool KeyExists(const OLECHAR* key) = 0;
  // Creates the key and whatever parents it lacks; an existing key is no error.
  virtual HRESULT CreateKey(const OLECHAR* key) = 0;
  // Sets a string (REG_SZ) or number (REG_DWORD) value of an existing key.
  virtual HRESULT SetStringValue(const OLECHAR* key, const OLECHAR* name,
                                 const OLECHAR* value) = 0;
  virtual HRESULT SetDwordValue(const OLECHAR* key, const OLECHAR* name, DWORD value) = 0;
  // Reads a string value; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the key or the value
  // does not exist, and the value is then empty.
  virtual HRESULT GetStringValue(const OLECHAR* key, const OLECHAR* name, Bstr* value) = 0;
  // Deletes one value; a missing key or value is no error.
  virtual HRESULT DeleteValue(const OLECHAR* key, const OLECHAR* name) = 0;
  // Deletes the key with all its subkeys and values; a missing key is no error.
  virtual HRESULT DeleteTree(const OLECHAR* key) = 0;
  // Deletes the key, with its values, when it has no subkeys; S_FALSE when it keeps it because
  // it has some. A missing key is no error.
  virtual HRESULT DeleteKeyIfLeaf(const OLECHAR* key) = 0;
  // Makes the changes permanent. POSIX: replaces the file (its folder is created when missing);
  // an editor destroyed without Commit changes nothing. Windows: every change was made when it
  // was asked for, and Commit has nothing left to do.
  virtual HRESULT Commit() = 0;
};

enum class RegistryAccess {
  kRead,       // an editor that only reads: every change and Commit give E_ACCESSDENIED
  kReadWrite,
};

// Opens the classes registry. POSIX: a reading editor holds the last complete file, read
// without a lock, and never waits; a writing one holds the file's lock exclusively for its whole
// life, and a lock another writer holds for longer than about 10 seconds gives
// HRESULT_FROM_WIN32(ERROR_BUSY) (a wait of more than a second is said on stderr). A file that is not a registry file this
// layer can read and write back unchanged, or not a regular file at all, is refused
// (REGDB_E_READREGDB), so nothing of it can be lost. Every refusal leaves a description on the
// thread's error-information slot.
HRESULT OpenClassesRegistry(std::unique_ptr<RegistryEditor>* editor,
                            RegistryAccess access = RegistryAccess::kReadWrite);

}  // namespace qv::plat
