// How the command-line client reports a failure: what it was doing, the status code, and the
// readable lines of the error description, newest first.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/com/com.h"

namespace qv::cli {

// One record of an error description as the client shows it (UTF-8). A part the record does not
// carry is empty.
struct ErrorLine {
  std::string description;
  std::string source;
  std::string hr;
};

// Raised by the client's steps; the entry point prints it and exits with a failure status.
class ClientFailure {
 public:
  ClientFailure(std::string action, HRESULT hr, std::vector<ErrorLine> lines)
      : action_(std::move(action)), hr_(hr), lines_(std::move(lines)) {}

  // What failed, as a short phrase: "checkout of OID 3", "opening the workspace".
  const std::string& Action() const noexcept { return action_; }
  HRESULT Result() const noexcept { return hr_; }
  const std::vector<ErrorLine>& Lines() const noexcept { return lines_; }

 private:
  std::string action_;
  HRESULT hr_;
  std::vector<ErrorLine> lines_;
};

// A failure that is not a call's (bad input to the client itself).
[[noreturn]] inline void FailClient(std::string action, HRESULT hr, std::string reason) {
  throw ClientFailure(std::move(action), hr, {ErrorLine{std::move(reason), "qvcfs", {}}});
}

}  // namespace qv::cli
