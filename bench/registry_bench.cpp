// Reading and writing the registry file's REGEDIT4 text: one key holding many values (the
// shape that once took time quadratic in their number), then the same values over one key each.
//
// parse: ParseRegistryText of the text in memory; write: RegistryTextOf of the model read;
// file: ReadRegistryFile of the text in a file (open, shared lock, read, parse). Each figure is
// the best of several runs, in milliseconds, with the text's size in MB (10^6 bytes).
//
// Usage: registry_bench [values]   (default 40000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/posix/registry_file.h"
#include "platform/posix/registry_text.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kRuns = 5;

double BestMilliseconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

std::string OneKey(long values) {
  std::string text = "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Many]\n";
  for (long i = 0; i < values; ++i) {
    const std::string n = std::to_string(100000 + i);
    text += "\"v" + n + "\"=\"value-" + n + "\"\n";
  }
  return text + "\n";
}

std::string KeyEach(long values) {
  std::string text = "REGEDIT4\n\n";
  for (long i = 0; i < values; ++i) {
    const std::string n = std::to_string(100000 + i);
    text += "[HKEY_CLASSES_ROOT\\K" + n + "]\n@=\"value-" + n + "\"\n\n";
  }
  return text;
}

void Measure(const char* shape, const std::string& text) {
  qv::plat::posix::RegistryModel model;
  size_t badLine = 0;
  const double parse = BestMilliseconds([&] {
    if (!qv::plat::posix::ParseRegistryText(text, &model, &badLine)) std::abort();
  });
  std::string written;
  const double write = BestMilliseconds([&] { written = qv::plat::posix::RegistryTextOf(model); });
  if (written != text) std::abort();

  qv::testing::TempFolder folder;
  qv::testing::WriteBytes(folder.Path("registry.reg"), text);
  setenv("QVCFILESVCS_REGISTRY", folder.Path("registry.reg").c_str(), 1);
  const double file = BestMilliseconds([&] {
    if (qv::plat::posix::ReadRegistryFile(&model) != S_OK) std::abort();
  });
  std::printf("%-10s %8.2f MB  parse %8.1f ms  write %8.1f ms  file %8.1f ms\n", shape,
              static_cast<double>(text.size()) / 1e6, parse, write, file);
}

}  // namespace

int main(int argc, char** argv) {
  const long values = argc > 1 ? std::atol(argv[1]) : 40000;
  if (values <= 0) {
    std::fprintf(stderr, "usage: registry_bench [values]\n");
    return 2;
  }
  std::printf("%ld values\n", values);
  Measure("one key", OneKey(values));
  Measure("key each", KeyEach(values));
  return 0;
}
