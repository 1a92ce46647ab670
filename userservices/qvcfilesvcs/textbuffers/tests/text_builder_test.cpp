// TextBuilder: in-place storage, the growth rules of every operation, self-referring sources and
// failed allocations.
#include <gtest/gtest.h>

#include <new>

#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/textbuffers/tests/text_test_support.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace {

using qv::TextBuilder;
using qv::textbuffers_test::AllocationFailureScope;
using qv::textbuffers_test::Letters;
using qv::textbuffers_test::Narrow;
using qv::textbuffers_test::OleString;

// Checks TextBuilder, which writes into storage lent by the caller and moves to the heap when a
// text no longer fits. Most tests watch the text's address, Capacity() and OwnsStorage() together,
// since these tell whether the builder stayed in place. The rest feed it sources inside its own
// text, where growing or overwriting could destroy what is still to be read, and failing
// allocations, after which the old text must remain.
constexpr OLECHAR kJunk = static_cast<OLECHAR>(0xBEEF);

// Caller storage of N characters followed by guard characters that must never be written.
template <uint32_t N>
struct GuardedStorage {
  static constexpr uint32_t kGuard = 8;
  // The builder is told of N places only, so a write one past its capacity hits a guard character
  // instead of foreign memory.
  OLECHAR chars[N + kGuard];
  GuardedStorage() {
    for (OLECHAR& c : chars) c = kJunk;
  }
  bool GuardIntact() const {
    for (uint32_t i = N; i < N + kGuard; ++i) {
      if (chars[i] != kJunk) return false;
    }
    return true;
  }
};


TEST(TextBuilderTest, StartsEmptyOverJunkStorage) {
  GuardedStorage<16> storage;
  TextBuilder text(storage.chars, 16);
  EXPECT_EQ(storage.chars, text.Text());
  EXPECT_EQ(0, storage.chars[0]);
  EXPECT_EQ(0u, text.Length());
  EXPECT_EQ(16u, text.Capacity());
  EXPECT_FALSE(text.OwnsStorage());
}

// Text() gives an empty string rather than null even with capacity 0, so callers can read it
// unchecked. Clear must cope with having no place to write a terminator, and the first real
// character brings the first block of 512.
TEST(TextBuilderTest, WithoutStorageAnswersAnEmptyText) {
  TextBuilder text;
  ASSERT_NE(nullptr, text.Text());
  EXPECT_EQ(0, text.Text()[0]);
  EXPECT_EQ(0u, text.Capacity());
  text.Clear();
  text.Append(nullptr);
  text.Append(OLESTR("abc"), 0);
  EXPECT_EQ(0u, text.Capacity()) << "appending nothing allocates nothing";
  text.AppendChar(OLESTR('x'));
  EXPECT_EQ("x", Narrow(text.Text()));
  EXPECT_EQ(512u, text.Capacity());
  EXPECT_TRUE(text.OwnsStorage());
}

TEST(TextBuilderTest, FullStorageHoldsTextInPlaceAndOneMoreMovesToHeap) {
  GuardedStorage<260> storage;
  TextBuilder strCheckoutPath(storage.chars, 260);
  // With the terminator, 259 characters fill the 260 places exactly; the next character needs 261
  // and moves the text to the heap.
  OleString path = Letters(259);
  strCheckoutPath.Append(path.c_str());
  EXPECT_EQ(storage.chars, strCheckoutPath.Text());
  EXPECT_EQ(259u, strCheckoutPath.Length());
  EXPECT_EQ(0, storage.chars[259]);
  EXPECT_TRUE(storage.GuardIntact());

  strCheckoutPath.AppendChar(OLESTR('!'));
  EXPECT_NE(storage.chars, strCheckoutPath.Text());
  EXPECT_EQ(512u, strCheckoutPath.Capacity());
  EXPECT_TRUE(strCheckoutPath.OwnsStorage());
  EXPECT_EQ(Narrow(path + OLESTR("!")), Narrow(strCheckoutPath.Text()));
  EXPECT_TRUE(storage.GuardIntact());
}

TEST(TextBuilderTest, GrowthRulesOfEachOperation) {
  enum class Op { kAppend, kAppendChars, kAssign, kFormat };
  // The need includes the terminator, and growth goes to the next multiple of 512 above it: 511
  // characters need 512 places and get 1024, 510 get 512. Assign counts a terminator for each
  // text: 10 + 1 + 20 + 1 = 32 stays, 21 grows. Format doubles the capacity before rounding until
  // the text fits: 256 becomes 512, rounded to 1024; for 1024 characters that is one too few, so
  // 2048 follows, rounded to 2560.
  struct {
    const char* name;
    uint32_t storageChars;  // 0: a builder without storage
    uint32_t initialLength;
    Op op;
    uint32_t operandLength;
    uint32_t expectedCapacity;
  } cases[] = {
      {"append that fills all but the terminator", 32, 10, Op::kAppend, 21, 32},
      {"append that needs the last place", 32, 10, Op::kAppend, 22, 512},
      {"append to the next multiple of 512", 32, 0, Op::kAppend, 511, 1024},
      {"append just below it", 32, 0, Op::kAppend, 510, 512},
      {"append without storage", 0, 0, Op::kAppend, 3, 512},
      {"characters one by one", 32, 0, Op::kAppendChars, 40, 512},
      // Assign makes room for the old and the new text together.
      {"assign that fits beside the old text", 32, 10, Op::kAssign, 20, 32},
      {"assign that does not", 32, 10, Op::kAssign, 21, 512},
      {"format that fits", 256, 0, Op::kFormat, 255, 256},
      {"format of 300 into 256", 256, 0, Op::kFormat, 300, 1024},
      {"format doubling twice", 256, 0, Op::kFormat, 1024, 2560},
      {"format without storage", 0, 0, Op::kFormat, 5, 1536},
  };
  for (const auto& c : cases) {
    OleString storage(c.storageChars, kJunk);
    TextBuilder text(c.storageChars != 0 ? &storage[0] : nullptr, c.storageChars);
    OleString initial = Letters(c.initialLength);
    text.Append(initial.c_str());
    OleString operand = Letters(c.operandLength, 5);
    OleString expected;
    switch (c.op) {
      case Op::kAppend:
        text.Append(operand.c_str(), c.operandLength);
        expected = initial + operand;
        break;
      case Op::kAppendChars:
        for (OLECHAR ch : operand) text.AppendChar(ch);
        expected = initial + operand;
        break;
      case Op::kAssign:
        text.Assign(operand.c_str());
        expected = operand;
        break;
      case Op::kFormat:
        text.Format(OLESTR("%s"), operand.c_str());
        expected = operand;
        break;
    }
    EXPECT_EQ(c.expectedCapacity, text.Capacity()) << c.name;
    // A capacity other than the one handed in means that the builder now has a block of its own.
    EXPECT_EQ(c.expectedCapacity != c.storageChars, text.OwnsStorage()) << c.name;
    EXPECT_EQ(expected.size(), text.Length()) << c.name;
    EXPECT_EQ(Narrow(expected), Narrow(text.Text())) << c.name;
  }
}

TEST(TextBuilderTest, AssignReplacesAndNullEmpties) {
  OLECHAR stackBuf[64];
  TextBuilder text(stackBuf, 64);
  text.Append(OLESTR("first text"));
  text.Assign(OLESTR("second"));
  EXPECT_EQ("second", Narrow(text.Text()));
  text.Assign(OLESTR("abcdef"), 3);
  EXPECT_EQ("abc", Narrow(text.Text()));
  EXPECT_EQ(3u, text.Length());
  // Null works like an empty text: the length drops to 0, a terminator is written and the storage
  // stays the same.
  text.Assign(nullptr);
  EXPECT_EQ(0u, text.Length());
  EXPECT_EQ(0, text.Text()[0]);
  EXPECT_EQ(stackBuf, text.Text());
}

TEST(TextBuilderTest, ClearKeepsStorage) {
  OLECHAR stackBuf[8];
  TextBuilder text(stackBuf, 8);
  // Twenty characters outgrow the 8 places. Clear afterwards keeps the heap block and does not
  // return to stackBuf, so a builder used again need not allocate anew.
  text.Append(Letters(20).c_str());
  const OLECHAR* heap = text.Text();
  text.Clear();
  EXPECT_EQ(0u, text.Length());
  EXPECT_EQ(0, text.Text()[0]);
  EXPECT_EQ(heap, text.Text());
  EXPECT_EQ(512u, text.Capacity());
}

TEST(TextBuilderTest, FormatReplacesTheText) {
  OLECHAR buf[256];
  TextBuilder text(buf, 256);
  text.Append(OLESTR("old"));
  text.Format(OLESTR("UndoCheckout OID='%ld'"), static_cast<LONG>(-12));
  EXPECT_EQ("UndoCheckout OID='-12'", Narrow(text.Text()));
  EXPECT_EQ(22u, text.Length());
  EXPECT_EQ(buf, text.Text());
}

// Sources inside the builder's own text stay readable while the builder writes or grows.
TEST(TextBuilderTest, SourcesInsideItsOwnText) {
  OLECHAR stackBuf[16];
  TextBuilder text(stackBuf, 16);
  text.Append(OLESTR("abcdef"));
  // Twelve characters and the terminator need 13 of the 16 places. The first copied character
  // overwrites the old terminator, so the end of the source has to be known beforehand.
  text.Append(text.Text(), text.Length());  // fits in place
  EXPECT_EQ("abcdefabcdef", Narrow(text.Text()));
  text.Append(text.Text());  // grows
  EXPECT_EQ("abcdefabcdefabcdefabcdef", Narrow(text.Text()));

  text.Assign(text.Text() + 18);  // overlapping move in place
  EXPECT_EQ("abcdef", Narrow(text.Text()));

  // Growing out of heap storage frees the old block: the source is read from the new one.
  TextBuilder onHeap;
  OleString piece = Letters(300);
  onHeap.Append(piece.c_str());
  // The 300 characters sit in a heap block of 512, and doubling them needs 601 places. The source
  // pointer refers to the block being replaced, so its position must be carried over to the new
  // one.
  onHeap.Append(onHeap.Text());
  EXPECT_EQ(1024u, onHeap.Capacity());
  EXPECT_EQ(Narrow(piece + piece), Narrow(onHeap.Text()));
  onHeap.Assign(onHeap.Text());
  EXPECT_EQ(1536u, onHeap.Capacity()) << "room for the old and the new text";
  EXPECT_EQ(Narrow(piece + piece), Narrow(onHeap.Text()));

  OLECHAR smallBuf[8];
  TextBuilder small(smallBuf, 8);
  small.Append(OLESTR("wxyz"));
  // The need is 4 + 1 + 3 + 1 = 9 places, although "xyz" alone would fit in 8.
  small.Assign(small.Text() + 1);  // room for old and new exceeds 8: grows
  EXPECT_EQ("xyz", Narrow(small.Text()));
}

// Writing straight over the text would destroy arguments that the formatter has yet to read, so
// the result must not replace the old text until formatting is done.
TEST(TextBuilderTest, FormatArgumentsInsideItsOwnText) {
  OLECHAR stackBuf[32];
  TextBuilder text(stackBuf, 32);
  text.Append(OLESTR("abc"));
  text.Format(OLESTR("<%s|%s>"), text.Text(), text.Text());  // fits in place
  EXPECT_EQ("<abc|abc>", Narrow(text.Text()));
  EXPECT_EQ(stackBuf, text.Text());

  // One digit and four copies of nine characters make 37, too many for 32 places, so this call
  // also moves from the stack storage to the heap.
  text.Format(OLESTR("%d%s%s%s%s"), 1, text.Text(), text.Text(), text.Text(), text.Text());
  EXPECT_EQ("1<abc|abc><abc|abc><abc|abc><abc|abc>", Narrow(text.Text()));
  EXPECT_TRUE(text.OwnsStorage());

  // Grown once more from heap storage, whose old block is freed only after formatting.
  OleString expected = OLESTR("[");
  expected += text.Text();
  expected += OleString(600, OLESTR(' '));
  expected += OLESTR("]");
  // The text is 37 characters long, so a left-aligned width of 637 adds the 600 spaces expected
  // above. With the brackets that makes 639, more than a block of 512 holds.
  text.Format(OLESTR("[%-637s]"), text.Text());
  EXPECT_EQ(Narrow(expected), Narrow(text.Text()));
}

TEST(TextBuilderTest, FailedGrowthThrowsAndKeepsTheText) {
  OLECHAR stackBuf[8];
  TextBuilder text(stackBuf, 8);
  // Seven characters and the terminator fill the 8 places, so even a single further character has
  // to allocate.
  text.Append(OLESTR("keepers"));
  OleString longText = Letters(40);
  {
    AllocationFailureScope failAll(0);
    EXPECT_THROW(text.Append(longText.c_str()), std::bad_alloc);
    EXPECT_THROW(text.AppendChar(OLESTR('x')), std::bad_alloc) << "one more fills the last place";
    EXPECT_THROW(text.Assign(longText.c_str()), std::bad_alloc);
    EXPECT_THROW(text.Format(OLESTR("%s"), longText.c_str()), std::bad_alloc);
    EXPECT_THROW(text.Format(OLESTR("%.2s"), text.Text()), std::bad_alloc)
        << "formatting from its own text needs a scratch block";
  }
  EXPECT_EQ("keepers", Narrow(text.Text()));
  EXPECT_EQ(stackBuf, text.Text());
  EXPECT_EQ(8u, text.Capacity());
  EXPECT_FALSE(text.OwnsStorage());

  // Growth out of heap storage that fails keeps the heap text too.
  text.Append(longText.c_str());
  const OLECHAR* heap = text.Text();
  // The heap text has 47 characters in 512 places; 600 more cannot fit, so this append is sure to
  // ask for a new block.
  OleString longer = Letters(600);
  {
    AllocationFailureScope failAll(0);
    EXPECT_THROW(text.Append(longer.c_str()), std::bad_alloc);
  }
  EXPECT_EQ(heap, text.Text());
  EXPECT_EQ(Narrow(OLESTR("keepers") + longText), Narrow(text.Text()));
}

TEST(TextBuilderTest, TextsBeyondTheLimitAreRefused) {
  TextBuilder text;
  text.Append(OLESTR("abc"));
  // No failure scope is active here: a text of 2147483647 characters is turned down with the same
  // exception as exhausted memory, and the old text survives.
  EXPECT_THROW(text.Format(OLESTR("%2147483647d"), 1), std::bad_alloc);
  EXPECT_EQ("abc", Narrow(text.Text()));
}

}  // namespace
