// The call trace: level filtering, the pieces of each line, and the one object.
#include "userservices/qvcfilesvcs/errors/call_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <thread>
#include <vector>

#include "userservices/qvcfilesvcs/errors/tests/error_test_support.h"

namespace {

using qv::CallTrace;
using qv::SourceLocation;
using qv::TraceKind;
using qv::testsupport::OleString;
using qv::testsupport::RecordingSink;

// A fixed name lets the location cases compare whole lines; the path that QV_HERE yields depends
// on how the build names the file.
const OLECHAR kFile[] = OLESTR("src/main.cpp");

// The line tests below rely on both defaults: with threshold 1 an entry of level 1 is dropped and
// one of level 2 is written.
TEST(CallTraceTest, StartsWithThresholdOneAndTheComponentPrefix) {
  const CallTrace& trace = CallTrace::Instance();
  EXPECT_EQ(1, trace.Threshold());
  EXPECT_EQ(OleString(OLESTR("&QVCE&")), OleString(trace.Prefix()));
  EXPECT_EQ(&trace, &CallTrace::Instance());
}

TEST(CallTraceTest, WithoutSinkTracingReachesNobody) {
  // The component attaches no sink of its own: after tracing, attaching finds none before it,
  // and nothing written before the attachment is delivered later.
  CallTrace& trace = CallTrace::Instance();
  // With no sink attached these pieces are dropped, not queued, so the sink made next starts
  // empty.
  trace.TraceError(OLESTR("lost"));
  trace.TraceLocation(SourceLocation{kFile, 1}, OLESTR("lost too"));
  RecordingSink sink;
  EXPECT_TRUE(sink.Pieces().empty());
  // AttachSink returns the sink it replaces, so swapping in null shows who was attached. The
  // second call then finds null and puts the sink back until its destructor restores what it
  // found.
  EXPECT_EQ(&sink, trace.AttachSink(nullptr));
  EXPECT_EQ(nullptr, trace.AttachSink(&sink));
}

// One call and the exact sequence of Write calls it must cause. The name becomes part of the
// test's name, so it must be unique and hold just letters and digits.
struct TraceCase {
  const char* name;
  std::function<void(CallTrace&)> trace;
  std::vector<OleString> pieces;
};

class CallTraceLineTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(CallTraceLineTest, WritesEachPieceSeparately) {
  // The sink is attached before the call and detached at the end of the test, so no case sees
  // another's output. Comparing the whole vector also catches pieces that are merged, split or out
  // of order.
  RecordingSink sink;
  GetParam().trace(CallTrace::Instance());
  EXPECT_EQ(GetParam().pieces, sink.Pieces());
}

// A levelled line passes when its level is above the threshold of 1: 2 and 5 are written, 1 and
// INT_MIN are not. A null text drops just its own piece, so the framed line shrinks from four
// pieces to three. Location lines carry no prefix and take no level.
const TraceCase kTraceCases[] = {
    {"EnterAtLevelOneIsFiltered",
     [](CallTrace& t) { t.TraceEnter(1, OLESTR("Main::GetFile")); },
     {}},
    {"EnterAboveThreshold",
     [](CallTrace& t) { t.TraceEnter(2, OLESTR("Main::GetFile")); },
     {OLESTR("&QVCE&"), OLESTR(" >>>> Enter "), OLESTR("Main::GetFile"), OLESTR("()\n")}},
    {"ErrorLineAtLevelThree",
     [](CallTrace& t) { t.TraceError(OLESTR("<QVError HR=\"E_FAIL\" />")); },
     {OLESTR("&QVCE&"), OLESTR(" !!!! "), OLESTR("<QVError HR=\"E_FAIL\" />"), OLESTR("\n")}},
    {"EventAtThresholdIsFiltered",
     [](CallTrace& t) { t.TraceEvent(1, TraceKind::kError, OLESTR("x")); },
     {}},
    {"EventBelowThresholdIsFiltered",
     [](CallTrace& t) { t.TraceEvent(INT_MIN, TraceKind::kEnter, OLESTR("x")); },
     {}},
    {"EventWithoutTextKeepsItsFrame",
     [](CallTrace& t) { t.TraceEvent(5, TraceKind::kError, nullptr); },
     {OLESTR("&QVCE&"), OLESTR(" !!!! "), OLESTR("\n")}},
    {"LocationWithText",
     [](CallTrace& t) { t.TraceLocation(SourceLocation{kFile, 42}, OLESTR("!!!! here !!!!")); },
     {kFile, OLESTR("("), OLESTR("42"), OLESTR(") : "), OLESTR("!!!! here !!!!"), OLESTR("\n")}},
    {"LocationWithoutText",
     [](CallTrace& t) { t.TraceLocation(SourceLocation{kFile, 0}, nullptr); },
     {kFile, OLESTR("("), OLESTR("0"), OLESTR(") : "), OLESTR("\n")}},
    {"LocationLineExtremes",
     [](CallTrace& t) {
       // The extremes test sign and width: INT_MIN needs eleven characters and has no positive
       // counterpart in 32 bits, so a formatter that simply negates the number would fail here.
       t.TraceLocation(SourceLocation{kFile, INT_MIN}, nullptr);
       t.TraceLocation(SourceLocation{kFile, INT_MAX}, nullptr);
     },
     {kFile, OLESTR("("), OLESTR("-2147483648"), OLESTR(") : "), OLESTR("\n"), kFile,
      OLESTR("("), OLESTR("2147483647"), OLESTR(") : "), OLESTR("\n")}},
    {"LocationWithoutFileWritesNothing",
     [](CallTrace& t) { t.TraceLocation(SourceLocation{nullptr, 42}, OLESTR("text")); },
     {}},
    {"WriteOfNullIsDiscarded",
     [](CallTrace& t) {
       // Null gives no piece at all, not an empty one. The second write shows that the sink was
       // listening.
       t.TraceWrite(nullptr);
       t.TraceWrite(OLESTR("kept"));
     },
     {OLESTR("kept")}},
};

INSTANTIATE_TEST_SUITE_P(Lines, CallTraceLineTest, ::testing::ValuesIn(kTraceCases),
                         [](const ::testing::TestParamInfo<TraceCase>& info) {
                           // Without this generator the cases would be named by index, and a
                           // failure would not tell which one broke.
                           return std::string(info.param.name);
                         });

TEST(CallTraceTest, HereNamesThisFileAndLine) {
  RecordingSink sink;
  // QV_HERE must stay on the line directly below: the expected number is this line plus one, so
  // anything inserted between the two makes the test fail.
  const int32_t line = __LINE__ + 1;
  const SourceLocation here = QV_HERE;
  CallTrace::Instance().TraceLocation(here, nullptr);
  ASSERT_FALSE(sink.Pieces().empty());
  const OleString file = sink.Pieces()[0];
  // Just the end of the path is compared, since __FILE__ may carry any directory the compiler was
  // given.
  const OleString expectedTail = OLESTR("call_trace_test.cpp");
  // Stops the test before the subtraction below could wrap around for a shorter name and make
  // substr throw.
  ASSERT_GE(file.size(), expectedTail.size());
  EXPECT_EQ(expectedTail, file.substr(file.size() - expectedTail.size()));
  EXPECT_EQ(line, here.line);
}

// A sink that only counts, for many threads at once.
class CountingSink final : public qv::ITraceSink {
 public:
  // Several threads call this at once, so the counter is atomic; a plain increment could lose
  // writes and look like lost trace pieces.
  void Write(const OLECHAR* text) noexcept override { writes.fetch_add(1); }
  std::atomic<long> writes{0};
};

TEST(CallTraceTest, ThreadsShareOneObjectAndLoseNoPiece) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 200;
  CountingSink sink;
  // Sized before the threads start, so each thread writes its own element without a lock and
  // nothing is reallocated.
  std::vector<const CallTrace*> seen(kThreads, nullptr);
  // A starting gate: the threads spin until all of them exist, so that their calls overlap instead
  // of running one after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // This assertion must come before the first thread starts: leaving the test with joinable
  // threads would terminate the process.
  ASSERT_EQ(nullptr, CallTrace::Instance().AttachSink(&sink));
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it; the references stay
    // valid because the threads are joined before the locals end.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = &CallTrace::Instance();
      for (int n = 0; n < kLinesEach; ++n) CallTrace::Instance().TraceError(OLESTR("x"));
    });
  }
  go.store(true);
  for (std::thread& t : threads) t.join();
  // Detached after the joins, so no thread can still be writing to the sink when it leaves scope.
  EXPECT_EQ(&sink, CallTrace::Instance().AttachSink(nullptr));
  for (const CallTrace* p : seen) EXPECT_EQ(&CallTrace::Instance(), p);
  // An error line is four pieces (prefix, marker, text, line end), so 8 threads with 200 lines
  // each give 6400 writes.
  EXPECT_EQ(4L * kThreads * kLinesEach, sink.writes.load());
}

}  // namespace
