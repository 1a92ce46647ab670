// The bash completion of qvcfs, made from the subcommand table: the build writes it out and
// installs it, so that it offers exactly the subcommands and options the program reads.
#pragma once

#include <string>

namespace qv::cli {

// The completion script: a function _qvcfs bound to qvcfs with `complete -F`. It offers the
// global options and the subcommands, then a subcommand's own options, files or folders for
// the options and arguments whose rows say so, and nothing after an option that takes a word.
std::string BashCompletion();

}  // namespace qv::cli
