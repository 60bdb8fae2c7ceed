// citac log in virtual time: the run with no screen on the simulated counter, how it ends, what
// it refuses, and its command line.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "app/log_command.h"
#include "logging/logging_fixture.h"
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
      if (readings == 0 || LineCount(out.str()) < readings) return 0;
      fileAtSignal = ReadAll(file);
      return SIGTERM;
    };
    return RunLogging(options, ports, clock, wait, out, err);
  }

  TempDir dir{"citac-log"};
  std::string file = dir / "log.mer";
  platform::VirtualClock clock{{9, 59, 58, 30}};
  platform::VirtualPorts ports{clock};
  sim::CounterModel counter{2};
  LogOptions options;
  std::ostringstream out, err;
  std::string fileAtSignal;
};

TEST_F(LogCommand, EndSignalAtInterval10WritesTheThreeBufferedReadings) {
  options.interval = 10;
  options.stamps = true;
  EXPECT_EQ(Log(3), kLogEnded) << err.str();
  EXPECT_EQ(fileAtSignal, "") << "a flush is due only after ten";
  // Started at 9:59:58.30: the first reading at the tenth change of the second.
  const std::string lines = "10:00:08    12.345\r\n10:00:18    12.345\r\n10:00:28    12.345\r\n";
  EXPECT_EQ(ReadAll(file), lines);
  EXPECT_EQ(out.str(), lines) << "each reading printed as its line";
  EXPECT_EQ(err.str(), "");
}

TEST_F(LogCommand, EachWayItEndsGivesItsExitCodeAndLeavesTheFileAsItShould) {
  using std::filesystem::perms;
  struct Case {
    const char* what;
    std::function<void(sim::CounterModel&)> before;  // sets up the file, options, counter
    int readings;                                    // before the end signal; 0: it must end itself
    int code;
    std::string fileAfter;
    std::string message;  // part of what standard error says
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
      {"a silent counter",
       [&](sim::CounterModel& counter) {
         counter.faults.silent = true;
         options.interval = 3;
       },
       0, kLogLinkFailed, "", "communication with the counter failed"},
      {"a counter falling silent after two readings",
       [&](sim::CounterModel& counter) {
         options.interval = 5;
         counter.faults.dieAfter = 2;
       },
       0, kLogLinkFailed, two, "communication with the counter failed"},
      {"a directory in place of the file",
       [&](sim::CounterModel&) { std::filesystem::create_directory(file); }, 0, kLogFileFailed, "",
       "Is a directory"},
      {"a full disk",
       [&](sim::CounterModel&) {
         std::filesystem::create_symlink("/dev/full", file);
         options.append = true;
       },
       0, kLogFileFailed, "", "No space left on device"},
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
    EXPECT_EQ(Log(c.readings), c.code);
    if (!std::filesystem::is_directory(file) && !std::filesystem::is_symlink(file)) {
      EXPECT_EQ(ReadAll(file), c.fileAfter);
    }
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    if (c.code == kLogEnded) {
      EXPECT_EQ(err.str(), "");
    }
    ports.Attach(0, counter);  // the fresh one goes now
  }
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
      {{"--interval", "   7", "f.mer"}, 0, 7, 0},
      {{"f.mer", "--interval", "$A"}, 0, 10, 0},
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
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += "'" + a + "' ";
    SCOPED_TRACE(line);
    LogOptions parsed;
    std::ostringstream o, e;
    EXPECT_EQ(ParseLogOptions(c.args, parsed, o, e), c.code);
    if (c.code != 0) {
      EXPECT_NE(e.str().find("Usage: citac log FILE"), std::string::npos) << e.str();
      continue;
    }
    EXPECT_EQ(parsed.file, "f.mer");
    EXPECT_EQ(parsed.interval, c.interval);
    EXPECT_EQ(parsed.port, c.port);
  }
}

}  // namespace
