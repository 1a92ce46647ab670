#include "userservices/qvcfilesvcs/main/tests/checkout_tree.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/com/files.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"

namespace qv::testing {

namespace fs = std::filesystem;
using qv::testhost::OleString;

namespace {

#if !defined(_WIN32)
fs::path UniqueTempFolder() {
  std::random_device random;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("qv-checkout-" + std::to_string(random()));
    std::error_code error;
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
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) {
    hadXdg_ = true;
    savedXdg_ = xdg;
  }
  root_ = UniqueTempFolder();
  // Deep enough that a name climbing four folders out of an OID folder still lands in root_.
  fs::path data = root_ / "l1" / "l2" / "l3" / "l4" / "data";
  fs::create_directories(data);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  scanRoot_ = root_;
#endif
  OLECHAR strData[qv::kMaxPathChars + 1];
  EXPECT_TRUE(qv::plat::GetRoamingDataFolder(strData, qv::kMaxPathChars + 1));
  dataFolder_ = strData;
#if defined(_WIN32)
  scanRoot_ = ToPath(dataFolder_).parent_path();
#endif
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
  RemoveNewEntries();
#endif
}

OleString CheckoutTree::Tree() const {
  return dataFolder_ + qv::plat::kPathSeparator + qv::kCheckoutTreeFolder;
}

OleString CheckoutTree::PathOf(const OleString& workspaceFolder, LONG OID,
                               const OLECHAR* file) const {
  OLECHAR strOID[qv::kDecimalChars];
  qv::FormatSignedDecimal(OID, strOID);
  OleString path = Tree() + qv::plat::kPathSeparator + workspaceFolder +
                   qv::plat::kPathSeparator + strOID + qv::plat::kPathSeparator;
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
  const OleString tree = Tree();
  const fs::path treePath = ToPath(tree);
  std::set<fs::path> outside;
  for (const fs::path& entry : NewEntries()) {
    // The tree folder itself, and anything whose path begins with the tree and a separator.
    if (entry == treePath) continue;
    auto mismatch = std::mismatch(treePath.begin(), treePath.end(), entry.begin(), entry.end());
    if (mismatch.first == treePath.end()) continue;
    outside.insert(entry);
  }
  return outside;
}

void CheckoutTree::RemoveNewEntries() {
  std::error_code error;
  for (const fs::path& entry : NewEntries()) {
    // Make read-only copies removable on Windows before removing their folder.
    fs::permissions(entry, fs::perms::owner_write, fs::perm_options::add, error);
  }
  for (const fs::path& entry : NewEntries()) fs::remove_all(entry, error);
}

}  // namespace qv::testing
