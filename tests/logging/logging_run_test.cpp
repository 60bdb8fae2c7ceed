// The sampling clock, the sample buffer and its flushes, in virtual time.
#include <errno.h>

#include "logging/interval.h"
#include "logging_fixture.h"

namespace {

using logging::StartResult;

// Runs the logger on a virtual clock that moves in 10 ms steps, with a sampling tick after each
// step, and checks the stored state, the file and the notices. The run counts changes of the
// clock's second; when the count reaches the interval it fetches a reading, buffers its line and
// flushes once the buffer holds as many readings as the interval has seconds or is full. A failed
// read or flush ends the run, and readings that could not be written stay buffered for the next
// start or end. Tests that call TakeSample directly bypass the clock.
class LoggingRunTest : public LoggingFixture {};

// The first second is usually a partial one, so the first sample comes early by the part already
// gone. With interval 3 and a start at .50 the changes come after 0.5, 1.5 and 2.5 s, and the
// sample falls at 2500 ms; a start at .00 gives the full 3000 ms.
TEST_F(LoggingRunTest, FirstSampleFallsBetweenIntervalLessOneAndIntervalSeconds) {
  for (int16_t interval : {1, 3, 10}) {
    for (uint16_t hundredths : {0, 1, 50, 99}) {
      SCOPED_TRACE("interval " + std::to_string(interval) + ", start at ." +
                   std::to_string(hundredths));
      run.EndRun();
      clock.SetTimeOfDay({8, 30, 0, hundredths});
      const uint64_t startMs = clock.NowMs();
      ASSERT_EQ(run.StartRun(interval, false), StartResult::Started);
      // Cleared so that indexes 0 and 1 belong to this run and not to an earlier pass of the
      // loops.
      fetchedAtMs.clear();
      IdleForReadings(2);
      ASSERT_EQ(fetchedAtMs.size(), 2u);
      const uint64_t first = fetchedAtMs[0] - startMs;
      EXPECT_GE(first, (interval - 1) * 1000u);
      EXPECT_LE(first, interval * 1000u);
      EXPECT_EQ(fetchedAtMs[1] - fetchedAtMs[0], interval * 1000u);
    }
  }
}

TEST_F(LoggingRunTest, ThreeSecondsWithStampsWriteNothingUntilTheThirdSample) {
  ASSERT_EQ(run.StartRun(3, true), StartResult::Started);
  EXPECT_EQ(sink.changes, std::vector<bool>{true});
  IdleForReadings(1);
  IdleForReadings(1);
  EXPECT_EQ(FileText(), "");
  EXPECT_EQ(state.SampleCount, 2);
  EXPECT_EQ(sink.taken, (std::vector<std::string>{"12:00:03    V1\r\n", "12:00:06    V2\r\n"}))
      << "each reading is told as its line the moment it is buffered";
  EXPECT_TRUE(sink.written.empty()) << "and as written only once it is in the file";
  IdleForReadings(1);
  EXPECT_EQ(FileText(), "12:00:03    V1\r\n12:00:06    V2\r\n12:00:09    V3\r\n");
  EXPECT_EQ(sink.written, sink.taken);
  EXPECT_EQ(state.SampleCount, 0);
  EXPECT_TRUE(state.Measuring);
}

// The disk fills after two readings: only what reached the file is told as written.
TEST_F(LoggingRunTest, AReadingTheFileDidNotTakeIsNeverToldAsWritten) {
  for (bool each : {true, false}) {
    SCOPED_TRACE(each ? "each reading written at once" : "in groups of two");
    run.EndRun();
    std::filesystem::remove(file);
    ASSERT_TRUE(state.OutputFile.Create().ok());
    sink = {};
    fetchedAtMs.clear();
    logging::RunManner manner;
    manner.writeEach = each;
    run.SetManner(manner);
    ASSERT_EQ(run.StartRun(each ? 1 : 2, false), StartResult::Started);
    {
      FullDisk full(Lines(1, 2).size());
      IdleForReadings(each ? 3 : 4);
    }
    EXPECT_EQ(FileText(), Lines(1, 2));
    EXPECT_EQ(sink.written, (std::vector<std::string>{"V1\r\n", "V2\r\n"}));
    EXPECT_EQ(sink.fileFailures, std::vector<int>{EFBIG});
    EXPECT_FALSE(state.Measuring);
  }
}

TEST_F(LoggingRunTest, StampsHaveHourWithoutLeadingZeroAndTwoDigitMinuteAndSecond) {
  const std::vector<std::pair<platform::TimeOfDay, std::string>> cases = {
      {{0, 0, 4, 50}, "0:00:05    V1\r\n"},
      {{9, 5, 6, 50}, "9:05:07    V1\r\n"},
      {{23, 59, 58, 50}, "23:59:59    V1\r\n"},
      {{23, 59, 59, 50}, "0:00:00    V1\r\n"},
  };
  for (const auto& [start, line] : cases) {
    SCOPED_TRACE(line);
    run.EndRun();
    // Create refuses an existing file and a flush does not make one, so each case needs the
    // removal and then the creation.
    std::filesystem::remove(file);
    ASSERT_TRUE(state.OutputFile.Create().ok());
    // The default readings are numbered by the size of this list; emptying it makes the next one
    // V1 again.
    fetchedAtMs.clear();
    clock.SetTimeOfDay(start);
    ASSERT_EQ(run.StartRun(1, true), StartResult::Started);
    IdleForReadings(1);
    EXPECT_EQ(FileText(), line);
  }
}

TEST_F(LoggingRunTest, ReadingsAreStoredAndWrittenCutToTenCharacters) {
  script = {"12345678901234", "1.5", " 0.000 kHz", "1234567890"};
  ASSERT_EQ(run.StartRun(1, false), StartResult::Started);
  IdleForReadings(1);
  // The flush at interval 1 has already happened, but it only resets the count, so the slot can
  // still be inspected.
  EXPECT_EQ(state.SampleValues[0], "1234567890");
  IdleForReadings(3);
  EXPECT_EQ(FileText(), "1234567890\r\n1.5\r\n 0.000 kHz\r\n1234567890\r\n");
}

TEST_F(LoggingRunTest, LateIdleCountsMissedSecondsAsOneChange) {
  clock.SetTimeOfDay({10, 0, 0, 50});
  ASSERT_EQ(run.StartRun(3, false), StartResult::Started);
  clock.AdvanceUs(5'000'000);  // a long exchange elsewhere: five seconds without idle time
  run.SampleTick();
  // The clock jumps from 10:00:00.50 to 10:00:05.50, and the single tick sees one changed second.
  // Two more changes, at :06 and :07, complete the interval of 3.
  EXPECT_EQ(state.TickCount, 1);
  EXPECT_TRUE(fetchedAtMs.empty());
  IdleForReadings(1);
  EXPECT_EQ(clock.GetTime().second, 7) << "two more changes after the late one";
}

TEST_F(LoggingRunTest, StampIsTheTimeTheSampleFellDueNotWhenTheCounterAnswered) {
  onFetch = [this] { clock.AdvanceUs(800'000); };  // a slow counter: the answer crosses a second
  ASSERT_EQ(run.StartRun(1, true), StartResult::Started);
  IdleForReadings(2);
  EXPECT_EQ(FileText(), "12:00:01    V1\r\n12:00:02    V2\r\n");
}

TEST_F(LoggingRunTest, FailedReadEndsTheRunWithOneNoticeAndWritesTheBufferedReadings) {
  script = {"A", "B", ""};
  ASSERT_EQ(run.StartRun(5, false), StartResult::Started);
  // The third request returns an empty value, which is how a failed read looks to the run. A and B
  // are still below the flush threshold of 5, so it is the end of the run that writes them.
  IdleForReadings(3);
  EXPECT_FALSE(state.Measuring);
  EXPECT_EQ(sink.readingFailures, 1);
  EXPECT_EQ(sink.changes, (std::vector<bool>{true, false}));
  EXPECT_EQ(FileText(), "A\r\nB\r\n");
  Idle(60'000);
  EXPECT_EQ(fetchedAtMs.size(), 3u) << "no further sample in that run";
  EXPECT_EQ(sink.readingFailures, 1);
  EXPECT_TRUE(run.EndRun().ok());
  EXPECT_EQ(FileText(), "A\r\nB\r\n");
}

// Seven readings at interval 5 give one flush of five and two left over. The second EndRun finds
// the run already ended and the buffer empty, so it neither writes nor sends another change
// notice.
TEST_F(LoggingRunTest, EndingARunWritesTheReadingsNotYetFlushedOnce) {
  ASSERT_EQ(run.StartRun(5, false), StartResult::Started);
  IdleForReadings(7);
  EXPECT_EQ(FileText(), Lines(1, 5));
  EXPECT_EQ(state.SampleCount, 2);
  EXPECT_TRUE(run.EndRun().ok());
  EXPECT_FALSE(state.Measuring);
  EXPECT_EQ(FileText(), Lines(1, 7));
  EXPECT_TRUE(run.EndRun().ok());
  EXPECT_EQ(FileText(), Lines(1, 7));
  EXPECT_EQ(sink.changes, (std::vector<bool>{true, false}));
}

// The buffer holds 301 readings, fewer than the interval of 400, so being full triggers the flush
// instead. Of 700 samples, two full buffers take 602 and 98 wait for the end of the run.
TEST_F(LoggingRunTest, IntervalAboveTheBufferFlushesEachFullBufferInOrder) {
  ASSERT_EQ(run.StartRun(400, false), StartResult::Started);
  for (int i = 0; i < 301; ++i) run.TakeSample();
  EXPECT_EQ(FileText(), Lines(1, 301));
  for (int i = 0; i < 399; ++i) run.TakeSample();
  EXPECT_EQ(FileText(), Lines(1, 602));
  EXPECT_EQ(state.SampleCount, 98);
  EXPECT_TRUE(run.EndRun().ok());
  EXPECT_EQ(FileText(), Lines(1, 700));
  EXPECT_TRUE(sink.fileFailures.empty());
}

TEST_F(LoggingRunTest, NewStartWritesTheEarlierRunsReadingsFirstInTheirOwnFormat) {
  clock.SetTimeOfDay({7, 0, 0, 50});
  ASSERT_EQ(run.StartRun(5, true), StartResult::Started);
  IdleForReadings(3);
  // Esc left the run going without its monitor; a new setup starts again.
  ASSERT_EQ(run.StartRun(1, false), StartResult::Started);
  // The pending lines are written before the new settings take effect; otherwise these readings
  // would lose their stamps.
  EXPECT_EQ(FileText(), "7:00:05    V1\r\n7:00:10    V2\r\n7:00:15    V3\r\n");
  EXPECT_EQ(state.SampleCount, 0);
  IdleForReadings(1);
  EXPECT_EQ(FileText(), "7:00:05    V1\r\n7:00:10    V2\r\n7:00:15    V3\r\nV4\r\n");
}

// The interval is checked before anything changes, so a refusal keeps the settings, the buffered
// reading and the seconds already counted. The gap of exactly 2000 ms afterwards shows that the
// count was not restarted.
TEST_F(LoggingRunTest, RefusedIntervalLeavesTheRunningRunAlone) {
  ASSERT_EQ(run.StartRun(2, true), StartResult::Started);
  IdleForReadings(1);
  for (int16_t refused : std::vector<int16_t>{0, -5, 3001, logging::ConvertInterval("12 ")}) {
    EXPECT_EQ(run.StartRun(refused, false), StartResult::BadInterval);
    EXPECT_EQ(state.IntervalSec, 2);
    EXPECT_TRUE(state.StampTimes);
    EXPECT_TRUE(state.Measuring);
    EXPECT_EQ(state.SampleCount, 1);
  }
  IdleForReadings(1);
  EXPECT_EQ(fetchedAtMs[1] - fetchedAtMs[0], 2000u);
  EXPECT_EQ(FileText(), "12:00:02    V1\r\n12:00:04    V2\r\n");
}

// A start first writes what an earlier run left behind. While that fails it returns FileFailed and
// keeps the old interval, since the pending readings still belong to the old run.
TEST_F(LoggingRunTest, FailedFlushEndsTheRunOnceAndKeepsItsReadingsForTheNextStart) {
  {
    FullDisk full;
    ASSERT_EQ(run.StartRun(2, false), StartResult::Started);
    IdleForReadings(2);
    EXPECT_FALSE(state.Measuring);
    EXPECT_EQ(sink.fileFailures, std::vector<int>{EFBIG});
    EXPECT_EQ(state.SampleCount, 2);
    Idle(10'000);
    EXPECT_EQ(fetchedAtMs.size(), 2u);

    // Still full: the start is refused and nothing is lost.
    EXPECT_EQ(run.StartRun(1, false), StartResult::FileFailed);
    EXPECT_FALSE(state.Measuring);
    EXPECT_EQ(state.IntervalSec, 2);
  }

  state.OutputFile.Bind(file);
  ASSERT_EQ(run.StartRun(1, false), StartResult::Started);
  EXPECT_EQ(FileText(), Lines(1, 2));
  IdleForReadings(1);
  EXPECT_EQ(FileText(), Lines(1, 3));
  // The refused start reported its failure through its return value alone, so the sink still holds
  // just the notice from the flush.
  EXPECT_EQ(sink.fileFailures.size(), 1u);
}

TEST_F(LoggingRunTest, FileRemovedSinceItsChoiceIsReportedNotMadeAgain) {
  ASSERT_EQ(run.StartRun(1, false), StartResult::Started);
  IdleForReadings(1);
  std::filesystem::remove(file);
  IdleForReadings(1);
  EXPECT_EQ(sink.fileFailures, std::vector<int>{ENOENT});
  EXPECT_FALSE(state.Measuring);
  EXPECT_FALSE(std::filesystem::exists(file));
  // V1 went with the removed file; V2, whose flush failed, is still buffered.
  EXPECT_EQ(state.SampleCount, 1);
}

TEST_F(LoggingRunTest, FailedReadWithAFileThatFailsGivesBothNotices) {
  FullDisk full;
  script = {"A", ""};
  ASSERT_EQ(run.StartRun(5, false), StartResult::Started);
  // The failed read ends the run, which then tries to write A and fails as well; A stays in the
  // buffer.
  IdleForReadings(2);
  EXPECT_EQ(sink.readingFailures, 1);
  EXPECT_EQ(sink.fileFailures, std::vector<int>{EFBIG});
  EXPECT_EQ(state.SampleCount, 1);
}

TEST_F(LoggingRunTest, NextSecondIsToldOnlyWhileARunIsOn) {
  EXPECT_EQ(run.MsUntilNextSecond(), -1);
  clock.SetTimeOfDay({12, 0, 0, 20});
  ASSERT_EQ(run.StartRun(5, false), StartResult::Started);
  EXPECT_EQ(run.MsUntilNextSecond(), 800);
  // From 12:00:00.20 this leads to 12:00:01.37, one second change later and 630 ms short of the
  // next.
  clock.AdvanceUs(1'170'000);
  run.SampleTick();
  EXPECT_EQ(run.MsUntilNextSecond(), 630);
  clock.AdvanceUs(630'000);
  run.SampleTick();
  EXPECT_EQ(state.TickCount, 2) << "waking after that long finds the next second";
  run.EndRun();
  EXPECT_EQ(run.MsUntilNextSecond(), -1);
}

}  // namespace
