#pragma once
// The variables of the logging run, part of the program state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "logging/measurement_file.h"
#include "platform/services.h"

namespace logging {

constexpr size_t sampleSlots = 301;

// The sample buffer (SampleCount, SampleValues, SampleStamps) changes only through LoggingRun,
// which keeps it in step with the lines it will write.
struct LoggingState {
  bool Measuring = false;
  bool OutputReady = false;
  bool StampTimes = false;
  int16_t IntervalSec = 0;
  uint16_t LastSecond = 0;  // seconds field at the sampling clock's last look
  uint16_t TickCount = 0;   // changes of it since the start or the last sample
  platform::TimeOfDay ClockReading{};
  uint16_t SampleCount = 0;
  std::array<std::string, sampleSlots> SampleValues{};  // at most valueLength each
  std::array<Stamp, sampleSlots> SampleStamps{};
  MeasurementFile OutputFile;
};

}  // namespace logging
