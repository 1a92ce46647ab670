/*
 * Runs calls on the component so that a failing HRESULT leaves as a ClientFailure, with an action
 * to name and lines to print. Call empties the thread's error slot, makes the call and, on
 * failure, has FailureLines read the slot before anything else can fill it. ReadSummary chains
 * such calls into one plain Summary, which SummaryJson and Described then word for output. The
 * slot belongs to the thread, so a call and the reading of its error must stay on the same one.
 */
#include "tools/qvcfs/command_support.h"

#include <system_error>

#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/progress.h"

namespace qv::cli {

namespace fs = std::filesystem;

std::string OidPhrase(int32_t oid) { return "OID " + std::to_string(oid); }

std::vector<ErrorLine> FailureLines(IUnknown* object, REFIID iid, HRESULT hr) {
  ComPtr<ISupportErrorInfo> spSupport;
  // InterfaceSupportsErrorInfo answers no with S_FALSE, which SUCCEEDED would accept, hence the
  // comparison with S_OK.
  const bool described =
      SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, spSupport.ReceiveVoid())) &&
      spSupport && spSupport->InterfaceSupportsErrorInfo(iid) == S_OK;
  // An object that does not vouch for this interface may have left another call's error in the
  // slot, so it is dropped and only hr is left to explain the failure.
  if (!described) SetErrorInfo(0, nullptr);
  return TakeThreadErrorLines(hr);
}

void Call(IUnknown* object, REFIID iid, const std::string& action,
          const std::function<HRESULT()>& call) {
  SetErrorInfo(0, nullptr);
  const HRESULT hr = call();
  if (FAILED(hr)) throw ClientFailure(action, hr, FailureLines(object, iid, hr));
}

OleText ToOle(const std::string& utf8, const char* what) {
  OleText text;
  if (!FromUtf8(utf8, &text)) {
    FailClient(std::string("reading the ") + what, E_INVALIDARG,
               std::string("The ") + what + " is not valid UTF-8.");
  }
  return text;
}

std::filesystem::path Absolute(const std::filesystem::path& path, const char* what) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    FailClient(std::string("reading the ") + what, E_INVALIDARG,
               "'" + path.u8string() + "' cannot be made an absolute path: " + error.message());
  }
  // Folds dots by text alone, without asking the disk: /a/b/../c.txt becomes /a/c.txt, even if b
  // is a symbolic link.
  return absolute.lexically_normal();
}

std::string TakeText(Bstr& text) { return ToUtf8(text.Get(), text.Length()); }

Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json SummaryJson(const Summary& summary) {
  Json data;
  data["oid"] = summary.oid;
  data["filename"] = summary.filename;
  data["linked"] = summary.isLinked;
  data["linkPath"] = TextOrNull(summary.linkPath);
  data["checksum"] = summary.checksum;
  data["checkoutOwner"] = TextOrNull(summary.checkoutOwner);
  return data;
}

std::string Described(const Summary& summary) {
  return OidPhrase(summary.oid) + " (" + Shown(summary.filename) + ")";
}

std::string Quoted(const fs::path& path) { return "'" + path.u8string() + "'"; }

std::string Command(const std::string& words) { return "'qvcfs " + words + "'"; }

uint64_t Services::StoredSize(const Invocation& in, int32_t oid) const {
  if (!ShowsProgress(in)) return 0;
  for (const hostcore::StoredFile& file : workspace_.ListFiles()) {
    // A file without contents gives 0, just like an OID that the listing lacks.
    if (file.oid == oid) return file.hasContents ? file.contentsSize : 0;
  }
  return 0;
}

Summary Services::ReadSummary(int32_t oid, const std::string& doing) const {
  const std::string action = doing.empty() ? "reading the summary of " + OidPhrase(oid) : doing;
  ComPtr<IQVCFileSummary> spSummary;
  try {
    Call(action, [&] { return spMain_->get_FileSummary(oid, Workspace(), spSummary.Receive()); });
  } catch (const ClientFailure& failure) {
    // The workspace answers an OID it does not hold with E_INVALIDARG.
    if (failure.Result() != E_INVALIDARG) throw;
    std::vector<ErrorLine> lines = failure.Lines();
    // The hint goes after the component's own lines; action and result stay as they were.
    lines.push_back(ErrorLine{Command("list") + " shows the workspace's files and their OIDs.",
                              "qvcfs", {}});
    throw ClientFailure(failure.Action(), failure.Result(), std::move(lines));
  }
  // A success code with no object would otherwise end in a null dereference at the first getter.
  if (!spSummary) FailClient(action, E_POINTER, "The component returned no summary object.");
  Summary summary;
  LONG value = 0;
  VARIANT_BOOL linked = VARIANT_FALSE;
  // The getters share text and value, so each result is copied into the summary before the next
  // getter runs.
  Bstr text;
  auto get = [&](const std::function<HRESULT()>& getter) {
    cli::Call(spSummary.Get(), IID_IQVCFileSummary, action, getter);
  };
  get([&] { return spSummary->get_OID(&value); });
  summary.oid = value;
  get([&] { return spSummary->get_Filename(text.Receive()); });
  summary.filename = TakeText(text);
  get([&] { return spSummary->get_LinkPath(text.Receive()); });
  summary.linkPath = TakeText(text);
  get([&] { return spSummary->get_CheckoutOwner(text.Receive()); });
  summary.checkoutOwner = TakeText(text);
  get([&] { return spSummary->get_IsLinked(&linked); });
  summary.isLinked = linked == VARIANT_TRUE;
  get([&] { return spSummary->get_Checksum(&value); });
  // The checksum comes through a signed LONG; the cast restores the unsigned number, so -1 reads
  // as 4294967295.
  summary.checksum = static_cast<uint32_t>(value);
  return summary;
}

}  // namespace qv::cli
