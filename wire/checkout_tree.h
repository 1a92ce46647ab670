// What the checkout tree's layout defines for every party that finds a local copy in it: the
// tree's folder inside the roaming data folder, and the escape that makes a workspace identifier
// one folder name that reads the same on every client.
//
// The workspace folder is the identifier, without one leading pair of backslashes, with
//
//   "  *  /  :  <  >  ?  |   ->  ~34~ ~42~ ~47~ ~58~ ~60~ ~62~ ~63~ ~124~
//   \  ->  ~_~        ~  ->  ~~        NUL  ->  ~0~
//
// and every other character kept. A folder name that would consist of dots and blanks only ("."
// or ".." among them) names the tree itself or its parent on some platform; its dots are written
// ~46~ as well. The escaping is one-way and distinct identifiers give distinct folders. Every
// escaped character is ASCII, so the rule reads the same over UTF-16 code units and UTF-8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/com/com.h"

namespace qv::wire {

// The tree's folder inside the roaming data folder, as the component builds paths and as the
// client writes them in UTF-8.
inline constexpr OLECHAR kCheckoutTreeFolder[] = OLESTR("ZEVureRazovedud");
inline constexpr char kCheckoutTreeFolderUtf8[] = "ZEVureRazovedud";

// The escape of one character (code unit) of a workspace identifier, or null when it stands as
// itself. `dotsAndBlanks`: the whole identifier is made of dots and blanks only, so its dots are
// escaped too.
const char* WorkspaceFolderEscape(uint32_t code, bool dotsAndBlanks) noexcept;

// True when the cch characters at pch hold at least one dot and nothing but dots and blanks.
template <typename Char>
bool IsDotsAndBlanks(const Char* pch, size_t cch) noexcept {
  bool anyDot = false;
  for (size_t i = 0; i < cch; ++i) {
    if (pch[i] == Char('.')) {
      anyDot = true;
    } else if (pch[i] != Char(' ')) {
      return false;
    }
  }
  return anyDot;
}

// Hands the workspace folder of the identifier of cch characters to the caller's text, piece by
// piece: keep(c) for a character that stands as itself, escape(ascii) for the escape of one that
// does not.
template <typename Char, typename Keep, typename Escape>
void EscapeWorkspaceFolder(const Char* id, size_t cch, Keep&& keep, Escape&& escape) {
  if (cch >= 2 && id[0] == Char('\\') && id[1] == Char('\\')) {
    id += 2;
    cch -= 2;
  }
  const bool dotsAndBlanks = IsDotsAndBlanks(id, cch);
  for (size_t i = 0; i < cch; ++i) {
    const auto code = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(id[i]));
    const char* ascii = WorkspaceFolderEscape(code, dotsAndBlanks);
    if (ascii != nullptr) {
      escape(ascii);
    } else {
      keep(id[i]);
    }
  }
}

// The identifiers whose workspace folder is `folder` (UTF-8), for finding the copies a
// workspace's earlier identity left: the text with every escape undone, and that text with a
// leading pair of backslashes (which the escape drops), each only when it escapes back to
// `folder`. None for a folder name that no identifier gives (a '~' that starts no escape of the
// table, a "~46~" outside a name of dots and blanks).
std::vector<std::string> IdentifiersOfWorkspaceFolder(const std::string& folder);

}  // namespace qv::wire
