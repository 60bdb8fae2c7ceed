// The logging run taking its readings over the counter link, in virtual time.
#include "app/counter_fixture.h"
#include "link/frame_check.h"
#include "logging/logging_fixture.h"

namespace {

// Answers "M" and "O" with frames that hold no value but at the `valueOn`-th request of a
// reading (1 the "M", 2 to 4 its repeats, 0 never).
class LateValueCounter : public platform::LinePeer {
 public:
  // The first chunk returned is the received byte itself. Only "M" and "O" add a second chunk with
  // a frame.
  std::vector<platform::PeerChunk> OnByte(uint8_t byte) override {
    std::vector<platform::PeerChunk> out = {{0, {byte}}};
    if (byte != 'M' && byte != 'O') return out;
    requests += static_cast<char>(byte);
    // "M" starts a new count, so with `valueOn` 4 the bytes M, O, O, O give positions 1 to 4 and
    // only the last frame carries 0.50000.
    position = byte == 'M' ? 1 : position + 1;
    std::string covered = "1";
    if (position == valueOn) covered += "0.50000";
    std::vector<uint8_t> frame = {0x02};
    frame.insert(frame.end(), covered.begin(), covered.end());
    // The check is computed over `covered` alone, so the leading 0x02 stays outside it.
    frame.push_back(serial::FrameCheck(covered));
    out.push_back({2, frame});
    return out;
  }
  std::string requests;
  unsigned valueOn = 4;  // "M", "O", "O", then the third "O"
  unsigned position = 0;
};

class LoggingOverLink : public CounterFixture {
 protected:
  LoggingOverLink() {
    app->OutputFile.Bind(file);
    EXPECT_TRUE(app->OutputFile.Create().ok());
    Command(cmCom1);
  }
  // Moves the clock in 10 ms steps, 100 to a second, with a tick after each; one big jump would
  // give the run a single tick for many due readings.
  void IdleSeconds(int s) {
    for (int i = 0; i < s * 100; ++i) {
      clock.AdvanceUs(10'000);
      run.SampleTick();
    }
  }
  std::string FileText() const { return ReadAll(file); }

  TempDir dir{"citac-log"};
  std::string file = dir / "run.mer";
  RecordingSink sink;
  // Declared last because it takes `sink` by reference, and members are built in the order of
  // their declaration.
  logging::LoggingRun run{
      *app, clock, [this](std::string& value) { app->counterLink.FetchReading(value); }, sink};
};

// Four seconds at a 2 s interval make two readings, each using all four requests.
TEST_F(LoggingOverLink, ReadingOnTheThirdRepeatIsAnOrdinarySample) {
  LateValueCounter late;
  ports.Attach(0, late);
  ASSERT_EQ(run.StartRun(2, false), logging::StartResult::Started);
  IdleSeconds(4);
  EXPECT_EQ(late.requests, "MOOOMOOO");
  EXPECT_EQ(FileText(), "0.50000\r\n0.50000\r\n");
  EXPECT_TRUE(app->Measuring);
  EXPECT_EQ(sink.readingFailures, 0);
}

TEST_F(LoggingOverLink, NoValueAfterFourRequestsEndsTheRunAndKeepsWhatCameBefore) {
  LateValueCounter late;
  late.valueOn = 1;  // a value on every "M"
  ports.Attach(0, late);
  ASSERT_EQ(run.StartRun(5, false), logging::StartResult::Started);
  IdleSeconds(10);
  ASSERT_EQ(late.requests, "MM");
  // From here no frame holds a value. Two more readings would fall due in the next 10 s, but the
  // first one fails and ends the run, adding just "MOOO".
  late.valueOn = 0;
  IdleSeconds(10);
  EXPECT_EQ(late.requests, "MMMOOO") << "one \"M\" and three \"O\", then no more";
  EXPECT_FALSE(app->Measuring);
  EXPECT_EQ(sink.readingFailures, 1);
  EXPECT_EQ(FileText(), "0.50000\r\n0.50000\r\n");
}

TEST_F(LoggingOverLink, SimulatedCounterReadingsAreWrittenCutToTenCharacters) {
  counter.faults.longValue = true;
  counter.SetValue("1.23456");
  const std::string value = counter.Value();
  ASSERT_EQ(value.size(), 14u);
  // With a 1 s interval the first stamp is 9:05:07, one second after this time.
  clock.SetTimeOfDay({9, 5, 6, 50});
  ASSERT_EQ(run.StartRun(1, true), logging::StartResult::Started);
  IdleSeconds(2);
  EXPECT_EQ(FileText(),
            "9:05:07    " + value.substr(0, 10) + "\r\n9:05:08    " + value.substr(0, 10) + "\r\n");
}

TEST_F(LoggingOverLink, CounterFallingSilentGivesOneNoticeAndNoFurtherRequests) {
  ASSERT_EQ(run.StartRun(3, false), logging::StartResult::Started);
  IdleSeconds(6);
  counter.faults.silent = true;
  // Drops the bytes of the two good readings, so the check below sees only what was sent after the
  // silence began.
  ports.ClearSent(0);
  IdleSeconds(30);
  EXPECT_FALSE(app->Measuring);
  EXPECT_EQ(sink.readingFailures, 1);
  const std::vector<uint8_t> sent = ports.SentBytes(0);
  EXPECT_EQ(std::string(sent.begin(), sent.end()), "MMMOOOOOOOOO")
      << "one reading's requests, each tried three times, then none";
  std::string text = FileText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

}  // namespace
