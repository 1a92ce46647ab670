// The local file stream: the only way the component reads or writes the contents of a local
// file. A small reference-counted object over one file, seen through two views: iqvFileStream
// opens and closes the file, ISequentialStream reads and writes it (for the base64 codec).
//
// Use: CreateFileStream, Open, QueryInterface for ISequentialStream, hand that view on, release
// both references; the last release closes the file. The object belongs to one thread.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv {

// The component's own view of a file stream (IID_iqvFileStream). In-process only: its two
// operations are plain virtual functions, and it is never marshalled.
struct iqvFileStream : public IUnknown {
  // Opens the file at pszPath: for reading when bWrite is 0 (the file must exist; others may
  // read and write it meanwhile, nobody may hold it open for writing), for writing otherwise (the
  // file is created, or an existing one cut to length 0; shared with nobody while open; a link
  // at the file's own name is refused, not written through). A file
  // this object already holds is closed first. S_OK; E_INVALIDARG for a null path, which changes
  // nothing; E_FAIL when the platform refuses (missing file or folder, no access, a read-only
  // file for writing, a file held open in a conflicting way).
  virtual HRESULT Open(const OLECHAR* pszPath, BYTE bWrite) = 0;

  // Opens the file at pszPath for reading as Open does, but follows links only within the
  // path's first cchFollow characters (see the file seam's "Links"): a link after them, the file
  // itself included, is refused with E_FAIL and the platform's last error
  // plat::kErrorStoppedOnLink. Whatever is read then comes from the file that was opened, even
  // when its name is given to another file meanwhile.
  virtual HRESULT OpenForReading(const OLECHAR* pszPath, uint32_t cchFollow) = 0;

  // Closes the file if one is open. Always S_OK; closing twice does nothing more.
  virtual HRESULT Close() = 0;

  // The open file's size in bytes, without reading it: a caller that must hold the whole
  // contents at once knows up front what they take. E_POINTER for a null place; the platform's
  // error (ERROR_INVALID_HANDLE when no file is open) with *pcbSize 0 when it cannot be read.
  virtual HRESULT GetSize(uint64_t* pcbSize) = 0;
};

// A new file stream whose one reference is the caller's. E_OUTOFMEMORY with *ppFileStream null
// when it cannot be allocated; E_POINTER for a null place.
HRESULT CreateFileStream(iqvFileStream** ppFileStream);

}  // namespace qv
