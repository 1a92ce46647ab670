// The files the client keeps under its state folder (StateFolder()), written as the checkout
// tree's copies are: links are followed only to the state folder itself, which the user may
// have placed anywhere; every folder and file beneath it is walked from the opened folder
// without following a link. A file is written whole under a temporary name in its own folder
// (created exclusively, never through a link), flushed to the storage device and then renamed
// over its name, so that a name holds the old bytes or the new ones, never a part, and a link
// planted at any name is replaced as a name or refused, never written through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/com/files.h"
#include "platform/com/owners.h"

namespace qv::cli {

// The bytes of the state file `relative` (a path beneath the state folder); none when it is
// missing, cannot be read, or a link stands at it or on the way to it.
std::optional<std::string> ReadStateFile(const std::filesystem::path& relative);

// A folder beneath the state folder, walked to once as ReadStateFile walks to its files, for
// reading many of them: each read is then one open from the opened folder. A folder that is
// missing, cannot be opened or is reached through a link holds nothing: every Read answers none.
class StateFolderFiles {
 public:
  explicit StateFolderFiles(const std::filesystem::path& relativeFolder);
  // ReadStateFile of the file `name` (one component) in the folder. Safe on several threads.
  std::optional<std::string> Read(const std::string& name) const;

 private:
  UniqueResource<plat::FolderHandleTraits> folder_;
};

// Writes `bytes` as the state file `relative`, making the folders on the way. Raises
// ClientFailure naming the file and the system's reason when it cannot be written; what stood
// at the name before is left as it was then.
void WriteStateFile(const std::filesystem::path& relative, const std::string& bytes);

// Removes the state file `relative` (a link there as a name); a missing one is no failure.
void RemoveStateFile(const std::filesystem::path& relative);

// Copies `file` (the user's file, reached as named) into the state folder as `relative`, under
// a temporary name first, and gives it that name only when the copy is whole and on the storage
// device, never replacing a file of that name. Returns the copy's full path. Raises
// ClientFailure naming both paths and the system's reason when it cannot be made; the file is
// left alone, and a taken name is reported with HRESULT_FROM_WIN32(ERROR_FILE_EXISTS).
std::filesystem::path CopyIntoStateFolder(const std::filesystem::path& file,
                                          const std::filesystem::path& relative);

// A name of at most kMaxStateNameBytes bytes of UTF-8 for a state file named after `name`:
// `name` itself when it fits; else its beginning (cut where a character begins), "~", the first
// 16 hexadecimal digits of the SHA-256 of the whole name, and the name's extension when that is
// short, so that two long names that share a beginning still differ.
constexpr size_t kMaxStateNameBytes = 200;
std::string ShortenedStateName(const std::string& name);

}  // namespace qv::cli
