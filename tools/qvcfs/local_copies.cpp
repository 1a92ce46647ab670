#include "tools/qvcfs/local_copies.h"

#include <ctime>
#include <fstream>
#include <system_error>
#include <vector>

#include "hosts/core/content_codec.h"
#include "platform/com/content_hash.h"
#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/error_records.h"
#include "tools/qvcfs/platform_words.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

OleText OlePath(const fs::path& path) {
  OleText text;
  if (!FromUtf8(path.u8string(), &text)) {
    FailClient("reading '" + path.u8string() + "'", E_INVALIDARG,
               "The path is not valid UTF-8.");
  }
  return text;
}

// The system's reason for the last failed file call, as a status code and its words.
HRESULT LastFileError() { return HRESULT_FROM_WIN32(plat::LastError()); }

[[noreturn]] void FailOnFile(const std::string& action, const fs::path& file, HRESULT hr) {
  FailClient(action + " '" + file.u8string() + "'", hr,
             "'" + file.u8string() + "': " + SystemMessage(hr));
}

std::string DigestHex(plat::Sha256& hash) {
  uint8_t digest[plat::kSha256Bytes];
  if (!hash.Final(digest)) return {};
  OLECHAR hex[plat::kSha256HexChars + 1];
  plat::FormatSha256Hex(digest, hex);
  return ToUtf8(hex, plat::kSha256HexChars);
}

}  // namespace

std::string WorkspaceFolderName(const std::string& identifier) {
  std::string text = identifier;
  if (text.rfind("\\\\", 0) == 0) text.erase(0, 2);
  std::string folder;
  bool dotsAndBlanks = true;
  for (char c : text) {
    if (c != '.' && c != ' ') dotsAndBlanks = false;
  }
  for (char c : text) {
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '|':
        folder += "~" + std::to_string(static_cast<int>(c)) + "~";
        break;
      case '\\': folder += "~_~"; break;
      case '~': folder += "~~"; break;
      case '\0': folder += "~0~"; break;
      case '.': folder += dotsAndBlanks ? "~46~" : "."; break;
      default: folder += c;
    }
  }
  return folder;
}

fs::path CheckoutPathOf(const std::string& identifier, int32_t oid, const std::string& filename) {
  OLECHAR dataFolder[1024];
  if (!plat::GetRoamingDataFolder(dataFolder, 1024)) {
    FailClient("finding the checkout tree", LastFileError(),
               "The user's data folder cannot be found (" + DataFolderSource() + ").");
  }
  return fs::u8path(ToUtf8(dataFolder)) / "ZEVureRazovedud" /
         fs::u8path(WorkspaceFolderName(identifier)) / std::to_string(oid) / fs::u8path(filename);
}

std::string Sha256Hex(const void* data, size_t size) {
  plat::Sha256 hash;
  if (!hash.Update(data, size)) return {};
  return DigestHex(hash);
}

LocalFile ReadLocalFile(const fs::path& file, bool withContents) {
  LocalFile local;
  const OleText path = OlePath(file);
  const uint32_t attributes = plat::GetAttributes(path.c_str());
  if (attributes == plat::kInvalidAttributes) {
    const uint32_t error = plat::LastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return local;
    FailOnFile("reading", file, HRESULT_FROM_WIN32(error));
  }
  local.exists = true;
  local.isFolder = (attributes & plat::kAttributeDirectory) != 0;
  local.writable = (attributes & plat::kAttributeReadOnly) == 0;
  if (local.isFolder) return local;
  UniqueResource<plat::FileHandleTraits> handle(plat::OpenForReading(path.c_str()));
  if (!handle) FailOnFile("reading", file, LastFileError());
  uint64_t size = 0;
  if (!plat::GetFileSize(handle.Get(), &size)) FailOnFile("reading", file, LastFileError());
  local.size = size;
  if (!withContents) return local;
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  plat::Sha256 hash;
  std::vector<uint8_t> chunk(1 << 20);
  for (;;) {
    uint32_t done = 0;
    if (!plat::Read(handle.Get(), chunk.data(), static_cast<uint32_t>(chunk.size()), &done)) {
      FailOnFile("reading", file, LastFileError());
    }
    hash.Update(chunk.data(), done);
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + done);
    if (done < chunk.size()) break;
  }
  local.size = bytes.size();
  local.sha256 = DigestHex(hash);
  local.checksum = sample::ComputeContentChecksum(bytes.data(), bytes.size());
  return local;
}

const char* CopyStateName(CopyState state) {
  switch (state) {
    case CopyState::kMissing: return "missing";
    case CopyState::kCurrent: return "current";
    case CopyState::kModified: return "modified";
    case CopyState::kStale: return "stale";
    case CopyState::kWritableWithoutCheckout: return "writable without a checkout";
  }
  return "unknown";
}

PlacedCopies::PlacedCopies(const std::string& identifier)
    : folder_(StateFolder() / "copies" / Sha256Hex(identifier.data(), identifier.size())) {}

std::optional<std::string> PlacedCopies::Find(int32_t oid) const {
  std::ifstream in(folder_ / std::to_string(oid));
  std::string hex;
  if (!(in >> hex) || hex.size() != plat::kSha256HexChars) return std::nullopt;
  return hex;
}

void PlacedCopies::Record(int32_t oid, const fs::path& copy) const {
  std::error_code error;
  const fs::path record = folder_ / std::to_string(oid);
  LocalFile local;
  try {
    local = ReadLocalFile(copy);
  } catch (const ClientFailure&) {
  }
  if (!local.exists || local.isFolder) {
    fs::remove(record, error);
    return;
  }
  fs::create_directories(folder_, error);
  const fs::path temporary = record.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << local.sha256 << "\n";
    if (!out.flush()) return;
  }
  fs::rename(temporary, record, error);
}

bool HoldsStoredVersion(const LocalFile& local, const StoredVersion& stored,
                        const std::optional<std::string>& placed) {
  if (!local.exists || local.isFolder) return false;
  if (stored.sha256) return local.sha256 == *stored.sha256;
  return local.checksum == stored.checksum && (!placed || *placed == local.sha256);
}

CopyState ClassifyCopy(const LocalFile& local, const StoredVersion& stored,
                       const std::optional<std::string>& placed, bool checkedOutToMe) {
  if (!local.exists || local.isFolder) return CopyState::kMissing;
  if (local.writable && !checkedOutToMe) return CopyState::kWritableWithoutCheckout;
  const bool unchanged = placed && *placed == local.sha256;
  if (stored.sha256) {
    if (local.sha256 == *stored.sha256) return CopyState::kCurrent;
    return unchanged ? CopyState::kStale : CopyState::kModified;
  }
  // Without the strong hash the checksum decides between the stored version and another one;
  // the record tells an unchanged old copy from an edited one.
  if (local.checksum == stored.checksum) return unchanged || !placed ? CopyState::kCurrent
                                                                    : CopyState::kModified;
  return unchanged ? CopyState::kStale : CopyState::kModified;
}

fs::path KeepBackup(const fs::path& file, int32_t oid) {
  const fs::path folder = StateFolder() / "backups";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    FailClient("keeping a backup of '" + file.u8string() + "'", E_FAIL,
               "The folder '" + folder.u8string() + "' cannot be made: " + error.message() +
                   ". Nothing was replaced.");
  }
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const OleText source = OlePath(file);
  for (int n = 1; n < 1000; ++n) {
    const fs::path backup = folder / fs::u8path(std::to_string(oid) + "-" + stamp + "-" +
                                                std::to_string(n) + "-" +
                                                file.filename().u8string());
    const OleText target = OlePath(backup);
    if (plat::CopyFileNoOverwrite(source.c_str(), target.c_str())) return backup;
    const HRESULT hr = LastFileError();
    if (hr != HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) {
      FailClient("keeping a backup of '" + file.u8string() + "'", hr,
                 "'" + backup.u8string() + "': " + SystemMessage(hr) + " Nothing was replaced.");
    }
  }
  FailClient("keeping a backup of '" + file.u8string() + "'", E_FAIL,
             "Too many backups of this second in '" + folder.u8string() + "'. Nothing was "
             "replaced.");
}

}  // namespace qv::cli
