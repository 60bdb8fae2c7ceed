// The counter protocol against a scripted counter and the simulated one, in virtual time.
#include <deque>

#include "app/counter_fixture.h"
#include "link/com_driver.h"
#include "link/frame_check.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a good reply frame: 0x02, one character, the value, then a check byte taken over that
// character and the value but not over the 0x02. Frame('1', "12.5") is thus seven bytes, the last
// being FrameCheck("112.5").
Bytes Frame(char second, const std::string& value) {
  Bytes f = {0x02, static_cast<uint8_t>(second)};
  for (unsigned char c : value) f.push_back(c);
  f.push_back(serial::FrameCheck(std::string(1, second) + value));
  return f;
}

// Echoes as told and answers each "M", "O" or "D" with the next scripted reply.
class ScriptedCounter : public platform::LinePeer {
 public:
  std::vector<platform::PeerChunk> OnByte(uint8_t byte) override {
    std::vector<platform::PeerChunk> out;
    // Only the front of the queue is compared, so wrong echoes must be listed in the order the
    // bytes will be sent. A byte echoed wrongly returns here and uses up no scripted reply: the
    // reply is still there when the byte is sent again.
    if (!wrongEchoes.empty() && wrongEchoes.front() == byte) {
      wrongEchoes.pop_front();
      out.push_back({0, {static_cast<uint8_t>(byte ^ 0x20)}});
      return out;
    }
    out.push_back({0, {byte}});
    if ((byte == 'M' || byte == 'O' || byte == 'D') && !replies.empty()) {
      // An empty entry is still popped, so it uses up one request and leaves that request
      // unanswered.
      if (!replies.front().empty()) out.push_back({2, replies.front()});
      replies.pop_front();
    }
    return out;
  }
  std::deque<Bytes> replies;        // an empty reply: echo only
  std::deque<uint8_t> wrongEchoes;  // the next echo of these bytes comes back wrong
};

class Protocol : public CounterFixture {
 protected:
  void UseScripted() { ports.Attach(0, scripted); }
  void Open() {
    Command(cmCom1);
    // Forgets what was sent so far, so that a test's expected bytes start with its own first
    // command.
    ports.ClearSent(0);
  }
  // Waits until the line has been silent for longer than any reply takes to begin: late
  // replies of one case (a slow or over-long answer queues the counter's later ones behind it)
  // must not reach the next.
  void Quiesce() {
    uint8_t b;
    // Ends only after a full 3000 ms pause in which no byte came; any byte heard starts another
    // pause. The pause has to stay longer than the slowest reply in use, the 2000 ms of
    // "slow-reply=2000".
    for (bool heard = true; heard;) {
      clock.DelayMs(3000);
      heard = false;
      while (serial::ComReceive(0, 1, b)) heard = true;
    }
  }
  // Drops the success flag: value starts empty, so the tests see a failed reading as "".
  std::string Fetch() {
    std::string value;
    app->FetchReading(value);
    return value;
  }
  ScriptedCounter scripted;
};

TEST_F(Protocol, ChoosingAPortInitialisesItAt1200Baud8N1AndSendsNothing) {
  Command(cmCom2);
  EXPECT_EQ(app->PortIndex, 1);
  EXPECT_EQ(ports.LastInitByte(1), 0x83);
  EXPECT_TRUE(ports.SentBytes(1).empty());
  Command(cmCom1);
  EXPECT_EQ(app->PortIndex, 0);
  EXPECT_EQ(ports.LastInitByte(0), 0x83);
  Command(cmCom1);
  // The two are the cmCom1 commands before and after nothing but reads of the state; the cmCom2 in
  // between does not count for port 0.
  EXPECT_EQ(ports.InitCount(0), 2) << "choosing a port again initialises it again";
}

TEST_F(Protocol, MeasuringFunctionCommandsSendSAndTheFunctionCharacter) {
  const std::vector<std::pair<uint16_t, char>> cases = {
      {cmFrequency, '1'},  {cmPeriod, '2'},     {cmPulseWidth, '3'}, {cmDutyCycle, '4'},
      {cmUserInput1, '5'}, {cmUserInput2, '6'}, {cmUserInput3, '7'}, {cmUserInput4, '8'},
      {cmUserInput5, '9'}, {cmUserInput6, 'A'}};
  Open();
  for (auto [command, ch] : cases) {
    ports.ClearSent(0);
    Command(command);
    // Checked at both ends: the bytes on the line, and the function the simulated counter has
    // taken from them.
    EXPECT_EQ(Sent(), (Bytes{'S', static_cast<uint8_t>(ch)})) << "command " << command;
    EXPECT_EQ(counter.Function(), ch);
  }
}

TEST_F(Protocol, SilentCounterCostsThreeSendsPerCommandAndTwelvePerReading) {
  counter.faults.silent = true;
  Open();
  uint64_t start = clock.NowMs();
  Command(cmFrequency);
  // The function character is still tried after "S" has failed three times. Six sends in 180 ms
  // make 30 ms for each missing echo.
  EXPECT_EQ(Sent(), (Bytes{'S', 'S', 'S', '1', '1', '1'}));
  EXPECT_EQ(clock.NowMs() - start, 180u);

  ports.ClearSent(0);
  start = clock.NowMs();
  EXPECT_EQ(Fetch(), "");
  // One "M" exchange and three "O" exchanges, each of three tries: 12 sends at 30 ms give the 360
  // ms below.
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
  // One flipped bit spoils the check alone, so the frame can be refused for no other reason.
  Bytes badCheck = Frame('1', "12.5");
  badCheck.back() ^= 1;
  // The check is right here, so it is the missing value that gets the frame refused.
  Bytes emptyValue = {0x02, 'x', serial::FrameCheck("x")};
  Bytes longFrame(250, '7');
  const std::vector<Case> cases = {
      {"good frame", {Frame('1', "12.5")}, {}, "12.5", {'M'}},
      {"bad M frame, good O frame", {badCheck, Frame('1', "3.25")}, {}, "3.25", {'M', 'O'}},
      {"three-byte frame holds no value", {emptyValue, Frame('1', "7")}, {}, "7", {'M', 'O'}},
      {"one byte", {{78}, Frame('1', "8")}, {}, "8", {'M', 'O'}},
      {"two bytes", {{0x02, 78}, Frame('1', "9")}, {}, "9", {'M', 'O'}},
      {"frame past 200 bytes is read off", {longFrame, Frame('1', "4.5")}, {}, "4.5", {'M', 'O'}},
      {"wrong echo consumed and resent", {Frame('1', "1.5")}, {'M'}, "1.5", {'M', 'M'}},
      {"reply that never begins", {{}, {}, {}, {}}, {}, "", {'M', 'O', 'O', 'O'}},
  };
  UseScripted();
  Open();
  for (const Case& c : cases) {
    // assign replaces what an earlier case may have left in the queues.
    scripted.replies.assign(c.replies.begin(), c.replies.end());
    scripted.wrongEchoes.assign(c.wrongEchoes.begin(), c.wrongEchoes.end());
    ports.ClearSent(0);
    EXPECT_EQ(Fetch(), c.value) << c.name;
    EXPECT_EQ(Sent(), c.sent) << c.name;
    app->OpenCounterPort(0);  // nothing of one case reaches the next
  }
}

TEST_F(Protocol, AReplyThatNeverBeginsFailsWithinItsBound) {
  UseScripted();
  Open();
  // One unanswered request for the "M" and one for each of the three "O"s. The echoes are good, so
  // nothing is sent twice.
  scripted.replies.assign(4, Bytes{});
  uint64_t start = clock.NowMs();
  EXPECT_EQ(Fetch(), "");
  uint64_t elapsed = clock.NowMs() - start;
  // Four exchanges of echo (two byte times) and the 500 ms wait for the reply.
  EXPECT_GE(elapsed, 4 * 500u);
  EXPECT_LE(elapsed, 4 * 520u);
}

TEST_F(Protocol, DisplayReplyTakesAtMostEightCodesAndLeavesTheRest) {
  UseScripted();
  Open();
  Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  scripted.replies = {ten};
  std::string codes;
  ASSERT_TRUE(app->ReadDisplay(codes));
  EXPECT_EQ(codes, std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
  // At 1200 baud 8N1 a byte is ten bits, about 8.3 ms, so codes 9 and 10 have time to arrive
  // before the line is read.
  clock.DelayMs(100);
  uint8_t next = 0;
  ASSERT_TRUE(serial::ComReceive(0, 1, next));
  EXPECT_EQ(next, 9) << "the rest stays on the line";
}

TEST_F(Protocol, DisplayFailsWithoutEchoOrReply) {
  UseScripted();
  Open();
  std::string codes;
  scripted.replies = {Bytes{}};
  EXPECT_FALSE(app->ReadDisplay(codes)) << "echo but no reply";
  // One wrong echo for each try; with fewer, a later "D" would be echoed properly and the case
  // would test the missing reply again.
  scripted.wrongEchoes = {'D', 'D', 'D'};
  EXPECT_FALSE(app->ReadDisplay(codes)) << "no echo in three tries";
}

TEST_F(Protocol, BytesLeftOnTheLineAreDrainedWhenThePortIsOpened) {
  UseScripted();
  // Must come before Open. Left on the line, the "M" would pass for the echo of the first request
  // and 0x02 'x' for the start of its reply.
  ports.Inject(0, {'M', 0x02, 'x'});
  Open();
  scripted.replies = {Frame('1', "5.5")};
  EXPECT_EQ(Fetch(), "5.5");
  EXPECT_EQ(Sent(), (Bytes{'M'}));
}

TEST_F(Protocol, SimulatedCounterFaults) {
  struct Case {
    const char* fault;
    bool reading;  // a value is still obtained
  };
  const std::vector<Case> cases = {
      {"silent", false},     {"no-echo", false},       {"wrong-echo", false},
      {"bad-check=2", true}, {"slow-reply=100", true}, {"slow-reply=2000", false},
      {"long-frame", false}, {"long-value", true},
  };
  for (const Case& c : cases) {
    // Starts from no faults at all, so that each case runs with its own fault only.
    counter.faults = {};
    ASSERT_TRUE(sim::ApplyFault(c.fault, counter.faults)) << c.fault;
    Quiesce();
    Open();
    std::string value = Fetch();
    EXPECT_EQ(!value.empty(), c.reading) << c.fault << " gave '" << value << "'";
  }
}

}  // namespace
