// Test support: a private temporary folder, and files in it, for tests of code that touches the
// local file system.
//
// Built on the standard library's file system alone, so that what a test sets up and inspects
// does not go through the code it tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/com/com.h"

namespace qv::testing {

using OleString = std::basic_string<OLECHAR>;

// The path as an OLECHAR text in the platform's own form.
inline OleString ToOle(const std::filesystem::path& path) {
#if defined(_WIN32)
  return path.wstring();
#else
  return path.u16string();
#endif
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) throw std::runtime_error("cannot write " + path.string());
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new, empty folder under the system's temporary folder. It is removed with everything in it
// when the object goes, read-only files included.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const unsigned long long tag =
          (static_cast<unsigned long long>(random()) << 32) ^ random();
      std::filesystem::path candidate = base / ("qv-test-" + std::to_string(tag));
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary folder");
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  ~TempFolder() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path Path(const std::filesystem::path& relative) const { return path_ / relative; }

  // The folder, or an entry in it, as the OLECHAR text that the code under test takes.
  OleString Ole() const { return ToOle(path_); }
  OleString Ole(const std::filesystem::path& relative) const { return ToOle(path_ / relative); }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::testing
