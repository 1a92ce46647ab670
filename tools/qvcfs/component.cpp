#include "tools/qvcfs/component.h"

#include "platform/com/module_file.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/error_records.h"

namespace qv::cli {
namespace {

[[noreturn]] void FailCall(const std::string& action, HRESULT hr) {
  throw ClientFailure(action, hr, TakeThreadErrorLines(hr));
}

}  // namespace

std::filesystem::path Component::LibraryBesideProgram() {
  Bstr program;
  const HRESULT hr = plat::GetModuleFilePath(&program);
  if (FAILED(hr)) FailCall("finding the program's own folder", hr);
  return std::filesystem::u8path(ToUtf8(program.Get(), program.Length())).parent_path() /
         kComponentFileName;
}

Component Component::Find(const std::optional<std::filesystem::path>& libraryFile) {
  if (libraryFile) return Component(ComponentLibrary::Load(*libraryFile), "the library given");
  return Component(ComponentLibrary::Load(LibraryBesideProgram()), "the library beside qvcfs");
}

void Component::Create(REFCLSID clsid, REFIID iid, void** ppv, const char* what) const {
  const std::string action = std::string("creating the ") + what + " object";
  SetErrorInfo(0, nullptr);
  ComPtr<IClassFactory> spFactory;
  HRESULT hr = library_->GetClassObject(clsid, IID_IClassFactory, spFactory.ReceiveVoid());
  if (FAILED(hr)) FailCall(action, hr);
  if (!spFactory) FailCall(action, E_POINTER);
  hr = spFactory->CreateInstance(nullptr, iid, ppv);
  if (FAILED(hr)) FailCall(action, hr);
  if (*ppv == nullptr) FailCall(action, E_POINTER);
}

ComPtr<IQVCFileSvcsMain> Component::CreateMain() const {
  ComPtr<IQVCFileSvcsMain> spMain;
  Create(CLSID_Main, IID_IQVCFileSvcsMain, spMain.ReceiveVoid(), "file services");
  return spMain;
}

ComPtr<IQVCCheckoutFolderDlg> Component::CreateFolderDialog() const {
  ComPtr<IQVCCheckoutFolderDlg> spDialog;
  Create(CLSID_QVCCheckoutFolderDlg, IID_IQVCCheckoutFolderDlg, spDialog.ReceiveVoid(),
         "checkout folder dialog");
  return spDialog;
}

void Component::Register() const {
  SetErrorInfo(0, nullptr);
  const HRESULT hr = library_->RegisterServer();
  if (FAILED(hr)) FailCall("registering " + library_->File().u8string(), hr);
}

void Component::Unregister() const {
  SetErrorInfo(0, nullptr);
  const HRESULT hr = library_->UnregisterServer();
  if (FAILED(hr)) FailCall("unregistering " + library_->File().u8string(), hr);
}

}  // namespace qv::cli
