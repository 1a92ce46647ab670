// Writing the contents a response carries into a local file.
#pragma once

#include "platform/com/com.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"

namespace qv {

// The bytes a response carried do not have the SHA-256 its header line gives for the stored
// version: they are not put in place. Windows' CRYPT_E_HASH_VALUE ("The hash value is not
// correct").
inline constexpr HRESULT kContentsNotAsStored = static_cast<HRESULT>(0x80091007u);

// Reads the executed command's response, takes the base64 text after its first carriage return
// (up to the response's first NUL) and decodes it into the file at strFilePath, creating the
// file's missing folders. When the header line carries the stored version's SHA256, the bytes
// are hashed as they are written and must match it: so the copy in place is proven to be the
// stored version without being read again.
//
// Local data is never lost: the bytes go to a new temporary file in the target's folder, and the
// target is replaced by it only after every byte was written. On every failure the target keeps
// its contents and its read-only state, and no temporary file is left behind. The response text
// is decoded where it lies, without a copy.
//
// Nothing in the checkout tree is followed, nor the target itself elsewhere
// (LocalCopyFollowChars): a link at the target is replaced as a name, its target untouched, and
// a link on the way to it refuses the write.
//
// Results:
//   E_INVALIDARG          strFilePath or spCall missing (the command is not touched);
//   GetResponseText's failing HRESULT, unchanged (nothing else happens);
//   its success code      when the response has no carriage return, or nothing after it: no
//                         folder is created and no file touched;
//   E_FAIL                the target is read-only, is held open by someone else, or cannot be
//                         replaced, or no temporary file can be made beside it (a missing folder,
//                         no access);
//   HRESULT_FROM_WIN32(plat::kErrorStoppedOnLink) (ERROR_STOPPED_ON_SYMLINK) when a folder on
//                         the way that is not followed is a link;
//   E_OUTOFMEMORY         the stream or a buffer cannot be allocated;
//   HRESULT_FROM_WIN32 of the platform's error (ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE, ...)
//                         when a write fails or falls short;
//   HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when the temporary file's path would exceed
//                         260 characters;
//   kContentsNotAsStored  the decoded bytes do not have the header's SHA256 (the target is as it
//                         was);
//   S_OK                  the target holds exactly the decoded bytes and is closed.
HRESULT WriteContentToFile(const OLECHAR* strFilePath, IHostCommand* spCall) noexcept;

}  // namespace qv
