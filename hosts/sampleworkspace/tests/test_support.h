// Shared helpers of the host's tests: a scratch folder, raw access to a workspace database, and
// catching a refusal.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hosts/core/host_failure.h"

namespace qv::sample::testing {

using hostcore::HostFailure;
using hostcore::HostText;

// A fresh folder, removed with everything in it when the helper goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // A path in the folder, as the host's text.
  HostText File(const char* name) const;
  std::filesystem::path FsPath(const char* name) const { return path_ / name; }
  // Names of the entries in the folder.
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Bytes(const char* text);

// Runs SQL on a database file directly, outside the host (to set up a fault or inspect rows).
void RunSql(const std::filesystem::path& database, const char* sql);
// The first column of the first row as an integer (0 without rows).
int64_t QuerySqlInt(const std::filesystem::path& database, const char* sql);

// Runs `action`, which must raise a HostFailure, and returns it. A test fails when it does not.
HostFailure CatchRefusal(const std::function<void()>& action);

// The UTF-8 form of a host text, for messages of failing checks.
std::string Narrow(const HostText& text);
// The text with every UTC time in it (2027-01-04T09:12:00Z, also with a fraction) as "<time>", so
// that a refusal that says since when a file is held can be compared whole.
HostText MaskTimes(const HostText& text);

}  // namespace qv::sample::testing
