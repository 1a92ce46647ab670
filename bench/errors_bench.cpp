// The cost of the error handling: a guarded step that succeeds, a failure raised and absorbed
// through the protected region, and reading the headline back from a description.
#include <benchmark/benchmark.h>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/errors/error_records.h"
#include "userservices/qvcfilesvcs/errors/qv_exception.h"

namespace {

HRESULT Succeed() {
  benchmark::ClobberMemory();
  return S_OK;
}

void BM_SucceedingStep(benchmark::State& state) {
  for (auto _ : state) {
    qv::QVComException xhr;
    xhr.SetOperation(OLESTR("Main::GetFile"), 1);
    qv::Protect(xhr, QV_HERE, [&] {
      for (int i = 0; i < 8; ++i) QV_CHECK(xhr, Succeed());
    });
    benchmark::DoNotOptimize(xhr.Finish());
  }
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_SucceedingStep);

// A host call that fails after leaving a plain description: two records are composed and
// published, and the copy is thrown and caught.
void BM_FailingHostCall(benchmark::State& state) {
  qv::ComPtr<ICreateErrorInfo> spCreate;
  CreateErrorInfo(spCreate.Receive());
  spCreate->SetSource(const_cast<LPOLESTR>(OLESTR("Host.Workspace")));
  spCreate->SetDescription(
      const_cast<LPOLESTR>(OLESTR("The workspace refused access to the file.")));
  qv::ComPtr<IErrorInfo> spInfo;
  spCreate.As(IID_IErrorInfo, &spInfo);
  for (auto _ : state) {
    qv::QVComException xhr;
    xhr.SetOperation(OLESTR("Main::CheckoutFile"), 1);
    qv::Protect(xhr, QV_HERE, [&] {
      SetErrorInfo(0, spInfo.Get());
      QV_CHECK(xhr, E_ACCESSDENIED);
    });
    benchmark::DoNotOptimize(xhr.Finish());
    SetErrorInfo(0, nullptr);
  }
}
BENCHMARK(BM_FailingHostCall);

void BM_ExtractDescAttribute(benchmark::State& state) {
  const OLECHAR* description = OLESTR(
      "<QVError Desc=\"The workspace refused access to the file.\" HR=\"E_ACCESSDENIED\" />\r\n"
      "<QVError Desc=\"The workspace refused access to the file.\" Src=\"Host.Workspace\" "
      "HR=\"E_ACCESSDENIED\" />");
  for (auto _ : state) benchmark::DoNotOptimize(qv::ExtractDescAttribute(description));
}
BENCHMARK(BM_ExtractDescAttribute);

}  // namespace

BENCHMARK_MAIN();
