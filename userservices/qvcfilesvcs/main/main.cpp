/*
 * Lists the interfaces the file-services object answers for and allocates the service name its
 * operations pass to their commands.
 */
#include "userservices/qvcfilesvcs/main/main.h"

#include "userservices/qvcfilesvcs/main/workspace_command.h"

namespace qv {

const InterfaceMapEntry<Main>* Main::InterfaceMap() noexcept {
  // The first row also answers for IUnknown, so keep it first; the null row ends the table.
  static const InterfaceMapEntry<Main> kMap[] = {
      {&IID_IQVCFileSvcsMain, &InterfaceOf<Main, IQVCFileSvcsMain>},
      {&IID_IDispatch, &InterfaceOf<Main, IQVCFileSvcsMain>},
      {&IID_ISupportErrorInfo, &InterfaceOf<Main, ISupportErrorInfo>},
      {nullptr, nullptr},
  };
  return kMap;
}

HRESULT Main::FinalConstruct() noexcept {
  bstrServiceName_.Reset(SysAllocString(kFileServicesName));
  // Failing here keeps ServiceName() from handing out null later.
  return bstrServiceName_ ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qv
