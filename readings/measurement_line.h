#pragma once
// One line of a measurement file taken apart: an optional time stamp "H:MM:SS" and blanks,
// then the reading as the counter wrote it. The value's column is not fixed (the hour has one
// or two digits), and a line may be blank or hold no number at all.
#include <cstdint>
#include <string_view>

namespace readings {

constexpr int kSecondsPerDay = 24 * 60 * 60;

struct MeasurementLine {
  enum class Kind {
    kBlank,    // nothing but blanks
    kReading,  // a value that is a number
    kOther,    // anything else: text, a stamp without a number after it
  };
  Kind kind = Kind::kBlank;
  bool stamped = false;
  bool iso = false;        // "2026-12-25T09:59:50+01:00": a date and an offset from UTC
  bool leap = false;       // second 60: stampSeconds holds second 59, epoch the minute's end
  bool badStamp = false;   // an ISO stamp of a date that does not exist: no reading, a gap
  int64_t epoch = 0;       // an ISO stamp's seconds since 1970-01-01T00:00:00Z
  int stampSeconds = 0;    // the stamp's time of day, 0 to 86399 (local, as written)
  std::string_view stamp;  // the stamp as written
  std::string_view text;   // the value as written, without the blanks around it
  int decimals = 0;        // digits after the decimal point
  int digits = 0;          // significant digits written
  bool exponent = false;   // written with an exponent ("1.5E+07")
  // A reading written as a plain decimal of at most 18 digits is exactly mantissa × 10^−decimals;
  // any other is held converted.
  bool decimal = false;
  int64_t mantissa = 0;
  long double converted = 0;

  // The number the text denotes, within a unit of the last place of a long double.
  long double Value() const;
};

constexpr int kMaxDecimalDigits = 18;

// 10^k for k = 0 to kMaxDecimalDigits: the steps between the scales of plain decimals.
inline constexpr int64_t kDecimalScale[kMaxDecimalDigits + 1] = {1,
                                                                 10,
                                                                 100,
                                                                 1000,
                                                                 10000,
                                                                 100000,
                                                                 1000000,
                                                                 10000000,
                                                                 100000000,
                                                                 1000000000,
                                                                 10000000000,
                                                                 100000000000,
                                                                 1000000000000,
                                                                 10000000000000,
                                                                 100000000000000,
                                                                 1000000000000000,
                                                                 10000000000000000,
                                                                 100000000000000000,
                                                                 1000000000000000000};

// m × 10^k, false when that leaves 64 bits.
inline bool WidenDecimal(int64_t& m, int k) {
  if (k == 0) return true;
  if (k < 0 || k > kMaxDecimalDigits || m > INT64_MAX / kDecimalScale[k] ||
      m < -(INT64_MAX / kDecimalScale[k]))
    return false;
  m *= kDecimalScale[k];
  return true;
}

// mantissa × 10^−decimals (decimals 0 or more), within a unit of the last place of a long
// double (1e-12 at 10 MHz): a product with the inverse power, where a division would round once
// only but cost as much as all the rest of reading a line; beyond the exact powers, a division.
long double DecimalValue(int64_t mantissa, int decimals);
// The same rounded once, to the nearest (decimals 0 to 27): a quotient of two exact numbers, so
// that equal readings written at other scales ("28", "28.000") have one value.
long double NearestDecimalValue(int64_t mantissa, int decimals);

MeasurementLine ParseMeasurementLine(std::string_view line);

inline long double MeasurementLine::Value() const {
  return decimal ? DecimalValue(mantissa, decimals) : converted;
}

// The time of day as the stamps write it ("9:05:07") and as ISO writes it ("09:05:07").
void FormatStamp(int seconds, char (&out)[9], bool iso);

}  // namespace readings
