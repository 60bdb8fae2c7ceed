#pragma once
// The program-wide variables. Storage starts cleared; TCounterApp sets the few explicit
// initial values when it is built.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "logging/logging_state.h"

class TReadoutWindow;

// A string of at most N characters: storing a longer text keeps its first N.
template <size_t N>
std::string Cut(std::string s) {
  if (s.size() > N) s.resize(N);
  return s;
}

// The logging run's variables (Measuring, OutputReady, StampTimes, IntervalSec, the sampling
// clock, the sample buffer, OutputFile) come from its own part.
struct ProgramState : logging::LoggingState {
  uint8_t PortIndex = 0;
  bool BeepOnError = false;
  std::string OutputName;                     // at most 79
  std::string SplitDir, SplitName, SplitExt;  // at most 67, 8, 4
  std::string NoticeTitle;                    // at most 255
  std::array<std::string, 4> NoticeLines{};   // at most 255 each
  TReadoutWindow* ReadoutWindow = nullptr;
  bool HelpActive = false;
  uint8_t DataWindowCount = 0;
};
