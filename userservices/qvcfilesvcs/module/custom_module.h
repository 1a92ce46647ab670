// CCustomModule: the component's registration of its classes, with the replacement variables
// its registry scripts use.
#pragma once

#include <vector>

#include "platform/com/com.h"
#include "userservices/qvcfilesvcs/module/registrar.h"

namespace qv {

class CCustomModule {
 public:
  // The replacement variables of every registration, in this order: ThreadingModel
  // ("Apartment"), MajorVersion ("380"), MinorVersion ("0"), LIBID, CLSID_Main and
  // CLSID_QVCCheckoutFolderDlg (registry form: braces, upper-case hexadecimal), then Module and
  // Module_Raw, both the full path of the component's own file.
  static HRESULT ReplacementVariables(std::vector<RegistryVariable>* variables);

  // Runs the script REGISTRY nResID in register or unregister mode against the classes
  // registry and commits it. A malformed script changes nothing; its problem, like a failing
  // key's path, is left as the thread's error information.
  static HRESULT UpdateRegistryFromResource(UINT nResID, bool bRegister);
};

}  // namespace qv
