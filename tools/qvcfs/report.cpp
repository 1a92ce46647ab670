/*
 * Turns the outcome or the failure of a run into the text for the two output streams, without
 * printing anything itself. With --json both paths build an ordered object, so the fields come out
 * in the order they are assigned, and Dump writes it as a single line. Without it a failure
 * becomes a headline and one indented line per record, with control characters escaped for the
 * terminal. Both failure forms start from the same list with repeated lines merged.
 */
#include "tools/qvcfs/report.h"

#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/error_records.h"

namespace qv::cli {
namespace {

using Json = nlohmann::ordered_json;

// An indent of -1 keeps the object on one line. The replace handler puts U+FFFD in place of
// malformed UTF-8, where the default handler would throw while a failure is being reported.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string ReadableLine(const ErrorLine& line) {
  std::string text = "  " + (line.description.empty() ? std::string("(no description)")
                                                      : ShownSentence(line.description));
  if (!line.source.empty() && !line.hr.empty()) return text + " [" + line.source + ", " + line.hr + "]";
  if (!line.source.empty()) return text + " [" + line.source + "]";
  if (!line.hr.empty()) return text + " [" + line.hr + "]";
  return text;
}

}  // namespace

Printed ReportOutcome(const Invocation& invocation, const Outcome& outcome) {
  if (!invocation.json) {
    // --quiet silences only readable success text: JSON and failures are still printed.
    if (invocation.quiet) return Printed{};
    return Printed{outcome.text + "\n", {}};
  }
  Json json;
  json["ok"] = true;
  json["command"] = invocation.command;
  for (const auto& [key, value] : outcome.data.items()) json[key] = value;
  return Printed{Dump(json), {}};
}

Printed ReportFailure(const Invocation& invocation, const ClientFailure& failure) {
  const std::vector<ErrorLine> lines = DistinctLines(failure.Lines());
  if (invocation.json) {
    Json json;
    json["ok"] = false;
    json["command"] = invocation.command;
    json["action"] = failure.Action();
    json["hr"] = HresultName(failure.Result());
    Json errors = Json::array();
    for (const ErrorLine& line : lines) {
      Json record;
      record["description"] = line.description;
      // An absent source or code is written as null, so a reader can tell it from text.
      record["source"] = line.source.empty() ? Json(nullptr) : Json(line.source);
      record["hr"] = line.hr.empty() ? Json(nullptr) : Json(line.hr);
      errors.push_back(record);
    }
    json["errors"] = errors;
    return Printed{Dump(json), {}};
  }
  std::string err =
      "qvcfs: " + ShownSentence(failure.Action()) + " failed: " + HresultName(failure.Result()) + "\n";
  for (const ErrorLine& line : lines) err += ReadableLine(line) + "\n";
  return Printed{{}, err};
}

}  // namespace qv::cli
