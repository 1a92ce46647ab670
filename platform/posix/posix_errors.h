// errno values as Windows error numbers, so that the POSIX platform layer's last error reads the
// same as the Windows build's.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv::plat::posix {

// Windows error numbers that only this mapping needs.
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// The Windows error number of the same meaning as err. ENOENT gives ERROR_FILE_NOT_FOUND and
// EEXIST ERROR_FILE_EXISTS: callers that know better (a missing folder on the way, a folder that
// exists) choose ERROR_PATH_NOT_FOUND or ERROR_ALREADY_EXISTS themselves. Numbers without a
// counterpart give ERROR_GEN_FAILURE, as Wine answers them.
uint32_t WindowsErrorFromErrno(int err);

}  // namespace qv::plat::posix
