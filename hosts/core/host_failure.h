// How a workspace host refuses a request.
//
// Inside the host every refusal is raised as a HostFailure: the HRESULT the caller gets and one
// or more error records, the reason first. At each automation method HostFailureToResult turns
// the exception back into that HRESULT and publishes the records as the thread's error
// information (an object that also offers IErrorRecords).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/com.h"

namespace qv::hostcore {

using HostText = std::basic_string<OLECHAR>;

// One record of a refusal: what went wrong, who says so, and a detail code (for storage
// failures, the store's own code, such as SQLite's extended result code; 0 otherwise). A record
// the host raises itself has an empty source until the refusal leaves through a workspace, which
// names its host there (HostFailure::NameHost).
struct HostErrorRecord {
  HRESULT hr;
  HostText description;
  HostText source;
  uint32_t minor;
};

class HostFailure {
 public:
  HostFailure(HRESULT hr, HostText description);

  // Adds a further record below the ones held (for example the storage engine's own message).
  HostFailure& With(HRESULT hr, HostText description, HostText source, uint32_t minor);

  // Gives `host` as the source of every record that has none: those the host raised itself.
  // Records of others (the storage engine, the database server) keep theirs.
  void NameHost(const HostText& host);

  HRESULT Result() const noexcept { return hr_; }
  const std::vector<HostErrorRecord>& Records() const noexcept { return records_; }

 private:
  HRESULT hr_;
  std::vector<HostErrorRecord> records_;
};

// Raises a HostFailure with one record from this host.
[[noreturn]] void Refuse(HRESULT hr, HostText description);

// The exception being handled as an HRESULT, its records published as the thread's error
// information: a HostFailure gives its own, those the host raised itself named with `host`;
// std::bad_alloc gives E_OUTOFMEMORY; anything else E_UNEXPECTED. Call only from inside a catch
// handler.
HRESULT HostFailureToResult(const HostText& host) noexcept;

// Publishes the records as the thread's error information; the description and source of the
// object itself are those of the first record. Nothing is published when the error object cannot
// be made.
void PublishHostError(const std::vector<HostErrorRecord>& records) noexcept;

}  // namespace qv::hostcore
