#include "tools/qvcfs/tests/support/large_workspace.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include "hosts/core/content_sha256.h"
#include "hosts/core/host_text.h"
#include "hosts/sampleworkspace/workspace_store.h"
#include "wire/checksum.h"

namespace qv::cli::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 1 << 20;

// One block of the pattern: the same bytes for every block, with the block's index in its first
// and last eight bytes.
class Pattern {
 public:
  Pattern() : block_(kBlock) {
    uint32_t state = 2463534242u;
    for (uint8_t& byte : block_) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<uint8_t>(state);
    }
  }
  const std::vector<uint8_t>& Block(uint64_t index) {
    for (int i = 0; i < 8; ++i) {
      block_[i] = block_[kBlock - 8 + i] = static_cast<uint8_t>(index >> (8 * i));
    }
    return block_;
  }

 private:
  std::vector<uint8_t> block_;
};

// Hands the pattern of `size` bytes to `sink` block by block, the byte at `damageAt` changed.
void Produce(uint64_t size, std::optional<uint64_t> damageAt,
             const std::function<void(const uint8_t*, size_t)>& sink) {
  Pattern pattern;
  std::vector<uint8_t> damaged;
  for (uint64_t at = 0, index = 0; at < size; at += kBlock, ++index) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kBlock, size - at));
    const std::vector<uint8_t>& block = pattern.Block(index);
    if (damageAt && *damageAt >= at && *damageAt < at + count) {
      damaged.assign(block.begin(), block.begin() + count);
      damaged[static_cast<size_t>(*damageAt - at)] ^= 0x5A;
      sink(damaged.data(), count);
    } else {
      sink(block.data(), count);
    }
  }
}

hostcore::HostText Text(const std::string& utf8) {
  return hostcore::FromUtf8(utf8, OLESTR("A test text"));
}

}  // namespace

PlantedFile PlantLargeFile(const fs::path& workspace, const std::string& name, uint64_t size,
                           std::optional<uint64_t> damageAt) {
  if (fs::exists(workspace)) throw std::runtime_error(workspace.string() + " exists already");
  PlantedFile planted;
  planted.size = size;
  wire::FileChecksum checksum;
  hostcore::ContentSha256 sha256;
  Produce(size, std::nullopt, [&](const uint8_t* data, size_t count) {
    checksum.Update(data, count);
    sha256.Update(data, count);
  });
  planted.checksum = checksum.Value();
  planted.sha256 = hostcore::ToUtf8(sha256.Final(), OLESTR("A hash"));

  std::unique_ptr<sample::WorkspaceStore> store =
      sample::WorkspaceStore::Open(Text(workspace.u8string()), sample::OpenMode::kCreateIfMissing);
  hostcore::FileStore::Transaction writing(*store, hostcore::FileStore::Transaction::Kind::kWrite);
  hostcore::StoredFile file;
  file.oid = planted.oid;
  file.filename = Text(name);
  file.linkPath = Text("/home/alice/" + name);
  file.checksum = planted.checksum;
  file.hasContents = true;
  file.version = 1;
  file.contentsSize = size;
  file.sha256 = Text(planted.sha256);
  file.linkRecordedBy = Text("alice");
  store->ImportFile(file);
  hostcore::StoredVersion version;
  version.version = 1;
  version.storedBy = Text("alice");
  version.storedAt = Text("2026-12-01T10:00:00.000Z");
  version.size = size;
  version.checksum = planted.checksum;
  version.sha256 = file.sha256;
  store->ImportVersion(planted.oid, version, [&](const hostcore::ContentsSink& sink) {
    Produce(size, damageAt, sink);
  });
  store->ImportLastOid(planted.oid);
  writing.Commit();
  return planted;
}

std::string PatternDifference(const fs::path& file, uint64_t size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot read " + file.string();
  Pattern pattern;
  std::vector<char> actual(kBlock);
  for (uint64_t at = 0, index = 0; at < size; at += kBlock, ++index) {
    const auto count = static_cast<std::streamsize>(std::min<uint64_t>(kBlock, size - at));
    in.read(actual.data(), count);
    if (in.gcount() != count) return file.string() + " is short at byte " + std::to_string(at);
    if (std::memcmp(pattern.Block(index).data(), actual.data(), static_cast<size_t>(count)) != 0) {
      return file.string() + " differs in the block at byte " + std::to_string(at);
    }
  }
  if (in.peek() != std::char_traits<char>::eof()) {
    return file.string() + " is longer than " + std::to_string(size) + " bytes";
  }
  return {};
}

}  // namespace qv::cli::testing
