// The formatter: every directive, flag and width on both builds, and the bounded writing of
// FormatText.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>

#include "userservices/qvcfilesvcs/textbuffers/tests/text_test_support.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace {

using qv::textbuffers_test::Narrow;
using qv::textbuffers_test::OleString;

// Formats text through qv::FormatText and checks what lands in the destination and what length
// comes back. Two variadic wrappers build the va_list that FormatText takes: one uses a roomy
// buffer and returns narrow text for the big table, the other hands the caller's destination and
// capacity straight through. The later tests use the second one to pin down the bound: text is cut
// at the capacity, the full length is still returned, and places filled with this junk value
// beyond the capacity stay as they were.
constexpr OLECHAR kJunk = static_cast<OLECHAR>(0xBEEF);

uint32_t CallFormatText(OLECHAR* dest, uint32_t capacity, const OLECHAR* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t length = qv::FormatText(dest, capacity, format, args);
  va_end(args);
  return length;
}

// The formatted text, through a destination large enough for every case here.
std::string Formatted(const OLECHAR* format, ...) {
  OLECHAR dest[128];
  va_list args;
  va_start(args, format);
  uint32_t length = qv::FormatText(dest, 128, format, args);
  va_end(args);
  // A length below 128 proves that nothing was cut, since one place goes to the terminator. These
  // are EXPECT checks because the ASSERT forms return without a value and compile only in void
  // functions.
  EXPECT_LT(length, 128u);
  EXPECT_EQ(length, OleStrLen(dest));
  return Narrow(dest);
}

struct FormatCase {
  const char* format;
  std::string actual;
  const char* expected;
};

// Rows name their format once: F("%d", 1) formats it and keeps its narrow form for messages.
#define F(format, ...) #format, Formatted(OLESTR(format), __VA_ARGS__)

// The rows also fix how flags combine. For "%05d" the sign counts towards the width and precedes
// the zeros, so -42 gives "-0042"; a precision switches zero padding off, so "%05.3d" of 7 gives
// two spaces and "007"; a minus flag beats the zero flag.
TEST(FormatTextTest, DirectivesFlagsAndWidths) {
  const OLECHAR kText[] = OLESTR("abcdef");
  const OLECHAR kWide[] = {OLECHAR(0x00E9), OLECHAR(0x4E2D), 0};
  // A typed null pointer travels through the variable arguments as a text argument of pointer
  // size.
  const OLECHAR* kNullText = nullptr;
  // F expands to two initialisers, the format's spelling and the finished text, so a row adds just
  // the expected text. The macro needs at least one argument after the format, hence the unused 0
  // in rows without directives.
  const FormatCase cases[] = {
      {F("plain text", 0), "plain text"},
      {F("100%%", 0), "100%"},
      {F("%d", 0), "0"},
      {F("%d", 42), "42"},
      {F("%i", -42), "-42"},
      {F("%d", INT_MIN), "-2147483648"},
      {F("%d", INT_MAX), "2147483647"},
      {F("%ld", static_cast<LONG>(-1)), "-1"},
      {F("~%ld~", 34), "~34~"},
      {F("%u", 0xFFFFFFFFu), "4294967295"},
      {F("%lu", static_cast<ULONG>(-1)), "4294967295"},
      {F("%x", 0xDEADBEEFu), "deadbeef"},
      {F("%X", 0xDEADBEEFu), "DEADBEEF"},
      {F("%lx", 0x80004005u), "80004005"},
      {F("%0lX", 0x80004005u), "80004005"},
      {F("%08lX", 0x5u), "00000005"},
      {F("%#x", 0u), "0"},
      {F("%#X", 0u), "0"},
      {F("%#x", 255u), "0xff"},
      {F("%#X", 255u), "0XFF"},
      {F("%#010x", 255u), "0x000000ff"},
      {F("%5d", 42), "   42"},
      {F("%-5d|", 42), "42   |"},
      {F("%05d", -42), "-0042"},
      {F("%-05d|", 1), "1    |"},
      {F("%+d", 5), "+5"},
      {F("%+d", -5), "-5"},
      {F("% d", 5), " 5"},
      {F("%+ d", 5), "+5"},
      {F("%+u", 5u), "5"},
      {F("% x", 10u), "a"},
      {F("%1d", 1234), "1234"},
      {F("%*d", 4, 7), "   7"},
      {F("%*d|", -4, 7), "7   |"},
      {F("%.3d", 7), "007"},
      {F("%.0d|", 0), "|"},
      {F("%5.3d", -7), " -007"},
      {F("%05.3d", 7), "  007"},
      {F("%c", OLESTR('A')), "A"},
      {F("%3c", OLESTR('A')), "  A"},
      {F("%-3c|", OLESTR('A')), "A  |"},
      {F("%s", kText), "abcdef"},
      {F("%ls", kText), "abcdef"},
      {F("%s", kNullText), "(null)"},
      {F("%s", kWide), "\\u00E9\\u4E2D"},
      {F("%8s", kText), "  abcdef"},
      {F("%-8s|", kText), "abcdef  |"},
      {F("%.2s", kText), "ab"},
      {F("%.*s", 3, kText), "abc"},
      {F("%.*s", -1, kText), "abcdef"},
      {F("%3s", kText), "abcdef"},
      {F("OID='%ld' User='%s'", 17, kText), "OID='17' User='abcdef'"},
      // What the formatter does not know is shown as it stands and takes no argument.
      {F("%q%d", 5), "%q5"},
      {F("%lld", 5), "%lld"},
      {F("%hd|%d", 5), "%hd|5"},
      {F("tail%", 0), "tail%"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(c.expected, c.actual) << "format " << c.format;
  }
}

#undef F

// The capacity includes the terminator: 4 leaves room for "abc", while the return value stays 6.
// Capacity 7 is the exact fit for six characters.
TEST(FormatTextTest, CutsAtCapacityAndReturnsTheFullLength) {
  const OLECHAR kText[] = OLESTR("abcdef");
  struct {
    uint32_t capacity;
    const char* written;
  } cases[] = {{1, ""}, {2, "a"}, {4, "abc"}, {6, "abcde"}, {7, "abcdef"}, {8, "abcdef"}};
  for (const auto& c : cases) {
    OLECHAR dest[10];
    for (OLECHAR& ch : dest) ch = kJunk;
    EXPECT_EQ(6u, CallFormatText(dest, c.capacity, OLESTR("%s"), kText)) << c.capacity;
    EXPECT_EQ(c.written, Narrow(dest)) << c.capacity;
    for (uint32_t i = c.capacity; i < 10; ++i) {
      EXPECT_EQ(kJunk, dest[i]) << "capacity " << c.capacity << ", position " << i;
    }
  }
}

// The full text is "-000000005", ten characters; capacity 4 keeps the sign, two of the padding
// zeros and the terminator.
TEST(FormatTextTest, PaddingIsCutLikeText) {
  OLECHAR dest[6];
  for (OLECHAR& ch : dest) ch = kJunk;
  EXPECT_EQ(10u, CallFormatText(dest, 4, OLESTR("%010d"), -5));
  EXPECT_EQ("-00", Narrow(dest));
  EXPECT_EQ(kJunk, dest[4]);
}

// Capacity 0 has no place even for a terminator, so dest[0] must stay junk. A null destination is
// likewise just measured, whatever capacity comes with it.
TEST(FormatTextTest, NoRoomWritesNothing) {
  OLECHAR dest[2] = {kJunk, kJunk};
  EXPECT_EQ(5u, CallFormatText(dest, 0, OLESTR("%d"), 12345));
  EXPECT_EQ(kJunk, dest[0]);
  EXPECT_EQ(5u, CallFormatText(nullptr, 10, OLESTR("%d"), 12345));
}

TEST(FormatTextTest, NullFormatGivesEmptyText) {
  OLECHAR dest[2] = {kJunk, kJunk};
  EXPECT_EQ(0u, CallFormatText(dest, 2, nullptr, 1));
  EXPECT_EQ(0, dest[0]);
  EXPECT_EQ(kJunk, dest[1]);
}

// A width of 2147483647 means 2147483646 spaces before the "1", of which three fit. In the last
// call two such widths add up to 4294967294, one short of UINT32_MAX, and the third directive's 9
// takes the sum past it.
TEST(FormatTextTest, HugeWidthsAreCountedNotWritten) {
  OLECHAR dest[8];
  for (OLECHAR& ch : dest) ch = kJunk;
  EXPECT_EQ(2147483647u, CallFormatText(dest, 4, OLESTR("%2147483647d"), 1));
  EXPECT_EQ("   ", Narrow(dest));
  EXPECT_EQ(kJunk, dest[4]);
  // A width beyond 32 bits is held to the largest one.
  EXPECT_EQ(2147483647u, CallFormatText(dest, 4, OLESTR("%99999999999999d"), 1));
  // A negative width argument means left alignment. The magnitude of INT_MIN is 2147483648, one
  // more than an int holds, so it too is held to 2147483647.
  EXPECT_EQ(2147483647u, CallFormatText(dest, 4, OLESTR("%*d"), INT_MIN, 1));
  // Two of them exceed every 32-bit length: the count is held at its largest value.
  EXPECT_EQ(UINT32_MAX, CallFormatText(dest, 4, OLESTR("%2147483647d%2147483647d%9d"), 1, 2, 3));
}

}  // namespace
