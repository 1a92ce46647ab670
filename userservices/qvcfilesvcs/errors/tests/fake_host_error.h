// A host's error-information object that offers the OLE DB error-record collection, with counted
// references and counted calls. Each record's own error information is a real object of the
// automation runtime.
#pragma once

#include <cstring>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/frame/com_object.h"
#include "userservices/qvcfilesvcs/errors/tests/error_test_support.h"

namespace qv::testsupport {

struct FakeRecord {
  ERRORINFO basic;
  HRESULT hrBasic = S_OK;  // what GetBasicErrorInfo answers
  HRESULT hrInfo = S_OK;   // what GetErrorInfo answers
  ComPtr<IErrorInfo> spInfo;
};

class HostErrorFake : public ScopedObjectRoot, public IErrorInfo, public IErrorRecords {
 public:
  // IErrorInfo (also the IUnknown face), then IErrorRecords.
  static const InterfaceMapEntry<HostErrorFake>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<HostErrorFake> kMap[] = {
        {&IID_IErrorInfo, &InterfaceOf<HostErrorFake, IErrorInfo>},
        {&IID_IErrorRecords, &InterfaceOf<HostErrorFake, IErrorRecords>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  // The object's own description and source, as IErrorInfo reports them.
  HostErrorFake(const OLECHAR* source, const OLECHAR* description)
      : source_(source), description_(description) {}

  void AddRecord(HRESULT hrError, const IID& iid, const OLECHAR* source,
                 const OLECHAR* description) {
    FakeRecord record;
    std::memset(&record.basic, 0, sizeof(record.basic));
    record.basic.hrError = hrError;
    record.basic.dwMinor = 7;
    record.basic.iid = iid;
    record.spInfo = MakeErrorInfo(source, description);
    records_.push_back(std::move(record));
  }
  FakeRecord& Record(size_t i) { return records_[i]; }
  void FailRecordCount(HRESULT hr) { hrCount_ = hr; }

  // IErrorInfo
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
    *pGUID = IID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* p) override { return CopyOut(source_, p); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* p) override { return CopyOut(description_, p); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* p) override { return CopyOut(nullptr, p); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* p) override {
    *p = 0;
    return S_OK;
  }

  // IErrorRecords
  HRESULT STDMETHODCALLTYPE AddErrorRecord(ERRORINFO*, DWORD, DISPPARAMS*, IUnknown*,
                                           DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetBasicErrorInfo(ULONG i, ERRORINFO* pInfo) override {
    ++basicCalls;
    if (i >= records_.size()) return E_INVALIDARG;
    if (FAILED(records_[i].hrBasic)) {
      // A refusing callee that scribbles anyway: none of this may be read.
      std::memset(pInfo, 0xde, sizeof(*pInfo));
      return records_[i].hrBasic;
    }
    *pInfo = records_[i].basic;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCustomErrorObject(ULONG, REFIID, IUnknown** pp) override {
    *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetErrorInfo(ULONG i, LCID lcid, IErrorInfo** pp) override {
    ++infoCalls;
    lastLocale = lcid;
    *pp = nullptr;
    if (i >= records_.size()) return E_INVALIDARG;
    if (FAILED(records_[i].hrInfo)) return records_[i].hrInfo;
    *pp = ComPtr<IErrorInfo>::Copy(records_[i].spInfo.Get()).Release();
    return records_[i].hrInfo;
  }
  HRESULT STDMETHODCALLTYPE GetErrorParameters(ULONG, DISPPARAMS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* pc) override {
    ++countCalls;
    if (FAILED(hrCount_)) {
      *pc = 0xdeadbeef;
      return hrCount_;
    }
    *pc = static_cast<ULONG>(records_.size());
    return S_OK;
  }

  ULONG refs() const { return InternalRefCount(); }

  int basicCalls = 0;
  int infoCalls = 0;
  int countCalls = 0;
  LCID lastLocale = 0xdeadbeef;

 private:
  static HRESULT CopyOut(const OLECHAR* value, BSTR* out) {
    *out = value != nullptr ? SysAllocString(value) : nullptr;
    return S_OK;
  }

  const OLECHAR* source_;
  const OLECHAR* description_;
  HRESULT hrCount_ = S_OK;
  std::vector<FakeRecord> records_;
};
// Owned by the test: its references are counted, and it lives as long as its scope.
using FakeHostError = StackObject<HostErrorFake>;

}  // namespace qv::testsupport
