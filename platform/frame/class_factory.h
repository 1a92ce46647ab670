// The standard class factory of an object-map class.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/com.h"

namespace qv {

// One creatable class of a module: its identifier, how an instance is made, and the registry
// script (resource REGISTRY <registryScript>) that registers it.
struct ObjectMapEntry {
  const CLSID* clsid;
  HRESULT (*createInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppv) noexcept;
  uint16_t registryScript;
};

// Created with one reference, which the module's cache holds. Every further reference (a
// client's) counts as a lock on the module, so the library stays loaded while a client holds
// the factory; the count is interlocked, since clients of several apartments share the factory.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(const ObjectMapEntry& entry) noexcept : entry_(entry) {}
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Makes an instance through the map entry (aggregation as the class allows it).
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                           void** ppvObject) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

 private:
  ~ClassFactory() = default;

  const ObjectMapEntry& entry_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace qv
