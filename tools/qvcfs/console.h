// The program's command line and standard streams, the same on every platform: arguments in
// UTF-8, and output bytes written exactly as the client formats them.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

// The arguments after the program's name, in UTF-8. On Windows they are read from the wide
// command line, so that a name outside the ANSI code page reaches the client unchanged; an
// unpaired surrogate there becomes U+FFFD.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes standard output and standard error carry the client's UTF-8 bytes unchanged: no line
// ending is rewritten, and a console shows UTF-8 (its earlier code page comes back at exit).
void PrepareStandardStreams();

}  // namespace qv::cli
