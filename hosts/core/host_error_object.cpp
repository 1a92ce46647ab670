// The error-information object the host publishes with a refusal: IErrorInfo for every client,
// and the OLE DB record collection IErrorRecords, one record per HostErrorRecord, each with its
// own error-information object.
#include <new>
#include <vector>

#include "hosts/core/host_failure.h"
#include "hosts/core/live_objects.h"
#include "platform/com/owners.h"
#include "platform/frame/com_object.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"

namespace qv::hostcore {
namespace {

// The OLE DB status for a record number beyond the collection (DB_E_BADRECORDNUM).
constexpr HRESULT kBadRecordNumber = static_cast<HRESULT>(static_cast<uint32_t>(0x80040E05));

// A plain error-information object made by the platform, filled from one record.
ComPtr<IErrorInfo> MakeErrorInfo(const HostErrorRecord& record) {
  ComPtr<ICreateErrorInfo> spCreate;
  if (FAILED(CreateErrorInfo(spCreate.Receive()))) return {};
  spCreate->SetSource(const_cast<OLECHAR*>(record.source.c_str()));
  spCreate->SetDescription(const_cast<OLECHAR*>(record.description.c_str()));
  ComPtr<IErrorInfo> spInfo;
  spCreate.As(IID_IErrorInfo, &spInfo);
  return spInfo;
}

// Error information may be taken to any thread, so its count is interlocked.
class HostErrorObject : public SharedObjectRoot, public IErrorInfo, public IErrorRecords {
 public:
  // IUnknown answers with the first entry.
  static const InterfaceMapEntry<HostErrorObject>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<HostErrorObject> kMap[] = {
        {&IID_IErrorInfo, &InterfaceOf<HostErrorObject, IErrorInfo>},
        {&IID_IErrorRecords, &InterfaceOf<HostErrorObject, IErrorRecords>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  // One error-information object per record, in the same order; the first answers the
  // IErrorInfo calls.
  HostErrorObject(std::vector<HostErrorRecord> records, std::vector<ComPtr<IErrorInfo>> infos)
      : records_(std::move(records)), infos_(std::move(infos)) {}

  // IErrorInfo: the first record.
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override { return infos_[0]->GetGUID(pGUID); }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* p) override { return infos_[0]->GetSource(p); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* p) override {
    return infos_[0]->GetDescription(p);
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* p) override { return infos_[0]->GetHelpFile(p); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* p) override {
    return infos_[0]->GetHelpContext(p);
  }

  // IErrorRecords: read-only; the records are fixed when the refusal is published.
  HRESULT STDMETHODCALLTYPE AddErrorRecord(ERRORINFO*, DWORD, DISPPARAMS*, IUnknown*,
                                           DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetBasicErrorInfo(ULONG ulRecordNum, ERRORINFO* pErrorInfo) override {
    if (pErrorInfo == nullptr) return E_INVALIDARG;
    if (ulRecordNum >= records_.size()) return kBadRecordNumber;
    const HostErrorRecord& record = records_[ulRecordNum];
    *pErrorInfo = ERRORINFO{};
    pErrorInfo->hrError = record.hr;
    pErrorInfo->dwMinor = record.minor;
    pErrorInfo->iid = IID_IHostCommand;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCustomErrorObject(ULONG ulRecordNum, REFIID,
                                                 IUnknown** ppObject) override {
    if (ppObject == nullptr) return E_INVALIDARG;
    *ppObject = nullptr;
    return ulRecordNum < records_.size() ? S_OK : kBadRecordNumber;
  }
  HRESULT STDMETHODCALLTYPE GetErrorInfo(ULONG ulRecordNum, LCID,
                                         IErrorInfo** ppErrorInfo) override {
    if (ppErrorInfo == nullptr) return E_INVALIDARG;
    *ppErrorInfo = nullptr;
    if (ulRecordNum >= records_.size()) return kBadRecordNumber;
    *ppErrorInfo = ComPtr<IErrorInfo>::Copy(infos_[ulRecordNum].Get()).Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetErrorParameters(ULONG ulRecordNum,
                                               DISPPARAMS* pdispparams) override {
    if (pdispparams == nullptr) return E_INVALIDARG;
    if (ulRecordNum >= records_.size()) return kBadRecordNumber;
    *pdispparams = DISPPARAMS{};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* pcRecords) override {
    if (pcRecords == nullptr) return E_INVALIDARG;
    *pcRecords = static_cast<ULONG>(records_.size());
    return S_OK;
  }

 protected:
  ~HostErrorObject() = default;

 private:
  LiveObject live_;
  std::vector<HostErrorRecord> records_;
  std::vector<ComPtr<IErrorInfo>> infos_;
};

}  // namespace

void PublishHostError(const std::vector<HostErrorRecord>& records) noexcept {
  SetErrorInfo(0, nullptr);
  if (records.empty()) return;
  try {
    std::vector<ComPtr<IErrorInfo>> infos;
    for (const HostErrorRecord& record : records) {
      ComPtr<IErrorInfo> spInfo = MakeErrorInfo(record);
      if (!spInfo) return;
      infos.push_back(std::move(spInfo));
    }
    ComPtr<IErrorInfo> spObject = ComPtr<IErrorInfo>::Copy(
        new ComObject<HostErrorObject>(records, std::move(infos)));
    SetErrorInfo(0, spObject.Get());
  } catch (const std::bad_alloc&) {
    // The refusal keeps its HRESULT; only its description is lost.
  }
}

}  // namespace qv::hostcore
