// The simulated counter's answers, byte for byte, with and without its faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "link/com_driver.h"
#include "link/frame_check.h"
#include "platform/virtual_line.h"
#include "sim/counter_model.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Chunks = std::vector<platform::PeerChunk>;

// Feeds bytes to sim::CounterModel one at a time and checks the chunks each byte gives back:
// without faults the echo, and for a reading or display command a second chunk with the reply,
// delayed by the latency. Send keeps one answer per byte, so an answer's index is also the index
// of the byte that caused it. FrameValue, HasForm and Lit turn raw replies and expected values
// into things a test can compare. Cases that send bytes build a fresh model, because the function,
// the value and the exchange count carry over from byte to byte. The last test puts the model
// behind the serial driver and checks its timing against a virtual clock.
constexpr uint8_t kLead = 0x02;

// The answers to each byte of `bytes`, one entry a byte.
std::vector<Chunks> Send(sim::CounterModel& model, const std::string& bytes) {
  // An answer may be empty, as with the silent fault; it is still stored, so later answers keep
  // their index.
  std::vector<Chunks> answers;
  for (char c : bytes) answers.push_back(model.OnByte(static_cast<uint8_t>(c)));
  return answers;
}

// The value of a frame whose check is good; a text beginning with '!' says what is wrong.
std::string FrameValue(const Bytes& frame) {
  // Lead, function and check are the least a frame can have. Without this guard a two-byte frame
  // would give an empty `covered`, and substr(1) on that throws.
  if (frame.size() < 3) return "!short";
  // The check covers the function and the value, but neither the lead nor itself. For lead, '1',
  // "12.5", check, `covered` is "112.5" and the result is "12.5". The lead byte is not looked at
  // here, so a test that cares compares it itself.
  std::string covered(frame.begin() + 1, frame.end() - 1);
  if (frame.back() != serial::FrameCheck(covered)) return "!check";
  return covered.substr(1);
}

// `text` has the form of `pattern`: '9' any digit, other characters as they are.
bool HasForm(const std::string& text, const std::string& pattern) {
  // Equal lengths are required first, which also keeps pattern[i] within range below.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // isdigit is undefined for negative values, which a plain char may have when a reply holds
    // bytes above 0x7F.
    bool digit = std::isdigit(static_cast<unsigned char>(text[i]));
    // Since '9' stands for any digit, a pattern can't insist on a real 9: "999.9999" also accepts
    // "123.4567". The other digits are literal, so "1000.9999" takes "1000.0473" but not
    // "1001.0473".
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// A segment code from the lit segments' letters, '.' for the point.
uint8_t Lit(const std::string& segments) {
  uint8_t code = 0;
  // Segment a is bit 0 and g is bit 6, with the point in bit 7. "bc" gives 0x02 | 0x04 = 0x06, and
  // "abdeg." gives 0xDB.
  for (char s : segments) code |= s == '.' ? 0x80 : 1u << (s - 'a');
  return code;
}

TEST(CounterModel, EchoesEveryByteAndAnswersOnlyTheCommands) {
  // 'S' is among these because it gets no reply of its own, only the echo. Lowercase 'm' shows
  // that commands are case-sensitive.
  for (uint8_t byte : Bytes{'x', '1', 'A', 'S', 0x00, 0xFF, 'm'}) {
    // One model per byte, since after an 'S' the next byte would be taken as a function character.
    sim::CounterModel model(2);
    Chunks answer = model.OnByte(byte);
    ASSERT_EQ(answer.size(), 1u) << int(byte);
    EXPECT_EQ(answer[0].gapMs, 0u);
    EXPECT_EQ(answer[0].bytes, Bytes{byte});
    EXPECT_FALSE(answer[0].hangup);
  }
}

TEST(CounterModel, ReadingsAreGoodFramesInTheFormOfEachFunction) {
  struct Case {
    char function;
    const char* form;
  };
  // Each form pins the digits that must hold still and leaves the drifting ones open, so a value
  // that wandered too far would fail here too.
  const std::vector<Case> cases = {
      {'1', "1000.9999"}, {'2', "999.9999"}, {'3', "500.9999"}, {'4', "50.9999"}, {'5', "1.99999"},
      {'6', "12.9999"},   {'7', "123.999"},  {'8', "1234.99"},  {'9', "0.99999"}, {'A', "-4.99999"},
  };
  // Holds the first four characters of each value. M and O both add theirs, so the count matches
  // the number of functions only if both readings share a prefix and no two functions do.
  std::set<std::string> values;
  for (const Case& c : cases) {
    sim::CounterModel model(7);
    Send(model, std::string("S") + c.function);
    ASSERT_EQ(model.Function(), c.function);
    for (char command : {'M', 'O'}) {
      // Asked before the command, because a reading may move the value on to the next measurement.
      std::string announced = model.Value();
      Chunks answer = model.OnByte(command);
      ASSERT_EQ(answer.size(), 2u) << c.function << command;
      EXPECT_EQ(answer[0].bytes, Bytes{static_cast<uint8_t>(command)});
      EXPECT_EQ(answer[1].gapMs, 7u) << "the reply follows after the latency";
      const Bytes& frame = answer[1].bytes;
      EXPECT_EQ(frame[0], kLead);
      EXPECT_EQ(frame[1], c.function);
      std::string value = FrameValue(frame);
      EXPECT_EQ(value, announced);
      EXPECT_TRUE(HasForm(value, c.form)) << c.function << ": " << value;
      // Normal values stay within ten characters; the long-value fault is what goes beyond that.
      EXPECT_LE(value.size(), 10u);
      values.insert(value.substr(0, 4));
    }
  }
  EXPECT_EQ(values.size(), cases.size()) << "every function reads differently";
}

TEST(SegmentCodes, ShowTheTextRightAlignedInEightPositions) {
  const std::string blank;
  struct Case {
    const char* text;
    std::vector<std::string> lit;  // leftmost position first
  };
  // A point lights up in the position of the digit before it, so "12.5" takes three positions, not
  // four. With no digit before it, as in ".5", it takes a position of its own.
  const std::vector<Case> cases = {
      {"12.5", {blank, blank, blank, blank, blank, "bc", "abdeg.", "acdfg"}},
      {"01234567", {"abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc"}},
      {"-8.9", {blank, blank, blank, blank, blank, "g", "abcdefg.", "abcdfg"}},
      {".5", {blank, blank, blank, blank, blank, blank, ".", "acdfg"}},
      {"Err", {blank, blank, blank, blank, blank, "adefg", "eg", "eg"}},
      {"", {blank, blank, blank, blank, blank, blank, blank, blank}},
      // More digits than positions: the leading ones stay, as on a display short of places.
      {"12345.6789", {"bc", "abdeg", "abcdg", "bcfg", "acdfg.", "acdefg", "abc", "abcdefg"}},
  };
  for (const Case& c : cases) {
    Bytes expected;
    for (const std::string& s : c.lit) expected.push_back(Lit(s));
    EXPECT_EQ(sim::SegmentCodes(c.text), expected) << c.text;
  }
}

TEST(CounterModel, DisplayShowsTheDigitsOfItsValue) {
  // Fixed values don't move, so the expected codes can be computed after the reply. SegmentCodes
  // serves as the reference here because the test above checks it against hand-written segments.
  for (const char* fixed : {"12.5", "1000.0473", "-4.56789", "0.98765"}) {
    sim::CounterModel model(3);
    model.SetValue(fixed);
    Chunks answer = model.OnByte('D');
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].bytes, Bytes{'D'});
    EXPECT_EQ(answer[1].gapMs, 3u);
    EXPECT_EQ(answer[1].bytes, sim::SegmentCodes(fixed)) << fixed;
  }
  // A drifting value: the display shows what the next reading would report, and moves on to
  // a new measurement every eighth look.
  sim::CounterModel model;
  std::string first = model.Value();
  // Sixteen looks cover two full rounds: the value holds for looks 1 to 7, changes after 8, holds
  // for 9 to 15 and changes after 16. Only 'D' counts as a look; the calls to Value() in between
  // don't move anything.
  for (int i = 1; i <= 16; ++i) {
    std::string value = model.Value();
    EXPECT_EQ(model.OnByte('D')[1].bytes, sim::SegmentCodes(value));
    if (i % 8 == 0)
      EXPECT_NE(model.Value(), value) << "look " << i;
    else
      EXPECT_EQ(model.Value(), value) << "look " << i;
  }
  EXPECT_NE(model.Value(), first);
}

TEST(CounterModel, FunctionCharacterIsTheByteAfterS) {
  struct Case {
    const char* bytes;
    char function;
    size_t frames;  // answers that carry a reply
  };
  // The count tells whether a byte was taken as a command or as the argument of S. In "SMM" the
  // first M is used up as a bad function and only the second gets a frame. In "SS5" the second S
  // is used up the same way, so '5' stands alone and the function stays '1'.
  const std::vector<Case> cases = {
      {"S4M", '4', 1}, {"SA", 'A', 0},
      {"4M", '1', 1},   // a function character alone selects nothing
      {"SZM", '1', 1},  // not a function: echoed, ignored
      {"SMM", '1', 1},  // the byte after S is taken as the function, not as a command
      {"SS5", '1', 0},
  };
  for (const Case& c : cases) {
    sim::CounterModel model;
    std::vector<Chunks> answers = Send(model, c.bytes);
    size_t frames = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
      // The echo is read from answers[i][0] next, so an empty answer has to stop the test first.
      ASSERT_FALSE(answers[i].empty()) << c.bytes;
      EXPECT_EQ(answers[i][0].bytes, Bytes{static_cast<uint8_t>(c.bytes[i])}) << c.bytes;
      // Adds 1 for an answer with a chunk beyond the echo, otherwise 0.
      frames += answers[i].size() > 1;
    }
    EXPECT_EQ(model.Function(), c.function) << c.bytes;
    EXPECT_EQ(frames, c.frames) << c.bytes;
  }
}

TEST(CounterModel, ValuesDriftDeterministicallyUntilFixed) {
  auto readings = [](uint32_t seed, int n) {
    sim::CounterModel model(2, seed);
    std::vector<std::string> values;
    // A frame with a bad check would come back as "!check", which std::stod below refuses by
    // throwing, so it can't pass as a reading.
    for (int i = 0; i < n; ++i) values.push_back(FrameValue(model.OnByte('M')[1].bytes));
    return values;
  };
  std::vector<std::string> a = readings(5, 200);
  // A second model in the same process repeats the series, so the walk depends on the seed and on
  // state inside the model, not on anything shared between models.
  EXPECT_EQ(a, readings(5, 200)) << "same seed, same readings";
  EXPECT_NE(a, readings(6, 200));
  for (size_t i = 1; i < a.size(); ++i) {
    EXPECT_NE(a[i], a[i - 1]) << "reading " << i << " did not move";
    double v = std::stod(a[i]);
    // This allows 1000.00 to 1000.10, so the digits before the point never change. Together with
    // the checks around it, each reading must move, but by no more than about 0.001.
    EXPECT_NEAR(v, 1000.05, 0.05) << "the walk stays near the nominal";
    EXPECT_NEAR(v, std::stod(a[i - 1]), 0.001) << "steps are small";
  }

  sim::CounterModel model;
  // SetValue stops the drift until another function is selected. Selecting the current one again,
  // as "S1" does here, leaves the fixed value in place.
  model.SetValue("12.5");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FrameValue(model.OnByte('M')[1].bytes), "12.5");
  Send(model, "S1");
  EXPECT_EQ(FrameValue(model.OnByte('M')[1].bytes), "12.5") << "the same function keeps it";
  Send(model, "S2");
  std::string period = FrameValue(model.OnByte('M')[1].bytes);
  EXPECT_TRUE(HasForm(period, "999.9999")) << period;
}

TEST(Faults, OptionSpellings) {
  struct Case {
    const char* option;
    bool ok;
    std::function<bool(const sim::Faults&)> set;
  };
  // The accepted options name the field they must set. The refused ones cover an unknown name, a
  // value where none belongs, a missing, zero or negative number, trailing characters, a number
  // beyond 32 bits and wrong case.
  const std::vector<Case> cases = {
      {"silent", true, [](auto& f) { return f.silent; }},
      {"no-echo", true, [](auto& f) { return f.noEcho; }},
      {"wrong-echo", true, [](auto& f) { return f.wrongEcho; }},
      {"bad-check=3", true, [](auto& f) { return f.badCheckEvery == 3; }},
      {"slow-reply=250", true, [](auto& f) { return f.slowReplyMs == 250; }},
      {"long-frame", true, [](auto& f) { return f.longFrame; }},
      {"long-display", true, [](auto& f) { return f.longDisplay; }},
      {"garbage", true, [](auto& f) { return f.garbage; }},
      {"die-after=4", true, [](auto& f) { return f.dieAfter == 4; }},
      {"hangup-after=1", true, [](auto& f) { return f.hangupAfter == 1; }},
      {"long-value", true, [](auto& f) { return f.longValue; }},
      {"babble", true, [](auto& f) { return f.babble; }},
      {"loud", false, nullptr},
      {"", false, nullptr},
      {"silent=1", false, nullptr},
      {"bad-check", false, nullptr},
      {"bad-check=", false, nullptr},
      {"bad-check=0", false, nullptr},
      {"bad-check=-1", false, nullptr},
      {"die-after=3x", false, nullptr},
      {"slow-reply=99999999999", false, nullptr},
      {"Silent", false, nullptr},
  };
  for (const Case& c : cases) {
    sim::Faults faults;
    EXPECT_EQ(sim::ApplyFault(c.option, faults), c.ok) << c.option;
    // Refused options carry no check, and calling an empty std::function would throw.
    if (c.set) {
      EXPECT_TRUE(c.set(faults)) << c.option;
    }
  }
}

TEST(Faults, WhatEachDoesToTheBytes) {
  struct Case {
    const char* fault;
    const char* bytes;
    std::function<void(const std::vector<Chunks>&, sim::CounterModel&)> check;
  };
  // The whole answer must be empty, echo included, for commands as well as for S, its argument and
  // a stray byte.
  auto none = [](const std::vector<Chunks>& a, sim::CounterModel&) {
    for (const Chunks& c : a) EXPECT_TRUE(c.empty());
  };
  // Each check indexes answers by the position of the byte in `bytes`, then by chunk: a[1][0] is
  // the echo of the second byte. An ASSERT inside a lambda leaves only that lambda, so the cases
  // after it still run.
  const std::vector<Case> cases = {
      {"silent", "MDS1x", none},
      {"no-echo", "MDS1x", none},
      {"wrong-echo", "MD",
       [](auto& a, auto&) {
         for (const Chunks& c : a) ASSERT_EQ(c.size(), 1u) << "no reply";
         EXPECT_EQ(a[0][0].bytes, Bytes{'m'});
         EXPECT_EQ(a[1][0].bytes, Bytes{'d'});
       }},
      {"bad-check=2", "MOMO",
       [](auto& a, auto&) {
         // FrameValue marks trouble with a leading '!', so any other first character means the
         // check was good. M and O count together, which makes the second and fourth frames bad.
         EXPECT_NE(FrameValue(a[0][1].bytes)[0], '!');
         EXPECT_EQ(FrameValue(a[1][1].bytes), "!check");
         EXPECT_NE(FrameValue(a[2][1].bytes)[0], '!');
         EXPECT_EQ(FrameValue(a[3][1].bytes), "!check");
       }},
      {"slow-reply=400", "MD",
       [](auto& a, auto&) {
         EXPECT_EQ(a[0][0].gapMs, 0u);
         EXPECT_EQ(a[0][1].gapMs, 400u);
         EXPECT_EQ(a[1][1].gapMs, 400u);
       }},
      {"long-frame", "M",
       [](auto& a, auto&) {
         ASSERT_EQ(a[0].size(), 2u) << "one chunk: no pause inside the frame";
         EXPECT_EQ(a[0][1].bytes.size(), 250u);
         EXPECT_EQ(a[0][1].bytes[0], kLead);
         // 250 bytes less lead, function and check leave a value of 247, and the check still holds
         // over all of it.
         EXPECT_EQ(FrameValue(a[0][1].bytes).size(), 247u);
       }},
      {"long-display", "D", [](auto& a, auto&) { EXPECT_EQ(a[0][1].bytes.size(), 10u); }},
      {"garbage", "MS",
       [](auto& a, auto&) {
         // Three stray bytes come before the real echo. None of them may be a command or function
         // character, so they can't be taken for the echo of another command.
         for (char command : {'M', 'S'}) {
           const Bytes& echo = a[command == 'M' ? 0 : 1][0].bytes;
           ASSERT_EQ(echo.size(), 4u);
           EXPECT_EQ(echo.back(), command);
           for (size_t i = 0; i < 3; ++i)
             EXPECT_EQ(std::string("SMOD123456789A").find(char(echo[i])), std::string::npos);
         }
       }},
      {"die-after=2", "MMM",
       [](auto& a, auto& m) {
         // The second exchange is still answered in full; only the third M meets silence, and it
         // isn't counted.
         EXPECT_EQ(a[1].size(), 2u);
         EXPECT_TRUE(a[2].empty());
         EXPECT_EQ(m.Exchanges(), 2u);
       }},
      {"hangup-after=2", "MMM",
       [](auto& a, auto&) {
         EXPECT_FALSE(a[0].back().hangup);
         // The hangup is a chunk of its own without bytes, so the frame before it goes out whole.
         ASSERT_EQ(a[1].size(), 3u) << "echo, frame, then the line drops";
         EXPECT_TRUE(a[1][2].hangup);
         EXPECT_TRUE(a[1][2].bytes.empty());
         EXPECT_TRUE(a[2].empty());
       }},
      {"long-value", "MD",
       [](auto& a, auto& m) {
         std::string value = FrameValue(a[0][1].bytes);
         // "1000." and nine decimals make fourteen characters.
         EXPECT_EQ(value.size(), 14u) << value;
         EXPECT_EQ(value.substr(0, 5), "1000.");
         EXPECT_EQ(a[1][1].bytes.size(), 8u) << "the display keeps its eight positions";
         EXPECT_EQ(m.Value().size(), 14u);
       }},
      {"babble", "MD",
       [](auto& a, auto&) {
         for (char command : {'M', 'D'}) {
           const Chunks& answer = a[command == 'M' ? 0 : 1];
           ASSERT_EQ(answer.size(), 1u) << "echo and stream in one chunk: no pause";
           const Bytes& bytes = answer[0].bytes;
           EXPECT_EQ(bytes[0], command);
           // 1200 baud at 10 bits a byte is 120 bytes a second, so a minute is 7200 bytes, plus
           // one for the echo.
           EXPECT_GE(bytes.size(), 1u + 60 * 120) << "a minute of the line";
           EXPECT_TRUE(std::all_of(bytes.begin() + 1, bytes.end(),
                                   [](uint8_t b) { return b >= '0' && b <= '9'; }));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    sim::CounterModel model;
    ASSERT_TRUE(sim::ApplyFault(c.fault, model.faults));
    std::vector<Chunks> answers = Send(model, c.bytes);
    for (const Chunks& answer : answers)
      for (const auto& chunk : answer)
        if (!chunk.hangup) {
          // Only a hangup may come without bytes.
          EXPECT_FALSE(chunk.bytes.empty()) << "no empty chunk without a hangup";
        }
    // Runs after all bytes are sent, so the model shows its final state, such as the exchange
    // count.
    c.check(answers, model);
  }
}

TEST(CounterModel, FaultsSwitchAtRunTime) {
  sim::CounterModel model;
  // The faults are looked at on each byte, so a change takes effect with the next one, and
  // clearing a fault brings back normal answers.
  model.faults.silent = true;
  EXPECT_TRUE(model.OnByte('M').empty());
  model.faults.silent = false;
  EXPECT_EQ(model.OnByte('M').size(), 2u);
  model.faults.longValue = true;
  EXPECT_EQ(FrameValue(model.OnByte('M')[1].bytes).size(), 14u);
  model.faults.longValue = false;
  EXPECT_LE(FrameValue(model.OnByte('M')[1].bytes).size(), 10u);
}

// The model behind the program's own driver on the virtual line.
TEST(CounterModel, AnswersThroughTheVirtualLine) {
  platform::VirtualClock clock;
  platform::VirtualPorts ports(clock);
  sim::CounterModel model(2);
  model.SetValue("12.5");
  ports.Attach(0, model);
  serial::ComInit(ports, 0, 1200, 0, 8, 1);

  serial::ComSend(ports, 0, 'M');
  uint8_t byte = 0;
  ASSERT_TRUE(serial::ComReceive(ports, 0, 30, byte));
  EXPECT_EQ(byte, 'M');
  // The command's own byte time and the echo's, 8.33 ms each, seen at the next 1 ms look.
  EXPECT_GE(clock.NowUs(), 16'667u);
  // Two byte times are 16.67 ms; the rest up to 18 ms leaves room for the 1 ms steps in which the
  // driver looks.
  EXPECT_LE(clock.NowUs(), 18'000u);

  // The echo has already been taken, so only the frame is left: lead, function, "12.5" and check,
  // seven bytes. The loop ends with the first receive that gets nothing.
  Bytes frame;
  while (serial::ComReceive(ports, 0, 30, byte)) frame.push_back(byte);
  EXPECT_EQ(FrameValue(frame), "12.5");
}

}  // namespace
