/*
 * Keeps the registry tree as one flat sorted map, where a key's place under its parent shows just
 * in its path. Paths and value names go through Folded before they are looked up, so case does not
 * matter there, while the entries keep their own spelling. Because the separator folds below the
 * characters of names, a key's subtree is one unbroken run, which HasSubkeys and DeleteTree rely
 * on.
 */
#include "platform/posix/registry_model.h"

#include <utility>

namespace qv::plat::posix {
namespace {

constexpr char16_t kSeparator = u'\\';
// Below every character a name can hold, so that "A\B" sorts before "A B" and "AZ".
constexpr char16_t kFoldedSeparator = u'\x01';

char16_t Fold(char16_t c) {
  if (c == kSeparator) return kFoldedSeparator;
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
}

RegistryText Folded(const RegistryText& text) {
  RegistryText out(text);
  for (char16_t& c : out) c = Fold(c);
  return out;
}

bool StartsWith(const RegistryText& text, const RegistryText& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool HasLineBreakOrNul(const RegistryText& text) {
  for (char16_t c : text) {
    if (c == u'\r' || c == u'\n' || c == 0) return true;
  }
  return false;
}

bool RegistryModel::IsValidPath(const RegistryText& path) {
  if (path.empty() || path.front() == kSeparator || path.back() == kSeparator) return false;
  if (path.find(u"\\\\") != RegistryText::npos) return false;
  return !HasLineBreakOrNul(path) && path.find(u']') == RegistryText::npos;
}

RegistryKey* RegistryModel::FindKey(const RegistryText& path) {
  auto it = keys_.find(Folded(path));
  return it != keys_.end() ? &it->second : nullptr;
}

const RegistryKey* RegistryModel::FindKey(const RegistryText& path) const {
  auto it = keys_.find(Folded(path));
  return it != keys_.end() ? &it->second : nullptr;
}

// Parents are made before the key: CLSID\X\Y is cut at 5, at 7 and at the end, giving CLSID,
// CLSID\X and the whole path. Offsets found in path also fit folded, since folding keeps the
// length. A key already there keeps its spelling and values. The pointer stays good while other
// keys are added, until this key is erased.
RegistryKey* RegistryModel::CreateKey(const RegistryText& path) {
  const RegistryText folded = Folded(path);
  RegistryKey* key = nullptr;
  for (size_t end = 0; end != RegistryText::npos;) {
    end = path.find(kSeparator, end + 1);
    auto found = keys_.try_emplace(folded.substr(0, end), RegistryKey{path.substr(0, end), {}});
    key = &found.first->second;
  }
  return key;
}

bool RegistryModel::HasSubkeys(const RegistryText& path) const {
  // The trailing separator keeps AB from counting as a subkey of A.
  const RegistryText below = Folded(path) + kFoldedSeparator;
  auto it = keys_.lower_bound(below);
  return it != keys_.end() && StartsWith(it->first, below);
}

void RegistryModel::DeleteTree(const RegistryText& path) {
  const RegistryText folded = Folded(path);
  const RegistryText below = folded + kFoldedSeparator;
  keys_.erase(folded);
  auto it = keys_.lower_bound(below);
  while (it != keys_.end() && StartsWith(it->first, below)) it = keys_.erase(it);
}

void RegistryModel::DeleteKey(const RegistryText& path) { keys_.erase(Folded(path)); }

const RegistryValue* RegistryModel::FindValue(const RegistryKey& key, const RegistryText& name) {
  auto it = key.values.find(Folded(name));
  return it != key.values.end() ? &it->second : nullptr;
}

void RegistryModel::PutValue(RegistryKey* key, RegistryValue value) {
  auto found = key->values.try_emplace(Folded(value.name));
  // Rescues the first spelling before the whole entry is overwritten.
  if (!found.second) value.name = std::move(found.first->second.name);
  found.first->second = std::move(value);
}

void RegistryModel::RemoveValue(RegistryKey* key, const RegistryText& name) {
  key->values.erase(Folded(name));
}

}  // namespace qv::plat::posix
