// An in-memory classes registry for tests of registration: keys and values as the editor
// interface promises them, a readable dump, a count of changes, and one change that can be made
// to fail.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/registry.h"

namespace qv::testing {

using OleText = std::basic_string<OLECHAR>;

// Keeps registry keys in a map in memory so that tests can run registration code and compare what
// it wrote. Reads look in the map directly, while each creating, setting or deleting call first
// passes through Change, which counts it and may refuse it before the map is touched. Paths and
// value names are looked up in folded form but dumped as they were first or last written. A value
// can be set only on a key that exists, so CreateKey has to come before the setters.
class FakeRegistry : public plat::RegistryEditor {
 public:
  // "key|name=value" lines, one per value ("key|" for a key without values; "@" names the
  // default value), in key order; what tests compare.
  std::vector<std::string> Dump() const {
    // Lines follow the folded paths, where '.' sorts before the backslash: "A.1" and its subkeys
    // come before "A\B".
    std::vector<std::string> lines;
    for (const auto& entry : keys_) {
      const Key& key = entry.second;
      if (key.values.empty()) lines.push_back(Narrow(key.path) + "|");
      for (const auto& value : key.values) {
        lines.push_back(Narrow(key.path) + "|" + (value.second.name.empty() ? "@" : Narrow(value.second.name)) +
                        "=" + Narrow(value.second.data));
      }
    }
    return lines;
  }

  // Every change the editor was asked for (reads and commits excluded).
  int changes = 0;
  int commits = 0;
  // The next change to this key path fails with this HRESULT.
  OleText failKey;
  HRESULT failWith = E_ACCESSDENIED;

  bool KeyExists(const OLECHAR* key) override { return keys_.count(Fold(key)) != 0; }

  HRESULT CreateKey(const OLECHAR* key) override {
    // A refused call returns before any prefix is created, so a failure leaves no partial path.
    if (HRESULT hr = Change(key); FAILED(hr)) return hr;
    OleText path(key);
    for (size_t end = 0; end != OleText::npos;) {
      // For "A\B\C" the prefixes are "A", "A\B" and then, once find returns npos, the whole path.
      end = path.find(OLESTR('\\'), end + 1);
      OleText prefix = path.substr(0, end);
      // A key that exists keeps its values and its first spelling.
      if (keys_.count(Fold(prefix)) == 0) keys_[Fold(prefix)].path = prefix;
    }
    return S_OK;
  }

  HRESULT SetStringValue(const OLECHAR* key, const OLECHAR* name, const OLECHAR* value) override {
    return Put(key, name, value != nullptr ? value : OLESTR(""));
  }

  HRESULT SetDwordValue(const OLECHAR* key, const OLECHAR* name, DWORD value) override {
    // Numbers are stored as decimal text, so 0x10 is dumped as "dword:16".
    std::string digits = "dword:" + std::to_string(value);
    return Put(key, name, OleText(digits.begin(), digits.end()));
  }

  HRESULT GetStringValue(const OLECHAR* key, const OLECHAR* name, Bstr* value) override {
    // Emptied before the lookup, so a caller never sees an old string after a failure.
    value->Reset();
    auto found = keys_.find(Fold(key));
    if (found == keys_.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    auto entry = found->second.values.find(Fold(name != nullptr ? name : OLESTR("")));
    if (entry == found->second.values.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    value->Reset(SysAllocString(entry->second.data.c_str()));
    return S_OK;
  }

  HRESULT DeleteValue(const OLECHAR* key, const OLECHAR* name) override {
    if (HRESULT hr = Change(key); FAILED(hr)) return hr;
    auto found = keys_.find(Fold(key));
    // A missing key or value is no error, yet the call has already been counted.
    if (found != keys_.end()) found->second.values.erase(Fold(name != nullptr ? name : OLESTR("")));
    return S_OK;
  }

  HRESULT DeleteTree(const OLECHAR* key) override {
    if (HRESULT hr = Change(key); FAILED(hr)) return hr;
    const OleText folded = Fold(key);
    for (auto it = keys_.begin(); it != keys_.end();) {
      // The backslash test keeps siblings apart: deleting "Plain" takes "Plain\Child" but leaves
      // "Plainer".
      bool below = it->first == folded ||
                   (it->first.size() > folded.size() && it->first.compare(0, folded.size(), folded) == 0 &&
                    it->first[folded.size()] == OLESTR('\\'));
      it = below ? keys_.erase(it) : std::next(it);
    }
    return S_OK;
  }

  HRESULT DeleteKeyIfLeaf(const OLECHAR* key) override {
    if (HRESULT hr = Change(key); FAILED(hr)) return hr;
    const OleText folded = Fold(key);
    if (keys_.count(folded) == 0) return S_OK;
    // Only subkeys keep a key alive; its own values do not, and are erased with it.
    for (const auto& entry : keys_) {
      if (entry.first.size() > folded.size() && entry.first.compare(0, folded.size(), folded) == 0 &&
          entry.first[folded.size()] == OLESTR('\\')) {
        return S_FALSE;
      }
    }
    keys_.erase(folded);
    return S_OK;
  }

  HRESULT Commit() override {
    ++commits;
    return S_OK;
  }

 private:
  struct Value {
    OleText name;
    OleText data;
  };
  struct Key {
    OleText path;
    std::map<OleText, Value> values;
  };

  // Folds ASCII letters only, which makes lookups ignore case.
  static OleText Fold(const OleText& text) {
    OleText out(text);
    for (OLECHAR& c : out) {
      if (c >= OLESTR('a') && c <= OLESTR('z')) c = static_cast<OLECHAR>(c - 0x20);
    }
    return out;
  }

  static std::string Narrow(const OleText& text) {
    std::string out;
    for (OLECHAR c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }

  HRESULT Change(const OLECHAR* key) {
    // Counted before the failure check, so refused changes are included.
    ++changes;
    // failKey is not cleared here: further changes to the same path fail until the test empties
    // it.
    if (!failKey.empty() && Fold(key) == Fold(failKey)) return failWith;
    return S_OK;
  }

  HRESULT Put(const OLECHAR* key, const OLECHAR* name, const OleText& data) {
    if (HRESULT hr = Change(key); FAILED(hr)) return hr;
    auto found = keys_.find(Fold(key));
    if (found == keys_.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    OleText valueName = name != nullptr ? name : OLESTR("");
    // Writing a name again replaces the data and also the spelling shown in the dump.
    found->second.values[Fold(valueName)] = Value{valueName, data};
    return S_OK;
  }

  std::map<OleText, Key> keys_;
};

}  // namespace qv::testing
