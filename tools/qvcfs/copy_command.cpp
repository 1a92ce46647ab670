/*
 * Copies a whole workspace, from a database file or a server, into a file or a server.
 * CopyWorkspaceCommand checks the paths, opens source and destination through OpenSide, and lets
 * hostcore::CopyWorkspace do the copying while a callback draws the progress line. A file
 * destination is built under a hidden staging name and takes its real name only once it is
 * complete. The destination store must be closed before that file is renamed or removed. Host
 * failures are turned into ClientFailure at the end.
 */
#include "tools/qvcfs/copy_command.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>

#include "hosts/core/workspace_copy.h"
#include "hosts/sampleworkspace/workspace_store.h"
#include "platform/com/files.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/error_records.h"
#include "tools/qvcfs/progress.h"
#include "tools/qvcfs/server_address.h"
#include "tools/qvcfs/server_workspace.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

struct Opened {
  std::unique_ptr<hostcore::FileStore> store;
  bool isServer = false;
  // What this side can record. Only the destination's value is used, and a server side keeps the
  // defaults.
  hostcore::FactsKept keeps;
};

// A workspace file records neither removed files nor events; the other facts stay at their
// defaults.
hostcore::FactsKept FileKeeps() {
  hostcore::FactsKept keeps;
  keeps.removedFiles = keeps.events = false;
  return keeps;
}

// The name decides the kind of store, and file is used only when the name is not a server address.
// With create set, a missing workspace file is made; otherwise it must exist.
Opened OpenSide(const std::string& name, bool create, const fs::path& file) {
  Opened opened;
  if (IsServerAddress(name)) {
    // Checked before any connection is tried. The message leaves the address out, so the password
    // is not repeated in it.
    if (AddressHoldsPassword(name)) {
      FailClient("copying the workspace", E_INVALIDARG,
                 "A workspace address holds a password, which others could read from the process "
                 "list and your shell's history; keep it in " + PasswordSources() + ".");
    }
    if (!CanOpenServerWorkspaces()) {
      FailClient("copying the workspace", E_NOTIMPL, ServerWorkspacesUnavailable());
    }
    opened.store = OpenServerStore(name, create);
    opened.isServer = true;
    return opened;
  }
  const OleText path = ToOle(file.u8string(), "workspace path");
  opened.store = sample::WorkspaceStore::Open(
      hostcore::HostText(path.begin(), path.end()),
      create ? sample::OpenMode::kCreateIfMissing : sample::OpenMode::kOpenExisting);
  opened.keeps = FileKeeps();
  return opened;
}

// Counts in units of 1,048,576 bytes: 1,572,864 bytes become "1.5 MiB".
std::string Mib(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

// A name beside `target` for the copy while it is made: hidden, and never one that exists.
fs::path StagingName(const fs::path& target) {
  std::random_device device;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(device()));
  // For /data/work.db this gives a name like /data/.work.db.copying-0012ab9f. Staying in the
  // target's folder lets the final step be a plain rename, not a second copy across file systems.
  return target.parent_path() / ("." + target.filename().u8string() + ".copying-" + suffix);
}

}  // namespace

Outcome CopyWorkspaceCommand(const Invocation& in) {
  const std::string fromName = in.copyFrom.u8string();
  const std::string toName = in.copyTo.u8string();
  // A server address is replaced by plain words, so it does not appear in this command's error
  // headings.
  const std::string action = "copying the workspace " + (IsServerAddress(fromName) ? std::string("on the server") : fromName) +
                             " to " + (IsServerAddress(toName) ? std::string("the server") : toName);
  // An empty path marks a server side from here on; the checks and the staging steps below rely on
  // it.
  const fs::path fromFile = IsServerAddress(fromName) ? fs::path() : Absolute(in.copyFrom, "workspace path");
  const fs::path toFile = IsServerAddress(toName) ? fs::path() : Absolute(in.copyTo, "workspace path");
  if (!toFile.empty()) {
    std::error_code error;
    // The link itself is examined, so a dangling symbolic link counts as existing. A path that
    // cannot be examined is refused too, because only not_found passes.
    if (fs::symlink_status(toFile, error).type() != fs::file_type::not_found) {
      FailClient(action, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
                 "'" + toFile.u8string() + "' exists already: a workspace is copied only into a "
                 "new file, so that nothing is replaced. Name a file that does not exist.");
    }
    // The staging file is created in this folder as well, so it must exist before the copy starts.
    if (!fs::is_directory(toFile.parent_path(), error)) {
      FailClient(action, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
                 "The folder '" + toFile.parent_path().u8string() + "' does not exist.");
    }
  }
  if (!fromFile.empty() && !toFile.empty() && fromFile == toFile) {
    FailClient(action, E_INVALIDARG, "The source and the destination are the same file.");
  }
  try {
    // The source is opened first, so a missing one fails before anything is created at the
    // destination.
    Opened from = OpenSide(fromName, false, fromFile);
    const fs::path staging = toFile.empty() ? fs::path() : StagingName(toFile);
    Opened to = OpenSide(toName, true, staging);
    // A steady clock keeps the elapsed time right when the system time is changed during a long
    // copy.
    const auto started = std::chrono::steady_clock::now();
    // The first version copied shows the line at once; after it, four updates a second.
    std::optional<std::chrono::steady_clock::time_point> last;
    const bool showing = ShowsProgress(in);
    hostcore::CopyCounts counts;
    try {
      counts = hostcore::CopyWorkspace(
          *from.store, *to.store, to.keeps,
          [&](const hostcore::CopyCounts& done, const hostcore::CopyCounts& total) {
            const auto now = std::chrono::steady_clock::now();
            // With calls at 0, 100, 240 and 260 ms, lines are drawn at 0 and 260.
            if (!showing || (last && now - *last < std::chrono::milliseconds(250))) return;
            last = now;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - started);
            // The carriage return goes back to the line's start and the escape sequence clears
            // what a longer earlier line left. It goes to standard error, apart from the result.
            std::fprintf(stderr, "\rqvcfs: copying the workspace: %llu of %llu versions, %s of %s, %lld s\x1b[K",
                         static_cast<unsigned long long>(done.versions),
                         static_cast<unsigned long long>(total.versions), Mib(done.bytes).c_str(),
                         Mib(total.bytes).c_str(), static_cast<long long>(seconds.count()));
            std::fflush(stderr);
          });
    } catch (...) {
      if (showing) std::fprintf(stderr, "\r\x1b[K");
      // Closed before the removal, since Windows normally refuses to delete a file that is still
      // open.
      to.store.reset();
      if (!staging.empty()) {
        // A failed removal is ignored so that the error which stopped the copy is the one
        // reported.
        std::error_code ignored;
        fs::remove(staging, ignored);
      }
      // Passes the failure on to the outer handler, which translates a HostFailure.
      throw;
    }
    if (showing) std::fprintf(stderr, "\r\x1b[K");
    // The store must let go of the file before it is renamed.
    to.store.reset();
    if (!staging.empty()) {
      const OleText source = ToOle(staging.u8string(), "workspace path");
      const OleText target = ToOle(toFile.u8string(), "workspace path");
      // The target was free at the first check but may have been created during the copy. This
      // rename fails in that case instead of replacing it.
      if (!plat::RenameNoReplace(source.c_str(), target.c_str())) {
        // The error code is taken before the removal below, which could overwrite it.
        const HRESULT hr = HRESULT_FROM_WIN32(plat::LastError());
        std::error_code ignored;
        fs::remove(staging, ignored);
        FailClient(action, hr,
                   "The copy was made but cannot take the name '" + toFile.u8string() + "' (" +
                       SystemMessage(hr) + "); nothing was left there.");
      }
    }
    Outcome out;
    // A server side is reported as null, which keeps its address out of the output.
    out.data["from"] = IsServerAddress(fromName) ? Json(nullptr) : Json(fromFile.u8string());
    out.data["to"] = IsServerAddress(toName) ? Json(nullptr) : Json(toFile.u8string());
    // The identity is read from the source, whose store is still open; the destination's was
    // released before the rename.
    out.data["identity"] = ToUtf8(from.store->Identifier());
    out.data["files"] = counts.files;
    out.data["removed"] = counts.removed;
    out.data["linked"] = counts.linked;
    out.data["checkedOut"] = counts.checkedOut;
    out.data["versions"] = counts.versions;
    out.data["bytes"] = counts.bytes;
    out.data["events"] = counts.events;
    out.data["lastOid"] = counts.lastOid;
    out.data["notKept"] = counts.notKept;
    out.text = "Copied " + std::to_string(counts.files) + " files (" +
               std::to_string(counts.linked) + " linked, " + std::to_string(counts.removed) +
               " removed, " + std::to_string(counts.checkedOut) + " checked out), " +
               std::to_string(counts.versions) + " versions of " + std::to_string(counts.bytes) +
               " bytes and " + std::to_string(counts.events) + " events, OIDs up to " +
               std::to_string(counts.lastOid) + ", identity " + Shown(ToUtf8(from.store->Identifier())) +
               "; every version's SHA-256 was compared in the copy.";
    // Facts the destination could not record are named for people here as well as in notKept, so
    // the loss does not pass unseen.
    if (!counts.notKept.empty()) {
      std::string list;
      for (const std::string& fact : counts.notKept) list += (list.empty() ? "" : ", ") + fact;
      out.text += "\nNot kept, as a workspace database file records none: " + list + ".";
    }
    return out;
  } catch (const hostcore::HostFailure& failure) {
    // Keeps the host's result code and adds which copy was being made.
    throw ClientFailure(action, failure.Result(), HostFailureLines(failure));
  }
}

}  // namespace qv::cli
