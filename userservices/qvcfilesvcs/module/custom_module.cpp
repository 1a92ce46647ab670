/*
 * Runs one registry script of the component against the classes registry and turns a script
 * problem into COM error information. An update gathers the replacement variables, loads the
 * script, opens the registry editor and runs the script, in that order. A failure at one of these
 * steps skips the commit, so the editor is dropped with its changes uncommitted.
 */
#include "userservices/qvcfilesvcs/module/custom_module.h"

#include <memory>

#include "platform/com/module_file.h"
#include "platform/com/owners.h"
#include "platform/com/registry.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/interfaces/type_library.h"
#include "userservices/qvcfilesvcs/module/registry_scripts.h"
#include "userservices/qvcfilesvcs/textbuffers/decimal.h"

namespace qv {
namespace {

OleText RegistryForm(REFGUID guid) {
  // A GUID in registry form takes 38 characters (32 digits, 4 hyphens, 2 braces) and a terminator,
  // so 40 is enough for every value.
  OLECHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return OleText(text);
}

OleText Decimal(LONG value) {
  OLECHAR digits[kDecimalChars];
  FormatSignedDecimal(value, digits);
  return OleText(digits);
}

// Leaves a description of what went wrong for the caller of the registration.
void PublishProblem(UINT nResID, const OleText& problem) {
  ComPtr<ICreateErrorInfo> spCreate;
  if (FAILED(CreateErrorInfo(spCreate.Receive()))) return;
  const OleText description = OLESTR("Registry script ") + Decimal(static_cast<LONG>(nResID)) +
                              OLESTR(", ") + problem;
  spCreate->SetSource(const_cast<LPOLESTR>(OLESTR("QVCFileSvcs registration")));
  spCreate->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  ComPtr<IErrorInfo> spInfo;
  if (SUCCEEDED(spCreate.As(IID_IErrorInfo, &spInfo))) SetErrorInfo(0, spInfo.Get());
}

}  // namespace

HRESULT CCustomModule::ReplacementVariables(std::vector<RegistryVariable>* variables) {
  Bstr bstrModule;
  HRESULT hr = plat::GetModuleFilePath(&bstrModule);
  if (FAILED(hr)) return hr;
  *variables = {
      {OLESTR("ThreadingModel"), OLESTR("Apartment")},
      {OLESTR("MajorVersion"), Decimal(kTypeLibMajorVersion)},
      {OLESTR("MinorVersion"), Decimal(kTypeLibMinorVersion)},
      {OLESTR("LIBID"), RegistryForm(LIBID_QVCFileSvcs)},
      {OLESTR("CLSID_Main"), RegistryForm(CLSID_Main)},
      {OLESTR("CLSID_QVCCheckoutFolderDlg"), RegistryForm(CLSID_QVCCheckoutFolderDlg)},
      {OLESTR("Module"), bstrModule.Text()},
      {OLESTR("Module_Raw"), bstrModule.Text()},
  };
  return S_OK;
}

HRESULT CCustomModule::UpdateRegistryFromResource(UINT nResID, bool bRegister) {
  std::vector<RegistryVariable> variables;
  HRESULT hr = ReplacementVariables(&variables);
  if (FAILED(hr)) return hr;
  RegistryScript script{};
  hr = LoadRegistryScript(static_cast<uint16_t>(nResID), &script);
  if (FAILED(hr)) return hr;
  std::unique_ptr<plat::RegistryEditor> editor;
  hr = plat::OpenClassesRegistry(&editor);
  if (FAILED(hr)) return hr;
  OleText problem;
  hr = RunRegistryScript(script.text, script.length, variables, bRegister, editor.get(), &problem);
  if (SUCCEEDED(hr)) hr = editor->Commit();
  // The interpreter clears problem first and fills it only when it fails itself, so a failing
  // Commit arrives here with it empty and is reported by its HRESULT alone.
  if (FAILED(hr) && !problem.empty()) PublishProblem(nResID, problem);
  return hr;
}

}  // namespace qv
