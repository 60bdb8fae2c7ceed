/*
 * Runs the stats command: it parses the options, has each measurement file analysed, and writes
 * the resulting report as text, JSON, CSV or a picture. RunStatsCommand drives it all, handing
 * three logs to RunHat or taking the files one by one, so that a failing file costs an exit code
 * but not the files after it. The text table, JSON, CSV and picture all reach a stability figure
 * through one table of columns, indexed by Fig. Numbers pass through one formatter, whose text
 * "out of range" stands for a value that cannot be written.
 */
#include "stats/stats_command.h"

#include <unistd.h>
#include <algorithm>
#include <array>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>

#include "picture/sigma_tau_picture.h"
#include "platform/command_line.h"
#include "platform/json_writer.h"
#include "platform/utf8.h"
#include "readings/measurement_line.h"
#include "readings/measurement_stats_run.h"
#include "readings/text_file.h"
#include "readings/three_cornered_hat.h"

const char* const kStatsUsage =
    "citac stats FILE... [--tau0 SEC] [--grid stamps|lines]\n"
    "       [--nominal HZ | --fractional | --phase] [--taus LIST] [--bridge-gaps]\n"
    "       [--confidence P] [--figures FIG,...] [--json | --csv | --stability-csv]\n"
    "       [--plot PICTURE.svg|.png|.pdf]\n"
    "citac stats --hat A-B B-C C-A [--tau0 SEC] [...] [--json] [--plot PICTURE]";

namespace {

using readings::MeasurementLine;
using readings::ReadResult;
using readings::ReadStatus;
using readings::StatsReport;

// Numbers are written by to_chars: the same text whatever locale the environment names. The
// buffer holds a long double written out in full (up to 4933 digits before the point).
std::string Chars(long double v, std::chars_format format, int precision) {
  // The text "out of range" is also a marker: the JSON writer compares with it to write null, so
  // the wording here and there must stay the same.
  if (!std::isfinite(v)) return "out of range";
  std::string buf(6000, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, format, precision);
  if (r.ec != std::errc()) return "out of range";
  buf.resize(static_cast<size_t>(r.ptr - buf.data()));
  return buf;
}

std::string Fixed(long double v, int decimals) {
  return Chars(v, std::chars_format::fixed, decimals);
}
std::string Scientific(long double v, int decimals) {
  return Chars(v, std::chars_format::scientific, decimals);
}
std::string General(long double v, int significant) {
  return Chars(v, std::chars_format::general, significant);
}

// The name "-" means descriptor 0, standard input; a file really called that is reached as "./-".
readings::ChunkSource SourceFor(const std::string& name) {
  return name == "-" ? readings::DescriptorSource(0) : readings::FileSource(name);
}

// Writes straight to the descriptor, past any stream's buffer. A short write goes on from where it
// stopped and an interrupted one is tried again; another failure drops the rest silently, as the
// text is no more than a progress line.
void WriteAll(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// Reads the file beside this thread, which rewrites the progress line on the terminal once the
// file has taken longer than the delay, and clears it at the end. Standard input, whose size
// is unknown, and output that is no terminal show none.
ReadResult Analyze(const std::string& name, readings::StatsOptions options, StatsReport& report,
                   const StatsProgress& shown) {
  // Both early returns leave `options.progress` as the caller set it and do the work on this
  // thread.
  if (name == "-") return readings::AnalyzeSource(SourceFor(name), options, report);
  if (!isatty(shown.fd)) return readings::AnalyzeFile(name, options, report);
  readings::Progress progress;
  // `options` is this function's own copy, so the pointer to the local `progress` does not reach
  // the caller's settings. The reader thread uses that local, `options`, `name` and `report` by
  // reference, so it must be joined before this function returns.
  options.progress = &progress;
  std::packaged_task<ReadResult()> task(
      [&] { return readings::AnalyzeFile(name, options, report); });
  // The future is taken before the task is moved into the thread. An exception thrown while
  // reading is kept in it and comes out again at `done.get()` on this thread.
  std::future<ReadResult> done = task.get_future();
  std::thread reader;
  try {
    reader = std::thread(std::move(task));
  } catch (const std::system_error&) {
    // When no thread can be started the file is read here without a progress line. The task may
    // already have been moved from by then, so the analysis is called directly and not through it.
    return readings::AnalyzeFile(name, options, report);
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // A negative delay counts as 0, which shows the line at once.
  const auto after = std::chrono::milliseconds(std::max(shown.afterMs, 0));
  // A terminal's line: the end of a long name.
  std::string label = platform::Shown(name);
  // A label over 50 bytes becomes three dots and its last 47 bytes, 50 again, since the end of a
  // path tells files apart better than its start.
  if (label.size() > 50) label = "..." + label.substr(label.size() - 47);
  size_t width = 0;
  for (;;) {
    const auto elapsed = Clock::now() - start;
    if (elapsed >= after) {
      const std::string line =
          "\rcitac: " + label + ": " + std::to_string(progress.Percent()) + " %";
      WriteAll(shown.fd, line);
      // The widest line so far is remembered, less the carriage return that takes no column, so
      // that the clearing at the end covers all that was written.
      width = std::max(width, line.size() - 1);
    }
    // Before the delay is over the wait is just what is left of it, then 200 ms between updates.
    // With a delay of 500 ms, a file read in 100 ms ends the first wait early and prints nothing.
    const auto wait = elapsed >= after
                          ? std::chrono::milliseconds(200)
                          : std::chrono::duration_cast<std::chrono::milliseconds>(after - elapsed);
    if (done.wait_for(wait) == std::future_status::ready) break;
  }
  // The join comes before the result is handed back, so the caller reads `report` when no other
  // thread can still be writing it.
  reader.join();
  // A width of 0 means that no line was shown, so there is nothing to clear. Otherwise blanks
  // overwrite it and the cursor goes back to the start for the output that follows.
  if (width > 0) WriteAll(shown.fd, "\r" + std::string(width, ' ') + "\r");
  return done.get();
}

// Says why `name` could not be read; true when it could.
bool Report(const ReadResult& result, const std::string& name, std::ostream& err) {
  if (result.status == ReadStatus::kOk) return true;
  // A file that could not be opened gets the system's reason alone; a failure after that is marked
  // as a read error.
  const char* what = result.status == ReadStatus::kOpenFailed ? "" : "read error: ";
  err << "citac stats: " << name << ": " << what << std::strerror(result.error) << '\n';
  return false;
}

// Pads on the left up to `width` bytes. A longer text is kept whole and pushes the rest of its row
// to the right, as cutting a number would change it.
std::string Right(const std::string& text, size_t width) {
  return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

// The label must be at most 16 characters: the padding is an unsigned subtraction, so a longer one
// would ask for a huge string. Values then line up at column 19, after two blanks and the 16 of
// the label.
void Row(std::ostream& out, const char* label, const std::string& value) {
  out << "  " << label << std::string(16 - std::strlen(label), ' ') << value << '\n';
}

std::string AtLine(const std::string& what, int64_t line) {
  return what + " (line " + std::to_string(line) + ")";
}

std::string Seconds(double s) {
  return General(s, 12) + " s";
}

// The significant digits of a mean that the sums hold: long double keeps 19, less a margin
// for its last rounding.
constexpr int kMeanDigits = 18;

// Whether `t` is a number as JSON writes one, so that it can stand for a figure as it is.
bool PlainNumber(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    // At least one digit is needed wherever this is called, so "5." and "1e" are refused, and so
    // is ".5".
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  // JSON forbids a leading zero before another digit: "007" is refused while "0.5" and "-0.5"
  // pass. Such a reading is still a number, but its text cannot be copied into JSON as it stands.
  if (i + 1 < t.size() && t[i] == '0' && t[i + 1] >= '0' && t[i + 1] <= '9') return false;
  if (!digits()) return false;
  // The comma expression steps over the point first and then demands digits. Without a point
  // nothing is consumed and the exponent is looked for next.
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Something left over makes the text no plain number: "1.5 Hz" stops at the blank and is
  // refused, while "-1.5e3" is used up to its end.
  return i == t.size();
}

// Chooses how many digits of the mean to print. PrintStats and PrintJson both call it, and only
// when the mean is in range; PrintJson writes the result as a bare number.
std::string MeanText(const StatsReport& r) {
  // Readings all alike: the mean is the reading, digit for digit.
  if (r.sameReadings && PlainNumber(r.minText)) return r.minText;
  // Else the digits that the readings carry, as far as the sums hold them.
  const int power = r.mean != 0 ? static_cast<int>(std::floor(std::log10(std::fabs(r.mean)))) : 0;
  // Readings with an exponent keep their count of digits: with 6 of them the mean has one before
  // the point and 5 after. The count after the point is held between 0 and 17.
  if (r.exponent) return Scientific(r.mean, std::clamp(r.digits - 1, 0, kMeanDigits - 1));
  // From 10^18 up the digits before the point alone would exceed what the sums hold, so the form
  // changes to one digit, 17 decimals and a power of ten.
  if (power >= kMeanDigits) return Scientific(r.mean, kMeanDigits - 1);
  // For 10000000.123 the power 7 leaves room for 17 - 7 = 10 decimals, but readings with 3
  // decimals cut that to 3. The upper bound must not be below 0, which the clamp needs.
  return Fixed(r.mean, std::clamp(kMeanDigits - 1 - power, 0, r.decimals));
}

// The figures of the stability table, in the order of their columns.
enum class Fig { kAdev, kMdev, kTdev, kHdev, kTotdev, kMtie, kTieRms };

// What a column yields for one tau. With no terms the value means nothing, so the writers test
// `terms` before they show it.
struct FigureValue {
  long double value;
  int64_t terms;
  readings::FigureBounds bounds;
};

// Describes one figure to all the writers, so that they agree on its names, its unit and whether
// it has bounds. `of` picks its numbers out of a point, which lets the writers loop over figures
// without knowing the fields.
struct FigureColumn {
  const char* name;   // in --figures, JSON and CSV
  const char* title;  // in the text table
  bool seconds;       // in seconds: unknown without tau0
  bool interval;      // with a chi-squared interval and its edf
  FigureValue (*of)(const readings::StabilityPoint&);
};

using readings::StabilityPoint;
constexpr FigureColumn kFigureColumns[] = {
    {"adev", "ADEV", false, true,
     [](const StabilityPoint& p) {
       return FigureValue{p.adev, p.adevTerms, p.adevBounds};
     }},
    {"mdev", "MDEV", false, true,
     [](const StabilityPoint& p) {
       return FigureValue{p.mdev, p.mdevTerms, p.mdevBounds};
     }},
    {"tdev", "TDEV", true, true,
     [](const StabilityPoint& p) {
       // TDEV is MDEV scaled by tau, so it rests on the same terms and has no count of its own.
       return FigureValue{p.tdev, p.mdevTerms, p.tdevBounds};
     }},
    {"hdev", "HDEV", false, true,
     [](const StabilityPoint& p) {
       return FigureValue{p.hdev, p.hdevTerms, p.hdevBounds};
     }},
    {"totdev", "TOTDEV", false, true,
     [](const StabilityPoint& p) {
       return FigureValue{p.totdev, p.totdevTerms, p.totdevBounds};
     }},
    // Of the time error itself: no chi-squared law, so no interval.
    {"mtie", "MTIE", true, false,
     [](const StabilityPoint& p) {
       return FigureValue{p.mtie, p.timeErrorTerms, {}};
     }},
    {"tie_rms", "TIErms", true, false,
     [](const StabilityPoint& p) {
       return FigureValue{p.tieRms, p.timeErrorTerms, {}};
     }},
};

std::string InputText(const StatsReport& r) {
  switch (r.input) {
    case readings::InputKind::kNominal:
      return "frequency ÷ nominal " + General(r.nominal, 15) + " Hz";
    case readings::InputKind::kFractional:
      return "fractional frequency";
    case readings::InputKind::kPhase:
      return "phase";
    default:
      return "frequency ÷ mean";
  }
}

std::string GapRuleText(const StatsReport& r) {
  if (r.bridged) return "gaps bridged at the stretch's mean frequency";
  std::string text = "terms touching a missing slot left out";
  if (!r.notBridged.empty()) text += " (not bridged: " + r.notBridged + ")";
  return text;
}

// The null pointer for the remaining case is meant: PrintJson tests for it and writes a JSON null.
const char* NoiseName(readings::NoiseMethod m) {
  switch (m) {
    case readings::NoiseMethod::kLag1:
      return "lag1";
    case readings::NoiseMethod::kB1:
      return "b1";
    default:
      return nullptr;
  }
}

// Prints the counts and stamps first, which exist even for a file without readings, then what
// needs readings, and last the stability tables. Rows that would say nothing, such as repeats when
// there are none, are left out.
void PrintStats(std::ostream& out, const std::string& name, const StatsReport& r,
                const std::vector<Fig>& figures) {
  out << name << '\n';
  Row(out, "lines", std::to_string(r.lines));
  Row(out, "readings", std::to_string(r.readings));
  Row(out, "blank lines", std::to_string(r.blanks));
  Row(out, "skipped lines",
      r.skipped == 0 ? std::string("0")
                     : std::to_string(r.skipped) + " (first: line " +
                           std::to_string(r.firstSkippedLine) + ")");
  if (r.cutLines > 0) {
    std::string text = std::to_string(r.cutLines) + " cut at 255 characters; first:";
    // `firstCutLines` may hold fewer lines than were cut; the dots below are added just when the
    // count exceeds the list.
    for (size_t i = 0; i < r.firstCutLines.size(); ++i)
      text += std::string(i ? ", " : " ") + "line " + std::to_string(r.firstCutLines[i]);
    if (r.cutLines > static_cast<int64_t>(r.firstCutLines.size())) text += ", ...";
    Row(out, "long lines", text);
  }
  if (r.stampedLines == 0) {
    Row(out, "stamps", "none");
  } else {
    Row(out, "first stamp", AtLine(r.firstStamp, r.firstStampLine));
    Row(out, "last stamp", AtLine(r.lastStamp, r.lastStampLine));
    if (r.timeGrid) Row(out, "step", std::to_string(r.stepSeconds) + " s");
    if (r.badStamps > 0)
      Row(out, "bad stamps",
          std::to_string(r.badStamps) + " (first: line " + std::to_string(r.firstBadStampLine) +
              "; no such date)");
  }
  // Below here the report is about the readings: the chosen stretch, mean and extremes need at
  // least one, so a file without any ends its output here.
  if (r.readings == 0) return;
  // The sampler's grid is looked at first, as it explains a tau0 that differs from the stamps'
  // step. The plain grid of stamps gets no row, since the step is already printed.
  if (r.sampler)
    Row(out, "grid",
        "readings in their order, tau0 = mean step " + Seconds(r.meanStep) +
            " (the stamps repeat or skip: a sampler slightly off the stamps' " +
            std::to_string(r.stepSeconds) + " s step)");
  else if (r.linesAsked)
    Row(out, "grid", "a slot a line (--grid lines)");
  // When the stamps go back, the file falls into stretches and the figures are of one of them, so
  // the lines it covers are named.
  if (r.stretches.size() > 1) {
    const readings::StretchInfo& s = r.stretches[r.chosen];
    Row(out, "stretches",
        std::to_string(r.stretches.size()) + " (the stamps go back); figures of lines " +
            std::to_string(s.firstLine) + " to " + std::to_string(s.lastLine) + ", " +
            std::to_string(s.readings) + " readings");
  }
  if (r.gaps == 0) {
    Row(out, "gaps", "none");
  } else {
    // The number of gaps and the number of missing slots differ: two gaps of 1 and 4 slots print
    // as "2, 5 missing; longest 4". In the list that follows, the number in brackets is the slots
    // missing at that line.
    std::string text = std::to_string(r.gaps) + ", " + std::to_string(r.missing) +
                       " missing; longest " + std::to_string(r.longestGap.missing) +
                       " before line " + std::to_string(r.longestGap.line) + "; first:";
    for (size_t i = 0; i < r.firstGaps.size(); ++i)
      text += std::string(i ? ", " : " ") + "line " + std::to_string(r.firstGaps[i].line) + " (" +
              std::to_string(r.firstGaps[i].missing) + ")";
    if (r.gaps > static_cast<int64_t>(r.firstGaps.size())) text += ", ...";
    Row(out, "gaps", text);
  }
  if (r.repeats > 0)
    Row(out, "repeats",
        std::to_string(r.repeats) + " (first: line " + std::to_string(r.firstRepeatLine) +
            "; a stamp equal to the one before, no term across it)");
  if (r.tau0 > 0)
    Row(out, "tau0", Seconds(r.tau0));
  else
    Row(out, "tau0", "unknown (give --tau0 SEC)");
  Row(out, "mean", r.meanInRange ? MeanText(r) : "out of range");
  // One reading has no spread, so it gets a dash and not a deviation of 0.
  Row(out, "deviation",
      r.count < 2          ? std::string("-")
      : r.deviationInRange ? General(r.deviation, 4)
                           : std::string("out of range"));
  Row(out, "minimum", AtLine(r.minText, r.minLine));
  Row(out, "maximum", AtLine(r.maxText, r.maxLine));
  // A drift a day needs the length of a slot. Without tau0 it is given per slot instead, and then
  // not for phase readings; in the remaining cases there is no drift row.
  if (r.driftKnown)
    Row(out, "drift", Scientific(r.driftPerDay, 3) + " a day (fractional, least squares)");
  else if (r.count >= 2 && r.tau0 <= 0 && r.input != readings::InputKind::kPhase)
    Row(out, "drift", Scientific(r.driftPerSlot, 3) + " a slot (fractional, least squares)");
  Row(out, "input", InputText(r));
  Row(out, "gap rule", GapRuleText(r));
  if (r.tausBelowTau0 > 0 || r.tausBeyond > 0)
    Row(out, "taus left out",
        std::to_string(r.tausBelowTau0) + " below tau0 / 2, " + std::to_string(r.tausBeyond) +
            " beyond every run");
  if (r.points.empty()) {
    if (!r.noTable.empty()) Row(out, "stability", "no table: " + r.noTable);
    return;
  }
  // The time-error figures left out have no columns.
  std::vector<Fig> shown;
  // A reason in `noTimeError` takes out the columns without an interval, MTIE and TIErms. TDEV is
  // also in seconds but has an interval, so it stays.
  for (Fig f : figures)
    if (r.noTimeError.empty() || kFigureColumns[static_cast<size_t>(f)].interval)
      shown.push_back(f);
  if (shown.size() < figures.size()) Row(out, "MTIE, TIE rms", "left out: " + r.noTimeError);
  out << "  Stability, overlapping; " << General(100 * r.confidence, 6)
      << " % intervals (chi-squared, noise a found at each tau); K terms:\n";
  const bool seconds = r.tau0 > 0;
  // As many figures a table as keep within 100 columns: 41 with an interval, 20 without (the
  // windows at τ0 are one more than the readings: 10^7 of them take 8 digits and a space).
  constexpr size_t kWidth = 100, kTau = 17;
  auto width = [](Fig f) { return kFigureColumns[static_cast<size_t>(f)].interval ? 41u : 20u; };
  // Each round prints one table of the figures from `g` up to, not including, `end`. With all
  // seven chosen, ADEV and MDEV take 17 + 41 + 41 = 99 columns, HDEV and TDEV the same again, and
  // TOTDEV, MTIE and TIErms 17 + 41 + 20 + 20 = 98.
  for (size_t g = 0, end = 0; g < shown.size(); g = end) {
    size_t used = kTau + width(shown[g]);
    // The first figure is taken before the width is tested, so `end` moves on by at least one and
    // the outer loop ends even if a figure is wider than the table.
    for (end = g + 1; end < shown.size() && used + width(shown[end]) <= kWidth; ++end)
      used += width(shown[end]);
    std::string head = Right(seconds ? "tau/s" : "tau/tau0", 14) + Right("a", 3);
    for (size_t k = g; k < end; ++k) {
      const FigureColumn& c = kFigureColumns[static_cast<size_t>(shown[k])];
      head += Right(seconds && c.seconds ? std::string(c.title) + "/s" : c.title, 11);
      head += c.interval ? Right("lo", 11) + Right("hi", 11) + Right("K", 8) : Right("K", 9);
    }
    out << head << '\n';
    for (const readings::StabilityPoint& p : r.points) {
      // Without tau0 the head reads tau/tau0 and the number counts slots. A question mark stands
      // for alpha where no noise was identified.
      std::string row =
          Right(General(p.tau, 12), 14) +
          Right(p.noise == readings::NoiseMethod::kNone ? "?" : std::to_string(p.alpha), 3);
      for (size_t k = g; k < end; ++k) {
        const FigureColumn& c = kFigureColumns[static_cast<size_t>(shown[k])];
        const FigureValue v = c.of(p);
        // A figure in seconds cannot be stated without tau0 even when its terms are there. The
        // value and its bounds then become dashes while K is still printed.
        const bool known = v.terms > 0 && (!c.seconds || seconds);
        row += Right(known ? Scientific(v.value, 3) : "-", 11);
        if (c.interval)
          row += Right(known && v.bounds.known ? Scientific(v.bounds.lo, 3) : "-", 11) +
                 Right(known && v.bounds.known ? Scientific(v.bounds.hi, 3) : "-", 11) +
                 Right(std::to_string(v.terms), 8);
        else
          row += Right(std::to_string(v.terms), 9);
      }
      out << row << '\n';
    }
  }
}

// A figure as a JSON number, null when it has none.
void Figure(platform::JsonWriter& json, const char* key, bool known, const std::string& text) {
  json.Key(key);
  if (known && text != "out of range")
    json.Number(text);
  else
    json.Null();
}

void Figure(platform::JsonWriter& json, const char* key, bool known, long double v,
            int significant = 12) {
  // The number is formatted just when it is known, and an infinite or undefined one is turned into
  // null, since JSON has no way to write it.
  Figure(json, key, known && std::isfinite(v), known ? General(v, significant) : std::string());
}

// A line number, null for none.
void Line(platform::JsonWriter& json, const char* key, int64_t n) {
  json.Key(key);
  if (n > 0)
    json.Integer(n);
  else
    json.Null();
}

// The input as JSON names it, by readings::InputKind.
constexpr const char* kInputNames[] = {"frequency_over_mean", "frequency_over_nominal",
                                       "fractional", "phase"};

// Appends one object for a file to the writer's text; the caller decides whether it stands alone
// or inside a list. From "stretches" to "stability" the keys are present only when the file has
// readings, so a reader of the JSON must allow for their absence.
void PrintJson(platform::JsonWriter& json, const std::string& name, const StatsReport& r,
               const std::vector<Fig>& figures) {
  json.BeginObject().Key("file").String(name).Key("lines").Integer(r.lines);
  json.Key("readings").Integer(r.readings).Key("blank_lines").Integer(r.blanks);
  json.Key("skipped_lines").Integer(r.skipped);
  Line(json, "first_skipped_line", r.firstSkippedLine);
  json.Key("cut_lines").Integer(r.cutLines).Key("first_cut_lines").BeginArray();
  for (int64_t line : r.firstCutLines) json.Integer(line);
  json.EndArray();
  if (r.stampedLines > 0) {
    json.Key("first_stamp").String(r.firstStamp).Key("first_stamp_line").Integer(r.firstStampLine);
    json.Key("last_stamp").String(r.lastStamp).Key("last_stamp_line").Integer(r.lastStampLine);
  } else {
    json.Key("first_stamp").Null().Key("last_stamp").Null();
  }
  // The step is an integer, so it goes through the text form of Figure and keeps all its digits.
  Figure(json, "step_s", r.timeGrid, std::to_string(r.stepSeconds));
  // The sampler is tested before the grid of stamps, because such a file may have a step and yet
  // be counted in the order of its readings.
  json.Key("grid").String(r.sampler ? "readings_in_order" : r.timeGrid ? "stamps" : "lines");
  Figure(json, "mean_step_s", r.meanStep > 0, r.meanStep);
  json.Key("bad_stamps").Integer(r.badStamps);
  Line(json, "first_bad_stamp_line", r.firstBadStampLine);
  Figure(json, "tau0_s", r.tau0 > 0, r.tau0);
  if (r.readings > 0) {
    json.Key("stretches").BeginArray();
    for (const readings::StretchInfo& s : r.stretches)
      json.BeginObject()
          .Key("first_line")
          .Integer(s.firstLine)
          .Key("last_line")
          .Integer(s.lastLine)
          .Key("readings")
          .Integer(s.readings)
          .EndObject();
    // "stretch" is an index into the array just written, counted from 0.
    json.EndArray().Key("stretch").Integer(static_cast<int64_t>(r.chosen));
    json.Key("count").Integer(r.count).Key("gaps").Integer(r.gaps);
    json.Key("repeats").Integer(r.repeats);
    Line(json, "first_repeat_line", r.firstRepeatLine);
    json.Key("missing").Integer(r.missing).Key("longest_gap");
    if (r.gaps)
      json.BeginObject()
          .Key("line")
          .Integer(r.longestGap.line)
          .Key("missing")
          .Integer(r.longestGap.missing)
          .EndObject();
    else
      json.Null();
    json.Key("first_gaps").BeginArray();
    for (const auto& gap : r.firstGaps)
      json.BeginObject()
          .Key("line")
          .Integer(gap.line)
          .Key("missing")
          .Integer(gap.missing)
          .EndObject();
    json.EndArray();
    // MeanText is called only for a mean in range. Its text goes in unchanged, so the JSON shows
    // the same digits as the text output.
    Figure(json, "mean", r.meanInRange, r.meanInRange ? MeanText(r) : std::string());
    Figure(json, "deviation", r.count >= 2 && r.deviationInRange, r.deviation, 6);
    json.Key("minimum").BeginObject().Key("text").String(r.minText);
    json.Key("line").Integer(r.minLine).EndObject();
    json.Key("maximum").BeginObject().Key("text").String(r.maxText);
    json.Key("line").Integer(r.maxLine).EndObject();
    Figure(json, "drift_per_day", r.driftKnown, r.driftPerDay, 6);
    // The enum value is the index, so the order of kInputNames has to follow that of InputKind.
    json.Key("input").String(kInputNames[static_cast<size_t>(r.input)]);
    Figure(json, "nominal_hz", r.input == readings::InputKind::kNominal, r.nominal, 15);
    json.Key("gap_rule").String(r.bridged ? "bridged" : "strict");
    json.Key("not_bridged");
    if (r.notBridged.empty())
      json.Null();
    else
      json.String(r.notBridged);
    Figure(json, "confidence", true, r.confidence, 6);
    json.Key("taus_below_tau0").Integer(r.tausBelowTau0);
    json.Key("taus_beyond").Integer(r.tausBeyond);
    json.Key("stability_left_out");
    if (r.noTable.empty())
      json.Null();
    else
      json.String(r.noTable);
    json.Key("time_error_left_out");
    if (r.noTimeError.empty())
      json.Null();
    else
      json.String(r.noTimeError);
    json.Key("stability").BeginArray();
    for (const StabilityPoint& p : r.points) {
      json.BeginObject().Key("factor").Integer(p.factor);
      // In seconds when "tau0_s" is a number, otherwise in slots. "factor" beside it is a whole
      // number of slots either way.
      Figure(json, "tau", true, p.tau);
      json.Key("alpha");
      if (p.noise == readings::NoiseMethod::kNone)
        json.Null();
      else
        json.Integer(p.alpha);
      json.Key("noise_method");
      if (const char* how = NoiseName(p.noise))
        json.String(how);
      else
        json.Null();
      for (Fig f : figures) {
        const FigureColumn& c = kFigureColumns[static_cast<size_t>(f)];
        const FigureValue v = c.of(p);
        // The same test as in the text table: no terms, or seconds without tau0, give null for the
        // value and the bounds, while the terms are still written.
        const bool known = v.terms > 0 && (!c.seconds || r.tau0 > 0);
        const std::string name = c.name;
        Figure(json, name.c_str(), known, v.value, 6);
        if (c.interval) {
          Figure(json, (name + "_lo").c_str(), known && v.bounds.known, v.bounds.lo, 6);
          Figure(json, (name + "_hi").c_str(), known && v.bounds.known, v.bounds.hi, 6);
          // The edf is judged by its own value and not by whether the bounds are known, so one can
          // be null while the other is there.
          Figure(json, (name + "_edf").c_str(), known && v.bounds.edf > 0, v.bounds.edf, 6);
        }
        json.Key((name + "_terms").c_str()).Integer(v.terms);
      }
      json.EndObject();
    }
    json.EndArray();
  }
  json.Key("out_of_memory").Bool(r.memoryShort).EndObject();
}

// A CSV field: quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// One row a reading: an ISO stamp as written, a time of day in ISO's form, or the line number
// when it has no stamp.
ReadResult WriteCsv(std::ostream& out, const std::string& name, bool withName) {
  std::string rows;
  const std::string prefix = withName ? CsvField(name) + "," : std::string();
  int64_t lineNumber = 0;
  ReadResult result = readings::ReadLines(SourceFor(name), [&](std::string_view text) {
    ++lineNumber;
    MeasurementLine line = readings::ParseMeasurementLine(text);
    if (line.kind != MeasurementLine::Kind::kReading) return;
    rows += prefix;
    if (line.iso) {
      // The date and the offset belong to the time: readings a day apart stay apart.
      rows += line.stamp;
    } else if (line.stamped) {
      char stamp[9];
      readings::FormatStamp(line.stampSeconds, stamp, true);
      // The formatted time is HH:MM:SS, so places 6 and 7 are the seconds. A leap second is
      // written over them as 60.
      if (line.leap) stamp[6] = '6', stamp[7] = '0';
      rows += stamp;
    } else {
      rows += std::to_string(lineNumber);
    }
    rows += ',';
    rows += line.text;
    rows += '\n';
    // Rows go out in blocks of about 64 KiB, so the memory used does not grow with the file and
    // the stream is not called for each reading.
    if (rows.size() >= 1 << 16) {
      out << rows;
      rows.clear();
    }
  });
  // The last part block goes out even when reading failed, so the rows before the failure are kept
  // and the caller reports the error.
  out << rows;
  return result;
}

// The stability table as CSV: a row a tau, every figure with its interval, edf and terms;
// empty fields where a figure has none.
void WriteStabilityCsv(std::string& rows, const std::string& name, bool withName,
                       const StatsReport& r, const std::vector<Fig>& figures) {
  for (const StabilityPoint& p : r.points) {
    if (withName) rows += CsvField(name) + ",";
    rows += General(p.tau, 12) + "," + std::to_string(p.factor) + ",";
    // An unknown alpha is left empty. Each field after it brings its own comma, so the row still
    // has all its places: tau 1, factor 1 and an ADEV of 0.5 begin "1,1,,0.5".
    if (p.noise != readings::NoiseMethod::kNone) rows += std::to_string(p.alpha);
    for (Fig f : figures) {
      const FigureColumn& c = kFigureColumns[static_cast<size_t>(f)];
      const FigureValue v = c.of(p);
      const bool known = v.terms > 0 && (!c.seconds || r.tau0 > 0);
      auto field = [&](bool there, long double x) {
        rows += ',';
        // The comma has already been added, so a number that is unknown or not finite leaves an
        // empty field and does not shift the ones after it.
        if (there && std::isfinite(x)) rows += General(x, 6);
      };
      field(known, v.value);
      if (c.interval) {
        field(known && v.bounds.known, v.bounds.lo);
        field(known && v.bounds.known, v.bounds.hi);
        field(known && v.bounds.edf > 0, v.bounds.edf);
      }
      rows += "," + std::to_string(v.terms);
    }
    rows += '\n';
  }
}

std::string StabilityCsvHeader(bool withName, const std::vector<Fig>& figures) {
  std::string head = withName ? "file,tau,factor,alpha" : "tau,factor,alpha";
  for (Fig f : figures) {
    const FigureColumn& c = kFigureColumns[static_cast<size_t>(f)];
    // The empty part names the value itself. For adev this gives adev, adev_lo, adev_hi, adev_edf
    // and adev_terms; for mtie just mtie and mtie_terms.
    for (const char* part : {"", "_lo", "_hi", "_edf", "_terms"})
      if (c.interval || part[0] == '\0' || std::strcmp(part, "_terms") == 0)
        head += std::string(",") + c.name + part;
  }
  return head + "\n";
}

}  // namespace

// A file too large for the memory there is, told apart from one that cannot be read: more
// memory, or a smaller file, makes it work.
constexpr int kOutOfMemory = 5;

// The figures, their intervals and the JSON fields, for --help.
const char* const kStatsFiguresHelp =
    "Figures, overlapping, at tau = m tau0; a term touching a missing slot is left out\n"
    "(with --bridge-gaps the slot is taken at the mean frequency), K is the terms kept:\n"
    "  ADEV    Allan deviation, second differences of the phase\n"
    "  MDEV    modified Allan deviation, of the phase averaged over tau\n"
    "  TDEV    time deviation, tau MDEV / sqrt 3, in seconds (needs tau0)\n"
    "  HDEV    Hadamard deviation, third differences of the phase (drift-free)\n"
    "  TOTDEV  total deviation, the phase reflected at the stretch's two ends\n"
    "  MTIE    maximum time interval error: the largest peak-to-peak time error x\n"
    "          within tau, in seconds (needs tau0)\n"
    "  TIErms  rms of x(t + tau) - x(t), in seconds (needs tau0)\n"
    "MTIE and TIErms are of the time error itself, x = sum of y tau0 (--phase: the\n"
    "readings), over the windows of m + 1 slots without a gap; K is the windows.\n"
    "The others each with their interval lo..hi at --confidence P (68.3 % by\n"
    "default): sigma times sqrt(edf / chi2), edf by Greenhall's method (TOTDEV:\n"
    "b T/tau - c) under the noise alpha found at each tau (2 white PM, 1 flicker PM,\n"
    "0 white FM, -1 flicker FM, -2 random-walk FM) by the lag-1 autocorrelation, or\n"
    "B1 below 30 averages.\n"
    "JSON per tau: factor, tau, alpha, noise_method (lag1, b1 or null), and for each\n"
    "figure FIG of adev, mdev, tdev, hdev, totdev: FIG, FIG_lo, FIG_hi, FIG_edf,\n"
    "FIG_terms; of mtie, tie_rms (no interval): FIG, FIG_terms; per file: input,\n"
    "nominal_hz, gap_rule (strict or bridged), not_bridged, confidence,\n"
    "taus_below_tau0, taus_beyond, stability_left_out, time_error_left_out.\n"
    "With --hat: files, common_readings, input, tau0, confidence, stability_left_out,\n"
    "and hat, a tau each: factor, tau, and adev, adev_lo, adev_hi, adev_edf as arrays\n"
    "of the oscillators A, B, C (null where the pairs give a variance below 0).\n\n";

// The sigma-tau picture of a report: the fractional figures chosen, with their intervals; TDEV
// in seconds only where it is the one chosen.
picture::SigmaTauPicture PictureOf(const std::string& name, const StatsReport& r,
                                   const std::vector<Fig>& figures) {
  picture::SigmaTauPicture pic;
  pic.file = name;
  pic.firstStamp = r.firstStamp;
  pic.lastStamp = r.lastStamp;
  // Fractional figures and figures in seconds cannot share an axis. The seconds are drawn only if
  // every figure chosen is in seconds; one fractional figure among them turns the picture to the
  // fractional ones.
  const bool timeOnly = std::all_of(figures.begin(), figures.end(), [](Fig f) {
    return kFigureColumns[static_cast<size_t>(f)].seconds;
  });
  pic.yLabel = timeOnly ? "TDEV (s)" : "\xcf\x83_y(\xcf\x84)";  // σ_y(τ)
  if (r.tau0 <= 0) pic.xLabel = "\xcf\x84 (slots)";
  for (Fig f : figures) {
    const FigureColumn& c = kFigureColumns[static_cast<size_t>(f)];
    // Leaves out the figures of the other unit, and those in seconds when tau0 is unknown. That
    // can leave no series at all, which WritePicture turns down.
    if (c.seconds != timeOnly || (c.seconds && r.tau0 <= 0)) continue;
    picture::SigmaTauSeries series;
    series.name = c.title;
    for (const readings::StabilityPoint& p : r.points) {
      const FigureValue v = c.of(p);
      // A tau without terms or with a value that is not finite gives no point, so the series is
      // shorter than the table.
      if (v.terms <= 0 || !std::isfinite(v.value)) continue;
      picture::SigmaTauPoint point;
      point.tau = p.tau;
      point.value = static_cast<double>(v.value);
      point.interval = v.bounds.known;
      point.lo = static_cast<double>(v.bounds.lo);
      point.hi = static_cast<double>(v.bounds.hi);
      series.points.push_back(point);
    }
    pic.series.push_back(std::move(series));
  }
  return pic;
}

// The three-cornered hat of three logs of pairs A−B, B−C, C−A.
constexpr const char* kOscillators[] = {"A", "B", "C"};
// The order is that of the files on the command line and of `h.pairs`. The oscillators above are
// likewise in the order of the arrays in a HatPoint.
constexpr const char* kPairs[] = {"A-B", "B-C", "C-A"};

// The input and tau0 are shown from the first pair, standing for the three that were analysed with
// the same settings. A missing table is explained by the hat's own reason or, failing that, by the
// first pair's.
void PrintHat(std::ostream& out, const std::array<std::string, 3>& files,
              const readings::HatReport& h, const readings::StatsOptions& settings) {
  const StatsReport& first = h.pairs[0];
  out << "three-cornered hat\n";
  for (size_t f = 0; f < 3; ++f)
    Row(out, kPairs[f],
        files[f] + " (" + std::to_string(h.pairs[f].count) + " readings on the common slots)");
  Row(out, "common slots",
      std::to_string(h.commonReadings) + " readings on slots all three logs hold");
  Row(out, "input", InputText(first));
  if (first.tau0 > 0)
    Row(out, "tau0", Seconds(first.tau0));
  else
    Row(out, "tau0", "unknown (give --tau0 SEC)");
  if (h.points.empty()) {
    Row(out, "stability", "no table: " + (h.noTable.empty() ? first.noTable : h.noTable));
    return;
  }
  // With pair variances AB 5, CA 4 and BC 3, A gets (5 + 4 - 3) / 2 = 3, B 2 and C 1, which add up
  // to the pairs again. With AB 1, CA 1 and BC 3, A comes to -0.5, which has no square root and is
  // shown as a dash.
  out << "  Each oscillator's ADEV from the pairs' (sA^2 = (sAB^2 + sCA^2 - sBC^2) / 2, and\n"
         "  so on round) with its " +
             General(settings.confidence * 100, 4) +
             " % interval, the pairs taken as independent; - where the pairs\n"
             "  give a variance below 0:\n";
  // Ten columns for tau and three of ten for each of the three oscillators make rows of 100
  // columns.
  std::string head = Right(first.tau0 > 0 ? "tau/s" : "tau/tau0", 10);
  for (const char* o : kOscillators)
    head += Right(o, 10) + Right(std::string(o) + " lo", 10) + Right(std::string(o) + " hi", 10);
  out << head << '\n';
  for (const readings::HatPoint& p : h.points) {
    std::string row = Right(General(p.tau, 8), 10);
    for (size_t k = 0; k < 3; ++k) {
      // An oscillator may have a value but no degrees of freedom; its deviation is then shown with
      // dashes for the bounds.
      const bool interval = p.known[k] && p.edf[k] > 0;
      row += Right(p.known[k] ? Scientific(p.adev[k], 3) : "-", 10) +
             Right(interval ? Scientific(p.lo[k], 3) : "-", 10) +
             Right(interval ? Scientific(p.hi[k], 3) : "-", 10);
    }
    out << row << '\n';
  }
}

// Gives the numbers of PrintHat as one object. Per tau the values are arrays of three in the order
// A, B, C, with null in the place of an unknown one, so an index keeps its meaning.
void PrintHatJson(platform::JsonWriter& json, const std::array<std::string, 3>& files,
                  const readings::HatReport& h, const readings::StatsOptions& settings) {
  const StatsReport& first = h.pairs[0];
  json.BeginObject().Key("files").BeginArray();
  for (const std::string& f : files) json.String(f);
  json.EndArray().Key("common_readings").Integer(h.commonReadings);
  json.Key("input").String(kInputNames[static_cast<size_t>(first.input)]);
  Figure(json, "tau0", first.tau0 > 0, first.tau0);
  Figure(json, "confidence", true, settings.confidence);
  json.Key("stability_left_out");
  if (h.points.empty())
    json.String(h.noTable.empty() ? first.noTable : h.noTable);
  else
    json.Null();
  // Writes one key with its array of three; `value` is called with 0, 1 and 2 and must write
  // exactly one element each time.
  auto each = [&json](const char* key, auto value) {
    json.Key(key).BeginArray();
    for (size_t k = 0; k < 3; ++k) value(k);
    json.EndArray();
  };
  json.Key("hat").BeginArray();
  for (const readings::HatPoint& p : h.points) {
    json.BeginObject().Key("factor").Integer(p.factor);
    Figure(json, "tau", true, p.tau);
    auto number = [&json](bool known, long double v) {
      if (known && std::isfinite(v))
        json.Number(General(v, 6));
      else
        json.Null();
    };
    each("adev", [&](size_t k) { number(p.known[k], p.adev[k]); });
    each("adev_lo", [&](size_t k) { number(p.known[k] && p.edf[k] > 0, p.lo[k]); });
    each("adev_hi", [&](size_t k) { number(p.known[k] && p.edf[k] > 0, p.hi[k]); });
    each("adev_edf", [&](size_t k) { number(p.known[k] && p.edf[k] > 0, p.edf[k]); });
    json.EndObject();
  }
  // RunHat has returned with an error before this point if memory ran short for a pair, so the
  // field is constantly false.
  json.EndArray().Key("out_of_memory").Bool(false).EndObject();
}

// Writes the picture, or says why it could not.
bool WritePicture(const std::string& path, const picture::SigmaTauPicture& pic, std::ostream& err) {
  // The points of all the series are counted first: a picture of empty axes would look like a
  // result, so none is written and the caller gets false.
  size_t points = 0;
  for (const picture::SigmaTauSeries& s : pic.series) points += s.points.size();
  if (points == 0) {
    err << "citac stats: " << path << ": not written: no figure to draw\n";
    return false;
  }
  const picture::PictureResult written = picture::WriteSigmaTau(pic, path);
  if (!written.ok()) err << "citac stats: " << written.message << '\n';
  return written.ok();
}

// Checks the outcome in order before printing: a failed read, logs stamped differently, then too
// little memory. The report is written before the picture, so a picture that fails still leaves
// the figures on the output and changes the exit code to 1.
int RunHat(const std::array<std::string, 3>& files, readings::StatsOptions settings, bool json,
           const std::string& plotPath, std::ostream& out, std::ostream& err) {
  // Only the Allan deviation of each pair goes into the hat.
  settings.hadamard = settings.total = false;
  readings::HatReport h;
  // The same `settings` go to the analysis and, below, to the printing, so the confidence stated
  // is the one the bounds were worked out with.
  const readings::HatResult r = readings::AnalyzeHat(files, settings, settings.confidence, h);
  if (r.failure == readings::HatFailure::kRead) {
    Report(r.result, files[r.file], err);
    return 1;
  }
  if (r.failure == readings::HatFailure::kMixedStamps) {
    err << "citac stats: --hat: the logs are not stamped alike (all ISO, all times of day, or "
           "none)\n";
    return 1;
  }
  for (size_t f = 0; f < 3; ++f)
    if (h.pairs[f].memoryShort) {
      // Bytes are rounded up to whole megabytes, and to 1 at least: 1500000 bytes give (1500000 +
      // 999999) / 1000000 = 2.
      const int64_t mb = std::max<int64_t>(1, (h.pairs[f].neededBytes + 999999) / 1000000);
      err << "citac: " << files[f] << ": out of memory after " << h.pairs[f].lines
          << " lines (about " << mb << " MB needed)\n";
      return kOutOfMemory;
    }
  if (json) {
    std::string text;
    platform::JsonWriter writer(text);
    PrintHatJson(writer, files, h, settings);
    out << text << '\n';
  } else {
    PrintHat(out, files, h, settings);
  }
  out.flush();
  if (plotPath.empty()) return 0;
  picture::SigmaTauPicture pic;
  pic.file = files[0] + ", " + files[1] + ", " + files[2];
  pic.firstStamp = h.pairs[0].firstStamp;
  pic.lastStamp = h.pairs[0].lastStamp;
  // Each hex escape here is ended by a character that is no hex digit. A letter from a to f right
  // after one would be read as part of it.
  pic.yLabel = "\xcf\x83_y(\xcf\x84)";
  for (size_t k = 0; k < 3; ++k) {
    picture::SigmaTauSeries series;
    series.name = std::string("ADEV ") + kOscillators[k];
    for (const readings::HatPoint& p : h.points) {
      // A tau at which this oscillator has no variance is left out of its series, while the other
      // two may still have a point there.
      if (!p.known[k]) continue;
      series.points.push_back({p.tau, static_cast<double>(p.adev[k]), p.edf[k] > 0,
                               static_cast<double>(p.lo[k]), static_cast<double>(p.hi[k])});
    }
    pic.series.push_back(std::move(series));
  }
  return WritePicture(plotPath, pic, err) ? 0 : 1;
}

// A number that is all of `text`, finite; false when it is not.
bool FiniteNumber(const std::string& text, double& v) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also reads "inf" and "nan", so the value is tested as well. "5s" leaves text
  // behind, "1e999" is out of range and the empty text has no number; all three are refused.
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(v);
}

// Returns 0 when all went well, 1 when a file or picture failed, kOutOfMemory when a file was too
// large, and the code of a refused command line. The option callbacks write into the locals
// declared first, so what depends on several options is checked after the parse.
int RunStatsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const StatsProgress& progress) {
  bool csv = false, json = false, stabilityCsv = false;
  bool nominal = false, fractional = false, phase = false, hat = false;
  std::string plotPath;
  readings::StatsOptions settings;
  // The default is the order of the table's columns. --figures replaces the list, and its order
  // then becomes the order of the output.
  std::vector<Fig> figures = {Fig::kAdev,   Fig::kMdev, Fig::kTdev,  Fig::kHdev,
                              Fig::kTotdev, Fig::kMtie, Fig::kTieRms};
  auto usage = [&err](const std::string& why) {
    err << platform::Refusal("citac stats", why);
    return platform::kCommandLineRefused;
  };
  const std::vector<platform::Option> rules = {
      {"--tau0", 0, "SEC", "the step of an unstamped file, or in place of the stamps' step",
       [&settings](const std::string& value) -> std::string {
         double tau0 = 0;
         if (!FiniteNumber(value, tau0) || !(tau0 > 0))
           return "--tau0 takes seconds above 0, not '" + platform::Shown(value) + "'";
         settings.tau0 = tau0;
         return {};
       }},
      {"--grid", 0, "stamps|lines",
       "the slots: the stamps' step, or a line each; by default the stamps'\n"
       "unless they repeat or skip as a sampler slightly off their step does",
       [&settings](const std::string& value) -> std::string {
         if (value == "stamps")
           settings.grid = readings::GridChoice::kStamps;
         else if (value == "lines")
           settings.grid = readings::GridChoice::kLines;
         else
           return "--grid takes stamps or lines, not '" + platform::Shown(value) + "'";
         return {};
       }},
      {"--nominal", 0, "HZ", "readings are frequencies: y = reading / HZ - 1 (default: / mean)",
       [&](const std::string& value) -> std::string {
         double hz = 0;
         if (!FiniteNumber(value, hz) || !(hz > 0))
           return "--nominal takes a frequency in Hz above 0, not '" + platform::Shown(value) + "'";
         settings.nominal = hz;
         nominal = true;
         return {};
       }},
      {"--fractional", 0, nullptr, "readings are fractional frequency y itself",
       platform::Sets(fractional)},
      {"--phase", 0, nullptr, "readings are time error x in seconds: y_i = (x_i+1 - x_i) / tau0",
       platform::Sets(phase)},
      {"--taus", 0, "LIST",
       "the taus: octave 1, 2, 4, ... tau0 (default); decade 1, 10, 100, ...\n"
       "tau0; all: every factor to 100 tau0, then a hundred a decade; or\n"
       "SEC,SEC,...: those seconds, each rounded to a whole factor of tau0",
       [&settings](const std::string& value) -> std::string {
         const std::string refused =
             "--taus takes octave, decade, all or seconds above 0 apart "
             "by commas, not '" +
             platform::Shown(value) + "'";
         // Emptied first, so that of two --taus the last one counts and its seconds are not added
         // to those before.
         settings.tauList.clear();
         if (value == "octave") {
           settings.taus = readings::TauChoice::kOctave;
         } else if (value == "decade") {
           settings.taus = readings::TauChoice::kDecade;
         } else if (value == "all") {
           settings.taus = readings::TauChoice::kAll;
         } else {
           settings.taus = readings::TauChoice::kList;
           for (size_t from = 0;;) {
             const size_t comma = value.find(',', from);
             double seconds = 0;
             // On the last item `comma` is npos and the length asked for runs past the end, which
             // substr cuts to what is there. "1,10" gives 1 and then 10; "1,,10" and "1," contain
             // an empty item and are refused.
             if (!FiniteNumber(value.substr(from, comma - from), seconds) || !(seconds > 0))
               return refused;
             settings.tauList.push_back(seconds);
             if (comma == std::string::npos) break;
             from = comma + 1;
           }
         }
         return {};
       }},
      {"--bridge-gaps", 0, nullptr,
       "take missing slots at the stretch's mean frequency, the phase going\n"
       "on across them (default: terms touching a missing slot left out)",
       platform::Sets(settings.bridgeGaps)},
      {"--confidence", 0, "P", "the probability of the intervals, above 0 and below 1 (0.683)",
       [&settings](const std::string& value) -> std::string {
         double p = 0;
         if (!FiniteNumber(value, p) || !(p > 0 && p < 1))
           return "--confidence takes a probability above 0 and below 1 (as 0.683 or 0.95), "
                  "not '" +
                  platform::Shown(value) + "'";
         settings.confidence = p;
         return {};
       }},
      {"--figures", 0, "FIG,...",
       "the figures worked out and shown, in this order, of adev, mdev,\n"
       "tdev, hdev, totdev, mtie, tie_rms (all by default)",
       [&figures](const std::string& value) -> std::string {
         // The names are gathered in a list of their own, so `figures` changes only once they have
         // all been recognised.
         std::vector<Fig> chosen;
         for (size_t from = 0;;) {
           const size_t comma = value.find(',', from);
           const std::string name = value.substr(from, comma - from);
           size_t k = 0;
           while (k < std::size(kFigureColumns) && name != kFigureColumns[k].name) ++k;
           if (k == std::size(kFigureColumns))
             return "--figures takes adev, mdev, tdev, hdev, totdev, mtie or tie_rms apart by "
                    "commas, not '" +
                    platform::Shown(value) + "'";
           // A name given twice counts once, at its first place: "mdev,adev,mdev" shows mdev and
           // then adev. A second column or JSON key of the same name is avoided that way.
           if (std::find(chosen.begin(), chosen.end(), static_cast<Fig>(k)) == chosen.end())
             chosen.push_back(static_cast<Fig>(k));
           if (comma == std::string::npos) break;
           from = comma + 1;
         }
         figures = std::move(chosen);
         return {};
       }},
      {"--json", 0, nullptr, "the figures as JSON", platform::Sets(json)},
      {"--csv", 0, nullptr, "the readings as time,value rows instead of the figures",
       platform::Sets(csv)},
      {"--hat", 0, nullptr,
       "three logs of pairs A-B, B-C, C-A taken side by side: each oscillator's\n"
       "ADEV with its interval over the slots all three hold",
       platform::Sets(hat)},
      {"--plot", 0, "PICTURE",
       "also writes the sigma-tau plot (the figures chosen, with their\n"
       "intervals) to PICTURE: .svg, .png or .pdf",
       platform::Keeps(plotPath)},
      {"--stability-csv", 0, nullptr,
       "the stability table as CSV, a row a tau, instead of the figures",
       platform::Sets(stabilityCsv)},
  };
  // The parse runs the callbacks above. The flags, the plot path, `settings` and `figures` have
  // their final values only from here on.
  const platform::CommandLine line = platform::ParseCommandLine(rules, args);
  const std::string help =
      std::string("Usage: ") + kStatsUsage +
      "\n"
      "Prints the statistics of each measurement file: counts, stamps, gaps, mean,\n"
      "deviation, extremes, drift, and the stability of the fractional frequency y at\n"
      "each tau. \"-\" reads standard input.\n\n" +
      kStatsFiguresHelp + platform::OptionsHelp(rules);
  if (int code = platform::AnswerCommandLine(line, "citac stats", help, out, err); code >= 0)
    return code;
  const std::vector<std::string>& files = line.operands;
  if (files.empty()) return usage("no measurement file given");
  // Each flag counts as 0 or 1, so a sum above 1 means that two or more were given.
  if (csv + json + stabilityCsv > 1)
    return usage("--csv, --json and --stability-csv do not go together");
  if (nominal + fractional + phase > 1)
    return usage("--nominal, --fractional and --phase do not go together");
  if (phase && settings.bridgeGaps)
    return usage("--bridge-gaps takes frequency readings, not --phase");
  // The figures left out of --figures are not worked out, nor written in JSON or CSV.
  auto chosen = [&figures](Fig f) {
    return std::find(figures.begin(), figures.end(), f) != figures.end();
  };
  settings.hadamard = chosen(Fig::kHdev);
  settings.total = chosen(Fig::kTotdev);
  settings.timeError = chosen(Fig::kMtie) || chosen(Fig::kTieRms);
  // At most one of the three is set by now, so the order of the tests does not matter. With none,
  // the readings are frequencies taken over their mean.
  settings.input = nominal      ? readings::InputKind::kNominal
                   : fractional ? readings::InputKind::kFractional
                   : phase      ? readings::InputKind::kPhase
                                : readings::InputKind::kFrequency;
  if (!plotPath.empty() && (csv || stabilityCsv))
    return usage("--plot does not go with --csv or --stability-csv");
  // There is one path and each file would need its own picture, so a second file would write over
  // the first. --hat draws its three logs into a single picture.
  if (!plotPath.empty() && !hat && files.size() != 1) return usage("--plot takes one file");
  if (hat) {
    if (files.size() != 3) return usage("--hat takes three logs: A-B, B-C and C-A");
    if (csv || stabilityCsv) return usage("--hat does not go with --csv or --stability-csv");
    if (std::find(files.begin(), files.end(), "-") != files.end())
      return usage("--hat reads each log twice: not standard input");
    return RunHat({files[0], files[1], files[2]}, settings, json, plotPath, out, err);
  }
  int code = 0;
  bool first = true;
  // The heads are printed once for all files; the file column appears in them and in the rows
  // under the same condition, more than one file.
  if (csv) out << (files.size() > 1 ? "file,time,value\n" : "time,value\n");
  if (stabilityCsv) out << StabilityCsvHeader(files.size() > 1, figures);
  const bool jsonList = json && files.size() > 1;
  // Each file's object goes out as soon as it is made.
  std::string text;
  // One writer serves all the files, so it knows its place in the list. `text` is emptied after
  // each object has gone out, which keeps the memory to one file's worth.
  platform::JsonWriter writer(text);
  // The opening stays in `text` and goes out with the first object. If every file fails, it goes
  // out with the closing after the loop, so the output is still a whole JSON document.
  if (jsonList) writer.BeginObject().Key("files").BeginArray();
  for (const std::string& name : files) {
    if (csv) {
      if (!Report(WriteCsv(out, name, files.size() > 1), name, err)) code = 1;
      continue;
    }
    StatsReport report;
    // What went out before is on the terminal ahead of the progress line.
    out.flush();
    err.flush();
    if (!Report(Analyze(name, settings, report, progress), name, err)) {
      // A plain failure does not replace the code for too little memory, while that code replaces
      // a plain failure. Whatever the order of the files, kOutOfMemory is what remains.
      if (code == 0) code = 1;
      continue;
    }
    if (report.memoryShort) {
      const int64_t mb = std::max<int64_t>(1, (report.neededBytes + 999999) / 1000000);
      err << "citac: " << name << ": out of memory after " << report.lines << " lines (about " << mb
          << " MB needed)\n";
      code = kOutOfMemory;
      continue;
    }
    if (stabilityCsv) {
      std::string rows;
      WriteStabilityCsv(rows, name, files.size() > 1, report, figures);
      out << rows;
      // The reasons go to the error stream, so that the CSV holds nothing but rows. A missing
      // table is named first, since it already covers the time-error figures.
      if (report.points.empty() && !report.noTable.empty())
        err << "citac stats: " << name << ": no stability table: " << report.noTable << '\n';
      else if (!report.noTimeError.empty())
        err << "citac stats: " << name << ": no mtie, tie_rms: " << report.noTimeError << '\n';
    } else if (json) {
      PrintJson(writer, name, report, figures);
      out << text << (jsonList ? "" : "\n");
      text.clear();
    } else {
      // `first` is cleared after a file that was printed, so the blank line stands between reports
      // and a file that failed adds none.
      if (!first) out << '\n';
      PrintStats(out, name, report, figures);
    }
    first = false;
    if (!plotPath.empty()) readings::GiveBackReadingsLeft();
    if (!plotPath.empty() && !WritePicture(plotPath, PictureOf(name, report, figures), err))
      code = 1;
  }
  // The list is closed even when some of its files failed; those are then missing from it and show
  // in the exit code.
  if (jsonList) {
    writer.EndArray().EndObject();
    out << text << '\n';
  }
  out.flush();
  return code;
}
