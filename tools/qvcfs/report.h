// How the client prints a result or a failure: readable lines by default, one JSON object per
// run with --json.
#pragma once

#include <string>

#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/commands.h"

namespace qv::cli {

// What to print on standard output and on standard error.
struct Printed {
  std::string out;
  std::string err;
};

// A success: its lines; with --json {"ok":true,"command":...,<the outcome's fields>}.
Printed ReportOutcome(const Invocation& invocation, const Outcome& outcome);
// The same, taking the outcome's text and data instead of copying them (a long listing's text is
// most of what the run holds).
Printed ReportOutcome(const Invocation& invocation, Outcome&& outcome);

// A failure: "qvcfs: <action> failed: <HR>" (the code as ShownStatusName names it; without it,
// "failed.", where it has no name) and one indented line per error record, newest first, on
// standard error; with --json {"ok":false,"command":...,"action":...,"hr":...,
// "errors":[{"description":...,"source":...,"hr":...}, ...]} on standard output.
Printed ReportFailure(const Invocation& invocation, const ClientFailure& failure);

}  // namespace qv::cli
