// The component's type library as data: the library, its three classes and four dual
// interfaces, every member with its DISPID, kind, parameters and help string.
//
// The same description is compiled on every build. Without type libraries it drives
// GetIDsOfNames and Invoke; on Windows a test holds it against the type library that widl
// compiles from qvcfilesvcs.idl, so the two cannot drift apart.
#pragma once

#include "platform/com/type_info.h"

namespace qv {

inline constexpr WORD kTypeLibMajorVersion = 380;
inline constexpr WORD kTypeLibMinorVersion = 0;

extern const plat::InterfaceDesc kIQVCFileSvcsMainDesc;
extern const plat::InterfaceDesc kIQVCFileSummaryDesc;
extern const plat::InterfaceDesc kIQVCCheckoutFolderDlgDesc;
extern const plat::InterfaceDesc kIQVCFileSvcsMainEventsDesc;

extern const plat::TypeLibDesc kQVCFileSvcsTypeLib;

}  // namespace qv
