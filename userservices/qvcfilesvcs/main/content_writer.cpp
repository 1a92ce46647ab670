#include "userservices/qvcfilesvcs/main/content_writer.h"

#include <chrono>
#include <new>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/filestream/file_stream.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/path_parts.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

namespace {

// Attempts at a free temporary name before giving up.
constexpr int kTemporaryNameAttempts = 64;

// A view of the file stream that remembers the first write that failed or fell short, and
// forwards nothing after it. It lives on its caller's stack: its count is kept but never frees.
class WriteWatch final : public ISequentialStream {
 public:
  explicit WriteWatch(ISequentialStream* inner) noexcept : inner_(inner) {}
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ISequentialStream)) {
      return E_NOINTERFACE;
    }
    *ppv = static_cast<ISequentialStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    if (FAILED(failure_)) return failure_;
    ULONG cbWritten = 0;
    HRESULT hr = inner_->Write(pv, cb, &cbWritten);
    if (hr != S_OK || cbWritten != cb) {
      failure_ = WriteFailure(hr);
      return failure_;
    }
    if (pcbWritten != nullptr) *pcbWritten = cbWritten;
    return S_OK;
  }

  // S_OK while every write went through whole.
  HRESULT Failure() const noexcept { return failure_; }

 private:
  // The platform's reason when the stream gives one, else a full disk: a short write without an
  // error is how a full disk or quota shows itself.
  static HRESULT WriteFailure(HRESULT hr) noexcept {
    if (FAILED(hr) && hr != E_FAIL) return hr;
    DWORD error = plat::LastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_DISK_FULL);
  }

  ISequentialStream* inner_;
  ULONG refs_ = 0;
  HRESULT failure_ = S_OK;
};

// A temporary file beside the target: its path, and its removal unless it was handed over.
class TemporaryFile {
 public:
  TemporaryFile() noexcept = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (made_) plat::DeleteFile(strTempPath_);
  }

  // Creates a new, empty file with a name nobody else uses, in the folder of the target (drive
  // and directory parts). E_FAIL when none can be created there, ERROR_FILENAME_EXCED_RANGE when
  // its path would be too long.
  HRESULT Create(const PathParts& target) noexcept {
    uint32_t seed = Seed();
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      OLECHAR strName[16];
      FormatName(seed + static_cast<uint32_t>(attempt) * 0x9E3779B9u, strName);
      if (!MakePath(strTempPath_, kMaxPathChars + 1, target.drive, target.dir, WholeText(strName),
                    PathPart())) {
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
      }
      plat::FileHandle file = plat::CreateNewForWriting(strTempPath_);
      if (file != plat::kInvalidFile) {
        plat::Close(file);
        made_ = true;
        return S_OK;
      }
      if (plat::LastError() != ERROR_FILE_EXISTS && plat::LastError() != ERROR_ALREADY_EXISTS) {
        return E_FAIL;
      }
    }
    return E_FAIL;
  }

  const OLECHAR* Path() const noexcept { return strTempPath_; }
  // The file now bears another name: nothing to remove.
  void HandedOver() noexcept { made_ = false; }

 private:
  static uint32_t Seed() noexcept {
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    int local = 0;
    uintptr_t place = reinterpret_cast<uintptr_t>(&local);
    return static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32) ^
           static_cast<uint32_t>(place >> 4);
  }
  // "~qv" and eight hexadecimal digits, with the extension ".tmp".
  static void FormatName(uint32_t value, OLECHAR (&strName)[16]) noexcept {
    static const OLECHAR kHex[] = OLESTR("0123456789abcdef");
    const OLECHAR kPrefix[] = OLESTR("~qv");
    const OLECHAR kSuffix[] = OLESTR(".tmp");
    uint32_t n = 0;
    for (uint32_t i = 0; kPrefix[i] != 0; ++i) strName[n++] = kPrefix[i];
    for (int shift = 28; shift >= 0; shift -= 4) strName[n++] = kHex[(value >> shift) & 0xF];
    for (uint32_t i = 0; kSuffix[i] != 0; ++i) strName[n++] = kSuffix[i];
    strName[n] = 0;
  }

  OLECHAR strTempPath_[kMaxPathChars + 1] = {};
  bool made_ = false;
};

bool IsReadOnlyFile(const OLECHAR* path) noexcept {
  uint32_t attributes = plat::GetAttributes(path);
  return attributes != plat::kInvalidAttributes && (attributes & plat::kAttributeReadOnly) != 0;
}

// Decodes the contents into the temporary file through a file stream; the stream is closed when
// this returns.
HRESULT DecodeIntoFile(const MessageBuffer& b64Buffer, const OLECHAR* strTempPath) {
  ComPtr<iqvFileStream> spFileStream;
  HRESULT hr = CreateFileStream(spFileStream.Receive());
  if (FAILED(hr)) return hr;
  hr = spFileStream->Open(strTempPath, 1);
  if (FAILED(hr)) return hr;
  ComPtr<ISequentialStream> spFileSeqStream;
  hr = spFileStream.As(IID_ISequentialStream, &spFileSeqStream);
  if (FAILED(hr)) return hr;
  WriteWatch watch(spFileSeqStream.Get());
  hr = b64Buffer.DecodeToStream(&watch);
  if (FAILED(watch.Failure())) return watch.Failure();
  return hr;
}

HRESULT WriteContents(const OLECHAR* strFilePath, const OLECHAR* pchContents,
                      uint32_t cchContents) {
  MessageBuffer b64Buffer;
  b64Buffer.Attach(pchContents, cchContents);

  PathParts target;
  SplitPath(strFilePath, &target);
  OLECHAR strFilePathFolder[kMaxPathChars + 1];
  if (MakePath(strFilePathFolder, kMaxPathChars + 1, target.drive, target.dir, PathPart(),
               PathPart())) {
    CreateDirectoryPath(strFilePathFolder);
  }
  // A read-only copy the caller did not make writable keeps its contents.
  if (IsReadOnlyFile(strFilePath)) return E_FAIL;

  TemporaryFile temporary;
  HRESULT hr = temporary.Create(target);
  if (FAILED(hr)) return hr;
  hr = DecodeIntoFile(b64Buffer, temporary.Path());
  if (FAILED(hr)) return hr;
  if (!plat::ReplaceFile(temporary.Path(), strFilePath)) return E_FAIL;
  temporary.HandedOver();
  return S_OK;
}

}  // namespace

HRESULT WriteContentToFile(const OLECHAR* strFilePath, IHostCommand* spCall) noexcept {
  if (strFilePath == nullptr || spCall == nullptr) return E_INVALIDARG;
  Bstr bstrResponse;
  HRESULT hrResponse = spCall->GetResponseText(bstrResponse.Receive());
  if (FAILED(hrResponse)) return hrResponse;

  const OLECHAR* pchResponse = bstrResponse.Text();
  const OLECHAR* pchContents = pchResponse;
  while (*pchContents != 0 && *pchContents != OLESTR('\r')) ++pchContents;
  if (*pchContents == 0) return hrResponse;
  ++pchContents;
  uint32_t cchContents = static_cast<uint32_t>(OleStrLen(pchContents));
  if (cchContents == 0) return hrResponse;

  try {
    return WriteContents(strFilePath, pchContents, cchContents);
  } catch (const std::bad_alloc&) {
    return ResultOfCurrentException();
  }
}

}  // namespace qv
