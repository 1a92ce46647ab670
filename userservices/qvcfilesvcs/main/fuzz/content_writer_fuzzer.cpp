// WriteContentToFile over whole response texts, into a folder of its own. The input's first byte
// chooses what the target is before the call (missing, a writable old copy, a read-only old
// copy); the rest are little-endian UTF-16 code units of the response, NUL units included.
//
// Checked on every input: nothing appears outside the target's folder chain, no temporary file
// is left, a response without contents changes nothing, and otherwise the target holds either
// exactly what the codec decodes from the contents (success) or its old bytes and read-only state
// (failure).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "tests/support/memory_sink.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/main/content_writer.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace {

namespace fs = std::filesystem;
using qv::testhost::OleString;
using qv::testing::MemorySink;

void Require(bool condition) {
  if (!condition) std::abort();
}

// The fuzzer's own folder, removed when the process ends normally.
struct Scratch {
  Scratch() {
    std::random_device random;
    root = fs::temp_directory_path() / ("qv-content-fuzz-" + std::to_string(random()));
    fs::create_directories(root);
    tree = root / "tree";
    folder = tree / "ws" / "1";
    target = folder / "f.bin";
  }
  ~Scratch() {
    std::error_code error;
    fs::remove_all(root, error);
  }
  fs::path root, tree, folder, target;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<fs::path> Entries(const fs::path& root) {
  std::set<fs::path> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    entries.insert(it->path());
  }
  return entries;
}

bool IsReadOnly(const OleString& path) {
  uint32_t attributes = qv::plat::GetAttributes(path.c_str());
  return attributes != qv::plat::kInvalidAttributes &&
         (attributes & qv::plat::kAttributeReadOnly) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Scratch& scratch = TheScratch();
  std::error_code error;
  fs::remove_all(scratch.tree, error);

  const int before = data[0] % 3;  // 0: no target, 1: writable old copy, 2: read-only old copy
  const OleString target = scratch.target.u16string();
  const std::string kOld = "old copy";
  if (before != 0) {
    fs::create_directories(scratch.folder);
    std::ofstream(scratch.target, std::ios::binary) << kOld;
    if (before == 2) Require(qv::plat::SetAttributes(target.c_str(), qv::plat::kAttributeReadOnly));
  }
  const std::set<fs::path> entriesBefore = Entries(scratch.root);

  OleString response;
  for (size_t i = 1; i + 1 < size; i += 2) {
    response.push_back(static_cast<OLECHAR>(data[i] | (data[i + 1] << 8)));
  }
  // The contents as WriteContentToFile takes them: after the first carriage return, up to the
  // first NUL.
  OleString zeroTerminated(response.c_str());
  size_t cr = zeroTerminated.find(OLESTR('\r'));
  OleString contents = cr == OleString::npos ? OleString() : zeroTerminated.substr(cr + 1);

  HRESULT hr;
  {
    qv::testhost::TestHost host;
    host.OnAnyCommand().Respond(response);
    qv::ComPtr<qv::IHostCommand> spCall;
    Require(SUCCEEDED(host.HostWorkspace()->CreateCommand(spCall.Receive())));
    hr = qv::WriteContentToFile(target.c_str(), spCall.Get());
    spCall.Reset();
    Require(host.ReferencesOutstanding() == 0);
  }

  const std::set<fs::path> allowed = {scratch.tree, scratch.tree / "ws", scratch.folder,
                                      scratch.target};
  for (const fs::path& entry : Entries(scratch.root)) Require(allowed.count(entry) == 1);

  if (contents.empty()) {
    Require(hr == S_OK);
    Require(Entries(scratch.root) == entriesBefore);
  } else if (SUCCEEDED(hr)) {
    Require(before != 2);
    qv::MessageBuffer buffer;
    buffer.Append(contents.c_str(), static_cast<uint32_t>(contents.size()));
    qv::StackObject<MemorySink> sink;
    buffer.DecodeToStream(&sink);
    Require(ReadBytes(scratch.target) == sink.bytes);
  } else {
    Require(before == 2 && hr == E_FAIL);
    Require(ReadBytes(scratch.target) == kOld);
    Require(IsReadOnly(target));
  }
  if (before == 2 || IsReadOnly(target)) qv::plat::SetAttributes(target.c_str(), 0);
  return 0;
}
