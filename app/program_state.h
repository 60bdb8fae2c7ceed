#pragma once
// The program-wide variables. Storage starts cleared; TCounterApp sets the few explicit
// initial values when it is built.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/services.h"

class TReadoutWindow;

// A string of at most N characters: storing a longer text keeps its first N.
template <size_t N>
std::string Cut(std::string s) {
  if (s.size() > N) s.resize(N);
  return s;
}

constexpr size_t sampleSlots = 301;

struct ProgramState {
  uint8_t PortIndex = 0;
  bool BeepOnError = false;
  bool Measuring = false;
  bool OutputReady = false;
  bool StampTimes = false;
  int16_t IntervalSec = 0;
  uint16_t LastSecond = 0;
  uint16_t TickCount = 0;
  platform::TimeOfDay ClockReading{};
  uint16_t SampleCount = 0;
  std::array<std::string, sampleSlots> SampleValues{};              // at most 10 each
  std::array<std::array<uint16_t, 3>, sampleSlots> SampleStamps{};  // hour, minute, second
  std::string OutputName;                                           // at most 79
  std::string SplitDir, SplitName, SplitExt;                        // at most 67, 8, 4
  std::string NoticeTitle;                                          // at most 255
  std::array<std::string, 4> NoticeLines{};                         // at most 255 each
  TReadoutWindow* ReadoutWindow = nullptr;
  bool HelpActive = false;
  uint8_t DataWindowCount = 0;
};
