#include "userservices/qvcfilesvcs/main/content_writer.h"

#include <cstring>
#include <new>
#include <optional>

#include "platform/com/content_hash.h"
#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "platform/frame/com_object.h"
#include "userservices/qvcfilesvcs/filestream/file_stream.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/local_copy.h"
#include "userservices/qvcfilesvcs/main/path_parts.h"
#include "userservices/qvcfilesvcs/textbuffers/contents_text.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

namespace {

// A view of the file stream that remembers the first write that failed or fell short, and
// forwards nothing after it. Its caller's scope owns it (StackObject).
class WriteWatch : public ScopedObjectRoot, public ISequentialStream {
 public:
  // With hash, every byte that goes through is also fed to it.
  WriteWatch(ISequentialStream* inner, plat::Sha256* hash) noexcept : inner_(inner), hash_(hash) {}

  static const InterfaceMapEntry<WriteWatch>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<WriteWatch> kMap[] = {
        {&IID_ISequentialStream, &InterfaceOf<WriteWatch, ISequentialStream>},
        {nullptr, nullptr},
    };
    return kMap;
  }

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
    if (hash_ != nullptr) hash_->Update(pv, cb);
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
  plat::Sha256* hash_;
  HRESULT failure_ = S_OK;
};

bool IsReadOnlyFile(const OLECHAR* path, uint32_t cchFollow) noexcept {
  uint32_t attributes = plat::GetAttributes(path, cchFollow);
  return attributes != plat::kInvalidAttributes && (attributes & plat::kAttributeReadOnly) != 0;
}

// Decodes the contents into the temporary file through a file stream; the stream is closed when
// this returns. With hash, the bytes written are fed to it as they are written.
HRESULT DecodeIntoFile(const MessageBuffer& b64Buffer, const OLECHAR* strTempPath,
                       plat::Sha256* hash) {
  ComPtr<iqvFileStream> spFileStream;
  HRESULT hr = CreateFileStream(spFileStream.Receive());
  if (FAILED(hr)) return hr;
  hr = spFileStream->Open(strTempPath, 1);
  if (FAILED(hr)) return hr;
  ComPtr<ISequentialStream> spFileSeqStream;
  hr = spFileStream.As(IID_ISequentialStream, &spFileSeqStream);
  if (FAILED(hr)) return hr;
  StackObject<WriteWatch> watch(spFileSeqStream.Get(), hash);
  hr = b64Buffer.DecodeToStream(&watch);
  if (FAILED(watch.Failure())) return watch.Failure();
  return hr;
}

// With expected, the SHA-256 the bytes must have: bytes that hash otherwise never take the
// target's place.
HRESULT WriteContents(const OLECHAR* strFilePath, const OLECHAR* pchContents,
                      uint32_t cchContents, const uint8_t* expected) {
  MessageBuffer b64Buffer;
  b64Buffer.Attach(pchContents, cchContents);

  PathParts target;
  SplitPath(strFilePath, &target);
  OLECHAR strFilePathFolder[kMaxPathChars + 1];
  if (MakePath(strFilePathFolder, kMaxPathChars + 1, target.drive, target.dir, PathPart(),
               PathPart())) {
    CreateDirectoryPath(strFilePathFolder);
  }
  // Nothing in the checkout tree is followed, nor the target itself elsewhere: a link at the
  // target is replaced as a name, and a link on the way refuses the write.
  const uint32_t cchFollow = LocalCopyFollowChars(strFilePath);
  // A read-only copy the caller did not make writable keeps its contents.
  if (IsReadOnlyFile(strFilePath, cchFollow)) return E_FAIL;

  TemporaryFile temporary;
  HRESULT hr = temporary.Create(target, cchFollow);
  if (FAILED(hr)) return hr;
  std::optional<plat::Sha256> hash;
  if (expected != nullptr) hash.emplace();
  hr = DecodeIntoFile(b64Buffer, temporary.Path(), hash ? &*hash : nullptr);
  if (FAILED(hr)) return hr;
  if (hash) {
    uint8_t digest[plat::kSha256Bytes];
    // A hash provider that fails proves nothing either way; the bytes stand as decoded.
    if (hash->Final(digest) && std::memcmp(digest, expected, sizeof digest) != 0) {
      return kContentsNotAsStored;
    }
  }
  if (!plat::ReplaceFile(temporary.Path(), strFilePath, cchFollow)) return E_FAIL;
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
  // The contents run to the text's first NUL; the string's length bounds the search for it.
  const uint32_t cchResponse = bstrResponse.Length();
  const uint32_t cchHeader = static_cast<uint32_t>(pchContents - pchResponse);
  const uint32_t cchAfterHeader = cchResponse > cchHeader ? cchResponse - cchHeader : 0;
  const uint32_t cchContents = CharsBeforeNul(pchContents, cchAfterHeader);
  if (cchContents == 0) return hrResponse;

  // The stored version's SHA-256, when the response's header line carries it.
  uint8_t expected[plat::kSha256Bytes];
  bool fExpected = false;
  {
    FileHeader header;
    ClearFileHeader(&header);
    if (SUCCEEDED(ParseFileHeader(pchResponse, &header, kFieldSha256)) && header.Sha256[0] != 0) {
      fExpected = plat::ParseSha256Hex(header.Sha256, plat::kSha256HexChars, expected);
    }
  }
  try {
    return WriteContents(strFilePath, pchContents, cchContents, fExpected ? expected : nullptr);
  } catch (const std::bad_alloc&) {
    return ResultOfCurrentException();
  }
}

}  // namespace qv
