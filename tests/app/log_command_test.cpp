// citac log in virtual time: the run with no screen on the simulated counter, how it ends, what
// it refuses, and its command line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>

#include "app/log_command.h"
#include "app/port_advice.h"
#include "logging/logging_fixture.h"
#include "platform/uart.h"
#include "platform/virtual_line.h"
#include "sim/counter_model.h"

namespace {

int LineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class LogCommand : public ::testing::Test {
 protected:
  LogCommand() {
    ports.Attach(0, counter);
    counter.SetValue("12.345");
    options.file = file;
  }

  // Runs the command until `readings` lines have been printed (0: until it ends itself), then
  // sends it an end signal.
  int Log(int readings) {
    const EndWait wait = [&](int ms) {
      // Only the sampling clock's wait passes time here: it must never ask for a second or more.
      EXPECT_GE(ms, 0);
      EXPECT_LE(ms, 1000);
      clock.AdvanceUs(static_cast<uint64_t>(ms) * 1000);
      if (clock.NowMs() > 24 * 3'600'000ull) {
        ADD_FAILURE() << "the run never came to its end";
        return SIGTERM;
      }
      if (onWait) onWait();
      if (!endNow && (readings == 0 || LineCount(out.str()) < readings)) return 0;
      fileAtSignal = ReadAll(file);
      return SIGTERM;
    };
    return RunLogging(options, device ? *device : ports, clock, wait, out, err, observer);
  }

  TempDir dir{"citac-log"};
  std::string file = dir / "log.mer";
  platform::VirtualClock clock{{9, 59, 58, 30}};
  platform::VirtualPorts ports{clock};
  sim::CounterModel counter{2};
  LogOptions options;
  std::ostringstream out, err;
  std::string fileAtSignal;
  std::function<void()> onWait;        // at every wait of the run, before the end signal is decided
  bool endNow = false;                 // the end signal at the next wait
  platform::PortIO* device = nullptr;  // in place of the bare line
  logging::ReadingObserver* observer = nullptr;
};

// The readings as standard output shows them: the file's lines with LF alone.
std::string Unix(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST_F(LogCommand, WithGroupAnEndSignalAtInterval10WritesTheThreeBufferedReadings) {
  options.interval = 10;
  options.stamps = true;
  options.group = true;
  onWait = [&] {
    endNow = counter.Exchanges() == 3;
    EXPECT_EQ(out.str(), "") << "printed only once written";
  };
  EXPECT_EQ(Log(0), kLogEnded) << err.str();
  EXPECT_EQ(fileAtSignal, "") << "a flush is due only after ten";
  // Started at 9:59:58.30: the first reading at the tenth change of the second.
  const std::string lines = "10:00:08    12.345\r\n10:00:18    12.345\r\n10:00:28    12.345\r\n";
  EXPECT_EQ(ReadAll(file), lines);
  EXPECT_EQ(out.str(), Unix(lines)) << "each reading printed as its line, LF-ended";
  EXPECT_EQ(err.str(), "");
}

// Hears of each reading written, with the file as it was at that moment.
struct WrittenLog : logging::ReadingObserver {
  explicit WrittenLog(const std::string& path) : path(path) {}
  void ReadingWritten(const platform::DateTime& taken, std::string_view value) override {
    seconds.push_back(taken.time.second);
    values.emplace_back(value);
    linesThen.push_back(LineCount(ReadAll(path)));
  }
  std::string path;
  std::vector<int> seconds, linesThen;
  std::vector<std::string> values;
};

TEST_F(LogCommand, EachReadingIsInTheFileBeforeTheNextIsAskedForAndToldOnceWritten) {
  options.interval = 10;
  options.stamps = true;
  WrittenLog written(file);
  observer = &written;
  std::vector<int> fileLines, printed;
  onWait = [&] {
    fileLines.push_back(LineCount(ReadAll(file)));
    printed.push_back(LineCount(out.str()));
  };
  EXPECT_EQ(Log(3), kLogEnded) << err.str();
  EXPECT_EQ(fileLines, printed) << "every printed reading already in the file at each wait";
  EXPECT_EQ(ReadAll(file), "10:00:08    12.345\r\n10:00:18    12.345\r\n10:00:28    12.345\r\n");
  EXPECT_EQ(written.seconds, (std::vector<int>{8, 18, 28}));
  EXPECT_EQ(written.values, std::vector<std::string>(3, "12.345"));
  EXPECT_EQ(written.linesThen, (std::vector<int>{1, 2, 3})) << "told only once it is in the file";

  // With --group they are told, and printed, as their group is written.
  std::filesystem::remove(file);
  WrittenLog grouped(file);
  observer = &grouped;
  onWait = nullptr;
  options.group = true;
  options.interval = 2;
  out.str("");
  EXPECT_EQ(Log(3), kLogEnded) << err.str();
  EXPECT_EQ(grouped.linesThen, (std::vector<int>{2, 2, 4, 4}));
  EXPECT_EQ(LineCount(out.str()), 4);
}

TEST_F(LogCommand, IsoStampsCarryTheDateAndOffsetAcrossMidnightAndTheNewYear) {
  clock.SetTimeOfDay({23, 59, 58, 30});
  clock.SetDate(2026, 12, 31, 60);
  options.stamps = true;
  options.iso = true;
  EXPECT_EQ(Log(3), kLogEnded) << err.str();
  EXPECT_EQ(ReadAll(file),
            "2026-12-31T23:59:59+01:00    12.345\r\n"
            "2027-01-01T00:00:00+01:00    12.345\r\n"
            "2027-01-01T00:00:01+01:00    12.345\r\n");
}

TEST(IsoStamp, FormOfEachOffsetAndDate) {
  struct Case {
    platform::DateTime taken;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{{9, 59, 50, 0}, 0, 2026, 12, 25, 60}, "2026-12-25T09:59:50+01:00    10.0000012\r\n"},
      {{{0, 0, 5, 0}, 0, 2027, 3, 1, -270}, "2027-03-01T00:00:05-04:30    10.0000012\r\n"},
      {{{23, 5, 7, 0}, 0, 2026, 6, 30, 0}, "2026-06-30T23:05:07+00:00    10.0000012\r\n"},
  };
  for (const Case& c : cases) {
    char buf[logging::maxLineLength];
    EXPECT_EQ(std::string(
                  buf, logging::FormatLine(buf, logging::StampStyle::Iso, c.taken, "10.00000123")),
              c.line);
  }
}

TEST_F(LogCommand, CountAndDurationEndTheRunWithEveryReadingWritten) {
  options.count = 3;
  EXPECT_EQ(Log(0), kLogEnded) << err.str();
  EXPECT_EQ(ReadAll(file), "12.345\r\n12.345\r\n12.345\r\n");
  EXPECT_EQ(out.str(), "12.345\n12.345\n12.345\n");

  std::filesystem::remove(file);
  options.count = 0;
  options.duration = 5;
  const uint64_t startMs = clock.NowMs();
  EXPECT_EQ(Log(0), kLogEnded) << err.str();
  EXPECT_EQ(LineCount(ReadAll(file)), 5);
  EXPECT_GE(clock.NowMs() - startMs, 5000u);
  EXPECT_LT(clock.NowMs() - startMs, 5100u) << "it ends when its time is up, not a second late";
}

TEST_F(LogCommand, ReaderGoneQuietAndNoFile) {
  // The reader goes after three readings: the fourth is in the file all the same, and the run
  // ends as on SIGTERM.
  onWait = [&] {
    if (LineCount(out.str()) == 3) out.setstate(std::ios::badbit);
  };
  EXPECT_EQ(Log(0), kLogEnded) << err.str();
  EXPECT_EQ(LineCount(ReadAll(file)), 4);
  EXPECT_EQ(err.str(), "");

  std::filesystem::remove(file);
  onWait = nullptr;
  out.clear();
  out.str("");
  options.quiet = true;
  options.count = 2;
  EXPECT_EQ(Log(0), kLogEnded);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(LineCount(ReadAll(file)), 2);

  std::filesystem::remove(file);
  options.quiet = false;
  options.file = "-";
  EXPECT_EQ(Log(0), kLogEnded) << err.str();
  EXPECT_EQ(out.str(), "12.345\n12.345\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "-"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(LogCommand, ReconnectSkipsTheSilentSecondsAndReportsTheGapWhenItEnds) {
  options.stamps = true;
  options.reconnect = true;
  // Silent from 10:00:02.5 to 10:00:06.5: the readings of 10:00:03 to 10:00:06 are missed.
  onWait = [&] {
    const platform::TimeOfDay t = clock.GetTime();
    const int ms = t.hour == 10 ? t.second * 1000 + t.hundredths * 10 : 0;
    counter.faults.silent = ms >= 2500 && ms < 6500;
  };
  EXPECT_EQ(Log(5), kLogEnded) << err.str();
  EXPECT_EQ(ReadAll(file),
            "9:59:59    12.345\r\n10:00:00    12.345\r\n10:00:01    12.345\r\n"
            "10:00:02    12.345\r\n10:00:07    12.345\r\n");
  EXPECT_NE(err.str().find("2026-12-24 10:00:03 link lost (no reading after four requests); "
                           "trying again every second"),
            std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("2026-12-24 10:00:07 reconnected after 4 s, 4 readings missed"),
            std::string::npos)
      << err.str();

  // Without it, the same silence ends the run.
  std::filesystem::remove(file);
  options.reconnect = false;
  err.str("");
  clock.SetTimeOfDay({9, 59, 58, 30});
  EXPECT_EQ(Log(0), kLogLinkFailed);
  EXPECT_EQ(LineCount(ReadAll(file)), 4);
}

TEST_F(LogCommand, EachWayItEndsGivesItsExitCodeAndLeavesTheFileAsItShould) {
  using std::filesystem::perms;
  struct Case {
    const char* what;
    std::function<void(sim::CounterModel&)> before;  // sets up the file, options, counter
    int readings;                                    // before the end signal; 0: it must end itself
    int code;
    std::optional<std::string> fileAfter;  // nullopt: no file left
    std::string message;                   // part of what standard error says
    bool fullDisk = false;
  };
  const std::string two = "12.345\r\n12.345\r\n";
  const std::vector<Case> cases = {
      {"a new file", [](sim::CounterModel&) {}, 2, kLogEnded, two, ""},
      {"an existing file left alone", [&](sim::CounterModel&) { WriteAll(file, "old\r\n"); }, 2,
       kLogRefused, "old\r\n",
       "exists; give --append to continue it or --rewrite to start it anew"},
      {"an existing file continued at its end mark",
       [&](sim::CounterModel&) {
         WriteAll(file, "old\r\n\x1a");
         options.append = true;
       },
       2, kLogEnded, "old\r\n" + two, ""},
      {"an existing file started anew",
       [&](sim::CounterModel&) {
         WriteAll(file, "old\r\n");
         options.rewrite = true;
       },
       2, kLogEnded, two, ""},
      {"a silent counter: the file it made is gone again",
       [&](sim::CounterModel& counter) {
         counter.faults.silent = true;
         options.interval = 3;
       },
       0, kLogLinkFailed, std::nullopt, "communication with the counter failed"},
      {"a silent counter on a file continued: kept",
       [&](sim::CounterModel& counter) {
         WriteAll(file, "");
         counter.faults.silent = true;
         options.append = true;
       },
       0, kLogLinkFailed, "", "communication with the counter failed"},
      {"a counter falling silent after two readings",
       [&](sim::CounterModel& counter) {
         options.interval = 5;
         counter.faults.dieAfter = 2;
       },
       0, kLogLinkFailed, two, "communication with the counter failed"},
      {"a directory in place of the file",
       [&](sim::CounterModel&) { std::filesystem::create_directory(file); }, 0, kLogFileFailed,
       std::nullopt, "Is a directory"},
      {"a named pipe in place of the file",
       [&](sim::CounterModel&) {
         mkfifo(file.c_str(), 0600);
         options.append = true;
       },
       0, kLogFileFailed, std::nullopt, "log.mer: not a regular file"},
      {"a symbolic link to nothing, its target never made",
       [&](sim::CounterModel&) { std::filesystem::create_symlink(dir / "moved.mer", file); }, 0,
       kLogFileFailed, std::nullopt, "log.mer: symbolic link to missing " + dir / "moved.mer"},
      {"a symbolic link to nothing, with --rewrite",
       [&](sim::CounterModel&) {
         std::filesystem::create_symlink(dir / "moved.mer", file);
         options.rewrite = true;
       },
       0, kLogFileFailed, std::nullopt, "log.mer: symbolic link to missing " + dir / "moved.mer"},
      {"a device in place of the file",
       [&](sim::CounterModel&) {
         std::filesystem::create_symlink("/dev/null", file);
         options.rewrite = true;
       },
       0, kLogFileFailed, std::nullopt, "log.mer: not a regular file"},
      {"a full disk",
       [&](sim::CounterModel&) {
         WriteAll(file, "old\r\n");
         options.append = true;
       },
       0, kLogFileFailed, "old\r\n", "File too large", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(file);
    options = {};
    options.file = file;
    sim::CounterModel fresh{2};  // its count of exchanges starts anew
    fresh.SetValue("12.345");
    ports.Attach(0, fresh);
    out.str("");
    err.str("");
    c.before(fresh);
    {
      std::optional<FullDisk> full;
      if (c.fullDisk) full.emplace(5);
      EXPECT_EQ(Log(c.readings), c.code);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "moved.mer"));
    if (!c.fileAfter) {
      EXPECT_FALSE(std::filesystem::is_regular_file(file));
    } else {
      EXPECT_EQ(ReadAll(file), *c.fileAfter);
    }
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    if (c.code == kLogEnded) {
      EXPECT_EQ(err.str(), "");
    }
    ports.Attach(0, counter);  // the fresh one goes now
  }
}

TEST_F(LogCommand, RewriteKeepsTheFormerReadingsAsBakOrEmptiesNothing) {
  options.rewrite = true;
  const std::string bak = file + ".bak";
  WriteAll(file, "old\r\n");
  WriteAll(bak, "older\r\n");
  EXPECT_EQ(Log(2), kLogEnded) << err.str();
  EXPECT_EQ(ReadAll(file), "12.345\r\n12.345\r\n");
  EXPECT_EQ(ReadAll(bak), "old\r\n");

  std::filesystem::remove(bak);
  std::filesystem::create_directories(bak + "/inside");
  out.str("");
  EXPECT_EQ(Log(2), kLogFileFailed);
  EXPECT_NE(err.str().find("citac log: " + file + ": its copy " + bak +
                           " could not be made (Is a directory), so it was not emptied"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(ReadAll(file), "12.345\r\n12.345\r\n");
  EXPECT_EQ(out.str(), "") << "no reading taken";
}

// The disk fills after two readings: what was printed and what was passed on is what the file
// holds, and the run ends with the file failure.
TEST_F(LogCommand, AFullDiskShowsAndPassesOnOnlyTheReadingsInTheFile) {
  for (bool group : {false, true}) {
    SCOPED_TRACE(group ? "--group --interval 2" : "each reading at once");
    std::filesystem::remove(file);
    options.group = group;
    options.interval = group ? 2 : 1;
    WrittenLog written(file);
    observer = &written;
    out.str("");
    err.str("");
    {
      FullDisk full(2 * std::string("12.345\r\n").size());
      EXPECT_EQ(Log(0), kLogFileFailed);
    }
    EXPECT_EQ(ReadAll(file), "12.345\r\n12.345\r\n");
    EXPECT_EQ(out.str(), Unix(ReadAll(file)));
    EXPECT_EQ(written.values.size(), 2u);
    EXPECT_NE(err.str().find("log.mer: File too large"), std::string::npos) << err.str();
  }
}

// The device behind COM1 as the tty ports report it: refused with a problem of a given kind, or
// pulled out for a while of virtual time, hanging up the line and gone until it is back.
class DevicePorts : public platform::PortIO {
 public:
  DevicePorts(platform::VirtualPorts& line, platform::VirtualClock& clock)
      : line_(line), clock_(clock) {}
  uint8_t PortRead(uint16_t address) override {
    if (Plugged()) return line_.PortRead(address);
    if (problem_.ok()) problem_ = {platform::PortFault::HungUp, "COM1: the line hung up"};
    return platform::uart::kTransmitterEmpty;
  }
  void PortWrite(uint16_t address, uint8_t value) override {
    if (Plugged()) line_.PortWrite(address, value);
  }
  void BiosSerialInit(uint16_t port, uint8_t params) override {
    ++opened;
    problem_ = !refusal.ok() ? refusal
               : Plugged()   ? platform::PortProblem{}
                             : platform::PortProblem{platform::PortFault::Disappeared,
                                                   "COM1: /dev/ttyUSB0 disappeared during the run"};
    if (problem_.ok()) line_.BiosSerialInit(port, params);
  }
  unsigned WaitForData(uint16_t base, unsigned maxMs) override {
    return line_.WaitForData(base, maxMs);
  }
  platform::PortProblem Problem(uint16_t) const override { return problem_; }

  platform::PortProblem refusal;  // every opening refused so
  uint64_t awayFromMs = 0, awayUntilMs = 0;
  int opened = 0;

 private:
  bool Plugged() const { return clock_.NowMs() < awayFromMs || clock_.NowMs() >= awayUntilMs; }
  platform::VirtualPorts& line_;
  platform::VirtualClock& clock_;
  platform::PortProblem problem_;
};

// With --reconnect a port that is in use or may not be used ends the run, any other trouble is
// waited for; told by its kind, whatever its words.
TEST_F(LogCommand, APortProblemIsActedOnByItsKind) {
  using platform::PortFault;
  struct Case {
    PortFault kind;
    const char* text;
    bool reconnect, named;
    int code;
    std::string says;  // on standard error
  };
  const std::vector<Case> cases = {
      {PortFault::InUse, "COM1: held by the modem manager", true, true, kLogLinkFailed,
       "citac log: COM1: held by the modem manager\n"},
      {PortFault::Denied, "COM1: not for you", true, true, kLogLinkFailed,
       "citac log: COM1: not for you\n"},
      {PortFault::HungUp, "COM1: permission granted, line in use, then hung up", true, true,
       kLogEnded, "link lost (COM1: permission granted, line in use, then hung up); trying again"},
      {PortFault::Missing, "COM1: /dev/in use/ttyUSB7 does not exist", true, true, kLogEnded,
       "link lost (COM1: /dev/in use/ttyUSB7 does not exist; "},
      {PortFault::Missing, "COM1: /dev/ttyUSB7 does not exist", false, true, kLogLinkFailed,
       "citac log: COM1: /dev/ttyUSB7 does not exist; "},
      {PortFault::Missing, "COM1: /dev/ttyS0 does not exist", false, false, kLogLinkFailed,
       "citac log: COM1: /dev/ttyS0 does not exist; name the device with --com1 DEVICE\n"},
      {PortFault::NotSerial, "COM1: not a line", false, true, kLogLinkFailed,
       "citac log: COM1: not a line\n"},
  };
  DevicePorts devicePorts(ports, clock);
  device = &devicePorts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove(file);
    err.str("");
    devicePorts.refusal = {c.kind, c.text};
    options.reconnect = c.reconnect;
    options.named[0] = c.named;
    // A run that waits for its device is ended after a few seconds.
    const uint64_t startMs = clock.NowMs();
    onWait = [&] { endNow = clock.NowMs() - startMs > 3000; };
    EXPECT_EQ(Log(0), c.code);
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    if (c.named) {
      EXPECT_EQ(err.str().find("name the device"), std::string::npos)
          << "a device was named: " << err.str();
    }
    if (c.code == kLogEnded) {
      EXPECT_GE(devicePorts.opened, 3) << "opened again every second";
    }
    devicePorts.opened = 0;
    endNow = false;
  }
}

// The readings a gap costs are counted as citac stats counts them, from the stamps.
int MissingByStamps(const std::string& text) {
  std::istringstream in(text);
  int missing = 0, last = -1;
  for (std::string line; std::getline(in, line);) {
    int h, m, sec;
    if (std::sscanf(line.c_str(), "%d:%d:%d", &h, &m, &sec) != 3) continue;
    const int now = h * 3600 + m * 60 + sec;
    if (last >= 0) missing += std::max(0, (now - last + 86400) % 86400 - 1);
    last = now;
  }
  return missing;
}

// Stopped for five seconds (SIGSTOP, a suspended machine) while the line is fine: no link is
// lost, the reading under way is still had, and the jump is told with the readings it cost.
TEST_F(LogCommand, AStopOfTheProgramIsToldAsAJumpOfTheClockAndNotAsALostLink) {
  struct Case {
    const char* what;
    bool inExchange;  // stopped while the counter answers, else while waiting for the second
    std::string lines, says;
  };
  const std::vector<Case> cases = {
      {"waiting for the next second", false,
       "9:59:59    12.345\r\n10:00:00    12.345\r\n10:00:01    12.345\r\n10:00:02    12.345\r\n"
       "10:00:08    12.345\r\n10:00:09    12.345\r\n",
       "citac log: 2026-12-24 10:00:08 the clock jumped 5 s ahead (citac was stopped or the "
       "machine suspended), 5 readings missed\n"},
      {"in the exchange", true,
       "9:59:59    12.345\r\n10:00:00    12.345\r\n10:00:01    12.345\r\n10:00:02    12.345\r\n"
       "10:00:03    12.345\r\n10:00:09    12.345\r\n",
       "citac log: 2026-12-24 10:00:09 the clock jumped 5 s ahead (citac was stopped or the "
       "machine suspended), 5 readings missed\n"},
  };
  options.stamps = true;
  for (const Case& c : cases) {
    for (bool reconnect : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (reconnect ? ", --reconnect" : ""));
      std::filesystem::remove(file);
      clock.SetTimeOfDay({9, 59, 58, 30});
      out.str("");
      err.str("");
      options.reconnect = reconnect;
      bool stopped = false;
      onWait = [&] {
        const platform::TimeOfDay t = clock.GetTime();
        if (stopped || t.hour != 10 || t.second != 3) return;
        stopped = true;
        if (c.inExchange) {
          ports.HoldUp(clock.NowUs() + 5000, 5000);  // waiting for the echo
        } else {
          clock.AdvanceUs(5'000'000);
        }
      };
      EXPECT_EQ(Log(6), kLogEnded) << err.str();
      EXPECT_EQ(ReadAll(file), c.lines);
      EXPECT_EQ(err.str(), c.says);
      EXPECT_EQ(MissingByStamps(c.lines), 5);
    }
  }
}

// A stop while the link is down: the gap is told in due readings, not in failed attempts.
TEST_F(LogCommand, AGapIsToldInTheReadingsItLeftOut) {
  options.stamps = true;
  options.reconnect = true;
  bool stopped = false;
  auto msOfMinute = [&] {
    const platform::TimeOfDay t = clock.GetTime();
    return t.hour == 10 ? t.second * 1000 + t.hundredths * 10 : 0;
  };
  onWait = [&] {
    if (!stopped && msOfMinute() >= 4000) {
      stopped = true;
      clock.AdvanceUs(5'000'000);
    }
    counter.faults.silent = msOfMinute() >= 2500 && msOfMinute() < 4500;
  };
  EXPECT_EQ(Log(5), kLogEnded) << err.str();
  const std::string text = ReadAll(file);
  EXPECT_EQ(text.substr(text.find("10:00:02")), "10:00:02    12.345\r\n10:00:09    12.345\r\n");
  EXPECT_EQ(MissingByStamps(text), 6);
  EXPECT_NE(err.str().find("2026-12-24 10:00:09 reconnected after 6 s, 6 readings missed\n"),
            std::string::npos)
      << err.str();
}

// An adapter pulled for 20 s costs the readings that fell due meanwhile, and the one being
// exchanged when it went, none more: the device is opened again before the second's reading.
TEST_F(LogCommand, AnUnplugCostsOnlyTheReadingsDueWhileTheDeviceWasAway) {
  DevicePorts devicePorts(ports, clock);
  device = &devicePorts;
  options.stamps = true;
  options.reconnect = true;
  struct Case {
    unsigned pulledAtMs;  // into the second 10:00:05
    int missing;
  };
  // A reading's exchange takes some 50 ms from the change of the second.
  const Case cases[] = {{20, 21}, {500, 20}, {950, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE("pulled at 10:00:05 and " + std::to_string(c.pulledAtMs) + " ms");
    std::filesystem::remove(file);
    clock.SetTimeOfDay({9, 59, 58, 30});
    out.str("");
    err.str("");
    devicePorts.awayFromMs = clock.NowMs() + 6700 + c.pulledAtMs;
    devicePorts.awayUntilMs = devicePorts.awayFromMs + 20'000;
    EXPECT_EQ(Log(30), kLogEnded) << err.str();
    const std::string text = ReadAll(file);
    EXPECT_EQ(MissingByStamps(text), c.missing) << text;
    EXPECT_NE(err.str().find("link lost (COM1: the line hung up)"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find(", " + std::to_string(c.missing) + " readings missed\n"),
              std::string::npos)
        << err.str();
  }
}

// A missing device: the default one is to be named, a named one is set against those there are.
TEST(PortAdvice, FitsWhatWasGiven) {
  TempDir dev("citac-dev");
  TempDir none("citac-dev");
  std::filesystem::create_symlink("/dev/null", dev / "ttyUSB1");
  std::filesystem::create_directories(dev / "serial/by-id");
  std::filesystem::create_symlink("../../ttyUSB1", dev / "serial/by-id/usb-Adapter-if00-port0");
  using platform::PortFault;
  struct Case {
    PortFault kind;
    uint16_t port;
    bool named;
    std::string where, advice;  // after the problem's text
  };
  const std::vector<Case> cases = {
      {PortFault::Missing, 0, false, dev.path(), "; name the device with --com1 DEVICE"},
      {PortFault::Missing, 1, false, dev.path(), "; name the device with --com2 DEVICE"},
      {PortFault::Missing, 0, true, dev.path(),
       "; the serial devices present are " + dev / "ttyUSB1" + ", " +
           dev / "serial/by-id/usb-Adapter-if00-port0"},
      {PortFault::Missing, 1, true, none.path(), "; no serial device is present"},
      {PortFault::Disappeared, 0, true, dev.path(), ""},
      {PortFault::InUse, 0, false, dev.path(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advice);
    const platform::PortProblem problem{c.kind, "COM1: /dev/ttyUSB0 does not exist"};
    EXPECT_EQ(PortAdvice(problem, c.port, c.named, c.where), problem.text + c.advice);
  }
}

TEST_F(LogCommand, FileAnotherRunWritesIsRefusedWithItsHolderAndLeftAlone) {
  WriteAll(file, "theirs\r\n");
  logging::MeasurementFile theirs;
  theirs.Bind(file);
  ASSERT_TRUE(theirs.Continue().ok());
  for (bool rewrite : {false, true}) {
    options.append = !rewrite;
    options.rewrite = rewrite;
    err.str("");
    EXPECT_EQ(Log(2), kLogFileFailed);
    EXPECT_NE(err.str().find("log.mer: being written by another run ("), std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("process " + std::to_string(getpid()) + ")"), std::string::npos)
        << err.str();
    EXPECT_EQ(ReadAll(file), "theirs\r\n");
  }
  theirs.Unlock();
  EXPECT_EQ(Log(2), kLogEnded) << err.str();
}

TEST_F(LogCommand, CommandLineTakesTheSetupsIntervalsAndRefusesWhatCannotRun) {
  struct Case {
    std::vector<std::string> args;
    int code;
    int16_t interval;
    uint8_t port;
  };
  const std::vector<Case> cases = {
      {{"f.mer"}, 0, 1, 0},
      {{"f.mer", "--interval", "3000", "--port", "2"}, 0, 3000, 1},
      {{"--interval=3000", "--port=2", "f.mer"}, 0, 3000, 1},
      {{"--interval", "   7", "f.mer"}, 0, 7, 0},
      {{"f.mer", "--interval", "$A"}, 0, 10, 0},
      {{"--", "--interval"}, 0, 1, 0},
      {{"-"}, 0, 1, 0},
      {{"f.mer", "--interval", "0"}, kLogRefused, 0, 0},
      {{"f.mer", "--interval", "3001"}, kLogRefused, 0, 0},
      {{"f.mer", "--interval", "12 "}, kLogRefused, 0, 0},
      {{"f.mer", "--interval", "ab"}, kLogRefused, 0, 0},
      {{"f.mer", "--interval"}, kLogRefused, 0, 0},
      {{"f.mer", "--port", "3"}, kLogRefused, 0, 0},
      {{"f.mer", "--append", "--rewrite"}, kLogRefused, 0, 0},
      {{"f.mer", "g.mer"}, kLogRefused, 0, 0},
      {{"--stamps"}, kLogRefused, 0, 0},
      {{"f.mer", "--fast"}, kLogRefused, 0, 0},
      {{"f.mer", "--stamps=date"}, kLogRefused, 0, 0},
      {{"f.mer", "--quiet=yes"}, kLogRefused, 0, 0},
      {{"f.mer", "--count", "0"}, kLogRefused, 0, 0},
      {{"f.mer", "--duration", "5s"}, kLogRefused, 0, 0},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += "'" + a + "' ";
    SCOPED_TRACE(line);
    LogOptions parsed;
    std::ostringstream o, e;
    EXPECT_EQ(ParseLogOptions(c.args, parsed, o, e), c.code);
    if (c.code != 0) {
      EXPECT_EQ(e.str().rfind("citac log: ", 0), 0u) << e.str();
      EXPECT_TRUE(e.str().ends_with("; see 'citac log --help'\n")) << e.str();
      continue;
    }
    EXPECT_EQ(parsed.file, c.args.back() == "--interval" ? "--interval"
                           : c.args.back() == "-"        ? "-"
                                                         : "f.mer");
    EXPECT_EQ(parsed.interval, c.interval);
    EXPECT_EQ(parsed.port, c.port);
  }

  // The words of a service's unit, and the help both ways.
  LogOptions parsed;
  std::ostringstream o, e;
  ASSERT_EQ(ParseLogOptions({"f.mer", "--stamps=iso", "--reconnect", "--append", "--count=7",
                             "--duration", "60", "--quiet", "--group", "--com1=/dev/ttyUSB0"},
                            parsed, o, e),
            0)
      << e.str();
  EXPECT_TRUE(parsed.stamps && parsed.iso && parsed.reconnect && parsed.append && parsed.quiet &&
              parsed.group);
  EXPECT_EQ(parsed.count, 7);
  EXPECT_EQ(parsed.duration, 60);
  EXPECT_EQ(parsed.devices[0], "/dev/ttyUSB0");
  parsed = {};
  ASSERT_EQ(ParseLogOptions({"f.mer", "--stamps"}, parsed, o, e), 0);
  EXPECT_TRUE(parsed.stamps && !parsed.iso);
  for (const char* help : {"-h", "--help"}) {
    std::ostringstream helpOut;
    EXPECT_EQ(ParseLogOptions({help}, parsed, helpOut, e), -1);
    for (const char* option :
         {"--interval SEC", "--stamps[=iso]", "--append", "--rewrite", "--group", "--reconnect",
          "--count N", "--duration SEC", "--quiet", "--port 1|2", "--com1 DEVICE", "--com2 DEVICE",
          "--simulate", "-h, --help", "Exit status"})
      EXPECT_NE(helpOut.str().find(option), std::string::npos) << option;
  }
  std::ostringstream versionOut;
  EXPECT_EQ(ParseLogOptions({"f.mer", "--version"}, parsed, versionOut, e), -1);
  EXPECT_EQ(versionOut.str(), std::string("citac ") + CITAC_VERSION + "\n");

  // A refused word is echoed with its control bytes escaped: the terminal takes no command.
  const std::string clear = "\x1b[2J";
  const std::vector<std::pair<std::vector<std::string>, std::string>> echoes = {
      {{"f.mer", "--port", clear}, "the port is 1 or 2, not '\\x1b[2J'"},
      {{"f.mer", "--interval", clear}, "the interval is 1 to 3000 seconds, not '\\x1b[2J'"},
      {{"f.mer", "--stamps=" + clear}, "--stamps takes =iso or nothing, not '\\x1b[2J'"},
      {{"f.mer", "--count", clear},
       "the count is a whole number from 1 to 2147483647, not "
       "'\\x1b[2J'"},
      {{"f.mer", clear}, "one file only, not also '\\x1b[2J'"},
      {{"f.mer", "--" + clear}, "unknown option '--\\x1b[2J'"},
  };
  for (const auto& [args, why] : echoes) {
    std::ostringstream refusal;
    EXPECT_EQ(ParseLogOptions(args, parsed, o, refusal), kLogRefused);
    EXPECT_EQ(refusal.str(), "citac log: " + why + "; see 'citac log --help'\n");
  }
}

}  // namespace
