/*
 * Gives the tests a private folder, file and SQLite access that goes around the host, and text
 * helpers for comparing refusals. The SQL helpers and CatchRefusal report trouble as a nonfatal
 * test failure and still return, so the calling test runs on. Each SQL call opens and closes a
 * connection of its own and can therefore run while a store has the database open.
 */
#include "hosts/sampleworkspace/tests/test_support.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>

#include "hosts/core/host_text.h"

namespace qv::sample::testing {

using hostcore::FromUtf8;
using hostcore::HostFailure;
using hostcore::HostText;

// The counter separates folders made within one clock tick of the same process.
ScratchFolder::ScratchFolder() {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = std::filesystem::temp_directory_path() /
          ("qvsample-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

// The overload with an error code does not throw, so a file that cannot be removed does not end
// the run from a destructor.
ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

HostText ScratchFolder::File(const char* name) const {
  const std::string utf8 = (path_ / name).u8string();
  return FromUtf8(utf8, OLESTR("A test path"));
}

std::vector<std::string> ScratchFolder::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().u8string());
  }
  return names;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Bytes(const char* text) {
  return std::vector<uint8_t>(text, text + std::char_traits<char>::length(text));
}

namespace {

// Opened without the create flag, so a missing database is reported instead of being made. The
// timeout waits up to 10 seconds for another connection's lock.
struct RawDatabase {
  explicit RawDatabase(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.u8string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path.u8string() << ": " << sqlite3_errmsg(db);
    }
    sqlite3_busy_timeout(db, 10000);
  }
  ~RawDatabase() { sqlite3_close_v2(db); }
  sqlite3* db = nullptr;
};

}  // namespace

void RunSql(const std::filesystem::path& database, const char* sql) {
  RawDatabase raw(database);
  char* message = nullptr;
  if (sqlite3_exec(raw.db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
  }
  sqlite3_free(message);
}

int64_t QuerySqlInt(const std::filesystem::path& database, const char* sql) {
  RawDatabase raw(database);
  sqlite3_stmt* stmt = nullptr;
  int64_t value = 0;
  if (sqlite3_prepare_v2(raw.db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw.db);
  } else if (sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  // Also reached when preparing failed; finalizing a null statement does nothing.
  sqlite3_finalize(stmt);
  return value;
}

HostFailure CatchRefusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const HostFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "expected a refusal";
  // The odd result code makes later checks on the failure fail too.
  return HostFailure(static_cast<HRESULT>(0xdeadbeef), OLESTR("not refused"));
}

std::string Narrow(const HostText& text) {
  std::string out;
  // One character out for each unit in, with ? for anything outside ASCII; MaskTimes depends on
  // the equal positions.
  for (OLECHAR c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

HostText MaskTimes(const HostText& text) {
  // Times are ASCII, so the pattern is looked for in a narrowed copy whose positions are the
  // text's own.
  static const std::regex kTime("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z");
  const std::string narrow = Narrow(text);
  HostText masked;
  size_t at = 0;
  // For "at 2027-01-04T09:12:00Z." the match starts at 3 and is 20 long, so "at " is copied, the
  // mark added, and copying resumes at 23 with the full stop.
  for (auto it = std::sregex_iterator(narrow.begin(), narrow.end(), kTime);
       it != std::sregex_iterator(); ++it) {
    const size_t start = static_cast<size_t>(it->position());
    masked += text.substr(at, start - at) + OLESTR("<time>");
    at = start + static_cast<size_t>(it->length());
  }
  return masked + text.substr(at);
}

}  // namespace qv::sample::testing
