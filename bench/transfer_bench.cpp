// End-to-end cost of moving one large embedded file through the component: AddFile, CheckoutFile
// into an empty checkout tree, and CheckinFile of the changed copy, against the reference host;
// then the same operations against hosts that do as little as a host can, to show the
// component's own share.
//
// Every step runs in a forked child, so that the peak resident memory of one step (getrusage
// ru_maxrss) is not hidden by the peak of an earlier one. A step's wall time is taken around the
// operation alone and is shown as a ratio to `cp` of the same file, timed in the same run (best of
// three); its memory as the child's peak, and the peak's growth over what the child held when the
// step began, in bytes per byte of the file.
//
// The minimal hosts:
//   discard  answers AddFile with "1", CheckinFile with an empty text and GetFileHeader with a
//            header line; every request is thrown away unread.
//   serve    answers CheckoutFile with a response it built before the step (its own copy of the
//            base64 contents counts in the child's starting memory, not in the growth).
// Steps against the minimal hosts are run three times and the fastest is shown; every step also
// shows its minor page faults (getrusage ru_minflt), mostly first touches of fresh memory.
//
// Usage: transfer_bench [MiB [minimal]]   (default 256 MiB; "minimal": the minimal hosts only,
// as for a profile of the component alone). Files go under $TMPDIR (default /tmp).
//        transfer_bench limit             AddFile to the discarding host of a sparse file of the
// largest size one request carries on this build, and of one byte more (refused before it is
// read).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "hosts/sampleworkspace/sample_workspace.h"
#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/frame/com_object.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/module/module.h"
#include "userservices/qvcfilesvcs/interfaces/qvcfilesvcs_interfaces.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using OleString = std::basic_string<OLECHAR>;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "transfer_bench: %s\n", what.c_str());
  std::exit(1);
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

long MaxRssKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Page faults served without I/O (first touches of fresh memory among them).
long MinorFaults() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// What a child reports about its step.
struct StepResult {
  HRESULT hr = static_cast<HRESULT>(0xdeadbeef);
  LONG oid = 0;
  double seconds = 0;
  long startKiB = 0;  // the child's peak when the step began
  long peakKiB = 0;   // its peak when the step ended
  long faults = 0;    // minor page faults during the step
};

// Runs `step` in a forked child: `prepare` first (untimed, its memory in the starting figure),
// then the step, timed.
StepResult RunStep(const std::function<void()>& prepare,
                   const std::function<HRESULT(LONG* oid)>& step) {
  int channel[2];
  if (pipe(channel) != 0) Die("pipe");
  const pid_t child = fork();
  if (child == -1) Die("fork");
  if (child == 0) {
    close(channel[0]);
    StepResult result;
    prepare();
    result.startKiB = MaxRssKiB();
    const long faultsBefore = MinorFaults();
    const auto started = Clock::now();
    result.hr = step(&result.oid);
    result.seconds = Seconds(started, Clock::now());
    result.faults = MinorFaults() - faultsBefore;
    result.peakKiB = MaxRssKiB();
    const ssize_t sent = write(channel[1], &result, sizeof result);
    _exit(sent == static_cast<ssize_t>(sizeof result) ? 0 : 2);
  }
  close(channel[1]);
  StepResult result;
  const ssize_t got = read(channel[0], &result, sizeof result);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof result) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    Die("a step's process failed");
  }
  return result;
}

// The file's bytes, which do not compress.
void MakeFile(const fs::path& path, size_t bytes) {
  if (!qv::bench::WriteIncompressibleFile(path, bytes)) Die("cannot write " + path.string());
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

// Seconds that `cp` takes for the file, best of three, the copy removed after each.
double TimeCp(const fs::path& source, const fs::path& copy) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    std::string from = source.string(), to = copy.string();
    char cp[] = "cp";
    char* argv[] = {cp, from.data(), to.data(), nullptr};
    const auto started = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) Die("cannot start cp");
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Seconds(started, Clock::now());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("cp failed");
    best = std::min(best, seconds);
    fs::remove(copy);
  }
  return best;
}

// The component's Main, created as an automation client creates it: through its class object.
qv::ComPtr<qv::IQVCFileSvcsMain> CreateMain() {
  qv::ComPtr<IClassFactory> spFactory;
  qv::ComPtr<qv::IQVCFileSvcsMain> spMain;
  const HRESULT hr =
      qv::GetModuleClassObject(qv::CLSID_Main, IID_IClassFactory, spFactory.ReceiveVoid());
  if (FAILED(hr) ||
      FAILED(spFactory->CreateInstance(nullptr, qv::IID_IQVCFileSvcsMain, spMain.ReceiveVoid()))) {
    Die("cannot create Main");
  }
  return spMain;
}

qv::ComPtr<IDispatch> OpenSampleWorkspace(const fs::path& database) {
  qv::ComPtr<IDispatch> spWorkspace;
  const std::u16string path = database.u16string();
  if (FAILED(qv::sample::CreateSampleWorkspace(path.c_str(), qv::sample::OpenMode::kCreateIfMissing,
                                               spWorkspace.Receive()))) {
    Die("cannot open the sample workspace");
  }
  return spWorkspace;
}

BSTR NewBstr(const OleString& text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// The dual interface I without a description: a client that binds early needs none.
template <class I>
class Undescribed : public I {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
};

// A host that keeps nothing it is sent. Its commands answer by command name: AddFile "1",
// GetFileHeader `header`, CheckoutFile `contents` (built once, handed out as a copy, as a host
// hands out its response), anything else an empty text. The step owns it: it is made as a
// ScopedMinimalHost.
class MinimalHost : public qv::ScopedObjectRoot, public Undescribed<qv::IHostWorkspace> {
 public:
  MinimalHost(OleString header, OleString contents)
      : header_(std::move(header)), contents_(std::move(contents)) {}

  static const qv::InterfaceMapEntry<MinimalHost>* InterfaceMap() noexcept {
    static const qv::InterfaceMapEntry<MinimalHost> kMap[] = {
        {&qv::IID_IHostWorkspace, &qv::InterfaceOf<MinimalHost, qv::IHostWorkspace>},
        {&IID_IDispatch, &qv::InterfaceOf<MinimalHost, qv::IHostWorkspace>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR* pbstrName) override {
    *pbstrName = NewBstr(OLESTR("minimal"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentUser(BSTR* pbstrUser) override {
    *pbstrUser = NewBstr(OLESTR("bench"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIdentifier(BSTR* pbstrIdentifier) override {
    *pbstrIdentifier = NewBstr(OLESTR("minimal-host"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCommand(qv::IHostCommand** ppCommand) override {
    auto* command = new qv::ComObject<Command>(this);
    command->AddRef();
    *ppCommand = command;
    return S_OK;
  }

 private:
  // Destroyed with the component's last reference to it.
  class Command : public qv::ScopedObjectRoot, public Undescribed<qv::IHostCommand> {
   public:
    explicit Command(MinimalHost* host) : host_(host) {}

    static const qv::InterfaceMapEntry<Command>* InterfaceMap() noexcept {
      static const qv::InterfaceMapEntry<Command> kMap[] = {
          {&qv::IID_IHostCommand, &qv::InterfaceOf<Command, qv::IHostCommand>},
          {&IID_IDispatch, &qv::InterfaceOf<Command, qv::IHostCommand>},
          {nullptr, nullptr},
      };
      return kMap;
    }

    HRESULT STDMETHODCALLTYPE SetServiceName(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCommandName(BSTR bstrCommandName) override {
      command_.assign(bstrCommandName, SysStringLen(bstrCommandName));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCommandName(BSTR* pbstrCommandName) override {
      *pbstrCommandName = NewBstr(command_);
      return S_OK;
    }
    // Thrown away unread.
    HRESULT STDMETHODCALLTYPE SetRequestText(const OLECHAR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetResponseText(BSTR* pbstrResponseText) override {
      if (command_ == OLESTR("AddFile")) {
        *pbstrResponseText = NewBstr(OLESTR("1"));
      } else if (command_ == OLESTR("GetFileHeader")) {
        *pbstrResponseText = NewBstr(host_->header_);
      } else if (command_ == OLESTR("CheckoutFile")) {
        *pbstrResponseText = NewBstr(host_->contents_);
      } else {
        *pbstrResponseText = NewBstr(OleString());
      }
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFlags(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Execute(LONG) override { return S_OK; }

   private:
    MinimalHost* host_;
    OleString command_;
  };

  OleString header_;
  OleString contents_;
};

using ScopedMinimalHost = qv::StackObject<MinimalHost>;

// The response a serving host gives a checkout: a header line, a carriage return, the base64 of
// the file.
OleString CheckoutResponse(const fs::path& file) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) Die("cannot read " + file.string());
  OleString text = OLESTR("Filename='big.bin'\r");
  text.reserve(text.size() + (fs::file_size(file) + 2) / 3 * 4);
  std::vector<unsigned char> block(3 << 18);
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), in);
    for (size_t i = 0; i < n; i += 3) {
      const uint32_t group = block[i] << 16 | (i + 1 < n ? block[i + 1] << 8 : 0) |
                             (i + 2 < n ? block[i + 2] : 0);
      text += static_cast<OLECHAR>(kAlphabet[group >> 18 & 63]);
      text += static_cast<OLECHAR>(kAlphabet[group >> 12 & 63]);
      text += static_cast<OLECHAR>(i + 1 < n ? kAlphabet[group >> 6 & 63] : '=');
      text += static_cast<OLECHAR>(i + 2 < n ? kAlphabet[group & 63] : '=');
    }
    if (n < block.size()) break;
  }
  std::fclose(in);
  return text;
}

void Report(const char* host, const char* step, const StepResult& r, double cpSeconds,
            size_t bytes) {
  std::printf("%-8s %-13s %8.3f s  %6.2f x cp   peak %8.1f MiB = %5.2f B/B   growth %8.1f MiB = "
              "%5.2f B/B   faults %8ld   hr 0x%08x\n",
              host, step, r.seconds, r.seconds / cpSeconds, r.peakKiB / 1024.0,
              r.peakKiB * 1024.0 / static_cast<double>(bytes), (r.peakKiB - r.startKiB) / 1024.0,
              (r.peakKiB - r.startKiB) * 1024.0 / static_cast<double>(bytes), r.faults,
              static_cast<unsigned>(r.hr));
  if (FAILED(r.hr)) Die(std::string(step) + " failed");
}

// What every step works on.
struct Run {
  size_t bytes = 0;
  double cpSeconds = 0;
  fs::path data;      // the roaming data folder, which holds the checkout tree
  fs::path source;    // the file added
  fs::path database;  // the reference host's workspace
};

HRESULT AddThroughComponent(const Run& run, IDispatch* pWorkspace, LONG* oid) {
  const std::u16string path = run.source.u16string();
  qv::Bstr bstrPath = qv::Bstr::Copy(path.c_str());
  return CreateMain()->AddFile(bstrPath.Get(), VARIANT_FALSE, pWorkspace, oid);
}

HRESULT CheckoutThroughComponent(LONG oid, IDispatch* pWorkspace) {
  BSTR bstrPath = nullptr;
  const HRESULT hr = CreateMain()->CheckoutFile(oid, pWorkspace, &bstrPath);
  qv::Bstr owned(bstrPath);
  return hr;
}

// Leaves the checkout tree empty.
void EmptyTree(const Run& run) {
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(run.data, error)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, error);
  }
  fs::remove_all(run.data);
  fs::create_directories(run.data);
}

// The one file in the checkout tree.
fs::path CopyInTree(const Run& run) {
  for (const auto& entry : fs::recursive_directory_iterator(run.data)) {
    if (entry.is_regular_file()) return entry.path();
  }
  Die("no copy in the checkout tree");
}

void RunWithSampleHost(const Run& run) {
  qv::ComPtr<IDispatch> spSample;
  auto openWorkspace = [&] { spSample = OpenSampleWorkspace(run.database); };
  StepResult added =
      RunStep(openWorkspace,
              [&](LONG* oid) { return AddThroughComponent(run, spSample.Get(), oid); });
  Report("sample", "AddFile", added, run.cpSeconds, run.bytes);
  const LONG oid = added.oid;

  // The copy AddFile left is gone, so the contents must travel.
  EmptyTree(run);
  StepResult checkedOut =
      RunStep(openWorkspace, [&](LONG*) { return CheckoutThroughComponent(oid, spSample.Get()); });
  Report("sample", "CheckoutFile", checkedOut, run.cpSeconds, run.bytes);
  const fs::path copy = CopyInTree(run);
  if (!SameBytes(copy, run.source)) Die("the checked-out copy is not the file");

  // Changed in place: a few bytes in the middle of the copy.
  const int fd = open(copy.c_str(), O_WRONLY);
  const char change[] = "changed";
  if (fd < 0 || pwrite(fd, change, sizeof change, static_cast<off_t>(run.bytes / 2)) < 0) {
    Die("cannot change the copy");
  }
  close(fd);
  StepResult checkedIn =
      RunStep(openWorkspace, [&](LONG*) { return CreateMain()->CheckinFile(oid, spSample.Get()); });
  Report("sample", "CheckinFile", checkedIn, run.cpSeconds, run.bytes);
}

// The step's best of three runs by time: the component's own figures vary with what the machine
// does meanwhile, and the first touch of fresh memory in a virtual machine costs more than later
// ones. `before` runs ahead of each run, outside the step's process.
StepResult BestOfThree(const std::function<void()>& before, const std::function<void()>& prepare,
                       const std::function<HRESULT(LONG* oid)>& step) {
  StepResult best;
  for (int run = 0; run < 3; ++run) {
    before();
    StepResult result = RunStep(prepare, step);
    if (FAILED(result.hr)) return result;
    if (run == 0 || result.seconds < best.seconds) best = result;
  }
  return best;
}

void RunWithMinimalHosts(const Run& run) {
  std::unique_ptr<ScopedMinimalHost> host;
  StepResult added = BestOfThree(
      [&] { EmptyTree(run); },
      [&] { host = std::make_unique<ScopedMinimalHost>(OleString(), OleString()); },
      [&](LONG* oid) { return AddThroughComponent(run, host.get(), oid); });
  Report("discard", "AddFile", added, run.cpSeconds, run.bytes);

  // The copy AddFile placed (OID 1), checked in against a stored checksum it does not have; a
  // check-in makes it read-only, so it is made writable again before each.
  const OleString header = OLESTR("Filename='big.bin' Checksum='1'");
  const fs::path placed = CopyInTree(run);
  StepResult checkedIn = BestOfThree(
      [&] { fs::permissions(placed, fs::perms::owner_write, fs::perm_options::add); },
      [&] { host = std::make_unique<ScopedMinimalHost>(header, OleString()); },
      [&](LONG*) { return CreateMain()->CheckinFile(1, host.get()); });
  Report("discard", "CheckinFile", checkedIn, run.cpSeconds, run.bytes);

  StepResult checkedOut = BestOfThree(
      [&] { EmptyTree(run); },
      [&] { host = std::make_unique<ScopedMinimalHost>(header, CheckoutResponse(run.source)); },
      [&](LONG*) { return CheckoutThroughComponent(1, host.get()); });
  Report("serve", "CheckoutFile", checkedOut, run.cpSeconds, run.bytes);
  if (!SameBytes(CopyInTree(run), run.source)) Die("the served copy is not the file");
}

// The largest embedded file AddFile sends, and one byte more, as sparse files.
void RunAtTheLimit(const Run& run) {
  const std::u16string path = run.source.u16string();
  const uint64_t largest = qv::RequestContents::LargestBehind(
      qv::kHeaderAllowanceChars + run.source.filename().u16string().size() + path.size());
  for (const uint64_t size : {largest + 1, largest}) {
    EmptyTree(run);
    fs::remove(run.source);
    MakeFile(run.source, 0);
    fs::resize_file(run.source, size);
    std::unique_ptr<ScopedMinimalHost> host;
    StepResult added =
        RunStep([&] { host = std::make_unique<ScopedMinimalHost>(OleString(), OleString()); },
                [&](LONG* oid) { return AddThroughComponent(run, host.get(), oid); });
    std::printf("AddFile of %llu bytes (%.4f GiB): hr 0x%08x in %.3f s, peak %.1f MiB\n",
                static_cast<unsigned long long>(size), static_cast<double>(size) / (1 << 30),
                static_cast<unsigned>(added.hr), added.seconds, added.peakKiB / 1024.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool atTheLimit = argc == 2 && std::strcmp(argv[1], "limit") == 0;
  const size_t mib = atTheLimit ? 1 : argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const bool minimalOnly = argc > 2 && std::strcmp(argv[2], "minimal") == 0;
  if (mib == 0 || (argc > 2 && !minimalOnly)) Die("usage: transfer_bench [MiB [minimal]]");

  Run run;
  run.bytes = mib * 1024 * 1024;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = fs::path(tmp != nullptr ? tmp : "/tmp") /
                        ("qv-transfer-bench-" + std::to_string(getpid()));
  run.data = root / "data";
  run.source = root / "src" / "big.bin";
  run.database = root / "workspace.db";
  fs::create_directories(run.data);
  fs::create_directories(run.source.parent_path());
  setenv("XDG_DATA_HOME", run.data.c_str(), 1);
  if (atTheLimit) {
    RunAtTheLimit(run);
    EmptyTree(run);
    std::error_code error;
    fs::remove_all(root, error);
    return 0;
  }
  MakeFile(run.source, run.bytes);

  run.cpSeconds = TimeCp(run.source, root / "cp-copy.bin");
  std::printf("file %zu MiB; cp %.3f s (best of 3)\n", mib, run.cpSeconds);
  std::printf("growth: the step's peak over what its process held when it began; B/B: bytes per "
              "byte of file\n");
  if (!minimalOnly) RunWithSampleHost(run);
  RunWithMinimalHosts(run);

  EmptyTree(run);
  std::error_code error;
  fs::remove_all(root, error);
  return 0;
}
