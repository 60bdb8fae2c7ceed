// The interval text of the setup as a number, and which numbers start a run.
#include <gtest/gtest.h>

#include <string>

#include "logging/interval.h"

namespace {

using logging::ConvertInterval;
using logging::IntervalValid;

// Feeds setup texts to the conversion and the results to the validity check; text that does not
// convert yields 0, which the check refuses just as it refuses a typed 0.
TEST(Interval, TextsConvertLikeTheSetupExpects) {
  // Leading spaces, a sign and $ for hexadecimal are accepted, while a trailing space or a tab is
  // not. $FFFF is 65535, above 32767, so it gives 0 and not -1.
  const std::vector<std::pair<std::string, int>> cases = {
      {"1", 1},
      {"3000", 3000},
      {"   7", 7},
      {"+12", 12},
      {"0007", 7},
      {"$A", 10},
      {"$a", 10},
      {" $BB8", 3000},
      {"-5", -5},
      {"0", 0},
      {"32767", 32767},
      {"-32768", -32768},
      // Nothing that converts.
      {"", 0},
      {"    ", 0},
      {"12 ", 0},
      {"1 2", 0},
      {"abc", 0},
      {"12a", 0},
      {"$", 0},
      {"$G", 0},
      {"-", 0},
      {"+-1", 0},
      {"- 5", 0},
      {"\t7", 0},
      {"7\n", 0},
      {std::string("7\0", 2), 0},
      {"\xb5", 0},
      {"1\xc3\xa9", 0},
      {"1e3", 0},
      {"3000.0", 0},
      // Beyond 16 bits: never wrapped round into a small number.
      {"32768", 0},
      {"65537", 0},
      {"-32769", 0},
      {"$10001", 0},
      {"$FFFF", 0},
      {"4294967297", 0},
      {std::string(200, '9'), 0},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(ConvertInterval(text), value) << '"' << text << '"';
}

// 65537 guards the upper end: cut to 16 bits it would be 1 and start a run, but the conversion has
// already made it 0.
TEST(Interval, OnlyOneTo3000SecondsStartARun) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true},   {"3000", true}, {"   7", true},   {"$A", true},
      {"0", false},  {"-5", false},  {"3001", false},  {"12 ", false},
      {"ab", false}, {"", false},    {"65537", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(IntervalValid(ConvertInterval(text)), valid) << '"' << text << '"';
}

}  // namespace
