/*
 * Finds a member's description by a linear scan in which the first match wins.
 */
#include "platform/com/type_info.h"

namespace qv::plat {

const MemberDesc* FindMember(const InterfaceDesc& iface, DISPID dispid) {
  for (uint16_t i = 0; i < iface.memberCount; ++i) {
    if (iface.members[i].dispid == dispid) return &iface.members[i];
  }
  return nullptr;
}

}  // namespace qv::plat
