// `citac stats`: its report, its CSV rows and its errors, through the function and the program.
#include "app/stats_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace {

struct Answer {
  int code;
  std::string out, err;
};

Answer Stats(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = RunStatsCommand(args, out, err);
  return {code, out.str(), err.str()};
}

// Six stamped readings over midnight, a blank line, a line of text, then the end of the text.
const std::string kRun =
    "23:59:58    10000000.12\r\n"
    "23:59:59    10000000.14\r\n"
    "0:00:00    10000000.10\r\n"
    "0:00:01    10000000.13\n"
    "\r\n"
    "ERR\r\n"
    "0:00:02    10000000.11\r\n"
    "0:00:03    10000000.12\r\n"
    "\x1a"
    "0:00:04    99\r\n";

TEST(StatsCommand, ReportsAStampedRun) {
  TempDir dir;
  const std::string file = dir.Write("run.mer", kRun);
  Answer run = Stats({file});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  // τ = 1 s: differences 2 −4 3 −2 1 (in 0.01 Hz), σ = √(34e-4 / 10) Hz ÷ 1e7 = 1.844e-9.
  EXPECT_EQ(run.out, file +
                         "\n"
                         "  lines           8\n"
                         "  readings        6\n"
                         "  blank lines     1\n"
                         "  skipped lines   1 (first: line 6)\n"
                         "  first stamp     23:59:58 (line 1)\n"
                         "  last stamp      0:00:03 (line 8)\n"
                         "  step            1 s\n"
                         "  mean            10000000.12\n"
                         "  deviation       0.01414\n"
                         "  minimum         10000000.10 (line 3)\n"
                         "  maximum         10000000.14 (line 2)\n"
                         "  Allan deviation of reading / mean - 1, overlapping:\n"
                         "         tau/s     deviation       terms\n"
                         "             1     1.844e-09           5\n"
                         "             2     6.124e-10           3\n");
}

TEST(StatsCommand, ReportsUnstampedAndEmptyFiles) {
  TempDir dir;
  const std::string plain =
      dir.Write("plain.mer", "10000000.123\r\n10000000.125\r\n10000000.130\r\n");
  const std::string empty = dir.Write("empty.mer", "");
  Answer run = Stats({plain, empty});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, plain +
                         "\n"
                         "  lines           3\n"
                         "  readings        3\n"
                         "  blank lines     0\n"
                         "  skipped lines   0\n"
                         "  stamps          none\n"
                         "  mean            10000000.126\n"
                         "  deviation       0.003606\n"
                         "  minimum         10000000.123 (line 1)\n"
                         "  maximum         10000000.130 (line 3)\n"
                         "\n" +
                         empty +
                         "\n"
                         "  lines           0\n"
                         "  readings        0\n"
                         "  blank lines     0\n"
                         "  skipped lines   0\n"
                         "  stamps          none\n");
}

TEST(StatsCommand, WritesReadingsAsCsvRows) {
  TempDir dir;
  const std::string run = dir.Write("run.mer", kRun);
  const std::string plain = dir.Write("a,b.mer", "\r\n5.5\r\nx\r\n6\r\n");
  Answer one = Stats({"--csv", run});
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.out,
            "time,value\n"
            "23:59:58,10000000.12\n"
            "23:59:59,10000000.14\n"
            "00:00:00,10000000.10\n"
            "00:00:01,10000000.13\n"
            "00:00:02,10000000.11\n"
            "00:00:03,10000000.12\n");
  Answer two = Stats({plain, "--csv", run});
  EXPECT_EQ(two.out.substr(0, two.out.find("\n", two.out.find("6\n")) + 1),
            "file,time,value\n\"" + plain + "\",2,5.5\n\"" + plain + "\",4,6\n");
  EXPECT_NE(two.out.find(run + ",00:00:03,10000000.12\n"), std::string::npos);
}

TEST(StatsCommand, AFileThatCannotBeReadFailsAloneAndTheCommandLineIsChecked) {
  TempDir dir;
  const std::string good = dir.Write("good.mer", "1\r\n2\r\n");
  Answer run = Stats({dir.path() + "/missing.mer", good, dir.path()});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "citac stats: " + dir.path() + "/missing.mer: No such file or directory\n" +
                         "citac stats: " + dir.path() + ": Is a directory\n");
  EXPECT_EQ(run.out.substr(0, good.size() + 1), good + "\n");

  struct Case {
    std::vector<std::string> args;
    int code;
  };
  for (const Case& c : {Case{{}, 2}, Case{{"--csv"}, 2}, Case{{"--bogus", good}, 2}}) {
    Answer bad = Stats(c.args);
    EXPECT_EQ(bad.code, c.code);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("Usage: citac stats FILE... [--csv]"), std::string::npos);
  }
  Answer dash = Stats({"--", "--csv"});
  EXPECT_EQ(dash.code, 1) << "after --, a name: there is no file --csv";
}

// The program answers on a pipe, with no terminal, the same as the function.
TEST(StatsCommand, TheProgramAnswersOnAPipe) {
  TempDir dir;
  const std::string file = dir.Write("run.mer", kRun);
  std::string command = std::string(CITAC_BIN) + " stats - < '" + file + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  int status = pclose(pipe);
  EXPECT_EQ(status, 0);
  std::string expected = Stats({file}).out;
  EXPECT_EQ(out, "-" + expected.substr(file.size()));
}

}  // namespace
