// Member invokers: the typed vtable call behind one entry of the member table.
//
// InvokerOf<&IFoo::Bar> is a qv::plat::MemberInvoker for IFoo::Bar. Its [in] parameters are
// read from variants already coerced to their automation types, and a trailing pointer parameter
// is the [out, retval] value, which goes into the result variant when the call succeeds. The
// automation type of every parameter follows from the C++ signature, and
// ParamsMatchSignature<&IFoo::Bar>(params, count) checks a table entry against it at compile
// time, so that the table cannot describe a member differently from the vtable that runs it.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/type_info.h"

namespace qv {
namespace invoker_detail {

// How an [in] parameter of type T is read from its coerced variant.
template <typename T>
struct InParam;
template <>
struct InParam<LONG> {
  static constexpr VARTYPE kVt = VT_I4;
  static LONG Get(const VARIANT& v) { return v.lVal; }
};
template <>
struct InParam<VARIANT_BOOL> {
  static constexpr VARTYPE kVt = VT_BOOL;
  static VARIANT_BOOL Get(const VARIANT& v) { return v.boolVal; }
};
template <>
struct InParam<BSTR> {
  static constexpr VARTYPE kVt = VT_BSTR;
  static BSTR Get(const VARIANT& v) { return v.bstrVal; }
};
template <>
struct InParam<IDispatch*> {
  static constexpr VARTYPE kVt = VT_DISPATCH;
  static IDispatch* Get(const VARIANT& v) { return v.pdispVal; }
};

// How the [out, retval] parameter of type T* is handed back; `Value` is what T* points to.
template <typename T, typename = void>
struct RetvalParam {
  static constexpr bool kIsRetval = false;
};
template <>
struct RetvalParam<LONG*> {
  static constexpr bool kIsRetval = true;
  static constexpr VARTYPE kVt = VT_I4;
  using Value = LONG;
  static void Put(VARIANT* r, Value v) { r->vt = VT_I4, r->lVal = v; }
};
template <>
struct RetvalParam<VARIANT_BOOL*> {
  static constexpr bool kIsRetval = true;
  static constexpr VARTYPE kVt = VT_BOOL;
  using Value = VARIANT_BOOL;
  static void Put(VARIANT* r, Value v) { r->vt = VT_BOOL, r->boolVal = v; }
};
template <>
struct RetvalParam<BSTR*> {
  static constexpr bool kIsRetval = true;
  static constexpr VARTYPE kVt = VT_BSTR;
  using Value = BSTR;
  static void Put(VARIANT* r, Value v) { r->vt = VT_BSTR, r->bstrVal = v; }
};
// A reference to one of the library's dual interfaces travels as VT_DISPATCH.
template <typename I>
struct RetvalParam<I**, std::enable_if_t<std::is_base_of_v<IDispatch, I>>> {
  static constexpr bool kIsRetval = true;
  static constexpr VARTYPE kVt = VT_DISPATCH;
  using Value = I*;
  static void Put(VARIANT* r, Value v) { r->vt = VT_DISPATCH, r->pdispVal = v; }
};

template <typename... A>
struct Last;
template <typename T>
struct Last<T> {
  using Type = T;
};
template <typename T, typename... A>
struct Last<T, A...> {
  using Type = typename Last<A...>::Type;
};

template <auto Method>
struct MethodTraits;
template <typename I, typename... A, HRESULT (STDMETHODCALLTYPE I::*Method)(A...)>
struct MethodTraits<Method> {
  using Interface = I;
  static constexpr size_t kArity = sizeof...(A);
  using LastParam = typename Last<A...>::Type;
  static constexpr bool kHasRetval = RetvalParam<LastParam>::kIsRetval;
  static constexpr size_t kInCount = kHasRetval ? kArity - 1 : kArity;

  template <size_t... In>
  static HRESULT CallWithRetval(I* self, VARIANT* args, VARIANT* result,
                                std::index_sequence<In...>) {
    using Out = RetvalParam<LastParam>;
    typename Out::Value value{};
    using InTypes = std::tuple<A...>;
    HRESULT hr = (self->*Method)(
        InParam<std::tuple_element_t<In, InTypes>>::Get(args[In])..., &value);
    if (SUCCEEDED(hr)) Out::Put(result, value);
    return hr;
  }

  template <size_t... In>
  static HRESULT CallWithoutRetval(I* self, VARIANT* args, std::index_sequence<In...>) {
    using InTypes = std::tuple<A...>;
    return (self->*Method)(InParam<std::tuple_element_t<In, InTypes>>::Get(args[In])...);
  }

  static HRESULT Invoke(IDispatch* self, VARIANT* args, VARIANT* result) {
    I* target = static_cast<I*>(self);
    if constexpr (kHasRetval) {
      return CallWithRetval(target, args, result, std::make_index_sequence<kInCount>{});
    } else {
      return CallWithoutRetval(target, args, std::make_index_sequence<kInCount>{});
    }
  }

  template <size_t K>
  static constexpr VARTYPE VtOf() {
    using T = std::tuple_element_t<K, std::tuple<A...>>;
    if constexpr (RetvalParam<T>::kIsRetval) {
      return RetvalParam<T>::kVt;
    } else {
      return InParam<T>::kVt;
    }
  }

  template <size_t... K>
  static constexpr bool Matches(const plat::ParamDesc* params, std::index_sequence<K...>) {
    return ((params[K].vt == VtOf<K>() &&
             ((params[K].flags & plat::kParamRetval) != 0) == (kHasRetval && K == kArity - 1)) &&
            ...);
  }
};

}  // namespace invoker_detail

template <auto Method>
constexpr plat::MemberInvoker InvokerOf = &invoker_detail::MethodTraits<Method>::Invoke;

// True when `params` lists exactly the member's parameters: one entry each, the automation
// type each C++ parameter has, and the retval flag on the trailing out pointer only.
template <auto Method>
constexpr bool ParamsMatchSignature(const plat::ParamDesc* params, size_t count) {
  using Traits = invoker_detail::MethodTraits<Method>;
  return count == Traits::kArity &&
         Traits::Matches(params, std::make_index_sequence<Traits::kArity>{});
}

}  // namespace qv
