#include "tools/qvcfs/rename_command.h"

#include <optional>

#include "platform/com/files.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/local_copies.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

// A path of the checkout tree as the file seam takes it: links are followed only as far as the
// roaming data folder, which the user may have placed anywhere, never inside the tree.
struct TreePath {
  fs::path path;
  OleText text;
  uint32_t cchFollow = 0;
};

TreePath InTree(const fs::path& path) {
  TreePath at;
  at.path = path;
  at.text = ToOle(path.u8string(), "path of the checkout tree");
  const OleText data = ToOle(CheckoutTree().parent_path().u8string(), "data folder");
  at.cchFollow = static_cast<uint32_t>(data.size());
  return at;
}

// What stands at a path of the tree, without following a link: nothing, a link (or one on the
// way to it), a folder or a file.
enum class Standing { kNothing, kLink, kFolder, kFile };

Standing Look(const TreePath& at) {
  const uint32_t attributes = plat::GetAttributes(at.text.c_str(), at.cchFollow);
  if (attributes == plat::kInvalidAttributes) {
    return plat::LastError() == plat::kErrorStoppedOnLink ? Standing::kLink : Standing::kNothing;
  }
  if ((attributes & plat::kAttributeReparsePoint) != 0) return Standing::kLink;
  return (attributes & plat::kAttributeDirectory) != 0 ? Standing::kFolder : Standing::kFile;
}

// Moves the user's copy at `from` to `to` (both in the file's folder of the tree); false when
// there is no copy at `from`. Raises ClientFailure, having moved nothing, when a link stands at
// either or on the way, or anything stands at `to`.
bool MoveCopy(const TreePath& from, const TreePath& to, const std::string& action) {
  const std::string nothing = " Nothing was renamed or moved.";
  switch (Look(from)) {
    case Standing::kNothing:
      return false;
    case Standing::kLink:
      FailClient(action, HRESULT_FROM_WIN32(plat::kErrorStoppedOnLink),
                 Quoted(from.path) + " is a link, or lies behind one, where the checkout tree "
                 "holds only files of its own; it is not followed." + nothing +
                 " Remove the link and try again.");
    case Standing::kFolder:
      FailClient(action, HRESULT_FROM_WIN32(ERROR_DIRECTORY),
                 Quoted(from.path) + " is a folder, not a local copy." + nothing +
                 " Move it away and try again.");
    case Standing::kFile:
      break;
  }
  if (Look(to) != Standing::kNothing) {
    FailClient(action, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
               Quoted(to.path) + " exists already (or a link stands there), and your local copy " +
                   Quoted(from.path) + " would take its name; it is left as it is, and so is "
                   "your copy." + nothing + " Move it away, then rename again.");
  }
  if (!plat::RenameNoReplace(from.text.c_str(), to.text.c_str(), to.cchFollow)) {
    const HRESULT hr = HRESULT_FROM_WIN32(plat::LastError());
    FailClient(action, hr,
               "Your local copy " + Quoted(from.path) + " cannot be moved to " + Quoted(to.path) +
                   " (" + SystemMessage(hr) + ")." + nothing);
  }
  return true;
}

}  // namespace

Outcome Rename(const Invocation& in, const WorkspaceSession& session) {
  const std::string newName = in.newName.value_or(std::string());
  const std::string action = "renaming " + OidPhrase(in.oid) + " to '" + newName + "'";
  std::optional<TreePath> from;
  std::optional<TreePath> to;
  std::string oldName;
  bool moved = false;
  try {
    session.RenameFile(in.oid, newName, [&](const hostcore::StoredFile& before) {
      oldName = ToUtf8(before.filename);
      const std::string identifier = session.Identifier();
      from = InTree(CheckoutPathOf(identifier, in.oid, oldName));
      to = InTree(CheckoutPathOf(identifier, in.oid, newName));
      moved = MoveCopy(*from, *to, action);
    });
  } catch (const ClientFailure& failure) {
    if (!moved) throw;
    // The workspace did not take the rename after the copy moved: the copy goes back to the
    // name the workspace keeps.
    std::vector<ErrorLine> lines = failure.Lines();
    if (plat::RenameNoReplace(to->text.c_str(), from->text.c_str(), from->cchFollow)) {
      lines.insert(lines.begin(), ErrorLine{"The rename was not stored; your local copy is back "
                                            "at " + Quoted(from->path) + ".", "qvcfs", {}});
    } else {
      const HRESULT hr = HRESULT_FROM_WIN32(plat::LastError());
      lines.insert(lines.begin(),
                   ErrorLine{"The rename may not have been stored, and your local copy cannot be "
                             "moved back (" + SystemMessage(hr) + "): it is at " +
                                 Quoted(to->path) + ". 'qvcfs summary " +
                                 std::to_string(in.oid) + "' shows the name the workspace keeps; "
                                 "if it is '" + oldName + "', move the copy back to " +
                                 Quoted(from->path) + ".",
                             "qvcfs", {}});
    }
    throw ClientFailure(failure.Action(), failure.Result(), std::move(lines));
  }
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["from"] = oldName;
  out.data["to"] = newName;
  out.data["path"] = moved ? Json(to->path.u8string()) : Json(nullptr);
  out.text = "Renamed " + OidPhrase(in.oid) + " from " + Shown(oldName) + " to " +
             Shown(newName) +
             (moved ? "; your local copy is now " + Quoted(to->path) + "."
                    : "; you have no local copy of it in the checkout tree.");
  return out;
}

}  // namespace qv::cli
