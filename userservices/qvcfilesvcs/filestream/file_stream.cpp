#include "userservices/qvcfilesvcs/filestream/file_stream.h"

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "platform/frame/com_object.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"

namespace qv {
namespace {

// The HRESULT of a transfer the platform refused: its error number, so that the codec stops
// and reports it rather than taking a failed read for the end of the file.
HRESULT TransferFailure() {
  const uint32_t error = plat::LastError();
  return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The length of the path up to its last separator, either kind.
uint32_t FolderChars(const OLECHAR* path) {
  uint32_t cch = 0;
  for (uint32_t i = 0; path[i] != 0; ++i) {
    if (path[i] == OLESTR('\\') || path[i] == OLESTR('/')) cch = i + 1;
  }
  return cch;
}

// One local file as a stream, held by the thread of its apartment: Read and Write take no lock.
// It holds the module loaded while it lives.
class QVFileStream : public ObjectRoot, public iqvFileStream, public ISequentialStream {
 public:
  static constexpr bool kAggregatable = false;

  // IUnknown answers with the first entry.
  static const InterfaceMapEntry<QVFileStream>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<QVFileStream> kMap[] = {
        {&IID_iqvFileStream, &InterfaceOf<QVFileStream, iqvFileStream>},
        {&IID_ISequentialStream, &InterfaceOf<QVFileStream, ISequentialStream>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT Open(const OLECHAR* pszPath, BYTE bWrite) override {
    if (pszPath == nullptr) return E_INVALIDARG;
    // A file opened for writing is never reached through a link at its own name, so that the
    // bytes go to the file named and nowhere else; a file read may be the user's link.
    file_.Reset(bWrite != 0 ? plat::OpenForWriting(pszPath, FolderChars(pszPath))
                            : plat::OpenForReading(pszPath));
    return file_ ? S_OK : E_FAIL;
  }

  HRESULT OpenForReading(const OLECHAR* pszPath, uint32_t cchFollow) override {
    if (pszPath == nullptr) return E_INVALIDARG;
    file_.Reset(plat::OpenForReading(pszPath, cchFollow));
    return file_ ? S_OK : E_FAIL;
  }

  HRESULT Close() override {
    file_.Reset();
    return S_OK;
  }

  HRESULT GetSize(uint64_t* pcbSize) override {
    if (pcbSize == nullptr) return E_POINTER;
    *pcbSize = 0;
    uint64_t cbSize = 0;
    if (!plat::GetFileSize(file_.Get(), &cbSize)) return TransferFailure();
    *pcbSize = cbSize;
    return S_OK;
  }

  // S_OK when the whole count was read, S_FALSE when the file ended first (with the bytes that
  // were left, 0 at the end), the platform's error when the read failed (with a count of 0).
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    uint32_t dwBytesRead = 0;
    if (!plat::Read(file_.Get(), pv, cb, &dwBytesRead)) return TransferFailure();
    if (pcbRead != nullptr) *pcbRead = dwBytesRead;
    return dwBytesRead == cb ? S_OK : S_FALSE;
  }

  // S_OK when the whole count was written; the platform's error (a full disk, the file-size
  // limit, a file not open for writing) with a count of 0 when it was not.
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    uint32_t dwBytesWritten = 0;
    if (!plat::Write(file_.Get(), pv, cb, &dwBytesWritten)) return TransferFailure();
    if (pcbWritten != nullptr) *pcbWritten = dwBytesWritten;
    return dwBytesWritten == cb ? S_OK : S_FALSE;
  }

 protected:
  QVFileStream() noexcept = default;
  ~QVFileStream() = default;

 private:
  UniqueResource<plat::FileHandleTraits> file_;
};

}  // namespace

HRESULT CreateFileStream(iqvFileStream** ppFileStream) {
  return CreateComInstance<QVFileStream>(nullptr, IID_iqvFileStream,
                                         reinterpret_cast<void**>(ppFileStream));
}

}  // namespace qv
