// Pieces of any sizes, appended one after another, give the base64 of the whole.
#include <gtest/gtest.h>

#include <numeric>

#include "hosts/core/content_codec.h"
#include "hosts/teamworkspace/base64_appender.h"
#include "hosts/teamworkspace/team_store.h"

namespace qv::team {
namespace {

TEST(Base64AppenderTest, PiecesGiveTheTextOfTheWhole) {
  // Pieces that end inside a three-byte group, empty pieces, and no pieces at all. 1 MiB is 3 *
  // 349525 + 1 bytes, so a whole chunk leaves one byte over for the next piece to complete.
  const std::vector<std::vector<size_t>> splits = {
      {},        {0},       {1},       {2},          {3},          {1, 1, 1, 1},
      {2, 2, 2}, {1, 2},    {2, 1, 1}, {0, 3, 0, 1}, {4, 0, 0, 5}, {kChunkBytes, kChunkBytes, 5},
      {kChunkBytes - 1, 1, kChunkBytes + 1},
  };
  for (const std::vector<size_t>& split : splits) {
    const size_t total = std::accumulate(split.begin(), split.end(), size_t{0});
    std::vector<uint8_t> bytes(total);
    // 131 is odd, so the values repeat after 256 bytes and neighbours differ: a byte lost or
    // swapped at a boundary changes the text.
    for (size_t i = 0; i < total; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    // The text starts out non-empty, so both ways must append and keep what is there.
    sample::HostText expected = OLESTR("head\r");
    sample::AppendBase64(bytes.data(), bytes.size(), &expected);

    sample::HostText text = OLESTR("head\r");
    Base64Appender appender(&text);
    size_t offset = 0;
    for (size_t piece : split) {
      appender.Append(bytes.data() + offset, piece);
      offset += piece;
    }
    appender.Finish();
    EXPECT_EQ(expected, text) << "pieces: " << split.size() << ", bytes: " << total;
  }
}

}  // namespace
}  // namespace qv::team
