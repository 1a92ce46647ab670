// Whether the client's output goes to a terminal, and how far this process has read a file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/qvcfs/progress.h"

namespace qv::cli {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// Linux tells every descriptor's position in /proc/self/fdinfo.
int64_t ReadPositionOf(const std::filesystem::path& file) {
  struct stat target {};
  if (stat(file.c_str(), &target) != 0) return -1;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int64_t furthest = -1;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != 0 || fd == dirfd(folder)) continue;
    struct stat held {};
    if (fstat(static_cast<int>(fd), &held) != 0 || held.st_dev != target.st_dev ||
        held.st_ino != target.st_ino) {
      continue;
    }
    const std::string info = "/proc/self/fdinfo/" + std::to_string(fd);
    std::FILE* in = std::fopen(info.c_str(), "re");
    if (in == nullptr) continue;
    long long position = -1;
    if (std::fscanf(in, "pos: %lld", &position) == 1 && position > furthest) furthest = position;
    std::fclose(in);
  }
  closedir(folder);
  return furthest;
}

}  // namespace qv::cli
