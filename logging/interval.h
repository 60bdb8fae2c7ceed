#pragma once
// The logging interval as the operator types it into the setup.
#include <cstdint>
#include <string_view>

namespace logging {

constexpr int16_t minInterval = 1;
constexpr int16_t maxInterval = 3000;

// Leading blanks, an optional sign, then decimal digits or "$" and hexadecimal digits, up to
// the end of the text. Any other text (empty, blank, trailing blanks, other characters) and a
// value beyond the 16-bit range give 0.
int16_t ConvertInterval(std::string_view text);

inline bool IntervalValid(int16_t seconds) {
  return seconds >= minInterval && seconds <= maxInterval;
}

}  // namespace logging
