// The system clock and the speaker's fall-back to the terminal bell.
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/real_services.h"

namespace {

TEST(SystemClock, DelaysLastAtLeastWhatIsAsked) {
  platform::SystemClock clock;
  for (unsigned ms : {0u, 1u, 30u}) {
    auto start = std::chrono::steady_clock::now();
    uint64_t before = clock.NowMs();
    clock.DelayMs(ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(ms));
    EXPECT_GE(clock.NowMs() - before, ms > 0 ? ms - 1 : 0);
  }
}

TEST(SystemClock, TimeOfDayIsLocalTime) {
  const char* oldTz = std::getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "XYZ-5:30", 1);  // five and a half hours east of UTC
  tzset();

  platform::SystemClock clock;
  time_t before = time(nullptr);
  platform::TimeOfDay t = clock.GetTime();
  time_t after = time(nullptr);

  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  auto secondOfDay = [](time_t utc) { return (utc + 5 * 3600 + 30 * 60) % 86400; };
  long got = (t.hour * 60L + t.minute) * 60 + t.second;
  // time() reads a coarse clock that may still show the second before the precise one.
  long ahead = (got - secondOfDay(before) + 86400) % 86400;
  EXPECT_LE(ahead, (after - before) + 1) << t.hour << ":" << t.minute << ":" << t.second;
  EXPECT_LT(t.hundredths, 100);
}

TEST(SystemSpeaker, WithoutAToneDeviceEachToneRingsTheBellOnce) {
  int master, slave;
  char ptyName[256];
  ASSERT_EQ(openpty(&master, &slave, ptyName, nullptr, nullptr), 0);
  int bells = 0;
  {
    // A terminal that is not a console, a device that is not a speaker, one that is missing.
    platform::SystemSpeaker speaker([&] { ++bells; },
                                    {"/nonexistent/pcspkr", "/dev/null", ptyName});
    speaker.Sound(1000);
    EXPECT_EQ(bells, 1);
    speaker.NoSound();
    EXPECT_EQ(bells, 1);
    speaker.Sound(440);
    speaker.Sound(880);
    EXPECT_EQ(bells, 3);
    speaker.Sound(0);  // no tone at all
    EXPECT_EQ(bells, 3);
  }
  EXPECT_EQ(bells, 3) << "going away rang the bell";
  close(master);
  close(slave);
}

}  // namespace
