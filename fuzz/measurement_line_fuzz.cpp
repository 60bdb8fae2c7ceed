// Whole measurement lines through the line parser and the series. Each line's parts agree with
// what its text says: a stamp's time by the C library's calendar, a reading's value by strtold
// within a few units of its last place, its decimals, digits and mantissa by a count. The
// series and the statistics count each line as the parser does, and read in stretches on
// several threads they come out as read in one.
//
// Input: one byte for the size of the stretches, then the text, split into lines at LF.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "readings/data_lines.h"
#include "readings/measurement_line.h"
#include "readings/measurement_stats.h"
#include "readings/measurement_stats_run.h"

namespace {

using readings::MeasurementLine;
using Kind = MeasurementLine::Kind;

// The failing line is named, so that a crash says which requirement it broke.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "requirement at line %d not met\n", line);
  std::abort();
}

bool Digit(char c) {
  return c >= '0' && c <= '9';
}
bool Blank(char c) {
  return c == ' ' || c == '\t';
}
int Two(std::string_view s, size_t at) {
  return Digit(s[at]) && Digit(s[at + 1]) ? (s[at] - '0') * 10 + (s[at + 1] - '0') : -1;
}

// "H:MM:SS" or "HH:MM:SS" and a blank: the stamp's length and its seconds, else 0; second 60
// is a leap second, given as second 59.
size_t ClockStamp(std::string_view s, int& seconds, bool& leap) {
  for (size_t n : {size_t{7}, size_t{8}}) {
    if (s.size() <= n || !Blank(s[n])) continue;
    const size_t h = n - 6;  // the hour's digits
    const int hour = h == 1 ? (Digit(s[0]) ? s[0] - '0' : -1) : Two(s, 0);
    if (s[h] != ':' || s[h + 3] != ':') continue;
    const int minute = Two(s, h + 1), second = Two(s, h + 4);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) continue;
    leap = second == 60;
    seconds = (hour * 60 + minute) * 60 + std::min(second, 59);
    return n;
  }
  return 0;
}

// "YYYY-MM-DDTHH:MM:SS" with "Z", "+HH:MM", "+HHMM" or nothing, and a blank: its length, the
// time of day and the seconds since 1970 by timegm (second 60 the next minute's start, given as
// second 59 of the time of day); `bad` for a date that timegm has to move.
size_t IsoStamp(std::string_view s, int& seconds, int64_t& epoch, bool& leap, bool& bad) {
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':')
    return 0;
  const int c = Two(s, 0), y = Two(s, 2), mo = Two(s, 5), d = Two(s, 8), h = Two(s, 11),
            mi = Two(s, 14), se = Two(s, 17);
  if (c < 0 || y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 ||
      se > 60)
    return 0;
  size_t n = 19;
  int offset = 0;
  if (s[n] == 'Z' || s[n] == 'z') {
    ++n;
  } else if (s[n] == '+' || s[n] == '-') {
    const bool colon = s.size() > n + 3 && s[n + 3] == ':';
    const size_t end = n + (colon ? 6 : 5);
    if (s.size() < end) return 0;
    const int oh = Two(s, n + 1), om = Two(s, end - 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return 0;
    offset = (s[n] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    n = end;
  }
  if (n >= s.size() || !Blank(s[n])) return 0;
  std::tm tm{};
  tm.tm_year = c * 100 + y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  std::tm day = tm;
  timegm(&day);
  bad = mo < 1 || mo > 12 || day.tm_mday != d || day.tm_mon != mo - 1;
  leap = se == 60;
  tm.tm_sec = se;
  seconds = (h * 60 + mi) * 60 + std::min(se, 59);
  epoch = static_cast<int64_t>(timegm(&tm)) - offset;
  return n;
}

// [+-] digits [. digits] [e [+-] digits], a digit at least before the exponent: the digits
// written, those after the point, and whether there is an exponent.
bool Number(std::string_view s, int& written, int& decimals, bool& exponent, std::string& digits) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  written = decimals = 0;
  exponent = false;
  digits.clear();
  bool point = false;
  for (; i < s.size() && (Digit(s[i]) || (s[i] == '.' && !point)); ++i) {
    if (s[i] == '.') {
      point = true;
      continue;
    }
    ++written;
    decimals += point;
    digits += s[i];
  }
  if (written == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == s.size() || !Digit(s[i])) return false;
    while (i < s.size() && Digit(s[i])) ++i;
  }
  return i == s.size();
}

long double Tolerance(long double exact) {
  return std::fabs(exact) * 4 * LDBL_EPSILON + 4 * LDBL_TRUE_MIN;
}

// The parts of `line` as its text says.
void CheckLine(std::string_view line, const MeasurementLine& got) {
  int seconds = 0;
  int64_t epoch = 0;
  bool leap = false, bad = false;
  size_t stamp = ClockStamp(line, seconds, leap);
  const bool iso = stamp == 0 && (stamp = IsoStamp(line, seconds, epoch, leap, bad)) != 0;
  Require(got.badStamp == bad);
  Require(got.stamped == (stamp != 0 && !bad));
  Require(got.iso == (iso && !bad));
  if (stamp) Require(got.stamp == line.substr(0, stamp));
  if (stamp && !bad) {
    Require(got.leap == leap);
    Require(got.stampSeconds == seconds);
    if (iso) Require(got.epoch == epoch);
  }
  std::string_view rest = line.substr(stamp);
  while (!rest.empty() && Blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && Blank(rest.back())) rest.remove_suffix(1);
  Require(got.text == rest);
  if (rest.empty() || bad) {
    Require(got.kind == (stamp ? Kind::kOther : Kind::kBlank));
    return;
  }
  int written, decimals;
  bool exponent;
  std::string digits;
  if (!Number(rest, written, decimals, exponent, digits)) {
    Require(got.kind == Kind::kOther);
    return;
  }
  const std::string text(rest);
  errno = 0;
  const long double exact = std::strtold(text.c_str(), nullptr);
  if (errno == ERANGE) return;  // the parser may take it or not
  Require(got.kind == Kind::kReading);
  Require(std::fabs(got.Value() - exact) <= Tolerance(exact));
  Require(got.decimals == decimals);
  Require(got.exponent == exponent);
  const size_t significant = digits.find_first_not_of('0');
  Require(got.digits ==
          (significant == std::string::npos ? 0 : static_cast<int>(digits.size() - significant)));
  Require(got.decimal == (!exponent && written <= readings::kMaxDecimalDigits));
  if (got.decimal) {
    const std::string plain = significant == std::string::npos ? "0" : digits.substr(significant);
    const int64_t m = got.mantissa < 0 ? -got.mantissa : got.mantissa;
    Require(std::to_string(m) == plain);
    Require(got.mantissa >= 0 || rest[0] == '-');
  }
}

// The series of these lines counts them as the parser does, and its extremes are the first
// of the least and of the greatest value.
void CheckSeries(const std::vector<std::string_view>& lines, const readings::MeasurementSeries& s) {
  Require(s.lines == static_cast<int64_t>(lines.size()));
  int64_t blanks = 0, skipped = 0, firstSkipped = 0;
  std::vector<MeasurementLine> readings;
  for (size_t i = 0; i < lines.size(); ++i) {
    const MeasurementLine line = readings::ParseMeasurementLine(lines[i]);
    if (line.kind == Kind::kBlank) ++blanks;
    if (line.kind == Kind::kOther && skipped++ == 0) firstSkipped = static_cast<int64_t>(i) + 1;
    if (line.kind == Kind::kReading) {
      Require(s.lineOf[readings.size()] == static_cast<int64_t>(i) + 1);
      readings.push_back(line);
    }
  }
  Require(s.blanks == blanks && s.skipped == skipped && s.firstSkippedLine == firstSkipped);
  Require(s.Count() == readings.size());
  if (readings.empty()) return Require(s.minIndex < 0 && s.maxIndex < 0);
  const size_t lo = static_cast<size_t>(s.minIndex), hi = static_cast<size_t>(s.maxIndex);
  for (size_t i = 0; i < readings.size(); ++i) {
    const long double v = s.Value(i), exact = readings[i].Value();
    Require(std::fabs(v - exact) <= 2 * Tolerance(exact));
    Require(s.Value(lo) <= v && (i >= lo || s.Value(lo) < v));
    Require(s.Value(hi) >= v && (i >= hi || s.Value(hi) > v));
  }
  Require(s.minText == readings[lo].text && s.maxText == readings[hi].text);
  const readings::MeasurementSummary sum = readings::Summarize(s);
  Require(sum.count == static_cast<int64_t>(readings.size()));
  if (std::isfinite(sum.mean))
    Require(sum.mean >= s.Value(lo) - Tolerance(s.Value(lo)) &&
            sum.mean <= s.Value(hi) + Tolerance(s.Value(hi)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int64_t stretch = 1 + data[0] % 8;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (std::string_view line : lines) CheckLine(line, readings::ParseMeasurementLine(line));

  readings::MeasurementSeries series;
  for (std::string_view line : lines) series.Add(line);
  CheckSeries(lines, series);

  // A window's lines (each cut at 255 characters), read in stretches on threads and joined.
  TDataLines held;
  std::vector<std::string_view> cut;
  for (std::string_view line : lines) {
    Require(held.Append(line));
    cut.push_back(line.substr(0, readings::kMaxLineChars));
  }
  readings::MeasurementSeries parts;
  readings::ExtractReadings(held, parts, stretch);
  CheckSeries(cut, parts);

  // The statistics of the same lines, by one reader and by several.
  readings::StatsOptions one, many;
  one.threads = 1;
  many.threads = 3;
  many.readerLines = stretch;
  const readings::StatsReport a = readings::AnalyzeLines(held, one);
  const readings::StatsReport b = readings::AnalyzeLines(held, many);
  Require(a.readings == static_cast<int64_t>(parts.Count()));
  Require(a.lines == parts.lines && a.blanks == parts.blanks && a.skipped == parts.skipped);
  Require(b.lines == a.lines && b.readings == a.readings && b.blanks == a.blanks &&
          b.skipped == a.skipped && b.count == a.count && b.gaps == a.gaps &&
          b.missing == a.missing && b.stretches.size() == a.stretches.size() &&
          b.repeats == a.repeats && b.badStamps == a.badStamps && b.sampler == a.sampler &&
          b.tau0 == a.tau0);
  Require(b.minLine == a.minLine && b.maxLine == a.maxLine && b.minText == a.minText &&
          b.maxText == a.maxText);
  Require(b.meanInRange == a.meanInRange);
  if (a.readings > 0 && a.meanInRange && std::isfinite(a.mean)) {
    // Sums in other orders: alike within a few units of the largest reading's last place.
    const long double largest = std::max(std::fabs(std::strtold(a.minText.c_str(), nullptr)),
                                         std::fabs(std::strtold(a.maxText.c_str(), nullptr)));
    Require(std::fabs(b.mean - a.mean) <= 16 * Tolerance(largest));
  }
  return 0;
}
