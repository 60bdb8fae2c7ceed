// The counter protocol against a scripted counter and the simulated one, in virtual time.
#include "link/com_driver.h"
#include "link_fixture.h"

namespace {

class Protocol : public LinkTest {
 protected:
  // Waits until the line has been silent for longer than any reply takes to begin: late
  // replies of one case (a slow or over-long answer queues the counter's later ones behind it)
  // must not reach the next.
  void Quiesce() {
    uint8_t b;
    for (bool heard = true; heard;) {
      clock.DelayMs(3000);
      heard = false;
      while (serial::ComReceive(ports, 0, 1, b)) heard = true;
    }
  }
};

TEST_F(Protocol, OpeningAPortInitialisesItAt1200Baud8N1AndTalksToIt) {
  link.OpenCounterPort(1);
  EXPECT_EQ(link.Port(), 1);
  EXPECT_EQ(ports.LastInitByte(1), 0x83);
  EXPECT_TRUE(ports.SentBytes(1).empty());
  link.SendEchoed('S', 1);
  EXPECT_EQ(ports.SentBytes(1), Bytes{'S'});
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Protocol, SilentCounterCostsTwelveSendsPerReading) {
  counter.faults.silent = true;
  Open();
  uint64_t start = clock.NowMs();
  EXPECT_EQ(Fetch(), "");
  EXPECT_EQ(Sent(), (Bytes{'M', 'M', 'M', 'O', 'O', 'O', 'O', 'O', 'O', 'O', 'O', 'O'}));
  EXPECT_EQ(clock.NowMs() - start, 360u);
}

TEST_F(Protocol, ReadingsFromScriptedReplies) {
  struct Case {
    const char* name;
    std::vector<Bytes> replies;
    std::vector<uint8_t> wrongEchoes;
    std::string value;
    Bytes sent;
  };
  Bytes badCheck = Frame('1', "12.5");
  badCheck.back() ^= 1;
  Bytes emptyValue = {0x02, 'x', serial::FrameCheck("x")};
  Bytes longFrame(250, '7');
  const std::string longest(197, '5');
  const std::vector<Case> cases = {
      {"good frame", {Frame('1', "12.5")}, {}, "12.5", {'M'}},
      {"bad M frame, good O frame", {badCheck, Frame('1', "3.25")}, {}, "3.25", {'M', 'O'}},
      {"three-byte frame holds no value", {emptyValue, Frame('1', "7")}, {}, "7", {'M', 'O'}},
      {"one byte", {{78}, Frame('1', "8")}, {}, "8", {'M', 'O'}},
      {"two bytes", {{0x02, 78}, Frame('1', "9")}, {}, "9", {'M', 'O'}},
      {"frame of the whole 200 bytes", {Frame('1', longest)}, {}, longest, {'M'}},
      {"frame past 200 bytes is read off", {longFrame, Frame('1', "4.5")}, {}, "4.5", {'M', 'O'}},
      {"wrong echo consumed and resent", {Frame('1', "1.5")}, {'M'}, "1.5", {'M', 'M'}},
      {"reply that never begins", {{}, {}, {}, {}}, {}, "", {'M', 'O', 'O', 'O'}},
  };
  UseScripted();
  Open();
  for (const Case& c : cases) {
    scripted.replies.assign(c.replies.begin(), c.replies.end());
    scripted.wrongEchoes.assign(c.wrongEchoes.begin(), c.wrongEchoes.end());
    ports.ClearSent(0);
    EXPECT_EQ(Fetch(), c.value) << c.name;
    EXPECT_EQ(Sent(), c.sent) << c.name;
    link.OpenCounterPort(0);  // nothing of one case reaches the next
  }
}

TEST_F(Protocol, AReplyThatNeverBeginsFailsWithinItsBound) {
  UseScripted();
  Open();
  scripted.replies.assign(4, Bytes{});
  uint64_t start = clock.NowMs();
  EXPECT_EQ(Fetch(), "");
  uint64_t elapsed = clock.NowMs() - start;
  // Four exchanges of echo (two byte times) and the 500 ms wait for the reply.
  EXPECT_GE(elapsed, 4 * 500u);
  EXPECT_LE(elapsed, 4 * 520u);
}

TEST_F(Protocol, AFrameThatNeverPausesFailsAfterItsBufferAndOneSecond) {
  // Ten seconds of bytes without a pause: more than any bound lets the exchange read.
  UseScripted();
  Open();
  scripted.replies = {Bytes(1200, '7')};
  uint64_t start = clock.NowMs();
  std::string value = "stale";
  link.ReadFrame('M', value);
  uint64_t elapsed = clock.NowMs() - start;
  EXPECT_EQ(value, "");
  // Echo, 200 bytes of 8.33 ms, then at most one second of reading off.
  EXPECT_GE(elapsed, 1000u + 200 * 25 / 3);
  EXPECT_LE(elapsed, 1000u + 200 * 25 / 3 + 40);
}

// A device that echoes every command and then streams digits (here, each time, as long as an
// overrun frame and its reading off take): a whole reading still fails within five seconds.
TEST_F(Protocol, AReadingOnALineThatEchoesThenStreamsFailsWithinFiveSeconds) {
  UseScripted();
  Open();
  scripted.replies.assign(4, Bytes(320, '7'));
  const uint64_t start = clock.NowMs();
  EXPECT_EQ(Fetch(), "");
  EXPECT_LE(clock.NowMs() - start, 5000u);
  const Bytes sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], 'M');
}

TEST_F(Protocol, DisplayReplyTakesAtMostEightCodesAndLeavesTheRest) {
  UseScripted();
  Open();
  Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  scripted.replies = {ten};
  std::string codes;
  ASSERT_TRUE(link.ReadDisplay(codes));
  EXPECT_EQ(codes, std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
  clock.DelayMs(100);
  uint8_t next = 0;
  ASSERT_TRUE(serial::ComReceive(ports, 0, 1, next));
  EXPECT_EQ(next, 9) << "the rest stays on the line";
}

TEST_F(Protocol, DisplayFailsWithoutEchoOrReply) {
  UseScripted();
  Open();
  std::string codes;
  scripted.replies = {Bytes{}};
  EXPECT_FALSE(link.ReadDisplay(codes)) << "echo but no reply";
  scripted.wrongEchoes = {'D', 'D', 'D'};
  EXPECT_FALSE(link.ReadDisplay(codes)) << "no echo in three tries";
}

TEST_F(Protocol, BytesLeftOnTheLineAreDrainedWhenThePortIsOpened) {
  UseScripted();
  ports.Inject(0, {'M', 0x02, 'x'});
  Open();
  scripted.replies = {Frame('1', "5.5")};
  EXPECT_EQ(Fetch(), "5.5");
  EXPECT_EQ(Sent(), (Bytes{'M'}));
}

// The program held up (stopped, starved of the processor) while the counter answers: what
// arrived meanwhile is the reply, not a pause that ends it, even a hold past the reading's five
// seconds; such a jump of the clock is told.
TEST_F(Protocol, AReplyThatArrivesWhileTheProgramIsHeldUpIsReadWhole) {
  struct Case {
    const char* name;
    unsigned atMs;  // after the command was sent
  };
  // The echo is back at 16.7 ms, the frame's bytes follow from 27 ms, one every 8.3 ms.
  const Case cases[] = {
      {"waiting for the echo", 5},
      {"waiting for the reply to begin", 20},
      {"between two bytes of the frame", 30},
      {"waiting for the frame's last byte", 72},
  };
  UseScripted();
  Open();
  for (unsigned holdMs : {300u, 5000u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", held " + std::to_string(holdMs) + " ms");
      scripted.replies = {Frame('1', "12.5"), Frame('1', "12.6")};
      ports.ClearSent(0);
      ports.HoldUp(clock.NowUs() + c.atMs * 1000ull, holdMs);
      EXPECT_EQ(Fetch(), "12.5");
      const uint64_t jumped = link.TakeJumpedMs();
      EXPECT_EQ(Fetch(), "12.6") << "nothing of the first reply was left over";
      EXPECT_EQ(Sent(), (Bytes{'M', 'M'}));
      if (holdMs < 1000) {
        EXPECT_EQ(jumped, 0u) << "a hold of the processor is no jump";
      } else {
        EXPECT_GE(jumped, holdMs - 500);
        EXPECT_LE(jumped, holdMs + 1);
      }
    }
  }

  // The display's codes alike.
  scripted.replies = {Bytes{1, 2, 3, 4, 5, 6, 7, 8}};
  ports.ClearSent(0);
  ports.HoldUp(clock.NowUs() + 30'000, 300);
  std::string codes;
  ASSERT_TRUE(link.ReadDisplay(codes));
  EXPECT_EQ(codes, std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
}

// Stopped while a dead counter's echo was awaited: the tries still go out after it, within five
// seconds of the time the program ran.
TEST_F(Protocol, ASilentCounterGetsEveryTryAfterTheProgramWasStopped) {
  counter.faults.silent = true;
  Open();
  const uint64_t start = clock.NowMs();
  ports.HoldUp(clock.NowUs() + 10'000, 6000);
  EXPECT_EQ(Fetch(), "");
  EXPECT_EQ(Sent(), (Bytes{'M', 'M', 'M', 'O', 'O', 'O', 'O', 'O', 'O', 'O', 'O', 'O'}));
  EXPECT_LE(clock.NowMs() - start, 6000u + 5000u);
  EXPECT_GE(link.TakeJumpedMs(), 5900u);
  EXPECT_EQ(link.TakeJumpedMs(), 0u) << "told once";
}

TEST_F(Protocol, AStreamingLineFailsReadingsAndDisplaysWithinSeconds) {
  counter.faults.babble = true;
  Open();
  uint64_t start = clock.NowMs();
  EXPECT_EQ(Fetch(), "");
  // The frame overruns and is read off for a second; every "O" then meets digits, not its echo.
  EXPECT_LE(clock.NowMs() - start, 3000u);
  EXPECT_EQ(Sent(), (Bytes{'M', 'O', 'O', 'O', 'O', 'O', 'O', 'O', 'O', 'O'}));

  // The echo of "D" would come only after the stream.
  Open();
  std::string codes;
  start = clock.NowMs();
  EXPECT_FALSE(link.ReadDisplay(codes));
  EXPECT_LE(clock.NowMs() - start, 100u);
  EXPECT_EQ(Sent(), (Bytes{'D', 'D', 'D'}));
}

TEST_F(Protocol, SimulatedCounterFaults) {
  struct Case {
    const char* fault;
    bool reading;  // a value is still obtained
  };
  // The streaming line last: it would keep the line busy for minutes.
  const std::vector<Case> cases = {
      {"silent", false},     {"no-echo", false},       {"wrong-echo", false},
      {"bad-check=2", true}, {"slow-reply=100", true}, {"slow-reply=2000", false},
      {"long-frame", false}, {"long-value", true},     {"babble", false},
  };
  for (const Case& c : cases) {
    counter.faults = {};
    ASSERT_TRUE(sim::ApplyFault(c.fault, counter.faults)) << c.fault;
    Quiesce();
    Open();
    std::string value = Fetch();
    EXPECT_EQ(!value.empty(), c.reading) << c.fault << " gave '" << value << "'";
  }
}

}  // namespace

// Each link talks through the ports it was made with, however many links there are.
TEST(CounterLinks, ASecondLinkLeavesTheFirstOnItsOwnLine) {
  platform::VirtualClock clock;
  platform::VirtualPorts firstPorts(clock), secondPorts(clock);
  sim::CounterModel firstCounter(2), secondCounter(2);
  firstCounter.SetValue("1.5");
  secondCounter.SetValue("2.5");
  firstPorts.Attach(0, firstCounter);
  secondPorts.Attach(0, secondCounter);
  CounterLink first(firstPorts, clock);
  CounterLink second(secondPorts, clock);
  first.OpenCounterPort(0);
  second.OpenCounterPort(0);
  firstPorts.ClearSent(0);
  secondPorts.ClearSent(0);

  std::string value;
  first.FetchReading(value);
  EXPECT_EQ(value, "1.5");
  EXPECT_EQ(firstPorts.SentBytes(0), Bytes{'M'});
  EXPECT_TRUE(secondPorts.SentBytes(0).empty());
  second.FetchReading(value);
  EXPECT_EQ(value, "2.5");
  EXPECT_EQ(secondPorts.SentBytes(0), Bytes{'M'});
}
