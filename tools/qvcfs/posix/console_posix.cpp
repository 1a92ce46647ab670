// Arguments and streams on POSIX: both are bytes already.
#include "tools/qvcfs/console.h"

namespace qv::cli {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareStandardStreams() {}

}  // namespace qv::cli
