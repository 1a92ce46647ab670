// Recording a module's type library in the classes registry, as registration does.
#pragma once

#include "platform/com/com.h"
#include "platform/com/type_info.h"

namespace qv::plat {

// Windows: RegisterTypeLib for the type library the module file carries (its TYPELIB 1), under
// the file's path: TypeLib\{LIBID}\<version>, and Interface\{IID} for its dual interfaces.
// POSIX: the same TypeLib entries in the registry file, the version key in RegisterTypeLib's
// form (hexadecimal: 380.0 is "17c.0") holding the help string, with FLAGS "0" and the path of
// the file that holds the member table under 0\posix. Registering again replaces the entries.
HRESULT RegisterModuleTypeLib(const TypeLibDesc& library, const OLECHAR* modulePath);

// Removes what RegisterModuleTypeLib wrote; the library's own key goes once no other version is
// left in it. A library that is not registered is no error.
HRESULT UnregisterModuleTypeLib(const TypeLibDesc& library, const OLECHAR* modulePath);

}  // namespace qv::plat
