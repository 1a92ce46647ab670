/*
 * Turns a local file into the base64 tail of a request's automation string, and checks and reports
 * around that step. Open measures the file; one later call, which builds a request or reads the
 * identity alone, uses up the stream and sets read_, so another file or another try needs a new
 * Open. The measured size decides both whether the file fits and how long the string is, and a
 * read that disagrees with it fails. Refusals come back as HRESULTs, which DescribeContentsRefusal
 * can turn into text from the same object.
 */
#include "userservices/qvcfilesvcs/main/operation_support.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/com/automation_limits.h"
#include "userservices/qvcfilesvcs/errors/qv_exception.h"
#include "userservices/qvcfilesvcs/filestream/file_stream.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"
#include "userservices/qvcfilesvcs/textbuffers/contents_text.h"

namespace qv {

namespace {

// Shows each block of the contents to the identity builder as the codec reads it.
class IdentityObserver final : public ContentsObserver {
 public:
  explicit IdentityObserver(IdentityBuilder& builder) noexcept : builder_(builder) {}
  void See(const uint8_t* bytes, uint32_t count) override { builder_.Add(bytes, count); }

 private:
  // Held by reference: the builder must outlive the observer, as it does in
  // MakeRequestWithIdentity, where both are locals of one block.
  IdentityBuilder& builder_;
};

}  // namespace

// The target is cleared first, so a failure never leaves an earlier workspace in it. The callee's
// own failure code is replaced by E_INVALIDARG, and a success that delivers no pointer counts as a
// failure too.
HRESULT QueryHostWorkspace(IDispatch* pWorkspace, ComPtr<IHostWorkspace>* pspWsp) noexcept {
  if (pspWsp == nullptr) return E_INVALIDARG;
  pspWsp->Reset();
  if (pWorkspace == nullptr) return E_INVALIDARG;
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
  // The result is set before HeldErrorInfo is asked, since the branch below raises exactly this
  // state. E_INVALIDARG also leaves that way, without a composed reason.
  xhr.SetResult(hr);
  if (xhr.HeldErrorInfo() != nullptr || hr == E_OUTOFMEMORY || hr == E_INVALIDARG) {
    Raise(xhr, QV_HERE);
  }
  // The headline stands alone: no record of the bare code goes below it.
  xhr.SetResult(S_OK);
  const Bstr bstrReason = DescribeWriteFailure(strPath, hr);
  RaiseResult(xhr, hr, format, strPath, bstrReason.Text());
}

// The scan goes by count and does not stop at a terminator, so a NUL inside the text is found: for
// "a.txt", NUL, ".evil" with cch 11 it returns false at index 5.
bool IsSendableValue(const OLECHAR* pch, uint32_t cch) noexcept {
  if (pch == nullptr) return true;
  for (uint32_t i = 0; i < cch; ++i) {
    if (pch[i] == OLESTR('\r') || pch[i] == 0) return false;
  }
  return true;
}

// The members are cleared first and filled only after the last step has succeeded, so a failed
// Open leaves the object closed with size 0.
HRESULT RequestContents::Open(const OLECHAR* path, uint32_t cchFollow) noexcept {
  spFileSeqStream_.Reset();
  cbFile_ = 0;
  read_ = false;
  ComPtr<iqvFileStream> spFileStream;
  HRESULT hr = CreateFileStream(spFileStream.Receive());
  if (FAILED(hr)) return hr;
  hr = spFileStream->OpenForReading(path, cchFollow);
  if (FAILED(hr)) {
    // The thread's last error is read directly after the failed open, before another call can
    // replace it. Only the stopped-on-link case gets a code of its own.
    return plat::LastError() == plat::kErrorStoppedOnLink
               ? HRESULT_FROM_WIN32(plat::kErrorStoppedOnLink)
               : hr;
  }
  uint64_t cbFile = 0;
  hr = spFileStream->GetSize(&cbFile);
  if (FAILED(hr)) return hr;
  ComPtr<ISequentialStream> spFileSeqStream;
  hr = spFileStream.As(IID_ISequentialStream, &spFileSeqStream);
  if (FAILED(hr)) return hr;
  // A stream that answers without a view would encode as an empty file.
  if (!spFileSeqStream) return E_UNEXPECTED;
  spFileSeqStream_ = std::move(spFileSeqStream);
  cbFile_ = cbFile;
  return S_OK;
}

uint64_t RequestContents::LargestBehind(uint64_t cchHeader) noexcept {
  // Without this test the unsigned subtraction below would wrap to a huge allowance for an
  // overlong header.
  if (cchHeader >= plat::kMaxAutomationStringChars) return 0;
  const uint64_t largest = LargestEncodable(plat::kMaxAutomationStringChars - cchHeader);
  return largest < plat::kLargestStoredFileBytes ? largest : plat::kLargestStoredFileBytes;
}

HRESULT RequestContents::CheckFits(uint64_t cchHeader) const noexcept {
  return cbFile_ <= LargestBehind(cchHeader) ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
}

HRESULT RequestContents::MakeRequest(const MessageBuffer& header, BSTR* pbstrText) noexcept {
  if (pbstrText == nullptr) return E_POINTER;
  *pbstrText = nullptr;
  if (!spFileSeqStream_ || read_) return E_UNEXPECTED;
  // Set before the size check, so a call refused for size or memory also counts as the one read.
  read_ = true;
  HRESULT hr = CheckFits(header.Length());
  if (FAILED(hr)) return hr;
  // Base64 gives 4 characters for each 3 bytes begun: a 3-byte file behind a 60-character header
  // needs 64. CheckFits has bounded the sum, which the narrowing to UINT below relies on.
  const uint64_t cchText = header.Length() + Base64Chars(cbFile_);
  // Written over whole: the header line, then the contents' text up to the terminator.
  Bstr bstrText(SysAllocStringLen(nullptr, static_cast<UINT>(cchText)));
  if (!bstrText) return E_OUTOFMEMORY;
  header.CopyTo(bstrText.Get());
  try {
    hr = EncodeStreamBase64(spFileSeqStream_.Get(), cbFile_, bstrText.Get() + header.Length());
  } catch (const std::bad_alloc&) {
    // The method is noexcept, so an exception that got past here would end the process.
    hr = E_OUTOFMEMORY;
  }
  spFileSeqStream_.Reset();
  if (FAILED(hr)) return hr;
  *pbstrText = bstrText.Release();
  return S_OK;
}

HRESULT RequestContents::MakeRequestWithIdentity(const MessageBuffer& headPrefix,
                                                 const OLECHAR* headSuffix, bool fWithHash,
                                                 LocalIdentity* identity,
                                                 BSTR* pbstrText) noexcept {
  if (pbstrText == nullptr || identity == nullptr || headSuffix == nullptr) return E_POINTER;
  *pbstrText = nullptr;
  if (!spFileSeqStream_ || read_) return E_UNEXPECTED;
  read_ = true;
  // Moved into a local, so every return from here on releases the file and IsOpen turns false.
  ComPtr<ISequentialStream> spStream = std::move(spFileSeqStream_);
  if (cbFile_ == 0) return E_FAIL;
  const uint32_t cchPrefix = headPrefix.Length();
  const uint32_t cchSuffix = OleStrLen(headSuffix);
  // The checksum is the length plus a folded sum below 65536, so its text nearly always has as
  // many characters as the length's own; the contents' text goes right behind that guess.
  OLECHAR strCheckSum[kDecimalChars];
  const uint32_t cchGuess = FormatChecksum(static_cast<DWORD>(cbFile_), strCheckSum);
  const uint64_t cchContents = Base64Chars(cbFile_);
  // Widened to 64 bits before adding, so the sum of the three lengths cannot wrap.
  HRESULT hr = CheckFits(uint64_t{cchPrefix} + cchGuess + cchSuffix);
  if (FAILED(hr)) return hr;
  Bstr bstrText(
      SysAllocStringLen(nullptr, static_cast<UINT>(cchPrefix + cchGuess + cchSuffix + cchContents)));
  if (!bstrText) return E_OUTOFMEMORY;
  LocalIdentity local;
  try {
    IdentityBuilder builder(fWithHash);
    IdentityObserver observer(builder);
    // The contents are encoded first and the space before them stays unwritten, because the
    // checksum is known only when this read has ended.
    hr = EncodeStreamBase64(spStream.Get(), cbFile_,
                            bstrText.Get() + cchPrefix + cchGuess + cchSuffix, &observer);
    if (SUCCEEDED(hr)) hr = builder.Finish(&local);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  spStream.Reset();
  if (FAILED(hr)) return hr;
  const uint32_t cchCheckSum = FormatChecksum(local.dwCheckSum, strCheckSum);
  // For the bytes "abc" the length 3 guesses one character, but the checksum 25287 takes five, so
  // the contents move four places to the right.
  if (cchCheckSum != cchGuess) {
    // A sum that carried the length over a power of ten (or a 32-bit end): the text moves once.
    hr = CheckFits(uint64_t{cchPrefix} + cchCheckSum + cchSuffix);
    // A longer checksum leaves less room for the contents, so the fit is tested again with the
    // real length.
    if (FAILED(hr)) return hr;
    Bstr bstrExact(SysAllocStringLen(
        nullptr, static_cast<UINT>(cchPrefix + cchCheckSum + cchSuffix + cchContents)));
    if (!bstrExact) return E_OUTOFMEMORY;
    std::memcpy(bstrExact.Get() + cchPrefix + cchCheckSum + cchSuffix,
                bstrText.Get() + cchPrefix + cchGuess + cchSuffix,
                static_cast<size_t>(cchContents) * sizeof(OLECHAR));
    bstrText = std::move(bstrExact);
  }
  headPrefix.CopyTo(bstrText.Get());
  std::memcpy(bstrText.Get() + cchPrefix, strCheckSum, cchCheckSum * sizeof(OLECHAR));
  std::memcpy(bstrText.Get() + cchPrefix + cchCheckSum, headSuffix, cchSuffix * sizeof(OLECHAR));
  *identity = local;
  *pbstrText = bstrText.Release();
  return S_OK;
}

HRESULT RequestContents::ReadIdentity(bool fWithHash, LocalIdentity* identity) noexcept {
  if (identity == nullptr) return E_POINTER;
  if (!spFileSeqStream_ || read_) return E_UNEXPECTED;
  read_ = true;
  ComPtr<ISequentialStream> spStream = std::move(spFileSeqStream_);
  try {
    IdentityBuilder builder(fWithHash);
    HeapArray<uint8_t> block(new uint8_t[kContentsBlockBytes]);
    for (;;) {
      ULONG got = 0;
      const HRESULT hr = spStream->Read(block.Get(), kContentsBlockBytes, &got);
      if (FAILED(hr)) return hr;
      // A count above the block size would make the builder read past the buffer.
      if (got > kContentsBlockBytes) return E_UNEXPECTED;
      builder.Add(block.Get(), got);
      // A short read ends the file. When the size is an exact multiple of the block, one more read
      // returns 0 bytes and ends the loop.
      if (got < kContentsBlockBytes) break;
    }
    // An empty file passes this test as 0 equal to 0; its refusal comes from Finish.
    if (builder.Length() != cbFile_) return kChangedWhileRead;
    LocalIdentity local;
    const HRESULT hr = builder.Finish(&local);
    if (SUCCEEDED(hr)) *identity = local;
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

bool IsContentsRefusal(HRESULT hr) noexcept {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) || hr == kChangedWhileRead;
}

// Any code other than ERROR_FILE_TOO_LARGE gets the "size changed" text, so test hr with
// IsContentsRefusal first. Pass the header length used for the refused check, or the limit quoted
// may differ from the one applied.
Bstr DescribeContentsRefusal(HRESULT hr, const ContentsRefusal& texts, const OLECHAR* strPath,
                             const RequestContents& contents, uint64_t cchHeader) noexcept {
  // Room for the 20 digits of the largest 64-bit number and the terminator.
  OLECHAR strSize[21];
  FormatUnsignedDecimal64(contents.Size(), strSize);
  try {
    TextBuilder text;
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)) {
      OLECHAR strLargest[21];
      const uint64_t cbLargest = RequestContents::LargestBehind(cchHeader);
      FormatUnsignedDecimal64(cbLargest, strLargest);
      // Tells which limit was the smaller one, the workspace's or the request's. The size in words
      // is fixed in the text below and must change together with the constant.
      if (cbLargest == plat::kLargestStoredFileBytes) {
        text.Format(OLESTR("%ls cannot send %ls%ls: the file holds %ls bytes, and a workspace "
                           "stores files of at most %ls bytes (768 MiB less 4 KiB), the most "
                           "that every client can fetch back. %ls"),
                    texts.strOperation, texts.strWhat, strPath, strSize, strLargest,
                    texts.strTooLarge);
      } else {
        text.Format(OLESTR("%ls cannot send %ls%ls: the file holds %ls bytes, and one request "
                           "carries at most %ls bytes of a file. %ls"),
                    texts.strOperation, texts.strWhat, strPath, strSize, strLargest,
                    texts.strTooLarge);
      }
    } else {
      text.Format(OLESTR("%ls cannot send %ls%ls: its size changed from %ls bytes while it was "
                         "read. %ls"),
                  texts.strOperation, texts.strWhat, strPath, strSize, texts.strChanged);
    }
    return Bstr::Copy(text.Text(), text.Length());
  } catch (...) {
    // Only memory can run out here.
    return Bstr();
  }
}

}  // namespace qv
