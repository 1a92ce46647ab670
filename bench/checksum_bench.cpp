// ComputeFileChecksum of a 256 MiB file in the page cache, against memcpy of as many bytes in
// the same run: the checksum reads every byte once through the file seam and sums it, so copying
// the bytes once is its natural yardstick. ComputeFileIdentity adds the SHA-256 of the platform's
// cryptography to the same read pass; its cost is printed against the checksum pass alone. The
// ratios of the medians are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "tests/support/temp_folder.h"
#include "userservices/qvcfilesvcs/main/local_files.h"

namespace {

constexpr size_t kFileBytes = size_t{256} << 20;

struct Fixture {
  Fixture() {
    // Random contents, written once; the first checksum pulls the file into the page cache.
    std::string bytes(kFileBytes, '\0');
    std::mt19937_64 random(42);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t v = random();
      std::memcpy(&bytes[i], &v, 8);
    }
    qv::testing::WriteBytes(folder.Path("256MiB.bin"), bytes);
    path = folder.Ole("256MiB.bin");
    DWORD dwCheckSum = 0;
    if (qv::ComputeFileChecksum(path.c_str(), &dwCheckSum) != S_OK) std::abort();
    // Both copy buffers are touched before timing, so no page faults are measured.
    source.reset(new char[kFileBytes]);
    target.reset(new char[kFileBytes]);
    std::memcpy(source.get(), bytes.data(), kFileBytes);
    std::memset(target.get(), 0, kFileBytes);
  }
  qv::testing::TempFolder folder;
  qv::testing::OleString path;
  std::unique_ptr<char[]> source;
  std::unique_ptr<char[]> target;
};

Fixture* g_fixture = nullptr;

void BM_Memcpy(benchmark::State& state) {
  for (auto _ : state) {
    std::memcpy(g_fixture->target.get(), g_fixture->source.get(), kFileBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

void BM_ComputeFileChecksum(benchmark::State& state) {
  for (auto _ : state) {
    DWORD dwCheckSum = 0;
    if (qv::ComputeFileChecksum(g_fixture->path.c_str(), &dwCheckSum) != S_OK) {
      state.SkipWithError("checksum failed");
      break;
    }
    benchmark::DoNotOptimize(dwCheckSum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

void BM_ComputeFileIdentity(benchmark::State& state) {
  for (auto _ : state) {
    qv::LocalIdentity identity;
    if (qv::ComputeFileIdentity(g_fixture->path.c_str(), true, &identity) != S_OK || !identity.fHashed) {
      state.SkipWithError("checksum or hash failed");
      break;
    }
    benchmark::DoNotOptimize(identity);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_ComputeFileChecksum)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ComputeFileIdentity)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The console report, and the median rate of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.run_name.function_name] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double memcpyRate = rates_["BM_Memcpy"];
    const double checksumRate = rates_["BM_ComputeFileChecksum"];
    if (memcpyRate <= 0 || checksumRate <= 0) return;
    std::printf("memcpy:              %8.0f MB/s\n", memcpyRate / 1e6);
    std::printf("ComputeFileChecksum: %8.0f MB/s\n", checksumRate / 1e6);
    std::printf("ratio to memcpy:     %8.2f\n", checksumRate / memcpyRate);
    const double identityRate = rates_["BM_ComputeFileIdentity"];
    if (identityRate <= 0) return;
    std::printf("ComputeFileIdentity: %8.0f MB/s (checksum and SHA-256 in one read)\n",
                identityRate / 1e6);
    std::printf("time against the checksum pass alone: %5.2f\n", checksumRate / identityRate);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture fixture;
  g_fixture = &fixture;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
