// Live readouts against a counter that misbehaves in each of the simulator's ways: each ends
// with the link-error notice or keeps showing readings, and the program answers keys after it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "citac_session.h"

namespace {

using e2e::CitacTest;
using e2e::IsReading;
using e2e::kLinkError;
using e2e::kReadoutTitle;
using e2e::LargeValue;
using e2e::Ms;
using e2e::Screen;
using e2e::Value;

enum class Outcome {
  Readings,            // readings keep coming, no notice
  Notice,              // the link-error notice, at once or after a few readings
  ReadingsThenNotice,  // readings first, then the notice once the counter stops
};

struct FaultCase {
  const char* fault;
  const char* key;  // F8 normal, F9 enlarged
  Outcome outcome;
  Ms within;              // how long the outcome may take, the protocol's bound with room for load
  size_t valueChars = 0;  // the normal readout's value length, 0 when any
  std::string largeStart = {};  // how the enlarged readout's glyphs begin, blanks included
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.fault << " " << c.key;
}

std::string Name(const testing::TestParamInfo<FaultCase>& info) {
  std::string name = std::string(info.param.fault) + "_" + info.param.key;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// A silent counter and a streaming line under F8 are in citac_readout_test.cpp.
const std::vector<FaultCase> kCases = {
    {"silent", "F9", Outcome::Notice, Ms(5000)},
    {"no-echo", "F8", Outcome::Notice, Ms(5000)},
    {"no-echo", "F9", Outcome::Notice, Ms(5000)},
    {"wrong-echo", "F8", Outcome::Notice, Ms(5000)},
    {"wrong-echo", "F9", Outcome::Notice, Ms(5000)},
    // Every second frame damaged: the "O" that follows brings the value.
    {"bad-check=2", "F8", Outcome::Readings, Ms(5000)},
    {"bad-check=1", "F8", Outcome::Notice, Ms(5000)},
    // A display reply carries no check.
    {"bad-check=1", "F9", Outcome::Readings, Ms(5000)},
    // Inside the wait for a reply to begin, and well beyond it.
    {"slow-reply=250", "F8", Outcome::Readings, Ms(8000)},
    {"slow-reply=250", "F9", Outcome::Readings, Ms(8000)},
    {"slow-reply=2000", "F8", Outcome::Notice, Ms(8000)},
    {"slow-reply=2000", "F9", Outcome::Notice, Ms(8000)},
    // Four frames of 250 bytes, each read off to its end: some ten seconds at 1200 baud.
    {"long-frame", "F8", Outcome::Notice, Ms(20000)},
    {"long-frame", "F9", Outcome::Readings, Ms(5000)},
    {"long-display", "F8", Outcome::Readings, Ms(5000)},
    // Ten codes, of which the first eight show: two blank positions, then 1000.0x.
    {"long-display", "F9", Outcome::Readings, Ms(8000), 0, "  1000.0"},
    {"garbage", "F8", Outcome::Notice, Ms(20000)},
    {"garbage", "F9", Outcome::Notice, Ms(5000)},
    {"die-after=12", "F8", Outcome::ReadingsThenNotice, Ms(8000)},
    {"die-after=12", "F9", Outcome::ReadingsThenNotice, Ms(8000)},
    {"hangup-after=12", "F8", Outcome::ReadingsThenNotice, Ms(8000)},
    {"hangup-after=12", "F9", Outcome::ReadingsThenNotice, Ms(8000)},
    {"long-value", "F8", Outcome::Readings, Ms(5000), 14},
    {"long-value", "F9", Outcome::Readings, Ms(5000)},
    {"babble", "F9", Outcome::Notice, Ms(10000)},
};

class CounterFault : public CitacTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(CounterFault, EndsWithTheNoticeOrShowsReadingsAndTheProgramAnswersKeys) {
  const FaultCase& c = GetParam();
  const bool large = std::string(c.key) == "F9";
  const char command = large ? 'D' : 'M';
  // A reading as the readout shows it, of the expected length where one is given.
  auto reading = [&](const Screen& s) {
    if (s.Has(kLinkError) || !s.Has(kReadoutTitle)) return false;
    const std::string v = large ? LargeValue(s) : Value(s);
    return IsReading(v) && (c.valueChars == 0 || v.size() == c.valueChars) &&
           e2e::LargeText(s).starts_with(c.largeStart);
  };

  Start({c.fault});
  ChoosePort();
  ASSERT_TRUE(S().Keys({c.key}));
  // The notice can come at once, over the readout's title.
  ASSERT_TRUE(S().WaitFor([](const Screen& s) {
    return s.Has(kReadoutTitle) || s.Has(kLinkError);
  })) << S().Describe();

  if (c.outcome == Outcome::Readings) {
    ASSERT_TRUE(S().WaitFor(reading, c.within)) << "no reading\n" << S().Describe();
  } else if (c.outcome == Outcome::ReadingsThenNotice) {
    // On a loaded machine the screen may first be looked at once the counter has stopped and
    // the notice covers the digits. Then the record tells: a reading that fails costs at most
    // three sends of its command, so a fourth shows that readings came and the readout, having
    // shown them, asked again.
    bool seen = false;
    ASSERT_TRUE(S().WaitFor(
        [&](const Screen& s) {
          seen = seen || reading(s);
          return seen || s.Has(kLinkError);
        },
        c.within))
        << S().Describe();
    if (!seen) {
      EXPECT_GE(ReceivedCount(command), 4u) << "no reading before the notice\n" << S().Describe();
    }
  }
  if (c.outcome == Outcome::Readings) {
    // The readout goes on: further exchanges, and readings still shown after them.
    const size_t asked = ReceivedCount(command);
    ASSERT_TRUE(S().WaitFor(
        [&](const Screen& s) { return s.Has(kLinkError) || ReceivedCount(command) >= asked + 5; },
        c.within))
        << "the readout stopped asking at " << asked << "\n"
        << S().Describe();
    EXPECT_TRUE(S().WaitFor(reading)) << S().Describe();
  } else {
    ASSERT_TRUE(S().WaitForText(kLinkError, c.within)) << S().Describe();
    EXPECT_TRUE(S().Last().Has("     spravne zapojeny.")) << S().Describe();
  }
  CloseReadoutNotice();
  ExpectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(EveryFault, CounterFault, testing::ValuesIn(kCases), Name);

}  // namespace

// The counter's line goes while a readout runs, as when an adapter is pulled: the simulator
// ends and its link goes with it. The readout ends with the notice, so does the next one while
// the device is missing, and once it is back the readouts work again.
TEST_F(CitacTest, ACounterGoneDuringAReadoutGivesTheNoticeUntilItIsBack) {
  struct Case {
    int signal;
    const char* key;
    bool back;  // the counter returns on the same link before the program ends
  };
  for (Case c : {Case{SIGKILL, "F8", true}, Case{SIGTERM, "F9", false}}) {
    SCOPED_TRACE(std::string(c.key) + " signal " + std::to_string(c.signal));
    const bool large = std::string(c.key) == "F9";
    auto reading = [&](const Screen& s) {
      return !s.Has(kLinkError) && IsReading(large ? LargeValue(s) : Value(s));
    };
    Start();
    ChoosePort();
    ASSERT_TRUE(S().Keys({c.key}));
    ASSERT_TRUE(S().WaitFor(reading)) << S().Describe();
    ASSERT_EQ(kill(sim_.Pid(), c.signal), 0);
    sim_.Stop();
    std::remove(link_.c_str());  // a killed simulator leaves it
    ASSERT_TRUE(S().WaitForText(kLinkError)) << S().Describe();
    CloseReadoutNotice();
    ASSERT_TRUE(S().Keys({c.key}));
    ASSERT_TRUE(S().WaitForText(kLinkError)) << "the device is missing\n" << S().Describe();
    CloseReadoutNotice();
    if (c.back) {
      StartSim();
      ASSERT_TRUE(S().Keys({c.key}));
      ASSERT_TRUE(S().WaitFor(reading)) << "the counter is back\n" << S().Describe();
      ASSERT_TRUE(S().Keys({"Enter"}));
      ASSERT_TRUE(WaitForGone(kReadoutTitle)) << S().Describe();
    }
    ExpectCleanExit();
    // Why the line failed, once the screen is restored.
    if (!c.back) {
      const std::string shown = S().History();
      EXPECT_NE(shown.find("citac: COM1: " + link_ + " disappeared during the run"),
                std::string::npos)
          << shown;
    }
    session_.reset();
  }
}

// A device that does not exist or cannot be a serial line: the readouts give the notice at
// once, and the reason is printed when the program ends.
TEST_F(CitacTest, AnUnusableDeviceGivesTheNoticeAndItsReasonAtTheEnd) {
  const std::string file = dir_ + "/locked", folder = dir_ + "/folder";
  { std::ofstream(file) << "not a serial line\n"; }
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string says;
  };
  const std::vector<Case> cases = {
      // Named, so the advice is what there is instead.
      {dir_ + "/missing", "does not exist; "},
      // The superuser opens any file, and then finds it is no tty.
      {file, geteuid() == 0 ? "is not a serial device" : "permission denied"},
      {folder, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Launch({"--com1", c.path, "--com2", dir_ + "/none"});
    ChoosePort();
    for (const char* key : {"F8", "F9"}) {
      ASSERT_TRUE(S().Keys({key}));
      ASSERT_TRUE(S().WaitForText(kLinkError)) << key << "\n" << S().Describe();
      CloseReadoutNotice();
    }
    ExpectCleanExit();
    const std::string shown = S().History();
    EXPECT_NE(shown.find("citac: COM1: "), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.path), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
    EXPECT_EQ(shown.find("name the device"), std::string::npos) << shown;
    session_.reset();
  }
  std::remove(file.c_str());
  rmdir(folder.c_str());
}
