// What the subcommands share: the component's objects and the workspace of one run, calls on
// the component that turn a failure into a ClientFailure with the component's own reasons, and
// the phrases the subcommands' texts are made of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/com/owners.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/commands.h"
#include "tools/qvcfs/component.h"
#include "tools/qvcfs/error_records.h"
#include "tools/qvcfs/local_copies.h"
#include "tools/qvcfs/workspace_session.h"

namespace qv::cli {

using Json = nlohmann::ordered_json;

std::string OidPhrase(int32_t oid);

// The lines of a failed call on `object`: the thread's error information when the object says
// that it describes failures of `iid` there, else the system's message for hr.
std::vector<ErrorLine> FailureLines(IUnknown* object, REFIID iid, HRESULT hr);

// Runs one call on the component with an empty error slot, so that what the slot holds
// afterwards belongs to this call. Raises ClientFailure when it fails.
void Call(IUnknown* object, REFIID iid, const std::string& action,
          const std::function<HRESULT()>& call);

// The UTF-8 text `what` as an automation string; raises ClientFailure when it is not UTF-8.
OleText ToOle(const std::string& utf8, const char* what);

// `path` made absolute and normal; raises ClientFailure when it cannot be.
std::filesystem::path Absolute(const std::filesystem::path& path, const char* what);

std::string TakeText(Bstr& text);

Json TextOrNull(const std::string& text);

// What the workspace stores about one file, read through the component's summary object.
struct Summary {
  int32_t oid = 0;
  std::string filename;
  std::string linkPath;
  std::string checkoutOwner;
  bool isLinked = false;
  uint32_t checksum = 0;
};

// The component's objects and the workspace of one run.
class Services {
 public:
  Services(const Component& component, const WorkspaceSession& workspace)
      : spMain_(component.CreateMain()), workspace_(workspace),
        placed_(workspace.Identifier()) {}

  IQVCFileSvcsMain* Main() const noexcept { return spMain_.Get(); }
  IDispatch* Workspace() const noexcept { return workspace_.Dispatch(); }
  const WorkspaceSession& Session() const noexcept { return workspace_; }
  const PlacedCopies& Placed() const noexcept { return placed_; }

  // The stored contents' size in bytes, for the progress line; 0 when unknown, or when `in`
  // shows no progress line (the size is found by listing the whole workspace).
  uint64_t StoredSize(const Invocation& in, int32_t oid) const;

  void Call(const std::string& action, const std::function<HRESULT()>& call) const {
    cli::Call(spMain_.Get(), IID_IQVCFileSvcsMain, action, call);
  }

  // What the workspace stores about oid. A failure is reported as `action`'s (default: "reading
  // the summary of OID n"); one that says there is no such file adds where to find the OIDs.
  Summary ReadSummary(int32_t oid, const std::string& action = std::string()) const;

 private:
  ComPtr<IQVCFileSvcsMain> spMain_;
  const WorkspaceSession& workspace_;
  PlacedCopies placed_;
};

Json SummaryJson(const Summary& summary);

// "OID 3 (report.txt)".
std::string Described(const Summary& summary);

std::string Quoted(const std::filesystem::path& path);

// A command line to run, as the texts name it: 'qvcfs <words>'.
std::string Command(const std::string& words);

}  // namespace qv::cli
