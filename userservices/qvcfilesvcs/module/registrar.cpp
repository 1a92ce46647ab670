/*
 * Turns a registry script into changes made through a registry editor, in three passes. Tokenizer
 * splits the text and replaces the variables, Parser builds a tree of ScriptKey from the tokens,
 * and Runner walks that tree depth first in register or unregister mode. The first two throw
 * ScriptError, which RunRegistryScript turns into a result code and a message before the editor
 * has been touched. Runner reports through HRESULTs instead and leaves the failing key's path as
 * the problem.
 */
#include "userservices/qvcfilesvcs/module/registrar.h"

#include <optional>

namespace qv {
namespace {

// ---------------------------------------------------------------------------------------------
// Tokens

enum class TokenKind { kWord, kQuoted, kOpen, kClose, kEquals, kEnd };

struct Token {
  TokenKind kind;
  OleText text;  // words and quoted texts, variables replaced
  // The line the token starts on; the kEnd token carries the last line reached.
  int line;
};

// Folds a to z only, so matching does not depend on the locale: 'a' (0x61) becomes 'A' (0x41).
OLECHAR FoldCase(OLECHAR c) {
  return (c >= OLESTR('a') && c <= OLESTR('z')) ? static_cast<OLECHAR>(c - 0x20) : c;
}

bool SameWord(const OleText& a, const OLECHAR* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  // Both texts must end together, so "No" does not match "NoRemove".
  return i == a.size() && b[i] == 0;
}

OleText Ascii(const char* text) {
  OleText out;
  for (; *text != 0; ++text) out.push_back(static_cast<OLECHAR>(*text));
  return out;
}

OleText Number(int n) {
  std::string digits = std::to_string(n);
  return Ascii(digits.c_str());
}

class ScriptError {
 public:
  ScriptError(int line, const char* what) : message(OLESTR("line ") + Number(line) + OLESTR(": ") + Ascii(what)) {}
  ScriptError(int line, const char* what, const OleText& name)
      : message(OLESTR("line ") + Number(line) + OLESTR(": ") + Ascii(what) + OLESTR(" ") + name) {}
  OleText message;
};

// Good for one pass: pos_ and line_ only move forward. The script and the variables are borrowed
// and must outlive Run, but the tokens own their text.
class Tokenizer {
 public:
  Tokenizer(const char* script, size_t length, const std::vector<RegistryVariable>& variables)
      : script_(script), length_(length), variables_(variables) {}

  // Splits the whole script; throws ScriptError.
  std::vector<Token> Run() {
    std::vector<Token> tokens;
    for (;;) {
      SkipSpace();
      if (pos_ >= length_) break;
      tokens.push_back(Next());
    }
    // The closing kEnd token lets the parser look ahead without checking for the end of the
    // vector.
    tokens.push_back(Token{TokenKind::kEnd, OleText(), line_});
    return tokens;
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  void SkipSpace() {
    while (pos_ < length_ && IsSpace(script_[pos_])) {
      if (script_[pos_] == '\n') ++line_;
      ++pos_;
    }
  }

  Token Next() {
    // The caller has skipped white space and checked that pos_ is inside the script.
    const char c = script_[pos_];
    if (c == '=') {
      ++pos_;
      return Token{TokenKind::kEquals, OleText(), line_};
    }
    if (c == '\'') return Quoted();
    std::string word;
    // A word ends at white space, = or an apostrophe, so the braces of an unquoted GUID stay part
    // of the word.
    while (pos_ < length_ && !IsSpace(script_[pos_]) && script_[pos_] != '=' &&
           script_[pos_] != '\'') {
      word.push_back(script_[pos_++]);
    }
    // Braces are compared before variables are replaced, so a variable whose value is "{" still
    // gives a word and opens nothing.
    if (word == "{") return Token{TokenKind::kOpen, OleText(), line_};
    if (word == "}") return Token{TokenKind::kClose, OleText(), line_};
    return Token{TokenKind::kWord, Replace(word), line_};
  }

  Token Quoted() {
    const int startLine = line_;
    std::string text;
    for (++pos_;; ++pos_) {
      if (pos_ >= length_) throw ScriptError(startLine, "unterminated quoted text");
      const char c = script_[pos_];
      // Quoted text may span lines. They are counted here for later tokens, while this token keeps
      // the line it began on.
      if (c == '\n') ++line_;
      if (c == '\'') {
        // A doubled apostrophe adds one and reading goes on: 'it''s' gives it's. The extra step
        // skips the second of the pair.
        if (pos_ + 1 < length_ && script_[pos_ + 1] == '\'') {
          text.push_back('\'');
          ++pos_;
          continue;
        }
        ++pos_;
        return Token{TokenKind::kQuoted, Replace(text), startLine};
      }
      text.push_back(c);
    }
  }

  // The token's text with its %variables% replaced; ASCII only.
  OleText Replace(const std::string& text) {
    OleText out;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80 || c == 0) throw ScriptError(line_, "a script holds ASCII text only");
      if (c != '%') {
        out.push_back(static_cast<OLECHAR>(c));
        continue;
      }
      const size_t close = text.find('%', i + 1);
      if (close == std::string::npos) throw ScriptError(line_, "a % without its closing %");
      // The closing sign follows at once, so "50%%" gives "50%".
      if (close == i + 1) {
        out.push_back(OLESTR('%'));
      } else {
        const OleText name = Ascii(text.substr(i + 1, close - i - 1).c_str());
        // The value is appended as it stands and not scanned again, so a % inside a path has no
        // meaning. With Module set to C:\a.dll, "%MODULE%,1" becomes "C:\a.dll,1".
        out += Lookup(name);
      }
      // The loop's own increment then steps past the closing %.
      i = close;
    }
    return out;
  }

  // Returns a reference into the caller's variables; if a name occurs twice, the first one wins.
  const OleText& Lookup(const OleText& name) const {
    for (const RegistryVariable& variable : variables_) {
      if (SameWord(name, variable.name.c_str())) return variable.value;
    }
    throw ScriptError(line_, "unknown variable", name);
  }

  const char* script_;
  size_t length_;
  const std::vector<RegistryVariable>& variables_;
  size_t pos_ = 0;
  int line_ = 1;
};

// ---------------------------------------------------------------------------------------------
// The script as a tree

struct ScriptValue {
  // Tells which field counts: number when true, text when false.
  bool isNumber = false;
  OleText text;
  DWORD number = 0;
};

enum class KeyFlag { kNone, kNoRemove, kForceRemove, kDelete };

struct ScriptKey {
  KeyFlag flag = KeyFlag::kNone;
  OleText name;
  int line = 0;
  // The key's default value; without one, registration leaves the default value unwritten.
  std::optional<ScriptValue> value;
  std::vector<std::pair<OleText, ScriptValue>> namedValues;
  std::vector<ScriptKey> subkeys;
};

// A recursive descent parser: Body and Key call each other once for each level of nesting, and
// each leaves next_ at the first token it did not use. tokens_ is not changed after construction,
// so the references Take and Peek return stay valid while later tokens are read.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // The keys below the roots; throws ScriptError.
  std::vector<ScriptKey> Run() {
    std::vector<ScriptKey> keys;
    while (Peek().kind != TokenKind::kEnd) {
      const Token& root = Take();
      if (root.kind != TokenKind::kWord ||
          !(SameWord(root.text, OLESTR("HKCR")) || SameWord(root.text, OLESTR("HKEY_CLASSES_ROOT")))) {
        throw ScriptError(root.line, "the only root key is HKCR, not", root.text);
      }
      Expect(TokenKind::kOpen, "a { after the root key");
      // No owner is passed, so a val directly below the root is refused.
      std::vector<ScriptKey> body = Body();
      for (ScriptKey& key : body) keys.push_back(std::move(key));
    }
    return keys;
  }

 private:
  const Token& Peek() const { return tokens_[next_]; }
  const Token& Take() {
    const Token& t = tokens_[next_];
    // The position stays on kEnd, so tokens_[next_] is valid however often a caller takes at the
    // end of the script.
    if (t.kind != TokenKind::kEnd) ++next_;
    return t;
  }
  void Expect(TokenKind kind, const char* what) {
    // next_ - 1 is the token just taken. At kEnd Take did not advance, so the line given is that
    // of the last token before the end.
    if (Take().kind != kind) throw ScriptError(tokens_[next_ > 0 ? next_ - 1 : 0].line, "expected", Ascii(what));
  }
  static bool IsName(const Token& t) { return t.kind == TokenKind::kWord || t.kind == TokenKind::kQuoted; }

  // Keys and named values up to and including the closing }.
  std::vector<ScriptKey> Body(ScriptKey* owner = nullptr) {
    std::vector<ScriptKey> keys;
    for (;;) {
      const Token& t = Take();
      if (t.kind == TokenKind::kClose) return keys;
      if (t.kind == TokenKind::kEnd) throw ScriptError(t.line, "a { without its }");
      if (!IsName(t)) throw ScriptError(t.line, "expected a key name");
      if (t.kind == TokenKind::kWord && SameWord(t.text, OLESTR("val"))) {
        if (owner == nullptr) throw ScriptError(t.line, "a named value outside a key");
        const Token& name = Take();
        if (!IsName(name) || name.text.empty()) throw ScriptError(t.line, "expected a value name");
        Expect(TokenKind::kEquals, "= after the value name");
        // Script order and duplicates are kept, so of two entries with one name the later is
        // written last.
        owner->namedValues.emplace_back(name.text, Value(name.line));
        continue;
      }
      keys.push_back(Key(t));
    }
  }

  ScriptKey Key(const Token& first) {
    ScriptKey key;
    key.line = first.line;
    const Token* name = &first;
    if (first.kind == TokenKind::kWord) {
      if (SameWord(first.text, OLESTR("NoRemove"))) key.flag = KeyFlag::kNoRemove;
      if (SameWord(first.text, OLESTR("ForceRemove"))) key.flag = KeyFlag::kForceRemove;
      if (SameWord(first.text, OLESTR("Delete"))) key.flag = KeyFlag::kDelete;
      // After a keyword the next token is the name: NoRemove CLSID gives the flag kNoRemove and
      // the name CLSID.
      if (key.flag != KeyFlag::kNone) name = &Take();
    }
    if (!IsName(*name) || name->text.empty()) throw ScriptError(first.line, "expected a key name");
    key.name = name->text;
    // Runner joins names with backslashes, so one inside a name would reach a deeper key that has
    // no ScriptKey of its own. The test sees names with their variables already replaced.
    if (key.name.find(OLESTR('\\')) != OleText::npos) {
      throw ScriptError(first.line, "a key name holds no backslash:", key.name);
    }
    if (Peek().kind == TokenKind::kEquals) {
      Take();
      key.value = Value(first.line);
    }
    if (Peek().kind == TokenKind::kOpen) {
      Take();
      // Subkeys come back as the result, while named values are written into key through the
      // pointer.
      key.subkeys = Body(&key);
    }
    return key;
  }

  ScriptValue Value(int line) {
    const Token& type = Take();
    // Both tokens are taken before either is checked. At the end of the script both are kEnd,
    // which the check below refuses.
    const Token& data = Take();
    if (type.kind != TokenKind::kWord || !IsName(data)) throw ScriptError(line, "expected s 'text' or d number");
    ScriptValue value;
    if (SameWord(type.text, OLESTR("s"))) {
      value.text = data.text;
      return value;
    }
    if (!SameWord(type.text, OLESTR("d"))) throw ScriptError(line, "unknown value type", type.text);
    value.isNumber = true;
    if (!ParseNumber(data.text, &value.number)) throw ScriptError(line, "not a number:", data.text);
    return value;
  }

  // Decimal, or hexadecimal after 0x; at most 32 bits.
  static bool ParseNumber(const OleText& text, DWORD* number) {
    // A bare "0x" has no digits, so it is read as decimal and fails at the x.
    const bool hex = text.size() > 2 && text[0] == OLESTR('0') && FoldCase(text[1]) == OLESTR('X');
    const unsigned base = hex ? 16 : 10;
    uint64_t v = 0;
    if (text.empty()) return false;
    for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
      const OLECHAR c = FoldCase(text[i]);
      unsigned d;
      if (c >= OLESTR('0') && c <= OLESTR('9')) d = c - OLESTR('0');
      else if (hex && c >= OLESTR('A') && c <= OLESTR('F')) d = c - OLESTR('A') + 10;
      else return false;
      // v fits in 32 bits before each step, so the 64-bit result cannot overflow. 0x1F gives 1 *
      // 16 + 15 = 31; 4294967295 is accepted and 4294967296 is refused.
      v = v * base + d;
      if (v > 0xFFFFFFFFu) return false;
    }
    *number = static_cast<DWORD>(v);
    return true;
  }

  std::vector<Token> tokens_;
  size_t next_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Running it

class Runner {
 public:
  Runner(plat::RegistryEditor* editor, OleText* problem) : editor_(editor), problem_(problem) {}

  HRESULT Register(const std::vector<ScriptKey>& keys, const OleText& parent) {
    for (const ScriptKey& key : keys) {
      const OleText path = Join(parent, key.name);
      HRESULT hr = RegisterKey(key, path);
      if (FAILED(hr)) return Failed(hr, path);
    }
    return S_OK;
  }

  HRESULT Unregister(const std::vector<ScriptKey>& keys, const OleText& parent) {
    for (const ScriptKey& key : keys) {
      const OleText path = Join(parent, key.name);
      HRESULT hr = UnregisterKey(key, path);
      if (FAILED(hr)) return Failed(hr, path);
    }
    return S_OK;
  }

 private:
  static OleText Join(const OleText& parent, const OleText& name) {
    return parent.empty() ? name : parent + OLESTR("\\") + name;
  }

  HRESULT Failed(HRESULT hr, const OleText& path) {
    // A failure passes through here once per level on its way up. The innermost path comes first
    // and is kept, so the problem names the key that failed and not its parents.
    if (problem_->empty()) *problem_ = path;
    return hr;
  }

  HRESULT SetValue(const OleText& path, const OLECHAR* name, const ScriptValue& value) {
    return value.isNumber ? editor_->SetDwordValue(path.c_str(), name, value.number)
                          : editor_->SetStringValue(path.c_str(), name, value.text.c_str());
  }

  HRESULT RegisterKey(const ScriptKey& key, const OleText& path) {
    // Nothing is created for a Delete key, and values or subkeys the script lists for it are not
    // run.
    if (key.flag == KeyFlag::kDelete) return editor_->DeleteTree(path.c_str());
    HRESULT hr = S_OK;
    if (key.flag == KeyFlag::kForceRemove) hr = editor_->DeleteTree(path.c_str());
    if (SUCCEEDED(hr)) hr = editor_->CreateKey(path.c_str());
    if (SUCCEEDED(hr) && key.value) hr = SetValue(path, nullptr, *key.value);
    for (const auto& named : key.namedValues) {
      if (SUCCEEDED(hr)) hr = SetValue(path, named.first.c_str(), named.second);
    }
    if (FAILED(hr)) return hr;
    // The key exists and has its values before its subkeys are created.
    return Register(key.subkeys, path);
  }

  HRESULT UnregisterKey(const ScriptKey& key, const OleText& path) {
    // Nothing can be left below a key that does not exist, so its whole subtree is skipped.
    if (key.flag == KeyFlag::kDelete || !editor_->KeyExists(path.c_str())) return S_OK;
    if (key.flag == KeyFlag::kForceRemove) return editor_->DeleteTree(path.c_str());
    // Subkeys go first, so that the key can be a leaf by the time DeleteKeyIfLeaf is asked to
    // remove it.
    HRESULT hr = Unregister(key.subkeys, path);
    for (const auto& named : key.namedValues) {
      if (SUCCEEDED(hr)) hr = editor_->DeleteValue(path.c_str(), named.first.c_str());
    }
    // A NoRemove key ends here and keeps its default value; only its named values were deleted.
    if (FAILED(hr) || key.flag == KeyFlag::kNoRemove) return hr;
    hr = editor_->DeleteKeyIfLeaf(path.c_str());
    // Other success codes become S_OK, so a key that stays does not show in the result.
    return FAILED(hr) ? hr : S_OK;
  }

  plat::RegistryEditor* editor_;
  OleText* problem_;
};

}  // namespace

HRESULT RunRegistryScript(const char* script, size_t length,
                          const std::vector<RegistryVariable>& variables, bool bRegister,
                          plat::RegistryEditor* editor, OleText* problem) {
  // Cleared before the run, because Failed takes an empty text to mean that no path has been
  // recorded yet.
  problem->clear();
  if (script == nullptr || editor == nullptr) return E_INVALIDARG;
  std::vector<ScriptKey> keys;
  try {
    keys = Parser(Tokenizer(script, length, variables).Run()).Run();
  } catch (const ScriptError& error) {
    *problem = error.message;
    return kRegistryScriptError;
  }
  Runner runner(editor, problem);
  return bRegister ? runner.Register(keys, OleText()) : runner.Unregister(keys, OleText());
}

}  // namespace qv
