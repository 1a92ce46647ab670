/*
 * Turns an Outcome or a ClientFailure into the two texts that the caller writes to standard output
 * and standard error; nothing is printed here. Each report takes one of two paths: with --json a
 * single object on standard output, otherwise readable lines. Failure records first pass through
 * DistinctLines, and in readable form their codes go through ShownCode to ShownStatusName. JSON
 * keeps the codes as the records carry them.
 */
#include "tools/qvcfs/report.h"

#include <utility>

#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/error_records.h"
#include "tools/qvcfs/platform_words.h"

namespace qv::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& json) {
  // Indent -1 keeps the object on one line, and the replace handler substitutes invalid UTF-8,
  // where the default handler would throw and lose the report.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A record's code as the readable output names it: a hexadecimal code ("0x80070050", as records
// carry them) by ShownStatusName; a name as it is.
std::string ShownCode(const std::string& name) {
  if (name.size() != 10 || name.rfind("0x", 0) != 0) return name;
  // With this check and the length of 10, stoul sees exactly eight hexadecimal digits: it cannot
  // throw, and the value fits 32 bits.
  if (name.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) return name;
  return ShownStatusName(static_cast<HRESULT>(std::stoul(name.substr(2), nullptr, 16)));
}

std::string ReadableLine(const ErrorLine& line) {
  std::string text = "  " + (line.description.empty() ? std::string("(no description)")
                                                      : ShownSentence(line.description));
  // Empty both for a record without a code and for one ShownStatusName has no name for, so the
  // brackets hold only what is known.
  const std::string code = ShownCode(line.hr);
  if (!line.source.empty() && !code.empty()) return text + " [" + line.source + ", " + code + "]";
  if (!line.source.empty()) return text + " [" + line.source + "]";
  if (!code.empty()) return text + " [" + code + "]";
  return text;
}

}  // namespace

Printed ReportOutcome(const Invocation& invocation, Outcome&& outcome) {
  if (!invocation.json) {
    // An empty text says nothing (diff of equal contents), not an empty line.
    if (invocation.quiet || outcome.text.empty()) return Printed{};
    Printed printed{std::move(outcome.text), {}};
    printed.out += '\n';
    return printed;
  }
  Json json;
  json["ok"] = true;
  json["command"] = invocation.command;
  // ordered_json keeps insertion order, so "ok" and "command" come first; a data field with either
  // name would replace that value in place.
  for (auto& [key, value] : outcome.data.items()) json[key] = std::move(value);
  return Printed{Dump(json), {}};
}

Printed ReportOutcome(const Invocation& invocation, const Outcome& outcome) {
  // The other overload empties what it is given, so the caller's outcome is protected by a copy.
  Outcome copy = outcome;
  return ReportOutcome(invocation, std::move(copy));
}

Printed ReportFailure(const Invocation& invocation, const ClientFailure& failure) {
  const std::vector<ErrorLine> lines = DistinctLines(failure.Lines());
  if (invocation.json) {
    Json json;
    json["ok"] = false;
    json["command"] = invocation.command;
    json["action"] = failure.Action();
    // Uses HresultName, not ShownStatusName, so an unnamed code still appears here instead of
    // becoming empty.
    json["hr"] = HresultName(failure.Result());
    Json errors = Json::array();
    for (const ErrorLine& line : lines) {
      Json record;
      record["description"] = line.description;
      record["source"] = line.source.empty() ? Json(nullptr) : Json(line.source);
      record["hr"] = line.hr.empty() ? Json(nullptr) : Json(line.hr);
      errors.push_back(record);
    }
    json["errors"] = errors;
    return Printed{Dump(json), {}};
  }
  const std::string code = ShownStatusName(failure.Result());
  std::string err = "qvcfs: " + ShownSentence(failure.Action()) + " failed" +
                    (code.empty() ? std::string(".") : ": " + code) + "\n";
  for (const ErrorLine& line : lines) err += ReadableLine(line) + "\n";
  return Printed{{}, err};
}

}  // namespace qv::cli
