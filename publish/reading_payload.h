#pragma once
// The message of one reading, a JSON object:
//   {"time":"2026-12-25T09:59:50+01:00","value":"10.0000012","number":10.0000012,
//    "port":"COM1","host":"lab-pc-3"}
// `value` is the text as the file has it, `number` the same as a JSON number, or null when the
// text is not one (an overflow mark, a blank display).
#include <optional>
#include <string>
#include <string_view>

namespace publish {

// The local time with its offset from UTC, ISO 8601 to the second.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int utcOffsetMinutes = 0;
};
std::string IsoTime(const LocalTime& t);

// `value` as a JSON number (blanks around it, a leading '+', leading zeros and a bare decimal
// point are the counter's, not JSON's); nothing when it is no finite decimal number.
std::optional<std::string> JsonNumber(std::string_view value);

std::string ReadingPayload(std::string_view isoTime, std::string_view value, std::string_view port,
                           std::string_view host);

}  // namespace publish
