// The trend summary made by several readers, each taking its stretch the common way where it
// can, against one reader taking the lines one by one: every span and every figure must be the
// same. The lines are mostly the common one (a stamp a step on, a plain decimal), with gaps,
// repeats, stamps that go back, midnights, leap seconds, ISO stamps, blank and text lines,
// stamps without a reading, readings without a stamp, other scales, signs, exponents, long and
// cut readings among them.
//
// Input: the readers and the lines a stretch (two bytes), then a line's kind a byte; the
// digits of the readings come from a generator seeded with the whole input.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readings/data_lines.h"
#include "readings/trend_summary.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void RequireSame(long double a, long double b) {
  Require((a == b && std::signbit(a) == std::signbit(b)) || (std::isnan(a) && std::isnan(b)));
}

struct Random {
  uint64_t state;
  uint64_t Below(uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return n == 0 ? 0 : state % n;
  }
};

std::string Stamp(int64_t t) {
  t = ((t % 86400) + 86400) % 86400;
  char s[16];
  std::snprintf(s, sizeof s, "%d:%02d:%02d", static_cast<int>(t / 3600),
                static_cast<int>(t / 60 % 60), static_cast<int>(t % 60));
  return s;
}

std::string Reading(Random& rng, int decimals) {
  std::string v = std::to_string(9999990 + rng.Below(20));
  if (decimals > 0) {
    v += '.';
    for (int i = 0; i < decimals; ++i) v += static_cast<char>('0' + rng.Below(10));
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 20000) return 0;
  const size_t readers = 2 + data[0] % 15;
  const int64_t partLines = 1 + data[1] % 64;
  Random rng{0x9E3779B97F4A7C15ull};
  for (size_t i = 0; i < size; ++i) rng.state = (rng.state ^ data[i]) * 0x100000001B3ull + 1;
  if (rng.state == 0) rng.state = 1;
  std::vector<std::string> lines;
  int64_t t = 86400 - 40;
  for (size_t i = 2; i < size; ++i) {
    const uint8_t k = data[i];
    const std::string value = Reading(rng, 2);
    // Most bytes make the common line.
    switch (k < 160 ? 0 : k % 24) {
      case 0:
        t += 1;
        lines.push_back(Stamp(t) + "    " + value);
        break;
      case 1:
        t += 2 + static_cast<int64_t>(rng.Below(5000));
        lines.push_back(Stamp(t) + "    " + value);
        break;
      case 2:
        lines.push_back(Stamp(t) + "    " + value);  // a repeat
        break;
      case 3:
        t -= 1 + static_cast<int64_t>(rng.Below(100));
        lines.push_back(Stamp(t) + "    " + value);
        break;
      case 4:
        lines.push_back("");
        break;
      case 5:
        lines.push_back("  \t");
        break;
      case 6:
        lines.push_back("citac: chyba");
        break;
      case 7:
        lines.push_back(Stamp(++t) + "    ");
        break;
      case 8:
        lines.push_back(Stamp(++t) + "    chyba");
        break;
      case 9:
        lines.push_back(Stamp(++t) + "    -" + Reading(rng, 2));
        break;
      case 10:
        lines.push_back(Stamp(++t) + "    " + Reading(rng, 1));
        break;
      case 11:
        lines.push_back(Stamp(++t) + "    " + Reading(rng, 3));
        break;
      case 12:
        lines.push_back(Stamp(++t) + "    1.5E+07");
        break;
      case 13:
        lines.push_back(Stamp(++t) + "    123456789012345678.5");
        break;
      case 14:
        lines.push_back(Stamp(++t) + "    " + value + std::string(300, ' '));
        break;
      case 15:
        lines.push_back(Stamp(++t) + "    1" + std::string(300, '0'));
        break;
      case 16:
        lines.push_back("23:59:60    " + value);
        break;
      case 17:
        lines.push_back("2026-12-31T10:00:00Z    " + value);
        break;
      case 18:
        lines.push_back(value);  // no stamp
        break;
      case 19:
        lines.push_back(Stamp(++t) + "    +" + value);
        break;
      case 20:
        t += 43000 + static_cast<int64_t>(rng.Below(2000));  // about half a day
        lines.push_back(Stamp(t) + "    " + value);
        break;
      default:
        t += 1;
        lines.push_back(Stamp(t) + " " + value + "  ");
        break;
    }
  }
  TDataLines held;
  for (const std::string& line : lines) Require(held.Append(line));
  auto one = readings::TrendSummary::Build(held, readings::Unwatched(), 0, {1, 0});
  auto s = readings::TrendSummary::Build(held, readings::Unwatched(), 0, {readers, partLines});
  Require(one && s && !one->memoryShort && !s->memoryShort);
  Require(s->stamped == one->stamped && s->step == one->step && s->level == one->level);
  Require(s->Slots() == one->Slots() && s->Spans().size() == one->Spans().size());
  for (size_t j = 0; j < s->Spans().size(); ++j) {
    const readings::TrendSpan &a = s->Spans()[j], &b = one->Spans()[j];
    Require(a.count == b.count && a.gap == b.gap);
    if (b.count == 0) continue;
    RequireSame(a.least, b.least);
    RequireSame(a.greatest, b.greatest);
    RequireSame(a.first, b.first);
    RequireSame(a.last, b.last);
    Require(a.firstLine == b.firstLine && a.firstSeconds == b.firstSeconds &&
            a.firstOffset == b.firstOffset && a.days == b.days && a.leaps == b.leaps);
  }
  Require(s->count == one->count && s->lines == one->lines && s->blanks == one->blanks &&
          s->skipped == one->skipped);
  RequireSame(s->mean, one->mean);
  RequireSame(s->deviation, one->deviation);
  RequireSame(s->least, one->least);
  RequireSame(s->greatest, one->greatest);
  Require(s->minText == one->minText && s->maxText == one->maxText);
  Require(s->decimals == one->decimals && s->digits == one->digits && s->exponent == one->exponent);
  Require(s->firstLine == one->firstLine && s->firstStamp == one->firstStamp &&
          s->firstIso == one->firstIso && s->firstEpoch == one->firstEpoch &&
          s->lastLine == one->lastLine);
  Require(s->peakBytes <= s->boundBytes);
  return 0;
}
