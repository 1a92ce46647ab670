// Writes qvcfs's bash completion, made from the subcommand table, to the file named by its one
// argument; the build runs it and installs what it wrote.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/qvcfs/bash_completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bash_completion OUTPUT\n");
    return 2;
  }
  const std::string script = qv::cli::BashCompletion();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << script;
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_bash_completion: writing %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
