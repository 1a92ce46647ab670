// System message texts on POSIX: a table of our own for the codes the component and its hosts
// produce, worded like Windows' messages and ending, like them, in a carriage return and a line
// feed. Codes of the Win32 facility and bare Windows error numbers share one table, as they do in
// Windows' own message table.
#include "platform/com/system.h"

#include <iterator>

#include "platform/com/files.h"

namespace qv::plat {
namespace {

struct MessageEntry {
  uint32_t code;
  const OLECHAR* text;
};

// Keyed by Windows error number: answers both the number itself and HRESULT_FROM_WIN32 of it.
constexpr MessageEntry kWin32Messages[] = {
    {ERROR_SUCCESS, OLESTR("The operation completed successfully.\r\n")},
    {ERROR_INVALID_FUNCTION, OLESTR("Incorrect function.\r\n")},
    {ERROR_FILE_NOT_FOUND, OLESTR("The system cannot find the file specified.\r\n")},
    {ERROR_PATH_NOT_FOUND, OLESTR("The system cannot find the path specified.\r\n")},
    {ERROR_TOO_MANY_OPEN_FILES, OLESTR("The system cannot open the file: too many files are open.\r\n")},
    {ERROR_ACCESS_DENIED, OLESTR("Access is denied.\r\n")},
    {ERROR_INVALID_HANDLE, OLESTR("The handle is invalid.\r\n")},
    {ERROR_NOT_ENOUGH_MEMORY, OLESTR("Not enough memory is available to process this command.\r\n")},
    {ERROR_OUTOFMEMORY, OLESTR("Not enough memory is available to complete this operation.\r\n")},
    {ERROR_NOT_SAME_DEVICE, OLESTR("The system cannot move the file to a different disk drive.\r\n")},
    {ERROR_WRITE_PROTECT, OLESTR("The media is write protected.\r\n")},
    {ERROR_SHARING_VIOLATION, OLESTR("The process cannot access the file because another process is using it.\r\n")},
    {ERROR_LOCK_VIOLATION, OLESTR("The process cannot access the file because another process has locked a part of it.\r\n")},
    {ERROR_HANDLE_EOF, OLESTR("Reached the end of the file.\r\n")},
    {ERROR_HANDLE_DISK_FULL, OLESTR("The disk is full.\r\n")},
    {ERROR_NOT_SUPPORTED, OLESTR("The request is not supported.\r\n")},
    {ERROR_FILE_EXISTS, OLESTR("The file exists.\r\n")},
    {ERROR_INVALID_PARAMETER, OLESTR("The parameter is incorrect.\r\n")},
    {ERROR_BROKEN_PIPE, OLESTR("The pipe has been ended.\r\n")},
    {ERROR_DISK_FULL, OLESTR("There is not enough space on the disk.\r\n")},
    {ERROR_INSUFFICIENT_BUFFER, OLESTR("The data area passed to a system call is too small.\r\n")},
    {ERROR_INVALID_NAME, OLESTR("The filename, directory name, or volume label syntax is incorrect.\r\n")},
    {ERROR_DIR_NOT_EMPTY, OLESTR("The directory is not empty.\r\n")},
    {ERROR_BUSY, OLESTR("The requested resource is in use.\r\n")},
    {ERROR_ALREADY_EXISTS, OLESTR("Cannot create a file when that file already exists.\r\n")},
    {ERROR_FILENAME_EXCED_RANGE, OLESTR("The filename or extension is too long.\r\n")},
    {ERROR_FILE_TOO_LARGE, OLESTR("The file size exceeds the limit allowed and cannot be saved.\r\n")},
    {ERROR_DIRECTORY, OLESTR("The directory name is invalid.\r\n")},
    {kErrorStoppedOnLink, OLESTR("The create operation stopped after reaching a symbolic link.\r\n")},
    {ERROR_NO_UNICODE_TRANSLATION, OLESTR("No mapping for the Unicode character exists in the target multi-byte code page.\r\n")},
    {ERROR_NOT_FOUND, OLESTR("Element not found.\r\n")},
    {ERROR_TIMEOUT, OLESTR("This operation returned because the timeout period expired.\r\n")},
    {ERROR_CANCELLED, OLESTR("The operation was canceled by the user.\r\n")},
};

// Keyed by HRESULT: the codes of the other facilities.
constexpr MessageEntry kHresultMessages[] = {
    {0x80004001u, OLESTR("Not implemented\r\n")},
    {0x80004002u, OLESTR("No such interface supported\r\n")},
    {0x80004003u, OLESTR("Invalid pointer\r\n")},
    {0x80004004u, OLESTR("Operation aborted\r\n")},
    {0x80004005u, OLESTR("Unspecified error\r\n")},
    {0x8000FFFFu, OLESTR("Catastrophic failure\r\n")},
    {0x80010106u, OLESTR("Cannot change thread mode after it is set.\r\n")},
    {0x8004D016u, OLESTR("The transaction is in doubt.\r\n")},
    {0x80020003u, OLESTR("Member not found.\r\n")},
    {0x80020004u, OLESTR("Parameter not found.\r\n")},
    {0x80020005u, OLESTR("Type mismatch.\r\n")},
    {0x80020006u, OLESTR("Unknown name.\r\n")},
    {0x80020008u, OLESTR("Bad variable type.\r\n")},
    {0x80020009u, OLESTR("Exception occurred.\r\n")},
    {0x8002000Au, OLESTR("Out of present range.\r\n")},
    {0x8002000Eu, OLESTR("Invalid number of parameters.\r\n")},
    {0x8002000Fu, OLESTR("Parameter not optional.\r\n")},
    {0x80030009u, OLESTR("Invalid pointer error.\r\n")},
    {0x80040110u, OLESTR("Class does not support aggregation (or class object is remote)\r\n")},
    {0x80040111u, OLESTR("ClassFactory cannot supply requested class\r\n")},
    {0x80040154u, OLESTR("Class not registered\r\n")},
    {0x800401F0u, OLESTR("CoInitialize has not been called.\r\n")},
};

const OLECHAR* FindIn(const MessageEntry* begin, const MessageEntry* end, uint32_t code) {
  for (const MessageEntry* p = begin; p != end; ++p) {
    if (p->code == code) return p->text;
  }
  return nullptr;
}

const OLECHAR* FindMessage(HRESULT hr) {
  const uint32_t code = static_cast<uint32_t>(hr);
  // A bare Windows error number, or its HRESULT of the Win32 facility.
  const bool bareNumber = code <= 0xFFFFu;
  const bool win32Facility = (code & 0xFFFF0000u) == (0x80000000u | (FACILITY_WIN32 << 16));
  if (bareNumber || win32Facility) {
    return FindIn(std::begin(kWin32Messages), std::end(kWin32Messages), code & 0xFFFFu);
  }
  return FindIn(std::begin(kHresultMessages), std::end(kHresultMessages), code);
}

}  // namespace

uint32_t GetSystemMessageText(HRESULT hr, OLECHAR* buf, uint32_t cap) {
  const OLECHAR* text = FindMessage(hr);
  if (text == nullptr || buf == nullptr) return 0;
  const size_t length = OleStrLen(text);
  if (length + 1 > cap) return 0;
  for (size_t i = 0; i <= length; ++i) buf[i] = text[i];
  return static_cast<uint32_t>(length);
}

LCID GetSystemDefaultLocale() { return 0x0409; }

}  // namespace qv::plat
