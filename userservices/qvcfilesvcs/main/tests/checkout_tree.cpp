/*
 * Gives a test a known place for its checkout files and tells it which paths appeared on disk
 * since. The constructor first settles where the data folder is, then picks the workspace name,
 * and records the paths under the scan root last. Later questions scan again and subtract that
 * first record, so they tell new paths from old ones but do not notice changed contents. The
 * destructor undoes the setup: elsewhere than on Windows it deletes the temporary root and
 * restores the environment variable, on Windows it deletes the new entries under its own workspace
 * folder.
 */
#include "userservices/qvcfilesvcs/main/tests/checkout_tree.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/com/files.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "wire/checkout_tree.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"

namespace qv::testing {

namespace fs = std::filesystem;
using qv::testhost::OleString;

namespace {

// Compares whole path components, so /a/bc is not below /a/b although the text starts the same.
// The folder must come without a trailing separator: that would add an empty last component, which
// the entries below it do not match.
bool IsAtOrBelow(const fs::path& entry, const fs::path& folder) {
  auto mismatch = std::mismatch(folder.begin(), folder.end(), entry.begin(), entry.end());
  return mismatch.first == folder.end();
}

void RemoveAll(const std::set<fs::path>& entries) {
  std::error_code error;
  // Read-only copies are made removable first (Windows refuses to delete them).
  for (const fs::path& entry : entries) {
    fs::permissions(entry, fs::perms::owner_write, fs::perm_options::add, error);
  }
  // The set sorts a folder before what lies in it, so walking backwards removes children before
  // their parents. Errors are ignored because this is cleanup.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) fs::remove_all(*it, error);
}

#if !defined(_WIN32)
fs::path UniqueTempFolder() {
  std::random_device random;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("qv-checkout-" + std::to_string(random()));
    std::error_code error;
    // create_directory returns true only when it made the folder itself, so a folder left by
    // another run is never adopted; the next random name is tried instead.
    if (fs::create_directory(candidate, error)) return candidate;
  }
  ADD_FAILURE() << "no temporary folder";
  return base / "qv-checkout-unavailable";
}
#endif

}  // namespace

fs::path CheckoutTree::ToPath(const OleString& text) { return fs::path(text); }

CheckoutTree::CheckoutTree() {
#if !defined(_WIN32)
  // The value is copied because setenv may invalidate the pointer from getenv. The flag keeps "was
  // not set" apart from "was set to an empty value" for the destructor.
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) {
    hadXdg_ = true;
    savedXdg_ = xdg;
  }
  root_ = UniqueTempFolder();
  // Deep enough that a name climbing four folders out of an OID folder still lands in root_.
  fs::path data = root_ / "l1" / "l2" / "l3" / "l4" / "data";
  fs::create_directories(data);
  // Must happen before the data folder is asked for below, or the platform would report the user's
  // own folder.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  scanRoot_ = root_;
#endif
  OLECHAR strData[qv::kMaxPathChars + 1];
  EXPECT_TRUE(qv::plat::GetRoamingDataFolder(strData, qv::kMaxPathChars + 1));
  dataFolder_ = strData;
#if defined(_WIN32)
  scanRoot_ = ToPath(dataFolder_);
#endif
  std::random_device random;
  const std::string digits = std::to_string(random());
  ownWorkspace_ = OLESTR("qvtest-") + OleString(digits.begin(), digits.end());
  // Taken last, so that the folders made above count as old.
  before_ = Scan();
}

CheckoutTree::~CheckoutTree() {
#if !defined(_WIN32)
  std::error_code error;
  // A test may have left read-only files; the owner can still remove them from its folders.
  fs::remove_all(root_, error);
  if (hadXdg_) {
    setenv("XDG_DATA_HOME", savedXdg_.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
#else
  RemoveNewEntriesUnder(Tree() + qv::plat::kPathSeparator + ownWorkspace_);
#endif
}

OleString CheckoutTree::Tree() const {
  return dataFolder_ + qv::plat::kPathSeparator + qv::wire::kCheckoutTreeFolder;
}

OleString CheckoutTree::PathOf(const OleString& workspaceFolder, LONG OID,
                               const OLECHAR* file) const {
  OLECHAR strOID[qv::kDecimalChars];
  qv::FormatSignedDecimal(OID, strOID);
  OleString path = Tree() + qv::plat::kPathSeparator + workspaceFolder +
                   qv::plat::kPathSeparator + strOID + qv::plat::kPathSeparator;
  // Without a file name the result keeps its trailing separator, as in .../name/7/, so callers can
  // append a name directly. Nothing is created on disk.
  if (file != nullptr) path += file;
  return path;
}

std::set<fs::path> CheckoutTree::Scan() const {
  std::set<fs::path> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(scanRoot_, fs::directory_options::skip_permission_denied,
                                           error),
       end;
       !error && it != end; it.increment(error)) {
    // The entry is recorded before the decision not to descend, so a link is itself reported while
    // what it leads to is not. An error ends the walk with the entries found so far.
    entries.insert(it->path());
    // Wine's own profile folders lead (as plain folders) into the Linux home: not ours to scan.
    std::error_code linkError;
    if (it->path().filename() == "Microsoft" || it->is_symlink(linkError)) {
      it.disable_recursion_pending();
    }
  }
  return entries;
}

std::set<fs::path> CheckoutTree::NewEntries() const {
  std::set<fs::path> added;
  for (const fs::path& entry : Scan()) {
    if (before_.count(entry) == 0) added.insert(entry);
  }
  return added;
}

std::set<fs::path> CheckoutTree::NewEntriesOutsideTree() const {
  const fs::path treePath = ToPath(Tree());
  std::set<fs::path> outside;
  for (const fs::path& entry : NewEntries()) {
    if (!IsAtOrBelow(entry, treePath)) outside.insert(entry);
  }
  return outside;
}

std::set<fs::path> CheckoutTree::NewEntriesUnder(const OleString& folder) const {
  const fs::path folderPath = ToPath(folder);
  std::set<fs::path> under;
  for (const fs::path& entry : NewEntries()) {
    if (IsAtOrBelow(entry, folderPath)) under.insert(entry);
  }
  return under;
}

void CheckoutTree::RemoveNewEntriesUnder(const OleString& folder) { RemoveAll(NewEntriesUnder(folder)); }

}  // namespace qv::testing
