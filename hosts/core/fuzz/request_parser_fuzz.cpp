// Fuzz target: the host's request reader on arbitrary texts.
//
// The first byte picks the schema (or the bare-OID reader); the rest is the request text, two
// bytes a UTF-16 code unit. Every input must either be read or refused with E_INVALIDARG; what is
// read must hold one value per attribute, and contents only for a schema that carries them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hosts/core/request_parser.h"

namespace {

using qv::hostcore::HostFailure;
using qv::hostcore::HostText;
using qv::hostcore::RequestSchema;

const RequestSchema kSchemas[] = {
    {OLESTR("AddFile"),
     {OLESTR("Filename"), OLESTR("LinkPath"), OLESTR("Checksum"), OLESTR("IsLinked")},
     true},
    {OLESTR("CheckoutFile"), {OLESTR("OID"), OLESTR("User"), OLESTR("RequireContents")}, false},
    {OLESTR("CheckinFile"), {OLESTR("OID"), OLESTR("Filename"), OLESTR("Checksum")}, true},
    {OLESTR("ChangeType"), {OLESTR("OID"), OLESTR("Checksum"), OLESTR("IsLinked")}, true},
    {OLESTR("GetLatestVersion"), {OLESTR("OID"), OLESTR("RequireContents")}, false},
    {OLESTR("UndoCheckout"), {OLESTR("OID")}, false},
};
constexpr size_t kSchemaCount = sizeof(kSchemas) / sizeof(kSchemas[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pick = data[0] % (kSchemaCount + 1);
  HostText text((size - 1) / 2, OLECHAR{0});
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<OLECHAR>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
  }
  try {
    if (pick == kSchemaCount) {
      qv::hostcore::ParseBareOid(text.data(), text.size());
      return 0;
    }
    const RequestSchema& schema = kSchemas[pick];
    qv::hostcore::HeaderRequest request =
        qv::hostcore::ParseHeaderRequest(text.data(), text.size(), schema);
    if (request.values.size() != schema.attributes.size()) std::abort();
    if (!schema.carriesContents && !request.contents.empty()) std::abort();
    for (const HostText& value : request.values) {
      if (value.size() > text.size()) std::abort();
    }
  } catch (const HostFailure& failure) {
    if (failure.Result() != E_INVALIDARG || failure.Records().empty()) std::abort();
  }
  return 0;
}
