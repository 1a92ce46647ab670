// The vector group codec: the same texts and bytes as the portable group codec, eight groups a
// step with AVX2 on x86-64 processors that have it. Whatever it does not take (tails, groups with
// characters outside the standard alphabet) goes through the portable codec.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "wire/base64_groups.h"

namespace qv::wire {

// True when this build and processor run the vector codec.
bool VectorCodecAvailable();

// Which group codec the buffers use. The vector one is the default where it is available; tests
// switch to run the same cases over both. Choosing kVector where it is not available keeps the
// portable one.
enum class GroupCodec { kPortable, kVector };
void UseGroupCodec(GroupCodec codec);
bool UsingVectorCodec();

// As EncodeGroupsPortable and DecodeGroupsPortable, on a processor with the vector codec.
void EncodeGroupsVector(const uint8_t* in, uint32_t groups, uint32_t available, OLECHAR* out);
uint32_t DecodeGroupsVector(const OLECHAR* in, uint32_t groups, uint8_t* out);

// As EncodeGroupsPortable and DecodeGroupsPortable, through the group codec in use.
inline void EncodeGroups(const uint8_t* in, uint32_t groups, uint32_t available, OLECHAR* out) {
  if (UsingVectorCodec()) {
    EncodeGroupsVector(in, groups, available, out);
  } else {
    EncodeGroupsPortable(in, groups, available, out);
  }
}

inline uint32_t DecodeGroups(const OLECHAR* in, uint32_t groups, uint8_t* out) {
  return UsingVectorCodec() ? DecodeGroupsVector(in, groups, out)
                            : DecodeGroupsPortable(in, groups, out);
}

}  // namespace qv::wire
