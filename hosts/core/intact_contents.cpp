/*
 * Gives the verdict on contents whose pieces have already gone through Update: it closes the
 * running hash and checksum, compares them and the byte count with the recorded values, and either
 * returns silently or raises a refusal that quotes both sides.
 */
#include "hosts/core/intact_contents.h"

#include "hosts/core/host_text.h"

namespace qv::hostcore {

void IntactContents::Require(const HostText& consequence) {
  const HostText actual = actualSha256_.Final();
  const uint32_t checksum = actualChecksum_.Value();
  const bool sized = actualChecksum_.Size() == size_;
  if (sized && (sha256_.empty() || actual == sha256_) && checksum == checksum_) return;
  // Checksums are written as signed numbers, so 0xFFFFFFFF reads -1, the form in which
  // ParseChecksumValue accepts them.
  HostText description =
      HostText(OLESTR("The stored contents of ")) + label_ +
      OLESTR(" are damaged: their SHA-256 is ") + actual + OLESTR(" and their checksum ") +
      SignedDecimal(static_cast<int32_t>(checksum)) + OLESTR(", but ") +
      (sha256_.empty() ? HostText(OLESTR("no hash")) : sha256_) + OLESTR(" and ") +
      SignedDecimal(static_cast<int32_t>(checksum_)) +
      OLESTR(" were recorded when they were stored.");
  if (!sized) {
    description += HostText(OLESTR(" They hold ")) + UnsignedDecimal(actualChecksum_.Size()) +
                   OLESTR(" bytes, but ") + UnsignedDecimal(size_) + OLESTR(" were recorded.");
  }
  if (!consequence.empty()) description += OLESTR(" ") + consequence;
  Refuse(E_FAIL, description + OLESTR(" Restore the workspace database from a backup."));
}

}  // namespace qv::hostcore
