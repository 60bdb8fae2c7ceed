#include "readings/measurement_line.h"

#include <cmath>

#include "readings/measurement_line_parts.h"

namespace readings {

long double DecimalValue(int64_t mantissa, int decimals) {
  if (decimals > line_parts::kExactPowers) [[unlikely]]
    return static_cast<long double>(mantissa) / std::pow(10.0L, decimals);
  return static_cast<long double>(mantissa) * line_parts::kPowers.inverse[decimals];
}

long double NearestDecimalValue(int64_t mantissa, int decimals) {
  return static_cast<long double>(mantissa) / line_parts::kPowers.p[decimals];
}

MeasurementLine ParseMeasurementLine(std::string_view line) {
  line_parts::Parts parts;
  line_parts::TakeApart(line, parts);
  MeasurementLine out;
  out.kind = parts.kind;
  out.stamped = parts.stamped;
  out.stampSeconds = parts.stampSeconds;
  out.iso = parts.iso;
  out.epoch = parts.epoch;
  out.leap = parts.leap;
  out.badStamp = parts.badStamp;
  if (parts.stamped || parts.badStamp)
    out.stamp = line.substr(0, static_cast<size_t>(parts.stampLength));
  out.text = parts.text;
  out.decimals = parts.decimals;
  out.digits = parts.digits;
  out.exponent = parts.exponent;
  out.decimal = parts.decimal;
  out.mantissa = parts.mantissa;
  out.converted = parts.converted;
  return out;
}

void FormatStamp(int seconds, char (&out)[9], bool iso) {
  seconds = (seconds % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
  int hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
  char* p = out;
  if (iso || hour >= 10) *p++ = static_cast<char>('0' + hour / 10);
  *p++ = static_cast<char>('0' + hour % 10);
  for (int part : {minute, second}) {
    *p++ = ':';
    *p++ = static_cast<char>('0' + part / 10);
    *p++ = static_cast<char>('0' + part % 10);
  }
  *p = '\0';
}

}  // namespace readings
