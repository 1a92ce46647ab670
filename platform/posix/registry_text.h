// The registry file's REGEDIT4 text, read into a RegistryModel and written from one.
//
//   REGEDIT4
//
//   [HKEY_CLASSES_ROOT\QVCFileSvcs.Main]
//   @="QVCFileSvcs Main Class"
//
//   [HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32]
//   @="/usr/lib/QVCFileSvcs.so"
//   "ThreadingModel"="Apartment"
//
// Keys are written in the order of their paths, each after its parents and followed by a blank
// line; a key's default value comes first, then its named values by name. Strings escape
// backslash and double quote with a backslash; numbers are dword:xxxxxxxx; hex data (hex:,
// hex(n):) is kept as it was read, continuation lines included. Only HKEY_CLASSES_ROOT is held.
// The file is UTF-8; lines may end with CR LF, and are written with LF.
//
// A hex line that ends with a backslash goes on into the next line when that line starts with a
// blank (space or tab) and holds only hex data; otherwise the backslash is the value's last
// character. So text in the written form reads back to the same model and writes back to the
// same bytes.
#pragma once

#include <string>

#include "platform/posix/registry_model.h"

namespace qv::plat::posix {

// Reads REGEDIT4 text into *model (which is emptied first). False, with the model empty and
// *badLine the 1-based number of the first line refused, for anything this layer could not write
// back as it was: another root, deletions, malformed lines or data, NUL bytes, bytes that are not
// UTF-8. Empty text is an empty registry. Takes time linear in the text's length (and
// logarithmic in the number of keys and values).
bool ParseRegistryText(const std::string& text, RegistryModel* model, size_t* badLine);

// The model as REGEDIT4 text.
std::string RegistryTextOf(const RegistryModel& model);

}  // namespace qv::plat::posix
