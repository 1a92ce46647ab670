// System message texts on POSIX. A Windows error number that an errno maps onto (files.cpp's
// WindowsErrorFromErrno) is told in the system's own words for that errno, as strerror gives
// them in English; the others come from a table of our own for the codes the component and its
// hosts produce, worded like Windows' messages. Every text ends, like Windows' own, in a
// carriage return and a line feed. Codes of the Win32 facility and bare Windows error numbers
// are answered alike, as they are in Windows' own message table.
#include "platform/com/system.h"

#include <errno.h>
#include <string.h>

#include <iterator>

#include "platform/com/files.h"
#include "platform/posix/posix_errors.h"

namespace qv::plat {
namespace {

// One row of either table. The text points at a string literal, which lives as long as the
// program, so lookups can hand the pointer out without copying it and nothing frees it.
struct MessageEntry {
  uint32_t code;
  const OLECHAR* text;
};

struct ErrnoEntry {
  uint32_t code;  // a Windows error number
  int err;        // the errno told for it
};

// The errno of each Windows error number that one maps onto; where several do (EACCES, EPERM and
// EROFS all give ERROR_ACCESS_DENIED), the one that says the number's meaning best.
constexpr ErrnoEntry kErrnoOfWin32[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_WRITE_PROTECT, EROFS},
    {posix::ERROR_WRITE_FAULT, EIO},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_BUSY, EBUSY},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_FILE_TOO_LARGE, EFBIG},
    {ERROR_DIRECTORY, ENOTDIR},
    {posix::ERROR_NOACCESS, EFAULT},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
    {posix::ERROR_IO_DEVICE, EIO},
    {ERROR_CANCELLED, ECANCELED},
    {posix::ERROR_CANT_RESOLVE_FILENAME, ELOOP},
};

// The Windows error number that hr carries (hr itself when it is a bare number); false for the
// codes of other facilities.
bool Win32NumberOf(HRESULT hr, uint32_t* number) {
  const uint32_t code = static_cast<uint32_t>(hr);
  const bool bareNumber = code <= 0xFFFFu;
  const bool win32Facility = (code & 0xFFFF0000u) == (0x80000000u | (FACILITY_WIN32 << 16));
  *number = code & 0xFFFFu;
  return bareNumber || win32Facility;
}

// The errno told for hr; 0 when there is none.
int ErrnoOf(HRESULT hr) {
  uint32_t number = 0;
  if (!Win32NumberOf(hr, &number)) return 0;
  for (const ErrnoEntry& entry : kErrnoOfWin32) {
    if (entry.code == number) return entry.err;
  }
  return 0;
}

// Keyed by Windows error number: answers both the number itself and HRESULT_FROM_WIN32 of it,
// for the numbers that no errno maps onto.
constexpr MessageEntry kWin32Messages[] = {
    {ERROR_SUCCESS, OLESTR("The operation completed successfully.\r\n")},
    {ERROR_INVALID_FUNCTION, OLESTR("Incorrect function.\r\n")},
    {ERROR_SHARING_VIOLATION, OLESTR("The process cannot access the file because another process is using it.\r\n")},
    {ERROR_LOCK_VIOLATION, OLESTR("The process cannot access the file because another process has locked a part of it.\r\n")},
    {ERROR_HANDLE_EOF, OLESTR("Reached the end of the file.\r\n")},
    {ERROR_INSUFFICIENT_BUFFER, OLESTR("The data area passed to a system call is too small.\r\n")},
    {ERROR_INVALID_NAME, OLESTR("The filename, directory name, or volume label syntax is incorrect.\r\n")},
    {kErrorStoppedOnLink, OLESTR("The create operation stopped after reaching a symbolic link.\r\n")},
    {ERROR_NOT_FOUND, OLESTR("Element not found.\r\n")},
    {ERROR_TIMEOUT, OLESTR("This operation returned because the timeout period expired.\r\n")},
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

// Scans the half-open range from begin to end in order, so the tables need no sorting; if a code
// were entered twice, the first entry would win. An unknown code gives null.
const OLECHAR* FindIn(const MessageEntry* begin, const MessageEntry* end, uint32_t code) {
  for (const MessageEntry* p = begin; p != end; ++p) {
    if (p->code == code) return p->text;
  }
  return nullptr;
}

const OLECHAR* FindMessage(HRESULT hr) {
  uint32_t number = 0;
  if (Win32NumberOf(hr, &number)) {
    return FindIn(std::begin(kWin32Messages), std::end(kWin32Messages), number);
  }
  return FindIn(std::begin(kHresultMessages), std::end(kHresultMessages), static_cast<uint32_t>(hr));
}

// Writes text (ASCII) and the closing ".\r\n" with its terminator into buf; 0 when it does not fit.
uint32_t CopyErrnoText(const char* text, OLECHAR* buf, uint32_t cap) {
  const size_t length = strlen(text) + 3;
  if (length + 1 > cap) return 0;
  size_t i = 0;
  for (; text[i] != 0; ++i) buf[i] = static_cast<OLECHAR>(static_cast<unsigned char>(text[i]));
  buf[i++] = OLESTR('.');
  buf[i++] = OLESTR('\r');
  buf[i++] = OLESTR('\n');
  buf[i] = 0;
  return static_cast<uint32_t>(length);
}

}  // namespace

uint32_t GetSystemMessageText(HRESULT hr, OLECHAR* buf, uint32_t cap) {
  if (buf == nullptr) return 0;
  if (const int err = ErrnoOf(hr); err != 0) {
    // strerrordesc_np: the English text, whatever the locale, and safe on every thread.
    if (const char* text = strerrordesc_np(err); text != nullptr) return CopyErrnoText(text, buf, cap);
  }
  const OLECHAR* text = FindMessage(hr);
  if (text == nullptr) return 0;
  const size_t length = OleStrLen(text);
  if (length + 1 > cap) return 0;
  for (size_t i = 0; i <= length; ++i) buf[i] = text[i];
  return static_cast<uint32_t>(length);
}

const char* GetSystemErrorName(HRESULT hr) {
  const int err = ErrnoOf(hr);
  return err != 0 ? strerrorname_np(err) : nullptr;
}

// A constant, not read from the environment, so the answer is the same on every machine and
// throughout a run.
LCID GetSystemDefaultLocale() { return 0x0409; }

}  // namespace qv::plat
