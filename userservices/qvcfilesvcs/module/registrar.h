// The registry-script interpreter: registration and unregistration from a script of keys and
// values, as the component's REGISTRY resources hold them.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove %CLSID_Main% = s 'QVCFileSvcs Main Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s '%ThreadingModel%'
//         }
//       }
//     }
//   }
//
// The language: tokens are separated by white space; 'quoted' texts may hold anything, with ''
// standing for one apostrophe; a lone { or } opens or closes a key's body (so an unquoted GUID
// is a name); = gives a key or named value its value, written as s 'text' or d number. Before
// a key name a keyword says how it is treated (keywords match without regard to case, and a
// quoted name is never a keyword):
//
//   (none)       created on registration; removed on unregistration once nothing is left below it
//   NoRemove     created on registration; never removed (only what the script lists below it is)
//   ForceRemove  deleted with all its subkeys before registration writes it; removed, with all
//                its subkeys, on unregistration
//   Delete       deleted with all its subkeys on registration; left alone on unregistration
//   val <name>   a named value of the enclosing key, set on registration, removed on
//                unregistration
//
// %name% stands for a replacement variable, matched without regard to case; %% is one percent
// sign. Variables are replaced inside each token after the script has been split into tokens,
// so a value (a path with an apostrophe or a brace, say) can never change the script's
// structure. HKCR (HKEY_CLASSES_ROOT) is the only root.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/registry.h"

namespace qv {

using OleText = std::basic_string<OLECHAR>;

struct RegistryVariable {
  OleText name;
  OleText value;
};

// HRESULT_FROM_WIN32(ERROR_INVALID_DATA): the script is malformed or names an unknown variable.
constexpr HRESULT kRegistryScriptError = static_cast<HRESULT>(0x8007000Du);

// Runs `script` (ASCII text of `length` bytes) in register or unregister mode against `editor`.
// The whole script is read first: a malformed one changes nothing and answers
// kRegistryScriptError, with *problem saying where ("line 7: ..."). Otherwise the keys are
// processed in script order and the first failing change of the editor is returned (with the
// failing key in *problem); the caller commits the editor on success. Unregistering keys that do
// not exist is no error.
HRESULT RunRegistryScript(const char* script, size_t length,
                          const std::vector<RegistryVariable>& variables, bool bRegister,
                          plat::RegistryEditor* editor, OleText* problem);

}  // namespace qv
