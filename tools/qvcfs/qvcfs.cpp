// qvcfs: the command-line client of the QVCFileSvcs component.
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/owners.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/command_line.h"
#include "tools/qvcfs/command_table.h"
#include "tools/qvcfs/console.h"
#include "tools/qvcfs/interrupt.h"
#include "tools/qvcfs/report.h"

namespace {

// Writes every byte: a NUL that a stored name brought along never ends the output.
void Write(const std::string& text, std::FILE* stream) {
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushing each text at once makes Print's standard output text leave before its standard error
  // text, even where stdout is buffered.
  std::fflush(stream);
}

void Print(const qv::cli::Printed& printed) {
  Write(printed.out, stdout);
  Write(printed.err, stderr);
}

// Runs the invocation; every failure, whatever raised it, becomes a report and a status.
int Run(const qv::cli::Invocation& invocation) {
  using qv::cli::ClientFailure;
  try {
    qv::cli::Outcome outcome = qv::cli::RunInvocation(invocation);
    // Read before outcome is handed over, because ReportOutcome moves its contents out.
    const int status = outcome.exitStatus;
    // Still inside the try, so running out of memory while the report is built is itself reported
    // as a failure.
    Print(qv::cli::ReportOutcome(invocation, std::move(outcome)));
    return status;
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
    // std::bad_alloc derives from std::exception, so its handler must stay ahead of this one, or
    // it would be reported as E_UNEXPECTED.
    Print(qv::cli::ReportFailure(
        invocation, ClientFailure("running " + invocation.command, E_UNEXPECTED,
                                  {{error.what(), "qvcfs", {}}})));
  }
  // Every handler falls through to here: a command's own row decides its failure status, and a
  // command without a row gets kExitFailure.
  const qv::cli::CommandRow* row = qv::cli::FindCommand(invocation.command);
  return row != nullptr ? row->failureStatus : qv::cli::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  qv::cli::EndOnInterrupt();
  qv::cli::PrepareStandardStreams();
  const std::vector<std::string> arguments = qv::cli::ProgramArguments(argc, argv);
  qv::cli::Invocation invocation;
  std::string message;
  const int status = qv::cli::ParseCommandLine(arguments, &invocation, &message);
  // A negative status means there is a command to run; zero or above is already the exit status,
  // with message as the text to show. With --json even a refusal goes to standard output.
  if (status >= 0) {
    Write(message, status == qv::cli::kExitSuccess || invocation.json ? stdout : stderr);
    return status;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int result = Run(invocation);
  // Run returns a plain int, so the outcome and other objects it held are destroyed before COM is
  // shut down on this thread.
  CoUninitialize();
  return result;
}
