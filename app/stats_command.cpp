#include "app/stats_command.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "viewer/measurement_line.h"
#include "viewer/measurement_stats_run.h"
#include "viewer/text_file.h"

const char* const kStatsUsage = "citac stats FILE... [--tau0 SEC] [--json | --csv]";

namespace {

using viewer::MeasurementLine;
using viewer::ReadResult;
using viewer::ReadStatus;
using viewer::StatsReport;

// Numbers are written by to_chars: the same text whatever locale the environment names. The
// buffer holds a long double written out in full (up to 4933 digits before the point).
std::string Chars(long double v, std::chars_format format, int precision) {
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

viewer::ChunkSource SourceFor(const std::string& name) {
  return name == "-" ? viewer::DescriptorSource(0) : viewer::FileSource(name);
}

ReadResult Analyze(const std::string& name, const viewer::StatsOptions& options,
                   StatsReport& report) {
  return name == "-" ? viewer::AnalyzeSource(SourceFor(name), options, report)
                     : viewer::AnalyzeFile(name, options, report);
}

// Says why `name` could not be read; true when it could.
bool Report(const ReadResult& result, const std::string& name, std::ostream& err) {
  if (result.status == ReadStatus::kOk) return true;
  const char* what = result.status == ReadStatus::kOpenFailed ? "" : "read error: ";
  err << "citac stats: " << name << ": " << what << std::strerror(result.error) << '\n';
  return false;
}

std::string Right(const std::string& text, size_t width) {
  return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

void Row(std::ostream& out, const char* label, const std::string& value) {
  out << "  " << label << std::string(16 - std::strlen(label), ' ') << value << '\n';
}

std::string AtLine(const std::string& what, int64_t line) {
  return what + " (line " + std::to_string(line) + ")";
}

std::string Seconds(double s) {
  return General(s, 12) + " s";
}

std::string MeanText(const StatsReport& r) {
  // The mean with the digits that the readings carry.
  return r.exponent ? Scientific(r.mean, r.digits > 1 ? r.digits - 1 : 0)
                    : Fixed(r.mean, r.decimals);
}

void PrintStats(std::ostream& out, const std::string& name, const StatsReport& r) {
  out << name << '\n';
  Row(out, "lines", std::to_string(r.lines));
  Row(out, "readings", std::to_string(r.readings));
  Row(out, "blank lines", std::to_string(r.blanks));
  Row(out, "skipped lines",
      r.skipped == 0 ? std::string("0")
                     : std::to_string(r.skipped) + " (first: line " +
                           std::to_string(r.firstSkippedLine) + ")");
  if (r.stampedLines == 0) {
    Row(out, "stamps", "none");
  } else {
    Row(out, "first stamp", AtLine(r.firstStamp, r.firstStampLine));
    Row(out, "last stamp", AtLine(r.lastStamp, r.lastStampLine));
    if (r.timeGrid) Row(out, "step", std::to_string(r.stepSeconds) + " s");
  }
  if (r.readings == 0) return;
  if (r.stretches.size() > 1) {
    const viewer::StretchInfo& s = r.stretches[r.chosen];
    Row(out, "stretches",
        std::to_string(r.stretches.size()) + " (the stamps go back); figures of lines " +
            std::to_string(s.firstLine) + " to " + std::to_string(s.lastLine) + ", " +
            std::to_string(s.readings) + " readings");
  }
  if (r.gaps == 0) {
    Row(out, "gaps", "none");
  } else {
    std::string text = std::to_string(r.gaps) + ", " + std::to_string(r.missing) +
                       " missing; longest " + std::to_string(r.longestGap.missing) +
                       " before line " + std::to_string(r.longestGap.line) + "; first:";
    for (size_t i = 0; i < r.firstGaps.size(); ++i)
      text += std::string(i ? ", " : " ") + "line " + std::to_string(r.firstGaps[i].line) + " (" +
              std::to_string(r.firstGaps[i].missing) + ")";
    if (r.gaps > static_cast<int64_t>(r.firstGaps.size())) text += ", ...";
    Row(out, "gaps", text);
  }
  if (r.tau0 > 0)
    Row(out, "tau0", Seconds(r.tau0));
  else
    Row(out, "tau0", "unknown (give --tau0 SEC)");
  Row(out, "mean", r.meanInRange ? MeanText(r) : "out of range");
  Row(out, "deviation",
      r.count < 2          ? std::string("-")
      : r.deviationInRange ? General(r.deviation, 4)
                           : std::string("out of range"));
  Row(out, "minimum", AtLine(r.minText, r.minLine));
  Row(out, "maximum", AtLine(r.maxText, r.maxLine));
  if (r.driftKnown)
    Row(out, "drift", Scientific(r.driftPerDay, 3) + " a day (fractional, least squares)");
  else if (r.count >= 2 && r.tau0 <= 0)
    Row(out, "drift", Scientific(r.driftPerSlot, 3) + " a slot (fractional, least squares)");
  if (r.points.empty()) return;
  out << "  Stability of reading / mean - 1, overlapping; terms with a missing reading left out;\n"
         "  sigma/sqrt(K) is a simple confidence figure:\n";
  const bool seconds = r.tau0 > 0;
  auto columns = [&out](const std::string& tau, const std::string& adev, const std::string& ac,
                        const std::string& k, const std::string& mdev, const std::string& mc,
                        const std::string& mk, const std::string& tdev) {
    out << Right(tau, 14) << Right(adev, 11) << Right(ac, 11) << Right(k, 10) << Right(mdev, 11)
        << Right(mc, 11) << Right(mk, 10) << Right(tdev, 11) << '\n';
  };
  columns(seconds ? "tau/s" : "tau/tau0", "ADEV", "ADEV/sqrtK", "K", "MDEV", "MDEV/sqrtK", "K",
          seconds ? "TDEV/s" : "TDEV");
  for (const viewer::StabilityPoint& p : r.points) {
    const bool m = p.mdevTerms > 0;
    columns(General(p.tau, 12), Scientific(p.adev, 3),
            Scientific(p.adev / std::sqrt(static_cast<long double>(p.adevTerms)), 3),
            std::to_string(p.adevTerms), m ? Scientific(p.mdev, 3) : "-",
            m ? Scientific(p.mdev / std::sqrt(static_cast<long double>(p.mdevTerms)), 3) : "-",
            std::to_string(p.mdevTerms), m && seconds ? Scientific(p.tdev, 3) : "-");
  }
}

std::string JsonString(const std::string& text) {
  std::string s = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      // Bytes of the DOS code page are no UTF-8: escaped as the code point of the same number.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

std::string JsonNumber(long double v, int significant = 12) {
  if (!std::isfinite(v)) return "null";
  std::string text = General(v, significant);
  return text == "out of range" ? "null" : text;
}

void PrintJson(std::ostream& out, const std::string& name, const StatsReport& r) {
  auto line = [](int64_t n) { return n > 0 ? std::to_string(n) : std::string("null"); };
  out << "{\"file\":" << JsonString(name) << ",\"lines\":" << r.lines
      << ",\"readings\":" << r.readings << ",\"blank_lines\":" << r.blanks
      << ",\"skipped_lines\":" << r.skipped
      << ",\"first_skipped_line\":" << line(r.firstSkippedLine);
  if (r.stampedLines > 0)
    out << ",\"first_stamp\":" << JsonString(r.firstStamp)
        << ",\"first_stamp_line\":" << r.firstStampLine
        << ",\"last_stamp\":" << JsonString(r.lastStamp)
        << ",\"last_stamp_line\":" << r.lastStampLine;
  else
    out << ",\"first_stamp\":null,\"last_stamp\":null";
  out << ",\"step_s\":" << (r.timeGrid ? std::to_string(r.stepSeconds) : std::string("null"));
  out << ",\"tau0_s\":" << (r.tau0 > 0 ? JsonNumber(r.tau0) : std::string("null"));
  if (r.readings > 0) {
    out << ",\"stretches\":[";
    for (size_t i = 0; i < r.stretches.size(); ++i)
      out << (i ? "," : "") << "{\"first_line\":" << r.stretches[i].firstLine
          << ",\"last_line\":" << r.stretches[i].lastLine
          << ",\"readings\":" << r.stretches[i].readings << "}";
    out << "],\"stretch\":" << r.chosen << ",\"count\":" << r.count << ",\"gaps\":" << r.gaps
        << ",\"missing\":" << r.missing << ",\"longest_gap\":"
        << (r.gaps ? "{\"line\":" + std::to_string(r.longestGap.line) +
                         ",\"missing\":" + std::to_string(r.longestGap.missing) + "}"
                   : std::string("null"))
        << ",\"first_gaps\":[";
    for (size_t i = 0; i < r.firstGaps.size(); ++i)
      out << (i ? "," : "") << "{\"line\":" << r.firstGaps[i].line
          << ",\"missing\":" << r.firstGaps[i].missing << "}";
    out << "],\"mean\":" << (r.meanInRange ? MeanText(r) : "null") << ",\"deviation\":"
        << (r.count >= 2 && r.deviationInRange ? JsonNumber(r.deviation, 6) : "null")
        << ",\"minimum\":{\"text\":" << JsonString(r.minText) << ",\"line\":" << r.minLine
        << "},\"maximum\":{\"text\":" << JsonString(r.maxText) << ",\"line\":" << r.maxLine
        << "},\"drift_per_day\":" << (r.driftKnown ? JsonNumber(r.driftPerDay, 6) : "null")
        << ",\"stability\":[";
    for (size_t i = 0; i < r.points.size(); ++i) {
      const viewer::StabilityPoint& p = r.points[i];
      const bool m = p.mdevTerms > 0;
      out << (i ? "," : "") << "{\"factor\":" << p.factor << ",\"tau\":" << JsonNumber(p.tau)
          << ",\"adev\":" << JsonNumber(p.adev, 6) << ",\"adev_terms\":" << p.adevTerms
          << ",\"adev_confidence\":"
          << JsonNumber(p.adev / std::sqrt(static_cast<long double>(p.adevTerms)), 6)
          << ",\"mdev\":" << (m ? JsonNumber(p.mdev, 6) : "null")
          << ",\"mdev_terms\":" << p.mdevTerms << ",\"mdev_confidence\":"
          << (m ? JsonNumber(p.mdev / std::sqrt(static_cast<long double>(p.mdevTerms)), 6) : "null")
          << ",\"tdev\":" << (m && r.tau0 > 0 ? JsonNumber(p.tdev, 6) : "null") << "}";
    }
    out << "]";
  }
  out << ",\"out_of_memory\":" << (r.memoryShort ? "true" : "false") << "}";
}

// A CSV field: quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// One row a reading: its stamp as an ISO time of day, or its line number when it has none.
ReadResult WriteCsv(std::ostream& out, const std::string& name, bool withName) {
  std::string rows;
  const std::string prefix = withName ? CsvField(name) + "," : std::string();
  int64_t lineNumber = 0;
  ReadResult result = viewer::ReadLines(SourceFor(name), [&](std::string_view text) {
    ++lineNumber;
    MeasurementLine line = viewer::ParseMeasurementLine(text);
    if (line.kind != MeasurementLine::Kind::kReading) return;
    rows += prefix;
    if (line.stamped) {
      char stamp[9];
      viewer::FormatStamp(line.stampSeconds, stamp, true);
      rows += stamp;
    } else {
      rows += std::to_string(lineNumber);
    }
    rows += ',';
    rows += line.text;
    rows += '\n';
    if (rows.size() >= 1 << 16) {
      out << rows;
      rows.clear();
    }
  });
  out << rows;
  return result;
}

}  // namespace

int RunStatsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool csv = false, json = false, options = true;
  viewer::StatsOptions settings;
  std::vector<std::string> files;
  auto usage = [&err](const std::string& why) {
    err << "citac stats: " << why << "\nUsage: " << kStatsUsage << '\n';
    return 2;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--csv") {
      csv = true;
    } else if (options && arg == "--json") {
      json = true;
    } else if (options && (arg == "--tau0" || arg.rfind("--tau0=", 0) == 0)) {
      std::string value;
      if (arg == "--tau0") {
        if (i + 1 >= args.size()) return usage("--tau0 needs a number of seconds");
        value = args[++i];
      } else {
        value = arg.substr(7);
      }
      double tau0 = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), tau0);
      if (ec != std::errc() || end != value.data() + value.size() || !(tau0 > 0) ||
          !std::isfinite(tau0))
        return usage("--tau0 takes seconds above 0, not '" + value + "'");
      settings.tau0 = tau0;
    } else if (options && arg == "--help") {
      out << "Usage: " << kStatsUsage << "\n"
          << "Prints the statistics of each measurement file: counts, stamps, gaps, mean,\n"
             "deviation, extremes, drift, and the Allan, modified Allan and time deviations\n"
             "(gaps left out of the terms they touch). --tau0 gives the step of an unstamped\n"
             "file (or overrides the stamps' step); --json prints it as JSON; --csv writes the\n"
             "readings as time,value rows instead (\"-\" reads standard input).\n";
      return 0;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option '" + arg + "'");
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    err << "Usage: " << kStatsUsage << '\n';
    return 2;
  }
  if (csv && json) return usage("--csv and --json do not go together");
  int code = 0;
  bool first = true;
  if (csv) out << (files.size() > 1 ? "file,time,value\n" : "time,value\n");
  const bool jsonList = json && files.size() > 1;
  if (jsonList) out << "{\"files\":[";
  for (const std::string& name : files) {
    if (csv) {
      if (!Report(WriteCsv(out, name, files.size() > 1), name, err)) code = 1;
      continue;
    }
    StatsReport report;
    if (!Report(Analyze(name, settings, report), name, err)) {
      code = 1;
      continue;
    }
    if (json) {
      if (!first) out << ',';
      PrintJson(out, name, report);
      if (!jsonList) out << '\n';
    } else {
      if (!first) out << '\n';
      PrintStats(out, name, report);
    }
    first = false;
    if (report.memoryShort) {
      err << "citac stats: " << name << ": out of memory; the figures leave readings out\n";
      code = 1;
    }
  }
  if (jsonList) out << "]}\n";
  out.flush();
  return code;
}
