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

}  // namespace qv::wire
