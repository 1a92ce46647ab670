// The registry file: its model, its text, and the editor that changes it under a lock.
#include "platform/posix/registry_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/com/registry.h"
#include "platform/posix/utf8.h"

namespace qv::plat::posix {
namespace {

constexpr char kHeader[] = "REGEDIT4";
constexpr char kRootPrefix[] = "HKEY_CLASSES_ROOT\\";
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

bool NamesEqual(const RegistryText& a, const RegistryText& b) { return Folded(a) == Folded(b); }

bool HasLineBreakOrNul(const RegistryText& text) {
  for (char16_t c : text) {
    if (c == u'\r' || c == u'\n' || c == 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Reading the text.

// Reads a double-quoted string at text[*pos] with backslash escapes for backslash and quote.
bool ReadQuoted(const std::string& text, size_t* pos, std::string* out) {
  if (*pos >= text.size() || text[*pos] != '"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) return false;
      c = text[++i];
    }
    out->push_back(c);
  }
  return false;
}

bool ToText(const std::string& utf8, RegistryText* out) { return Utf8ToUtf16(utf8, out) == 0; }

bool ParseHex32(const std::string& digits, DWORD* value) {
  if (digits.size() != 8) return false;
  DWORD v = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  *value = v;
  return true;
}

// One "name"=data or @=data line (continuations of hex data already joined).
bool ParseValueLine(const std::string& line, RegistryValue* value) {
  size_t pos = 0;
  std::string name;
  if (!line.empty() && line[0] == '@') {
    pos = 1;
  } else if (!ReadQuoted(line, &pos, &name)) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  if (!ToText(name, &value->name)) return false;
  const std::string data = line.substr(pos);
  if (!data.empty() && data[0] == '"') {
    std::string text;
    size_t at = 0;
    if (!ReadQuoted(data, &at, &text) || at != data.size()) return false;
    value->kind = RegistryValue::Kind::kString;
    return ToText(text, &value->text);
  }
  if (data.compare(0, 6, "dword:") == 0) {
    value->kind = RegistryValue::Kind::kDword;
    return ParseHex32(data.substr(6), &value->number);
  }
  if (data.compare(0, 3, "hex") == 0) {
    value->kind = RegistryValue::Kind::kRaw;
    value->raw = data;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Writing the text.

bool AppendQuoted(const RegistryText& text, std::string* out) {
  std::string utf8;
  if (Utf16ToUtf8(text, &utf8) != 0) return false;
  out->push_back('"');
  for (char c : utf8) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RegistryModel

bool RegistryModel::IsValidPath(const RegistryText& path) {
  if (path.empty() || path.front() == kSeparator || path.back() == kSeparator) return false;
  if (path.find(u"\\\\") != RegistryText::npos) return false;
  return !HasLineBreakOrNul(path) && path.find(u']') == RegistryText::npos;
}

bool RegistryModel::KeyExists(const RegistryText& path) const { return FindKey(path) != nullptr; }

RegistryKey* RegistryModel::FindKey(const RegistryText& path) {
  auto it = keys_.find(Folded(path));
  return it != keys_.end() ? &it->second : nullptr;
}

const RegistryKey* RegistryModel::FindKey(const RegistryText& path) const {
  auto it = keys_.find(Folded(path));
  return it != keys_.end() ? &it->second : nullptr;
}

void RegistryModel::CreateKey(const RegistryText& path) {
  for (size_t end = 0; end != RegistryText::npos;) {
    end = path.find(kSeparator, end + 1);
    RegistryText prefix = path.substr(0, end);
    RegistryText folded = Folded(prefix);
    if (keys_.find(folded) == keys_.end()) keys_.emplace(folded, RegistryKey{prefix, {}});
  }
}

bool RegistryModel::HasSubkeys(const RegistryText& path) const {
  RegistryText below = Folded(path) + kFoldedSeparator;
  auto it = keys_.lower_bound(below);
  return it != keys_.end() && it->first.compare(0, below.size(), below) == 0;
}

void RegistryModel::DeleteTree(const RegistryText& path) {
  RegistryText folded = Folded(path);
  RegistryText below = folded + kFoldedSeparator;
  keys_.erase(folded);
  auto it = keys_.lower_bound(below);
  while (it != keys_.end() && it->first.compare(0, below.size(), below) == 0) it = keys_.erase(it);
}

void RegistryModel::DeleteKey(const RegistryText& path) { keys_.erase(Folded(path)); }

const RegistryValue* RegistryModel::FindValue(const RegistryKey& key, const RegistryText& name) {
  for (const RegistryValue& value : key.values) {
    if (NamesEqual(value.name, name)) return &value;
  }
  return nullptr;
}

void RegistryModel::PutValue(RegistryKey* key, RegistryValue value) {
  for (RegistryValue& held : key->values) {
    if (NamesEqual(held.name, value.name)) {
      value.name = held.name;
      held = std::move(value);
      return;
    }
  }
  key->values.push_back(std::move(value));
}

void RegistryModel::RemoveValue(RegistryKey* key, const RegistryText& name) {
  for (auto it = key->values.begin(); it != key->values.end(); ++it) {
    if (NamesEqual(it->name, name)) {
      key->values.erase(it);
      return;
    }
  }
}

bool RegistryModel::Parse(const std::string& text) {
  keys_.clear();
  if (!ParseLines(text)) {
    keys_.clear();
    return false;
  }
  return true;
}

bool RegistryModel::ParseLines(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  std::vector<std::string> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }

  bool sawHeader = false;
  RegistryKey* current = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (line.empty() || line[0] == ';') continue;
    if (!sawHeader) {
      if (line != kHeader) return false;
      sawHeader = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') return false;
      const std::string inner = line.substr(1, line.size() - 2);
      if (inner == "HKEY_CLASSES_ROOT") {
        current = nullptr;
        continue;
      }
      RegistryText path;
      if (inner.compare(0, sizeof kRootPrefix - 1, kRootPrefix) != 0 ||
          !ToText(inner.substr(sizeof kRootPrefix - 1), &path) || !IsValidPath(path)) {
        return false;
      }
      CreateKey(path);
      current = FindKey(path);
      continue;
    }
    // Hex data may go on over lines that end with a backslash.
    if (line.find("=hex") != std::string::npos) {
      while (line.back() == '\\' && i + 1 < lines.size()) line += "\n" + lines[++i];
    }
    RegistryValue value;
    if (current == nullptr || !ParseValueLine(line, &value)) return false;
    PutValue(current, std::move(value));
  }
  return sawHeader;
}

std::string RegistryModel::Serialize() const {
  std::string out = std::string(kHeader) + "\n\n";
  for (const auto& entry : keys_) {
    const RegistryKey& key = entry.second;
    std::string path;
    Utf16ToUtf8(key.path, &path);
    out += "[" + std::string(kRootPrefix) + path + "]\n";
    std::vector<const RegistryValue*> ordered;
    for (const RegistryValue& value : key.values) ordered.push_back(&value);
    std::sort(ordered.begin(), ordered.end(), [](const RegistryValue* a, const RegistryValue* b) {
      return Folded(a->name) < Folded(b->name);
    });
    for (const RegistryValue* value : ordered) {
      if (value->name.empty()) {
        out += "@";
      } else {
        AppendQuoted(value->name, &out);
      }
      out += "=";
      switch (value->kind) {
        case RegistryValue::Kind::kString:
          AppendQuoted(value->text, &out);
          break;
        case RegistryValue::Kind::kDword: {
          char digits[16];
          std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<unsigned>(value->number));
          out += digits;
          break;
        }
        case RegistryValue::Kind::kRaw:
          out += value->raw;
          break;
      }
      out += "\n";
    }
    out += "\n";
  }
  return out;
}

std::string RegistryFilePath() {
  const char* explicitPath = getenv("QVCFILESVCS_REGISTRY");
  if (explicitPath != nullptr && explicitPath[0] != 0) return explicitPath;
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/qvcfilesvcs/registry.reg";
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/qvcfilesvcs/registry.reg";
  return std::string();
}

namespace {

// The whole file; false when it cannot be read. A missing file is an empty text.
bool ReadWholeFile(const std::string& path, std::string* text) {
  text->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char chunk[8192];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Creates the folders of `path` that are missing.
bool CreateParentFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

RegistryText TextOf(const OLECHAR* psz) { return psz != nullptr ? RegistryText(psz) : RegistryText(); }

class FileRegistryEditor final : public RegistryEditor {
 public:
  FileRegistryEditor(std::string path, int lockFd, RegistryModel model)
      : path_(std::move(path)), lockFd_(lockFd), model_(std::move(model)) {}
  ~FileRegistryEditor() override { close(lockFd_); }

  bool KeyExists(const OLECHAR* key) override { return model_.KeyExists(TextOf(key)); }

  HRESULT CreateKey(const OLECHAR* key) override {
    RegistryText path = TextOf(key);
    if (!RegistryModel::IsValidPath(path)) return E_INVALIDARG;
    model_.CreateKey(path);
    return S_OK;
  }

  HRESULT SetStringValue(const OLECHAR* key, const OLECHAR* name, const OLECHAR* value) override {
    RegistryValue entry;
    entry.name = TextOf(name);
    entry.text = TextOf(value);
    // REGEDIT4 has one line per value: a line break cannot be written back.
    if (HasLineBreakOrNul(entry.text)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    return Put(key, std::move(entry));
  }

  HRESULT SetDwordValue(const OLECHAR* key, const OLECHAR* name, DWORD value) override {
    RegistryValue entry;
    entry.name = TextOf(name);
    entry.kind = RegistryValue::Kind::kDword;
    entry.number = value;
    return Put(key, std::move(entry));
  }

  HRESULT GetStringValue(const OLECHAR* key, const OLECHAR* name, Bstr* value) override {
    value->Reset();
    const RegistryKey* found = model_.FindKey(TextOf(key));
    const RegistryValue* entry = found != nullptr ? RegistryModel::FindValue(*found, TextOf(name)) : nullptr;
    if (entry == nullptr) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (entry->kind != RegistryValue::Kind::kString) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    BSTR b = SysAllocStringLen(entry->text.data(), static_cast<UINT>(entry->text.size()));
    if (b == nullptr) return E_OUTOFMEMORY;
    value->Reset(b);
    return S_OK;
  }

  HRESULT DeleteValue(const OLECHAR* key, const OLECHAR* name) override {
    RegistryKey* found = model_.FindKey(TextOf(key));
    if (found != nullptr) RegistryModel::RemoveValue(found, TextOf(name));
    return S_OK;
  }

  HRESULT DeleteTree(const OLECHAR* key) override {
    model_.DeleteTree(TextOf(key));
    return S_OK;
  }

  HRESULT DeleteKeyIfLeaf(const OLECHAR* key) override {
    RegistryText path = TextOf(key);
    if (!model_.KeyExists(path)) return S_OK;
    if (model_.HasSubkeys(path)) return S_FALSE;
    model_.DeleteKey(path);
    return S_OK;
  }

  HRESULT Commit() override {
    const std::string text = model_.Serialize();
    const std::string temporary = path_ + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return REGDB_E_WRITEREGDB;
    bool written = WriteAll(fd, text) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
      unlink(temporary.c_str());
      return REGDB_E_WRITEREGDB;
    }
    int folder = open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
    return S_OK;
  }

 private:
  HRESULT Put(const OLECHAR* key, RegistryValue entry) {
    if (HasLineBreakOrNul(entry.name)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    RegistryKey* found = model_.FindKey(TextOf(key));
    if (found == nullptr) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    RegistryModel::PutValue(found, std::move(entry));
    return S_OK;
  }

  std::string path_;
  int lockFd_;
  RegistryModel model_;
};

}  // namespace

HRESULT ReadRegistryFile(RegistryModel* model) {
  const std::string path = RegistryFilePath();
  std::string text;
  if (path.empty() || !ReadWholeFile(path, &text)) return REGDB_E_READREGDB;
  if (text.empty()) {
    model->Parse(std::string(kHeader) + "\n");
    return S_OK;
  }
  return model->Parse(text) ? S_OK : REGDB_E_READREGDB;
}

}  // namespace qv::plat::posix

namespace qv::plat {

HRESULT OpenClassesRegistry(std::unique_ptr<RegistryEditor>* editor) {
  editor->reset();
  const std::string path = posix::RegistryFilePath();
  if (path.empty() || !posix::CreateParentFolders(path)) return REGDB_E_WRITEREGDB;
  // The lock lives in a file of its own: the registry file itself is replaced on every commit.
  int lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return REGDB_E_WRITEREGDB;
  while (flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lockFd);
      return REGDB_E_WRITEREGDB;
    }
  }
  posix::RegistryModel model;
  HRESULT hr = posix::ReadRegistryFile(&model);
  if (FAILED(hr)) {
    close(lockFd);
    return hr;
  }
  editor->reset(new (std::nothrow) posix::FileRegistryEditor(path, lockFd, std::move(model)));
  if (!*editor) {
    close(lockFd);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace qv::plat
