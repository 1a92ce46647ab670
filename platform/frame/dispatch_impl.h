// The dispatch side of a dual interface: IDispatch served from its module's type information
// (the type library on Windows, the member table elsewhere).
#pragma once

#include "platform/com/com.h"
#include "platform/com/type_info.h"

namespace qv {

// Implements the four IDispatch operations of the dual interface I, described by `desc` in the
// type library `lib`; the class implements I's own members. Late-bound calls reach the same vtable slots as early-bound
// ones.
template <class I>
class DispatchImpl : public I {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    return server_.GetTypeInfoCount(pctinfo);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
    return server_.GetTypeInfo(iTInfo, lcid, ppTInfo);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                          LCID lcid, DISPID* rgDispId) override {
    return server_.GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    return server_.Invoke(static_cast<I*>(this), dispIdMember, riid, lcid, wFlags, pDispParams,
                          pVarResult, pExcepInfo, puArgErr);
  }

 protected:
  DispatchImpl(const plat::TypeLibDesc& lib, const plat::InterfaceDesc& desc) noexcept
      : server_(lib, desc) {}

 private:
  plat::DispatchServer server_;
};

}  // namespace qv
