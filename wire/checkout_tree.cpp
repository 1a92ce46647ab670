#include "wire/checkout_tree.h"

namespace qv::wire {

const char* WorkspaceFolderEscape(uint32_t code, bool dotsAndBlanks) noexcept {
  switch (code) {
    case '"': return "~34~";
    case '*': return "~42~";
    case '/': return "~47~";
    case ':': return "~58~";
    case '<': return "~60~";
    case '>': return "~62~";
    case '?': return "~63~";
    case '|': return "~124~";
    case '\\': return "~_~";
    case '~': return "~~";
    case 0: return "~0~";
    case '.': return dotsAndBlanks ? "~46~" : nullptr;
    default: return nullptr;
  }
}

std::vector<std::string> IdentifiersOfWorkspaceFolder(const std::string& folder) {
  static const struct {
    const char* escape;
    char code;
  } kEscapes[] = {{"~34~", '"'}, {"~42~", '*'}, {"~47~", '/'},  {"~58~", ':'},
                  {"~60~", '<'}, {"~62~", '>'}, {"~63~", '?'},  {"~124~", '|'},
                  {"~_~", '\\'}, {"~~", '~'},  {"~0~", '\0'}, {"~46~", '.'}};
  std::string id;
  bool escapedDot = false;
  for (size_t at = 0; at < folder.size();) {
    if (folder[at] != '~') {
      id += folder[at++];
      continue;
    }
    bool known = false;
    for (const auto& e : kEscapes) {
      const size_t n = std::char_traits<char>::length(e.escape);
      if (folder.compare(at, n, e.escape) != 0) continue;
      id += e.code;
      escapedDot = escapedDot || e.code == '.';
      at += n;
      known = true;
      break;
    }
    if (!known) return {};
  }
  // The escape is one-way: only an identifier that escapes back to the folder counts.
  auto escapesTo = [&](const std::string& candidate) {
    std::string again;
    EscapeWorkspaceFolder(
        candidate.data(), candidate.size(), [&](char c) { again += c; },
        [&](const char* ascii) { again += ascii; });
    return again == folder;
  };
  std::vector<std::string> identifiers;
  if (escapesTo(id)) identifiers.push_back(id);
  if (!escapedDot && escapesTo("\\\\" + id)) {
    identifiers.push_back("\\\\" + id);
  }
  return identifiers;
}

}  // namespace qv::wire
