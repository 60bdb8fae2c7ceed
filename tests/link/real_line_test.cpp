// The driver and the protocol over a real pseudo-terminal, against the simulator program: the
// link alone, with no application and no screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "link/counter_protocol.h"
#include "platform/real_services.h"
#include "sim/pty_server.h"
#include "sim_scratch.h"

namespace {

class RealLine : public SimInScratch {
 protected:
  void SetUp() override { StartSim(); }
};

TEST_F(RealLine, ReadingAndFunctionSelectionAgainstTheSimulator) {
  platform::TtyPorts ports({options_.linkPath, "/nonexistent/com2", "", ""});
  platform::SystemClock clock;
  CounterLink link(ports, clock);
  link.OpenCounterPort(0);
  EXPECT_EQ(ports.Problem(0).text, "");

  EXPECT_TRUE(link.SendEchoed('S', 3));
  EXPECT_TRUE(link.SendEchoed('2', 3));

  std::string value;
  link.FetchReading(value);
  ASSERT_FALSE(value.empty());
  for (char c : value)
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-') << value;

  std::string codes;
  EXPECT_TRUE(link.ReadDisplay(codes));
  EXPECT_FALSE(codes.empty());

  // Give the simulator a moment to write its record of the last byte.
  for (int i = 0; i < 100 && Recorded().size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Recorded(), "S2MD");
}

TEST_F(RealLine, AMissingDeviceFailsTheExchangeAndSaysWhy) {
  platform::TtyPorts ports({dir_ / "missing", "", "", ""});
  platform::SystemClock clock;
  CounterLink link(ports, clock);
  link.OpenCounterPort(0);
  std::string value;
  link.FetchReading(value);
  EXPECT_EQ(value, "");
  EXPECT_NE(ports.Problem(0).text.find("missing"), std::string::npos) << ports.Problem(0).text;
}

}  // namespace
