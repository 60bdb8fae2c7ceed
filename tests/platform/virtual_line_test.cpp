// Virtual time and the virtual serial line: the pace of bytes both ways and the UART registers.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "platform/virtual_line.h"

namespace {

using platform::PeerChunk;

constexpr uint16_t com1 = 0x3F8, com2 = 0x2F8;

TEST(VirtualClock, TimeOfDayFollowsTheClock) {
  struct Case {
    platform::TimeOfDay start;
    uint64_t afterUs;
    platform::TimeOfDay expected;
  };
  // Hundredths are cut off, not rounded: 9999 us still shows 0 and 10000 us shows 1. In the last
  // case the three whole days drop out and 61 s leave 0:01:01.
  const Case cases[] = {
      {{12, 0, 0, 0}, 0, {12, 0, 0, 0}},
      {{12, 0, 0, 0}, 9999, {12, 0, 0, 0}},
      {{12, 0, 0, 0}, 10000, {12, 0, 0, 1}},
      {{9, 59, 59, 99}, 10000, {10, 0, 0, 0}},
      {{23, 59, 59, 50}, 1'000'000, {0, 0, 0, 50}},  // past midnight
      {{0, 0, 0, 0}, 3 * 86'400'000'000ull + 61'000'000, {0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    platform::VirtualClock clock(c.start);
    clock.AdvanceUs(c.afterUs);
    platform::TimeOfDay t = clock.GetTime();
    EXPECT_EQ((std::array<int, 4>{t.hour, t.minute, t.second, t.hundredths}),
              (std::array<int, 4>{c.expected.hour, c.expected.minute, c.expected.second,
                                  c.expected.hundredths}))
        << c.afterUs << " us";
  }
}

// The time of day is an offset over the monotonic count, so setting it must leave NowMs alone. Set
// to 23:59:58 and moved on by 3000 ms, it wraps to 0:00:01.
TEST(VirtualClock, DelaysMoveItAndSetTimeOfDayRebasesIt) {
  platform::VirtualClock clock;
  clock.DelayMs(1500);
  EXPECT_EQ(clock.NowMs(), 1500u);
  EXPECT_EQ(clock.NowUs(), 1'500'000u);
  EXPECT_EQ(clock.GetTime().second, 1);
  EXPECT_EQ(clock.GetTime().hundredths, 50);

  clock.SetTimeOfDay({23, 59, 58, 0});
  EXPECT_EQ(clock.NowMs(), 1500u) << "the monotonic time is not touched";
  clock.DelayMs(3000);
  platform::TimeOfDay t = clock.GetTime();
  EXPECT_EQ((std::array<int, 3>{t.hour, t.minute, t.second}), (std::array<int, 3>{0, 0, 1}));
}

// Replies with a script and notes when each byte reached it (as seen at the look that
// delivered it) and what it was.
class ScriptedPeer : public platform::LinePeer {
 public:
  std::vector<PeerChunk> OnByte(uint8_t byte) override {
    got.push_back(byte);
    // Calling an empty std::function throws, so a test that sets no reply gets a silent peer that
    // still records.
    return reply ? reply(byte) : std::vector<PeerChunk>{};
  }
  std::function<std::vector<PeerChunk>(uint8_t)> reply;
  std::vector<uint8_t> got;
};

class VirtualLine : public ::testing::Test {
 protected:
  // Looks at the line every microsecond until `untilUs`, reading every byte as it lands.
  std::vector<platform::LineByte> Collect(uint64_t untilUs, uint16_t base = com1) {
    std::vector<platform::LineByte> landed;
    for (;;) {
      // Reading the status is also what brings the line up to date with the clock. The inner loop
      // empties the FIFO before time moves, so the time noted is the microsecond of landing,
      // provided nothing was left waiting earlier.
      while (ports.PortRead(base + 5) & 0x01)
        landed.push_back({clock.NowUs(), ports.PortRead(base)});
      // Checked after the reads, so a byte landing exactly at `untilUs` is still collected.
      if (clock.NowUs() >= untilUs) return landed;
      clock.AdvanceUs(1);
    }
  }
  // The first microsecond at which the peer has `count` bytes, looking every microsecond.
  uint64_t PeerHas(size_t count, uint64_t limitUs = 1'000'000) {
    // Reads only the status, never the data, so replies landing meanwhile stay in the FIFO for a
    // later Collect. If the bytes never come, it returns the limit and the caller's comparison
    // fails.
    while (peer.got.size() < count && clock.NowUs() < limitUs) {
      clock.AdvanceUs(1);
      ports.PortRead(com1 + 5);
    }
    return clock.NowUs();
  }

  // Must stay declared before `ports`, which is constructed with it.
  platform::VirtualClock clock;
  platform::VirtualPorts ports{clock};
  ScriptedPeer peer;
};

TEST(VirtualLineRate, AByteTakesTenBitsAtTheRateOfTheLastInit) {
  struct Case {
    int inits;  // 0: never initialised
    uint8_t params;
    unsigned rate;
    uint64_t byteUs;
  };
  // The time is ten bits over the rate, rounded to the nearest microsecond: 10 / 9600 s is 1041.67
  // us, so 1042, and 10 / 1200 s is 8333.3 us, so 8333. Without an init the line runs at 1200.
  const Case cases[] = {
      {1, 0x83, 1200, 8333}, {1, 0xE3, 9600, 1042},
      {1, 0x03, 110, 90909}, {2, 0xA3, 2400, 4167},  // the second init counts
      {0, 0, 1200, 8333},
  };
  for (const Case& c : cases) {
    platform::VirtualClock clock;
    platform::VirtualPorts ports(clock);
    ScriptedPeer peer;
    ports.Attach(0, peer);
    if (c.inits == 2) ports.BiosSerialInit(0, 0x03);
    if (c.inits > 0) ports.BiosSerialInit(0, c.params);
    EXPECT_EQ(ports.InitCount(0), c.inits);
    EXPECT_EQ(ports.LastInitByte(0), c.params);
    EXPECT_EQ(ports.RateOf(0), c.rate);

    ports.PortWrite(com1, 'x');
    // Stops one microsecond short and looks, then takes the last step and looks again, which pins
    // the arrival to the exact microsecond. The status reads are needed because the peer gets its
    // byte at a look.
    clock.AdvanceUs(c.byteUs - 1);
    ports.PortRead(com1 + 5);
    EXPECT_TRUE(peer.got.empty()) << c.rate << " baud: arrived early";
    clock.AdvanceUs(1);
    ports.PortRead(com1 + 5);
    EXPECT_EQ(peer.got, std::vector<uint8_t>{'x'}) << c.rate << " baud: not arrived in time";
  }
}

TEST_F(VirtualLine, AnEchoIsBackAfterTwoByteTimes) {
  ports.BiosSerialInit(0, 0x83);
  ports.Attach(0, peer);
  peer.reply = [](uint8_t b) { return std::vector<PeerChunk>{{0, {b}}}; };
  ports.PortWrite(com1, 'M');
  auto landed = Collect(40'000);
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].byte, 'M');
  // 8333 us out and 8333 us back.
  EXPECT_EQ(landed[0].atUs, 16'666u);
}

TEST_F(VirtualLine, QueuedBytesGoBackToBackAndRepliesNeverOverlap) {
  // Each byte is answered by three; the answer to the second byte waits for the line.
  ports.BiosSerialInit(0, 0x83);
  ports.Attach(0, peer);
  peer.reply = [](uint8_t b) { return std::vector<PeerChunk>{{0, {b, b, b}}}; };
  ports.PortWrite(com1, 'a');
  ports.PortWrite(com1, 'b');
  EXPECT_EQ(PeerHas(1), 8333u);
  // 'b' was written at time 0 too, but starts only when 'a' is through, so it arrives at 2 * 8333.
  // The first reply byte lands in this same microsecond, and Collect, starting now, still notes it
  // on time.
  EXPECT_EQ(PeerHas(2), 16'666u);
  auto landed = Collect(100'000);
  std::vector<uint64_t> times;
  std::string bytes;
  for (auto& b : landed) times.push_back(b.atUs), bytes += static_cast<char>(b.byte);
  EXPECT_EQ(bytes, "aaabbb");
  // The answer to 'b' is ready at 16666, but the line is busy with "aaa" until 33332, so its first
  // byte lands at 33332 + 8333 = 41665.
  EXPECT_EQ(times, (std::vector<uint64_t>{16'666, 24'999, 33'332, 41'665, 49'998, 58'331}));
}

TEST_F(VirtualLine, ChunksWaitTheirGapFromTheEndOfWhatCameBefore) {
  ports.BiosSerialInit(0, 0x83);
  ports.Attach(0, peer);
  peer.reply = [](uint8_t) {
    // The empty chunk with no gap must neither land a byte nor shift 'd'.
    return std::vector<PeerChunk>{{2, {'a', 'b'}}, {5, {'c'}}, {0, {}}, {1, {'d'}}};
  };
  ports.PortWrite(com1, 'x');
  auto landed = Collect(100'000);
  ASSERT_EQ(landed.size(), 4u);
  // x in at 8333; a starts 2 ms later; c 5 ms after b; d 1 ms after c.
  EXPECT_EQ(landed[0].atUs, 18'666u);
  EXPECT_EQ(landed[1].atUs, 26'999u);
  EXPECT_EQ(landed[2].atUs, 40'332u);
  EXPECT_EQ(landed[3].atUs, 49'665u);
}

TEST_F(VirtualLine, AHangupEndsTheLine) {
  ports.BiosSerialInit(0, 0x83);
  ports.Attach(0, peer);
  // The hangup takes effect after its own chunk, so 'z' still lands while 'n' in the next chunk is
  // dropped.
  peer.reply = [](uint8_t) { return std::vector<PeerChunk>{{0, {'z'}, true}, {0, {'n'}}}; };
  ports.PortWrite(com1, 'x');
  auto landed = Collect(30'000);
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].byte, 'z');
  ports.PortWrite(com1, 'y');
  EXPECT_TRUE(Collect(100'000).empty());
  EXPECT_EQ(peer.got, std::vector<uint8_t>{'x'}) << "nothing reaches a closed line's peer";
  // The record is kept at the write, so 'y' is in it although the line was already closed.
  EXPECT_EQ(ports.SentBytes(0), (std::vector<uint8_t>{'x', 'y'}));
}

TEST_F(VirtualLine, RegistersAndTheRecordOfWhatWasSent) {
  ports.Attach(1, peer);
  peer.reply = [](uint8_t b) { return std::vector<PeerChunk>{{0, {b}}}; };
  ports.BiosSerialInit(1, 0x83);

  EXPECT_EQ(ports.PortRead(com2 + 5), 0x20) << "transmitter empty, nothing received";
  EXPECT_EQ(ports.PortRead(com2), 0) << "an empty FIFO reads 0";
  // Injected bytes take no line time: they are readable without the clock moving.
  ports.Inject(1, {0x01, 0xFF});
  EXPECT_EQ(ports.PortRead(com2 + 5), 0x21);
  EXPECT_EQ(ports.PortRead(com2), 0x01);
  EXPECT_EQ(ports.PortRead(com2), 0xFF);
  EXPECT_EQ(ports.PortRead(com2 + 5), 0x20);

  ports.PortWrite(com2, 'S');
  clock.DelayMs(3);
  ports.PortWrite(com2, '1');
  EXPECT_EQ(ports.PortRead(com2 + 5), 0x20) << "the transmitter never fills";
  ASSERT_EQ(ports.Sent(1).size(), 2u);
  EXPECT_EQ(ports.Sent(1)[0].atUs, 0u);
  // The time noted is that of the write, not of arrival: '1' is written at 3000 us while 'S' is
  // still on its way until 8333.
  EXPECT_EQ(ports.Sent(1)[1].atUs, 3000u);
  EXPECT_EQ(ports.SentBytes(1), (std::vector<uint8_t>{'S', '1'}));
  EXPECT_TRUE(ports.Sent(0).empty());
  // Clears only the record; the bytes under way are unaffected.
  ports.ClearSent(1);
  EXPECT_TRUE(ports.Sent(1).empty());

  // Both echoes are still delivered, in order, behind each other.
  auto landed = Collect(50'000, com2);
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_EQ(landed[0].byte, 'S');
  EXPECT_EQ(landed[1].byte, '1');
}

TEST_F(VirtualLine, APortWithoutAPeerSwallowsItsBytes) {
  ports.BiosSerialInit(0, 0x83);
  ports.PortWrite(com1, 'M');
  EXPECT_TRUE(Collect(50'000).empty());
  EXPECT_EQ(ports.SentBytes(0), std::vector<uint8_t>{'M'});
}

TEST_F(VirtualLine, EachWaitIsOneMillisecond) {
  for (unsigned maxMs : {1u, 30u, 1000u}) {
    uint64_t before = clock.NowUs();
    // With nothing arriving, a wait moves the clock by 1 ms and returns the milliseconds it took,
    // whatever the budget.
    EXPECT_EQ(ports.WaitForData(com1, maxMs), 1u);
    EXPECT_EQ(clock.NowUs() - before, 1000u);
  }
}

TEST_F(VirtualLine, AHeldUpWaitLastsLongerAndReportsAtMostItsBudget) {
  // From 5000 us on, the next wait takes its usual 1 ms plus 300 more, ending at 306000. It took
  // 301 ms but reports 30, its budget.
  ports.HoldUp(5000, 300);
  struct Step {
    unsigned maxMs, reported;
    uint64_t afterUs;
  };
  // Waits before the hold are plain; the first at or after it is held; later ones plain again.
  const Step steps[] = {{30, 1, 1000}, {30, 1, 2000},    {30, 1, 3000},  {30, 1, 4000},
                        {30, 1, 5000}, {30, 30, 306000}, {30, 1, 307000}};
  for (const Step& step : steps) {
    EXPECT_EQ(ports.WaitForData(com1, step.maxMs), step.reported) << step.afterUs;
    EXPECT_EQ(clock.NowUs(), step.afterUs);
  }
  ports.HoldUp(clock.NowUs(), 300);
  EXPECT_EQ(ports.WaitForData(com1, 500), 301u) << "within a longer budget: the time it took";
}

TEST_F(VirtualLine, InjectedBytesComeAfterWhatAlreadyLanded) {
  ports.Attach(0, peer);
  peer.reply = [](uint8_t b) { return std::vector<PeerChunk>{{0, {b}}}; };
  ports.PortWrite(com1, 'e');
  clock.AdvanceUs(20'000);
  ports.Inject(0, {'i'});
  EXPECT_EQ(ports.PortRead(com1 + 5), 0x21);
  EXPECT_EQ(ports.PortRead(com1), 'e');
  EXPECT_EQ(ports.PortRead(com1), 'i');
}

}  // namespace
