// qvcfs: the command-line client of the QVCFileSvcs component.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "platform/com/owners.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/command_line.h"
#include "tools/qvcfs/report.h"

namespace {

void Print(const qv::cli::Printed& printed) {
  std::fputs(printed.out.c_str(), stdout);
  std::fputs(printed.err.c_str(), stderr);
  std::fflush(stdout);
}

// Runs the invocation; every failure, whatever raised it, becomes a report and a status.
int Run(const qv::cli::Invocation& invocation) {
  using qv::cli::ClientFailure;
  try {
    Print(qv::cli::ReportOutcome(invocation, qv::cli::RunInvocation(invocation)));
    return qv::cli::kExitSuccess;
  } catch (const ClientFailure& failure) {
    Print(qv::cli::ReportFailure(invocation, failure));
  } catch (const qv::ComError& error) {
    Print(qv::cli::ReportFailure(
        invocation, ClientFailure("running " + invocation.command, error.Error(),
                                  {{"An automation string could not be made.", "qvcfs", {}}})));
  } catch (const std::bad_alloc&) {
    Print(qv::cli::ReportFailure(
        invocation, ClientFailure("running " + invocation.command, E_OUTOFMEMORY,
                                  {{"Out of memory.", "qvcfs", {}}})));
  } catch (const std::exception& error) {
    Print(qv::cli::ReportFailure(
        invocation, ClientFailure("running " + invocation.command, E_UNEXPECTED,
                                  {{error.what(), "qvcfs", {}}})));
  }
  return qv::cli::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  qv::cli::Invocation invocation;
  std::string message;
  const int status = qv::cli::ParseCommandLine(arguments, &invocation, &message);
  if (status >= 0) {
    std::fputs(message.c_str(), status == qv::cli::kExitSuccess ? stdout : stderr);
    return status;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int result = Run(invocation);
  CoUninitialize();
  return result;
}
