// The component's identifiers.
//
// The library, class and interface identifiers share their last four groups; only the first
// group differs: 38000000 for the library, 380001nn for the automation interfaces, 380002nn for
// the classes. The in-process interfaces that no type library describes (the host's workspace and
// command as the component sees them, the file stream) use 380003nn.
#pragma once

#include "platform/com/com.h"

namespace qv {

#define QV_COMPONENT_GUID(first) \
  { first, 0x5E2B, 0x4C1D, { 0x9A, 0x47, 0x3F, 0x0E, 0x8B, 0x61, 0xD2, 0xC5 } }

inline constexpr GUID LIBID_QVCFileSvcs = QV_COMPONENT_GUID(0x38000000);

inline constexpr IID IID_IQVCFileSvcsMain = QV_COMPONENT_GUID(0x38000101);
inline constexpr IID IID_IQVCCheckoutFolderDlg = QV_COMPONENT_GUID(0x38000102);
inline constexpr IID IID_IQVCFileSvcsMainEvents = QV_COMPONENT_GUID(0x38000103);
inline constexpr IID IID_IQVCFileSummary = QV_COMPONENT_GUID(0x38000104);

inline constexpr CLSID CLSID_Main = QV_COMPONENT_GUID(0x38000201);
inline constexpr CLSID CLSID_QVCCheckoutFolderDlg = QV_COMPONENT_GUID(0x38000202);
inline constexpr CLSID CLSID_QVCFileSummary = QV_COMPONENT_GUID(0x38000203);

inline constexpr IID IID_IHostWorkspace = QV_COMPONENT_GUID(0x38000301);
inline constexpr IID IID_IHostCommand = QV_COMPONENT_GUID(0x38000302);
inline constexpr IID IID_iqvFileStream = QV_COMPONENT_GUID(0x38000303);

}  // namespace qv
