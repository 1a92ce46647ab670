/*
 * Compares two contents of one stored file and reports whether they are equal, with a unified diff
 * when both can be shown as text. Diff finds the file and its versions, then fills two Side
 * values: two stored versions, or one stored version against the local copy. Equality rests on
 * size and SHA-256 alone; the bytes a Side may carry serve only the text output. Refusals leave
 * through FailClient with the same action text, while a difference is a normal Outcome with exit
 * status 1.
 */
#include "tools/qvcfs/compare_commands.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/unified_diff.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

// Contents larger than this on either side are compared by their hashes only.
constexpr uint64_t kTextDiffBytes = 16u << 20;

// One side of a comparison.
struct Side {
  std::string label;           // for the diff's header and the binary line
  Json json;                   // what --json says of it
  uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> bytes;  // none when too large to show as text
};

// Size and hash come from the stored record; the contents are streamed only when they are small
// enough to show.
Side VersionSide(const WorkspaceSession& session, const hostcore::StoredFile& file,
                 const hostcore::StoredVersion& version) {
  Side side;
  side.label = "OID " + std::to_string(file.oid) + " version " + std::to_string(version.version) +
               " (" + ToUtf8(file.filename) + ")";
  side.size = version.size;
  side.sha256 = ToUtf8(version.sha256);
  side.json = {{"version", version.version}, {"size", version.size}, {"sha256", side.sha256}};
  // A version of exactly 16,777,216 bytes is still loaded; one byte more returns here with bytes
  // unset, which Diff then reports as binary.
  if (version.size > kTextDiffBytes) return side;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(version.size));
  session.StreamVersion(file.oid, version.version, [&](const uint8_t* data, size_t size) {
    bytes.append(reinterpret_cast<const char*>(data), size);
  });
  // Diff compares hashes, so a version recorded without one gets it from the bytes just read.
  if (side.sha256.empty()) side.sha256 = Sha256Hex(bytes.data(), bytes.size());
  side.bytes = std::move(bytes);
  return side;
}

// Reads a small file twice: ReadLocalFile measures and hashes it, then the bytes are loaded and
// hashed again. A file over the limit keeps the figures of the first pass.
Side LocalSide(const fs::path& path, int32_t oid, const std::string& action) {
  const LocalFile local = ReadLocalFile(path, LocalContents::kSha256);
  // A folder standing at the path counts as no local copy.
  if (!local.exists || local.isFolder) {
    FailClient(action, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
               "There is no local copy of " + OidPhrase(oid) + " at '" + path.u8string() +
                   "'; 'qvcfs latest " + std::to_string(oid) + "' fetches one, or compare two "
                   "stored versions with --version N --version M.");
  }
  Side side;
  side.label = path.u8string();
  side.size = local.size;
  side.sha256 = local.sha256;
  side.json = {{"path", path.u8string()}, {"size", local.size}, {"sha256", local.sha256}};
  if (local.size > kTextDiffBytes) return side;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has failbit set without eofbit. An empty file passes and gives
  // zero bytes.
  if (!in.eof() && in.fail()) {
    FailClient(action, E_FAIL, "'" + path.u8string() + "' cannot be read.");
  }
  // The file may have changed since it was hashed: the bytes shown are the ones compared.
  side.size = bytes.size();
  side.sha256 = Sha256Hex(bytes.data(), bytes.size());
  side.bytes = std::move(bytes);
  return side;
}

// Returns a reference into the caller's vector, which must outlive it. An unknown number ends in
// FailClient, so callers need no null check.
const hostcore::StoredVersion& FindVersion(const std::vector<hostcore::StoredVersion>& versions,
                                           int32_t number, int32_t oid,
                                           const std::string& action) {
  for (const hostcore::StoredVersion& version : versions) {
    if (version.version == number) return version;
  }
  FailClient(action, E_INVALIDARG,
             OidPhrase(oid) + " has no version " + std::to_string(number) + "; 'qvcfs log " +
                 std::to_string(oid) + "' lists its versions.");
}

// The version the local copy came from: the newest one holding what the client last placed
// there, else the current one.
const hostcore::StoredVersion& PlacedVersion(const WorkspaceSession& session,
                                             const hostcore::StoredFile& file,
                                             const std::vector<hostcore::StoredVersion>& versions) {
  const std::optional<std::string> placed = PlacedCopies(session.Identifier()).Find(file.oid);
  if (placed) {
    // Searching from the end lets the newest of several identical versions win: with hashes A, B,
    // A and a placed copy of A, the third is chosen, not the first.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      if (ToUtf8(it->sha256) == *placed) return *it;
    }
  }
  for (const hostcore::StoredVersion& version : versions) {
    if (version.version == file.version) return version;
  }
  // Reached only when the file's current version number is not in the list. The list must not be
  // empty, which Diff checks before calling.
  return versions.back();
}

}  // namespace

// Diff tests for exactly two versions, so a third number would send it to the local copy branch
// with only the first one used.
std::string CheckDiff(const Invocation& in) {
  return in.versions.size() > 2 ? "diff compares two sides: give --version at most twice.\n"
                                : std::string();
}

Outcome Diff(const Invocation& in, const WorkspaceSession& session) {
  const std::string action = "comparing the contents of " + OidPhrase(in.oid);
  std::optional<hostcore::StoredFile> file;
  // The match is copied out, so it does not depend on how long the listing lives.
  for (const hostcore::StoredFile& stored : session.ListFiles()) {
    if (stored.oid == in.oid) file = stored;
  }
  if (!file) {
    FailClient(action, E_INVALIDARG,
               "There is no file with " + OidPhrase(in.oid) + " in this workspace; 'qvcfs list' "
               "shows the stored files.");
  }
  const std::vector<hostcore::StoredVersion> versions = session.ListVersions(in.oid);
  if (versions.empty()) {
    FailClient(action, E_FAIL,
               OidPhrase(in.oid) + " is a linked file: the workspace stores no contents of it to "
               "compare with.");
  }
  Side before;
  Side after;
  // The order given is the direction of the diff: --version 5 --version 2 shows what turns version
  // 5 into version 2.
  if (in.versions.size() == 2) {
    before = VersionSide(session, *file, FindVersion(versions, in.versions[0], in.oid, action));
    after = VersionSide(session, *file, FindVersion(versions, in.versions[1], in.oid, action));
  } else {
    const hostcore::StoredVersion& from = in.versions.empty()
                                              ? PlacedVersion(session, *file, versions)
                                              : FindVersion(versions, in.versions[0], in.oid, action);
    const fs::path copy = CheckoutPathOf(session.Identifier(), in.oid, ToUtf8(file->filename));
    // The local side is built first, so a missing copy is reported before any stored contents are
    // streamed.
    after = LocalSide(copy, in.oid, action);
    before = VersionSide(session, *file, from);
  }
  const bool equal = before.size == after.size && before.sha256 == after.sha256;
  // The missing-bytes tests come first because LooksBinary dereferences both sides. A side too
  // large to load therefore counts as binary too.
  const bool binary = !before.bytes || !after.bytes || LooksBinary(*before.bytes) ||
                      LooksBinary(*after.bytes);
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["from"] = before.json;
  out.data["to"] = after.json;
  out.data["equal"] = equal;
  out.data["binary"] = binary;
  out.exitStatus = equal ? 0 : 1;
  // Equality is settled before the binary test, so two identical binary files give exit status 0,
  // a null diff and no text.
  if (equal) {
    out.data["diff"] = nullptr;
    return out;
  }
  if (binary) {
    const std::string why = before.bytes && after.bytes ? "Binary contents differ"
                                                        : "Contents too large for a text diff differ";
    out.text = why + ": " + Shown(before.label) + ", " + std::to_string(before.size) +
               " bytes, sha256 " + before.sha256 + "; " + Shown(after.label) + ", " +
               std::to_string(after.size) + " bytes, sha256 " + after.sha256;
    out.data["diff"] = nullptr;
    return out;
  }
  // Both sides hold bytes here, since a missing one would have set binary and returned above.
  std::string text =
      UnifiedDiff(*before.bytes, *after.bytes, Shown(before.label), Shown(after.label));
  // The JSON field keeps the diff complete; only the text for people loses its last newline.
  out.data["diff"] = text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  out.text = std::move(text);
  return out;
}

}  // namespace qv::cli
