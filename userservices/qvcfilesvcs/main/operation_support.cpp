/*
 * Checks a host workspace, reports failures and turns a local file into the text of one request.
 * RequestContents carries the state: Open stores a stream and its measured size, CheckFits
 * compares that size with the room left behind a header, and MakeRequest sizes the whole string
 * from it before reading the file. Open must therefore succeed before each MakeRequest.
 */
#include "userservices/qvcfilesvcs/main/operation_support.h"

#include <utility>

#include "platform/com/automation_limits.h"
#include "userservices/qvcfilesvcs/errors/qv_exception.h"
#include "userservices/qvcfilesvcs/filestream/file_stream.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/textbuffers/contents_text.h"

namespace qv {

HRESULT QueryHostWorkspace(IDispatch* pWorkspace, ComPtr<IHostWorkspace>* pspWsp) noexcept {
  if (pspWsp == nullptr) return E_INVALIDARG;
  pspWsp->Reset();
  if (pWorkspace == nullptr) return E_INVALIDARG;
  // A success code with a null pointer counts as no answer, so S_OK guarantees a usable interface.
  if (FAILED(pWorkspace->QueryInterface(IID_IHostWorkspace, pspWsp->ReceiveVoid())) || !*pspWsp) {
    pspWsp->Reset();
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT PublishDirectFailure(HRESULT hr, const OLECHAR* format, ...) noexcept {
  QVComException xhr;
  va_list args;
  va_start(args, format);
  xhr.AddErrorRecordV(nullptr, hr, format, args);
  va_end(args);
  return hr;
}

void RaiseWriteFailure(QVComException& xhr, HRESULT hr, const OLECHAR* format,
                       const OLECHAR* strPath) {
  xhr.SetResult(hr);
  if (xhr.HeldErrorInfo() != nullptr || hr == E_OUTOFMEMORY || hr == E_INVALIDARG) {
    Raise(xhr, QV_HERE);
  }
  // The headline stands alone: no record of the bare code goes below it.
  xhr.SetResult(S_OK);
  const Bstr bstrReason = DescribeWriteFailure(strPath, hr);
  RaiseResult(xhr, hr, format, strPath, bstrReason.Text());
}

bool IsSendableValue(const OLECHAR* pch, uint32_t cch) noexcept {
  // A null pointer passes before cch is looked at.
  if (pch == nullptr) return true;
  for (uint32_t i = 0; i < cch; ++i) {
    if (pch[i] == OLESTR('\r') || pch[i] == 0) return false;
  }
  return true;
}

HRESULT RequestContents::Open(const OLECHAR* path) noexcept {
  // Clearing first means a failed reopen leaves the object closed with size 0, not holding the
  // previous file.
  spFileSeqStream_.Reset();
  cbFile_ = 0;
  read_ = false;
  ComPtr<iqvFileStream> spFileStream;
  HRESULT hr = CreateFileStream(spFileStream.Receive());
  if (FAILED(hr)) return hr;
  hr = spFileStream->Open(path, 0);
  if (FAILED(hr)) return hr;
  uint64_t cbFile = 0;
  hr = spFileStream->GetSize(&cbFile);
  if (FAILED(hr)) return hr;
  ComPtr<ISequentialStream> spFileSeqStream;
  hr = spFileStream.As(IID_ISequentialStream, &spFileSeqStream);
  if (FAILED(hr)) return hr;
  // A stream that answers without a view would encode as an empty file.
  if (!spFileSeqStream) return E_UNEXPECTED;
  // The members are set only once every step has succeeded, so an open stream always has its
  // measured size beside it.
  spFileSeqStream_ = std::move(spFileSeqStream);
  cbFile_ = cbFile;
  return S_OK;
}

uint64_t RequestContents::LargestBehind(uint64_t cchHeader) noexcept {
  // The subtraction below is unsigned and would wrap to a huge limit for an overlong header.
  if (cchHeader >= plat::kMaxAutomationStringChars) return 0;
  return LargestEncodable(plat::kMaxAutomationStringChars - cchHeader);
}

HRESULT RequestContents::CheckFits(uint64_t cchHeader) const noexcept {
  return cbFile_ <= LargestBehind(cchHeader) ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
}

HRESULT RequestContents::MakeRequest(const MessageBuffer& header, BSTR* pbstrText) noexcept {
  if (pbstrText == nullptr) return E_POINTER;
  *pbstrText = nullptr;
  if (!spFileSeqStream_ || read_) return E_UNEXPECTED;
  // Set before the size check, so even a refused call uses up this object until Open is called
  // again.
  read_ = true;
  HRESULT hr = CheckFits(header.Length());
  if (FAILED(hr)) return hr;
  // Three bytes encode to four characters: "abc" behind a 20-character header needs 24.
  const uint64_t cchText = header.Length() + Base64Chars(cbFile_);
  // Written over whole: the header line, then the contents' text up to the terminator.
  Bstr bstrText(SysAllocStringLen(nullptr, static_cast<UINT>(cchText)));
  if (!bstrText) return E_OUTOFMEMORY;
  header.CopyTo(bstrText.Get());
  // An exception leaving this noexcept method would end the process, so running out of memory
  // becomes a result here.
  try {
    hr = EncodeStreamBase64(spFileSeqStream_.Get(), cbFile_, bstrText.Get() + header.Length());
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // The file is let go on success and failure alike; after a failure bstrText also frees the
  // partly written string.
  spFileSeqStream_.Reset();
  if (FAILED(hr)) return hr;
  *pbstrText = bstrText.Release();
  return S_OK;
}

}  // namespace qv
