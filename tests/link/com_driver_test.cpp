// The polled serial driver: the BIOS byte it builds and the budget of its looks at the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "link/com_driver.h"
#include "platform/virtual_line.h"

namespace {

TEST(ComInit, BiosByteFromTheSettings) {
  struct Case {
    uint16_t baud;
    uint8_t parity, dataBits, stopBits, expected;
  };
  // 9600 is never compared: it is what every rate not found earlier gives.
  const Case cases[] = {
      {1200, 0, 8, 1, 0x83},
      {110, 0, 8, 1, 0x03},
      {4800, 0, 8, 1, 0xC3},
      {9600, 0, 8, 1, 0xE3},
      {19200, 0, 8, 1, 0xE3},
      {0, 0, 8, 1, 0xE3},
      {1201, 0, 8, 1, 0xE3},
      {1200, 0, 7, 1, 0x82},
      {1200, 0, 5, 1, 0x82},
      {1200, 0, 9, 1, 0x82},
      {1200, 0, 8, 0, 0x83},
      {1200, 0, 8, 2, 0x87},
      {1200, 0, 8, 3, 0x87},
      {1200, 1, 8, 1, 0x8B},
      {1200, 2, 8, 1, 0x93},
      {1200, 3, 8, 1, 0x9B},
      // Only two bits of parity, so a stray value cannot change the rate code.
      {1200, 5, 8, 1, 0x8B},
  };
  for (const Case& c : cases)
    EXPECT_EQ(serial::BiosInitByte(c.baud, c.parity, c.dataBits, c.stopBits), c.expected)
        << c.baud << " baud, parity " << int(c.parity) << ", " << int(c.dataBits) << " bits, "
        << int(c.stopBits) << " stop";
}

TEST(ComInit, ReachesTheBiosServiceOfThatPort) {
  platform::VirtualClock clock;
  platform::VirtualPorts ports(clock);
  serial::ComInit(ports, 0, 1200, 0, 8, 1);
  EXPECT_EQ(ports.LastInitByte(0), 0x83);
  EXPECT_EQ(ports.InitCount(0), 1);
  EXPECT_EQ(ports.InitCount(1), 0);
  serial::ComInit(ports, 1, 19200, 0, 7, 2);
  EXPECT_EQ(ports.LastInitByte(1), 0xE6);
  EXPECT_EQ(ports.InitCount(0), 1);
  serial::ComInit(ports, 4, 1200, 0, 8, 1);  // no such port
  for (uint16_t port = 0; port < 4; ++port) EXPECT_LE(ports.InitCount(port), 1);
}

// Answers every byte with the same byte, straight away.
class EchoPeer : public platform::LinePeer {
 public:
  std::vector<platform::PeerChunk> OnByte(uint8_t byte) override { return {{0, {byte}}}; }
};

class ComReceiveVirtual : public ::testing::Test {
 protected:
  ComReceiveVirtual() { serial::ComInit(ports, 0, 1200, 0, 8, 1); }
  platform::VirtualClock clock;
  platform::VirtualPorts ports{clock};
};

TEST_F(ComReceiveVirtual, AWaitingByteIsTakenAtTheFirstLook) {
  ports.Inject(0, {0x5A, 0x00});
  uint8_t out = 0;
  EXPECT_TRUE(serial::ComReceive(ports, 0, 30, out));
  EXPECT_EQ(out, 0x5A);
  EXPECT_TRUE(serial::ComReceive(ports, 0, 1, out));
  EXPECT_EQ(out, 0x00);
  EXPECT_EQ(clock.NowUs(), 0u);
}

TEST_F(ComReceiveVirtual, TimeoutZeroLeavesTheByte) {
  ports.Inject(0, {0x41});
  uint8_t out = 0x99;
  EXPECT_FALSE(serial::ComReceive(ports, 0, 0, out));
  EXPECT_EQ(out, 0x99);
  EXPECT_EQ(clock.NowUs(), 0u);
  EXPECT_TRUE(serial::ComReceive(ports, 0, 1, out));
  EXPECT_EQ(out, 0x41);
}

TEST_F(ComReceiveVirtual, ASilentLineCostsExactlyTheTimeout) {
  for (uint16_t timeout : {1, 2, 30, 1000, 65535}) {
    uint64_t before = clock.NowUs();
    uint8_t out = 0x77;
    EXPECT_FALSE(serial::ComReceive(ports, 0, timeout, out));
    EXPECT_EQ(out, 0x77);
    EXPECT_EQ(clock.NowUs() - before, uint64_t{timeout} * 1000) << timeout;
  }
}

TEST_F(ComReceiveVirtual, AByteArrivingDuringTheLastWaitStaysForTheNextCall) {
  // The echo of a byte sent at 0 is back at 16.67 ms: the look after the 17th wait sees it.
  EchoPeer echo;
  ports.Attach(0, echo);
  uint8_t out = 0;

  serial::ComSend(ports, 0, 'M');
  EXPECT_FALSE(serial::ComReceive(ports, 0, 17, out));
  EXPECT_EQ(clock.NowMs(), 17u);
  EXPECT_TRUE(serial::ComReceive(ports, 0, 1, out));
  EXPECT_EQ(out, 'M');
  EXPECT_EQ(clock.NowMs(), 17u);

  uint64_t start = clock.NowMs();
  serial::ComSend(ports, 0, 'D');
  EXPECT_TRUE(serial::ComReceive(ports, 0, 18, out));
  EXPECT_EQ(out, 'D');
  EXPECT_EQ(clock.NowMs() - start, 17u);
}

TEST_F(ComReceiveVirtual, ComSendWritesAtOnce) {
  clock.AdvanceUs(5000);
  serial::ComSend(ports, 0, 0x4F);
  serial::ComSend(ports, 0, 0xFF);
  ASSERT_EQ(ports.Sent(0).size(), 2u);
  EXPECT_EQ(ports.SentBytes(0), (std::vector<uint8_t>{0x4F, 0xFF}));
  EXPECT_EQ(ports.Sent(0)[0].atUs, 5000u);
  EXPECT_EQ(ports.Sent(0)[1].atUs, 5000u);
  EXPECT_TRUE(ports.Sent(1).empty());
}

TEST_F(ComReceiveVirtual, PortsBeyondTheTableAreLeftAlone) {
  ports.Inject(0, {0x41});
  uint8_t out = 0;
  serial::ComSend(ports, 4, 0x41);
  EXPECT_FALSE(serial::ComReceive(ports, 4, 30, out));
  EXPECT_EQ(clock.NowUs(), 0u);
  for (uint16_t port = 0; port < 4; ++port) EXPECT_TRUE(ports.Sent(port).empty());
}

// Registers of one UART whose waits behave as the real line's: asleep until a byte comes or
// the budget is over, reporting whole milliseconds.
class SleepingLine : public platform::PortIO {
 public:
  std::optional<double> arrivalMs;  // when the one byte lands
  double nowMs = 0;
  int waits = 0, dataReads = 0, busyLooks = 0;
  unsigned extraMs = 0;  // a wait that overshoots its budget
  unsigned heldMs = 0;   // the program is held up from the start of the first wait

  uint8_t PortRead(uint16_t address) override {
    if (address == serial::PortBase[0] + serial::lineStatusOffset) {
      if (busyLooks > 0) return --busyLooks, 0;
      return serial::lsTransmitterEmpty | (Ready() ? serial::lsDataReady : 0);
    }
    ++dataReads;
    return 0x42;
  }
  void PortWrite(uint16_t, uint8_t value) override { written.push_back({busyLooks, value}); }
  void BiosSerialInit(uint16_t, uint8_t) override {}
  unsigned WaitForData(uint16_t, unsigned maxMs) override {
    ++waits;
    if (Ready()) return 0;
    if (heldMs) {
      // It wakes when it runs again, with whatever came meanwhile; its clock ran on.
      double start = nowMs;
      nowMs += std::exchange(heldMs, 0);
      if (arrivalMs && *arrivalMs < start + maxMs) nowMs = std::max(nowMs, *arrivalMs);
      return std::min(static_cast<unsigned>(nowMs - start), maxMs);
    }
    double end = nowMs + maxMs;
    if (arrivalMs && *arrivalMs <= end) {
      unsigned spent = static_cast<unsigned>(*arrivalMs - nowMs);
      nowMs = *arrivalMs;
      return spent;
    }
    nowMs = end;
    return maxMs + extraMs;
  }
  std::vector<std::pair<int, uint8_t>> written;

 private:
  bool Ready() const { return arrivalMs && *arrivalMs <= nowMs; }
};

TEST(ComReceiveSleeping, OneWakeUpPerWaitAndTheSameBudget) {
  struct Case {
    std::optional<double> arrivalMs;
    uint16_t timeout;
    unsigned extraMs, heldMs;
    bool received;
    int waits;
  };
  const Case cases[] = {
      {std::nullopt, 30, 0, 0, false, 1},  // silence: one sleep for the whole budget
      {std::nullopt, 30, 7, 0, false, 1},  // an overshooting wait still ends the budget
      {0.0, 30, 0, 0, true, 0},
      {5.5, 30, 0, 0, true, 1},
      {29.9, 30, 0, 0, true, 1},  // in the last millisecond: still within the budget
      {30.0, 30, 0, 0, true, 1},  // it ends the sleep at the end of the budget: taken
      {0.5, 1, 0, 0, true, 1},
      // Held up for 300 ms while the byte came: the sleep reports its whole budget, yet the
      // line was never seen quiet.
      {10.0, 30, 0, 300, true, 1},
      {std::nullopt, 30, 0, 300, false, 1},  // held up over a quiet line
  };
  for (const Case& c : cases) {
    SleepingLine line;
    line.arrivalMs = c.arrivalMs;
    line.extraMs = c.extraMs;
    line.heldMs = c.heldMs;
    uint8_t out = 0;
    EXPECT_EQ(serial::ComReceive(line, 0, c.timeout, out), c.received)
        << c.arrivalMs.value_or(-1) << " ms, timeout " << c.timeout;
    EXPECT_EQ(line.waits, c.waits) << c.arrivalMs.value_or(-1);
    EXPECT_EQ(line.dataReads, c.received ? 1 : 0);
    EXPECT_EQ(out, c.received ? 0x42 : 0);
  }
}

TEST(ComSendPolling, WaitsForTheTransmitterThenWritesOnce) {
  SleepingLine line;
  line.busyLooks = 3;
  serial::ComSend(line, 0, 0x53);
  ASSERT_EQ(line.written.size(), 1u);
  EXPECT_EQ(line.written[0], std::make_pair(0, uint8_t{0x53})) << "written before bit 5 was set";
}

}  // namespace
