#include "app/stats_command.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "viewer/measurement_stats.h"

const char* const kStatsUsage = "citac stats FILE... [--csv]";

namespace {

using viewer::MeasurementLine;
using viewer::ReadResult;
using viewer::ReadStatus;

// Numbers are written by to_chars: the same text whatever locale the environment names.
std::string Fixed(long double v, int decimals) {
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
}

std::string Scientific(long double v, int decimals) {
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, decimals);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
}

std::string General(long double v, int significant) {
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, significant);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
}

std::string Stamp(int seconds, bool iso) {
  char text[9];
  viewer::FormatStamp(seconds, text, iso);
  return text;
}

viewer::ChunkSource SourceFor(const std::string& name) {
  return name == "-" ? viewer::DescriptorSource(0) : viewer::FileSource(name);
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

void PrintStats(std::ostream& out, const std::string& name, const viewer::MeasurementSeries& s) {
  viewer::MeasurementSummary sum = viewer::Summarize(s);
  out << name << '\n';
  Row(out, "lines", std::to_string(s.lines));
  Row(out, "readings", std::to_string(sum.count));
  Row(out, "blank lines", std::to_string(s.blanks));
  Row(out, "skipped lines",
      s.skipped == 0 ? std::string("0")
                     : std::to_string(s.skipped) + " (first: line " +
                           std::to_string(s.firstSkippedLine) + ")");
  if (s.stampedLines == 0) {
    Row(out, "stamps", "none");
  } else {
    Row(out, "first stamp", AtLine(Stamp(s.firstStamp, false), s.firstStampLine));
    Row(out, "last stamp", AtLine(Stamp(s.lastStamp, false), s.lastStampLine));
    int64_t step = s.Step();
    Row(out, "step", step > 0 ? std::to_string(step) + " s" : std::string("not constant"));
  }
  if (sum.count == 0) return;
  // The mean with the digits that the readings carry; the extremes as they were written.
  Row(out, "mean",
      s.exponent ? Scientific(sum.mean, s.digits > 1 ? s.digits - 1 : 0)
                 : Fixed(sum.mean, s.decimals));
  Row(out, "deviation", sum.count < 2 ? std::string("-") : General(sum.deviation, 4));
  Row(out, "minimum", AtLine(s.minText, s.lineOf[s.minIndex]));
  Row(out, "maximum", AtLine(s.maxText, s.lineOf[s.maxIndex]));
  if (sum.allan.empty()) return;
  out << "  Allan deviation of reading / mean - 1, overlapping:\n";
  auto columns = [&out](const std::string& tau, const std::string& dev, const std::string& n) {
    out << Right(tau, 14) << Right(dev, 14) << Right(n, 12) << '\n';
  };
  columns("tau/s", "deviation", "terms");
  for (const viewer::AllanPoint& p : sum.allan)
    columns(General(p.tau, 12), Scientific(p.deviation, 3), std::to_string(p.terms));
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
  bool csv = false, options = true;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--csv") {
      csv = true;
    } else if (options && arg == "--help") {
      out << "Usage: " << kStatsUsage << "\n"
          << "Prints the statistics of each measurement file, or with --csv its readings as\n"
             "time,value rows (\"-\" reads standard input).\n";
      return 0;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      err << "citac stats: unknown option '" << arg << "'\nUsage: " << kStatsUsage << '\n';
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    err << "Usage: " << kStatsUsage << '\n';
    return 2;
  }
  int code = 0;
  bool first = true;
  if (csv) out << (files.size() > 1 ? "file,time,value\n" : "time,value\n");
  for (const std::string& name : files) {
    if (csv) {
      if (!Report(WriteCsv(out, name, files.size() > 1), name, err)) code = 1;
      continue;
    }
    viewer::MeasurementSeries series;
    if (!Report(viewer::ReadMeasurements(SourceFor(name), series), name, err)) {
      code = 1;
      continue;
    }
    if (!first) out << '\n';
    first = false;
    PrintStats(out, name, series);
    if (series.memoryShort) {
      err << "citac stats: " << name << ": out of memory; the readings after line "
          << (series.Count() ? series.lineOf.back() : 0) << " are left out\n";
      code = 1;
    }
  }
  out.flush();
  return code;
}
