/*
 * Builds the records that a refusal carries and turns the exception in flight into an HRESULT
 * where a COM method returns. Refuse throws a HostFailure, With appends records below the first,
 * and HostFailureToResult fills in missing sources before it publishes them. Separately, an atomic
 * count follows LiveObject construction and destruction.
 */
#include "hosts/core/host_failure.h"

#include <atomic>
#include <new>
#include <utility>

#include "hosts/core/live_objects.h"

namespace qv::hostcore {
namespace {
std::atomic<long> g_liveObjects{0};
}  // namespace

LiveObject::LiveObject() noexcept { ++g_liveObjects; }
LiveObject::~LiveObject() { --g_liveObjects; }
long LiveHostObjects() noexcept { return g_liveObjects.load(); }

HostFailure::HostFailure(HRESULT hr, HostText description) : hr_(hr) {
  records_.push_back(HostErrorRecord{hr, std::move(description), HostText(), 0});
}

HostFailure& HostFailure::With(HRESULT hr, HostText description, HostText source,
                               uint32_t minor) {
  records_.push_back(HostErrorRecord{hr, std::move(description), std::move(source), minor});
  return *this;
}

void HostFailure::NameHost(const HostText& host) {
  for (HostErrorRecord& record : records_) {
    if (record.source.empty()) record.source = host;
  }
}

void Refuse(HRESULT hr, HostText description) { throw HostFailure(hr, std::move(description)); }

HRESULT HostFailureToResult(const HostText& host) noexcept {
  try {
    throw;
  } catch (HostFailure& failure) {
    try {
      failure.NameHost(host);
    } catch (const std::bad_alloc&) {
      // The records keep an empty source; the refusal and its reasons still go out.
    }
    PublishHostError(failure.Records());
    return failure.Result();
  } catch (const std::bad_alloc&) {
    // Clears what the thread holds, so that the caller does not pair this HRESULT with the records
    // of an earlier refusal.
    SetErrorInfo(0, nullptr);
    return E_OUTOFMEMORY;
  } catch (...) {
    SetErrorInfo(0, nullptr);
    return E_UNEXPECTED;
  }
}

}  // namespace qv::hostcore
