// MessageBuffer as text storage: chunks, attaching, copying out and failed allocations.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/textbuffers/tests/text_test_support.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace {

using qv::Bstr;
using qv::MessageBuffer;
using qv::textbuffers_test::AllocationFailureScope;
using qv::textbuffers_test::Letters;
using qv::textbuffers_test::Narrow;
using qv::textbuffers_test::OleString;

// Drives MessageBuffer through its two ways of holding text: chunks it owns, filled by Append, and
// chunks that point into a caller's text after Attach. The tests follow the switches between the
// two, through Attach, Clear and an Append to attached text, and read the result back by chunk,
// through CopyTo or as an automation string. Failure scopes make allocations fail at chosen
// points, and the checks then expect the earlier text, chunk addresses and ownership to be
// unchanged.
constexpr uint32_t kChunk = MessageBuffer::kChunkChars;
constexpr OLECHAR kJunk = static_cast<OLECHAR>(0xBEEF);


// The string has one place more than the text, filled with junk, so the zero found at its end must
// come from CopyTo. Dropping that zero leaves exactly Length() characters.
OleString TextOf(const MessageBuffer& buffer) {
  OleString text(buffer.Length() + 1, kJunk);
  buffer.CopyTo(&text[0]);
  EXPECT_EQ(0, text.back()) << "CopyTo terminates the text";
  text.pop_back();
  return text;
}

// The data model: chunk i holds characters i * kChunk onwards.
void ExpectChunksHold(const MessageBuffer& buffer, const OleString& text) {
  // A failed ASSERT leaves just this helper, not the test that called it. Checking the length
  // first keeps the loop from comparing chunks of a text of another size.
  ASSERT_EQ(text.size(), buffer.Length());
  for (uint32_t start = 0, i = 0; start < text.size(); start += kChunk, ++i) {
    ASSERT_LT(i, buffer.ChunkCount());
    // The last chunk may be partly filled, so the comparison stops where the text ends and says
    // nothing about the places behind it.
    uint32_t n = std::min<uint32_t>(kChunk, static_cast<uint32_t>(text.size()) - start);
    EXPECT_EQ(Narrow(text.substr(start, n)), Narrow(buffer.Chunk(i), n)) << "chunk " << i;
  }
}

TEST(MessageBufferTest, NewBufferIsEmptyAndOwning) {
  MessageBuffer b64Buffer;
  EXPECT_EQ(0u, b64Buffer.Length());
  EXPECT_EQ(0u, b64Buffer.ChunkCount());
  EXPECT_TRUE(b64Buffer.OwnsChunks());
  OLECHAR dest[2] = {kJunk, kJunk};
  b64Buffer.CopyTo(dest);
  EXPECT_EQ(0, dest[0]);
  EXPECT_EQ(kJunk, dest[1]);
}

TEST(MessageBufferTest, AppendingNothingAllocatesNothing) {
  MessageBuffer b64Buffer;
  // With no allocation allowed to succeed, an append that tried to get a chunk for these empty
  // inputs would throw. A null text counts as empty even when a length of 5 comes with it.
  AllocationFailureScope failAll(0);
  b64Buffer.Append(nullptr);
  b64Buffer.Append(nullptr, 5);
  b64Buffer.Append(OLESTR("abc"), 0);
  b64Buffer.Append(OLESTR(""));
  EXPECT_EQ(0u, b64Buffer.ChunkCount());
  EXPECT_EQ(0, qv::testing::AllocationsCounted());
}

TEST(MessageBufferTest, ChunkCountFollowsLength) {
  // The rows fit a count of (length + 1) / 2016 + 1 in integer division: 2014 gives 1, 2015 gives
  // 2, 4030 gives 2 and 4031 gives 3. A further chunk is thus present one character before the
  // text needs it. How the length is split over the appends makes no difference.
  struct {
    std::vector<uint32_t> appends;
    uint32_t expectedChunks;
  } cases[] = {
      {{1}, 1},
      {{2014}, 1},
      {{2015}, 2},
      {{1000, 1014}, 1},
      {{1000, 1015}, 2},
      {{2016}, 2},
      {{4030}, 2},
      {{4031}, 3},
      {{2015, 1, 2015}, 3},
      {{10000}, 5},
  };
  for (const auto& c : cases) {
    MessageBuffer b64Buffer;
    OleString expected;
    for (uint32_t n : c.appends) {
      OleString piece = Letters(n, expected.size());
      b64Buffer.Append(piece.c_str(), n);
      expected += piece;
    }
    EXPECT_EQ(c.expectedChunks, b64Buffer.ChunkCount()) << "length " << expected.size();
    ExpectChunksHold(b64Buffer, expected);
  }
}

// Pointers from Chunk() must survive later appends. Fifty pieces of 777 characters bring the text
// to 40850, about twenty chunks, so the list of chunks has to grow many times over while chunk 0
// keeps its address.
TEST(MessageBufferTest, StoredChunksNeverMove) {
  MessageBuffer b64Buffer;
  OleString expected = Letters(2000);
  b64Buffer.Append(expected.c_str());
  const OLECHAR* first = b64Buffer.Chunk(0);
  for (int i = 0; i < 50; ++i) {
    OleString piece = Letters(777, expected.size());
    b64Buffer.Append(piece.c_str());
    expected += piece;
  }
  EXPECT_EQ(first, b64Buffer.Chunk(0));
  EXPECT_EQ(Narrow(expected), Narrow(TextOf(b64Buffer)));
  ExpectChunksHold(b64Buffer, expected);
}

TEST(MessageBufferTest, AttachRefersIntoTheText) {
  // The entry count follows the same rule as for appended text, but an entry that would start at
  // or behind the end of the text is null. Length 2016 has two entries and text for one; 2017 puts
  // one character into the second.
  struct {
    uint32_t length;
    uint32_t expectedEntries;
    uint32_t entriesWithText;
  } cases[] = {{1, 1, 1}, {2014, 1, 1}, {2015, 2, 1}, {2016, 2, 1}, {2017, 2, 2}, {4032, 3, 2},
               {5000, 3, 3}};
  for (const auto& c : cases) {
    // The attached buffer points into this string, so the string must outlive it; being declared
    // first, it is destroyed last.
    const OleString text = Letters(c.length);
    MessageBuffer b64Buffer;
    ASSERT_EQ(S_OK, b64Buffer.Attach(text.data(), c.length));
    EXPECT_FALSE(b64Buffer.OwnsChunks());
    EXPECT_EQ(c.length, b64Buffer.Length());
    ASSERT_EQ(c.expectedEntries, b64Buffer.ChunkCount()) << c.length;
    for (uint32_t i = 0; i < c.expectedEntries; ++i) {
      const OLECHAR* expected = i < c.entriesWithText ? text.data() + i * kChunk : nullptr;
      EXPECT_EQ(expected, b64Buffer.Chunk(i)) << "length " << c.length << ", entry " << i;
    }
    EXPECT_EQ(Narrow(text), Narrow(TextOf(b64Buffer)));
  }
}

// Both refusals must come before the owned chunks are given up, which the unchanged chunk address
// and text show.
TEST(MessageBufferTest, AttachRefusesNothingAndKeepsTheBuffer) {
  MessageBuffer b64Buffer;
  b64Buffer.Append(OLESTR("kept"));
  const OLECHAR* chunk = b64Buffer.Chunk(0);
  EXPECT_EQ(E_INVALIDARG, b64Buffer.Attach(OLESTR("text"), 0));
  EXPECT_EQ(E_INVALIDARG, b64Buffer.Attach(nullptr, 4));
  EXPECT_TRUE(b64Buffer.OwnsChunks());
  EXPECT_EQ(chunk, b64Buffer.Chunk(0));
  EXPECT_EQ("kept", Narrow(TextOf(b64Buffer)));
}

TEST(MessageBufferTest, AttachReplacesOwnedTextAndClearOwnsAgain) {
  MessageBuffer b64Buffer;
  b64Buffer.Append(Letters(5000).c_str());
  const OleString response = OLESTR("response");
  ASSERT_EQ(S_OK, b64Buffer.Attach(response.data(), 8));
  EXPECT_EQ("response", Narrow(TextOf(b64Buffer)));
  EXPECT_EQ(1u, b64Buffer.ChunkCount());
  b64Buffer.Clear();
  EXPECT_TRUE(b64Buffer.OwnsChunks());
  EXPECT_EQ(0u, b64Buffer.Length());
  EXPECT_EQ(0u, b64Buffer.ChunkCount());
  EXPECT_EQ("response", Narrow(response)) << "clearing frees no caller text";
}

// Appending to an attached text must not write into the caller's text, which the buffer only
// borrows (and whose last chunk is shorter than a chunk).
TEST(MessageBufferTest, AppendToAttachedTextCopiesIt) {
  const OleString response = Letters(2100);
  // A separate copy, because a wrong write would change response itself and comparing it with
  // itself would show nothing.
  const OleString original = response;
  MessageBuffer b64Buffer;
  ASSERT_EQ(S_OK, b64Buffer.Attach(response.data(), 2100));
  b64Buffer.Append(OLESTR("tail"));
  EXPECT_TRUE(b64Buffer.OwnsChunks());
  EXPECT_NE(response.data(), b64Buffer.Chunk(0));
  EXPECT_EQ(Narrow(original), Narrow(response));
  ExpectChunksHold(b64Buffer, original + OLESTR("tail"));
}

TEST(MessageBufferTest, CopyToWritesExactlyTextAndTerminator) {
  // The lengths cover the empty text, both sides of the chunk boundary at 2016, and 6100, which
  // reaches into a fourth chunk. Three junk places behind the terminator reveal a copy that writes
  // whole chunks.
  for (uint32_t length : {0u, 1u, 2015u, 2016u, 2017u, 6100u}) {
    MessageBuffer b64Buffer;
    OleString text = Letters(length);
    b64Buffer.Append(text.c_str(), length);
    OleString dest(length + 4, kJunk);
    b64Buffer.CopyTo(&dest[0]);
    EXPECT_EQ(Narrow(text), Narrow(dest.data(), length));
    EXPECT_EQ(0, dest[length]);
    for (uint32_t i = length + 1; i < dest.size(); ++i) EXPECT_EQ(kJunk, dest[i]) << length;
  }
}

TEST(MessageBufferTest, ToAutomationStringCopiesTheText) {
  MessageBuffer b64Buffer;
  OleString text = Letters(4500);
  b64Buffer.Append(text.c_str());
  // The out parameter starts as a made-up address, so a call that reports success without setting
  // it is noticed. ASSERT stops the test before owner could receive that value on a failure.
  BSTR bstrText = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0xdeadbeef));
  ASSERT_EQ(S_OK, b64Buffer.ToAutomationString(&bstrText));
  Bstr owner(bstrText);
  EXPECT_EQ(4500u, owner.Length());
  EXPECT_EQ(Narrow(text), Narrow(owner.Text()));
  EXPECT_EQ(E_POINTER, b64Buffer.ToAutomationString(nullptr));
}

TEST(MessageBufferTest, EmptyBufferGivesAnEmptyAutomationString) {
  MessageBuffer b64Buffer;
  BSTR bstrText = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0xdeadbeef));
  ASSERT_EQ(S_OK, b64Buffer.ToAutomationString(&bstrText));
  Bstr owner(bstrText);
  // Automation code may treat a null BSTR as an empty one, but here an empty buffer must yield a
  // real string of length 0.
  ASSERT_NE(nullptr, owner.Get());
  EXPECT_EQ(0u, owner.Length());
}

TEST(MessageBufferTest, FailedAutomationStringIsNull) {
#if defined(_WIN32)
  GTEST_SKIP() << "the real oleaut32 allocates automation strings without the failure hook";
#else
  MessageBuffer b64Buffer;
  b64Buffer.Append(OLESTR("text"));
  BSTR bstrText = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0xdeadbeef));
  {
    // On failure the out parameter must be overwritten with null; otherwise a caller that frees it
    // unconditionally would free the made-up address.
    AllocationFailureScope failAll(0);
    EXPECT_EQ(E_OUTOFMEMORY, b64Buffer.ToAutomationString(&bstrText));
  }
  EXPECT_EQ(nullptr, bstrText);
#endif
}

// Every allocation of an append may fail: the text stays as it was and nothing leaks.
TEST(MessageBufferTest, FailedAppendKeepsTheText) {
  const OleString before = Letters(3000);
  const OleString piece = Letters(10000, 7);
  bool failedOnce = false;
  // Each round allows one more allocation before the failure, so the append breaks off at a later
  // step each time. The loop ends with the first round in which the append goes through.
  for (long succeeding = 0;; ++succeeding) {
    MessageBuffer b64Buffer;
    b64Buffer.Append(before.c_str());
    uint32_t chunksBefore = b64Buffer.ChunkCount();
    const OLECHAR* firstChunk = b64Buffer.Chunk(0);
    bool threw = false;
    {
      AllocationFailureScope fail(succeeding);
      try {
        b64Buffer.Append(piece.c_str());
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    if (!threw) {
      ExpectChunksHold(b64Buffer, before + piece);
      break;
    }
    failedOnce = true;
    EXPECT_EQ(chunksBefore, b64Buffer.ChunkCount()) << succeeding;
    EXPECT_EQ(firstChunk, b64Buffer.Chunk(0)) << succeeding;
    ExpectChunksHold(b64Buffer, before);
    // The buffer stays usable.
    b64Buffer.Append(OLESTR("!"));
    ExpectChunksHold(b64Buffer, before + OLESTR("!"));
  }
  // Without this check the test would also pass if the failure hook did nothing, because round 0
  // would then succeed at once.
  EXPECT_TRUE(failedOnce);
}

// Attach reports bad arguments by HRESULT but throws when memory runs out. It must get what it
// needs before it lets go of the owned text.
TEST(MessageBufferTest, FailedAttachKeepsTheBuffer) {
  MessageBuffer b64Buffer;
  b64Buffer.Append(OLESTR("kept"));
  const OleString response = Letters(3000);
  {
    AllocationFailureScope failAll(0);
    EXPECT_THROW(b64Buffer.Attach(response.data(), 3000), std::bad_alloc);
  }
  EXPECT_TRUE(b64Buffer.OwnsChunks());
  EXPECT_EQ("kept", Narrow(TextOf(b64Buffer)));
}

TEST(MessageBufferTest, FailedCopyOfAttachedTextKeepsItAttached) {
  const OleString response = Letters(3000);
  MessageBuffer b64Buffer;
  ASSERT_EQ(S_OK, b64Buffer.Attach(response.data(), 3000));
  {
    // One allocation succeeds and the next fails, so the copy of the borrowed text breaks off
    // after it has begun. The buffer may switch to owned chunks only once the whole copy exists.
    AllocationFailureScope fail(1);
    EXPECT_THROW(b64Buffer.Append(OLESTR("x")), std::bad_alloc);
  }
  EXPECT_FALSE(b64Buffer.OwnsChunks());
  EXPECT_EQ(response.data(), b64Buffer.Chunk(0));
  EXPECT_EQ(3000u, b64Buffer.Length());
}

}  // namespace
