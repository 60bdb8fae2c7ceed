/*
 * Pauses and interval readings use the monotonic clock, which setting the system time does not
 * move, while dates and times of day come from the real-time clock in the local zone. No state is
 * kept between calls.
 */
#include <time.h>

#include <cerrno>

#include "platform/real_services.h"

namespace platform {

void SystemClock::DelayMs(unsigned ms) {
  // An absolute deadline, so that a signal in the middle does not stretch the pause.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  // Carries into the seconds, since clock_nanosleep rejects a nanosecond field of 1000000000 or
  // more: 1500 ms from 600 ms past a second gives 1100000000, so two seconds are added in all and
  // 100000000 stays.
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

uint64_t SystemClock::NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

TimeOfDay SystemClock::GetTime() {
  return GetDateTime().time;
}

DateTime SystemClock::GetDateTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  DateTime d;
  d.time.hour = static_cast<uint16_t>(local.tm_hour);
  d.time.minute = static_cast<uint16_t>(local.tm_min);
  // A leap second counts as the last second of its minute.
  d.time.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  // Both fractions truncate the same reading: 987654321 ns gives 98 and 987.
  d.time.hundredths = static_cast<uint16_t>(now.tv_nsec / 10000000);
  d.millisecond = static_cast<uint16_t>(now.tv_nsec / 1000000);
  d.year = static_cast<int16_t>(local.tm_year + 1900);
  d.month = static_cast<uint8_t>(local.tm_mon + 1);
  d.day = static_cast<uint8_t>(local.tm_mday);
  d.utcOffsetMinutes = static_cast<int16_t>(local.tm_gmtoff / 60);
  return d;
}

}  // namespace platform
