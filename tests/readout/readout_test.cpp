// Both live readouts against the simulated counter, in virtual time, with no application.
#include "link/frame_check.h"
#include "readout_fixture.h"

namespace {

// Screen cell codes that the tests compare with the `ch` of single cells: the lower half block,
// the full block and the desktop pattern.
constexpr uint8_t kLower = 220, kFull = 219, kDesktop = 176;

class Readout : public ReadoutTest {
 protected:
  // The value starts at column 20, row 2 of the normal window. The position is fixed for an 80 x
  // 25 screen, so it does not hold after a resize.
  std::string ValueCells(int w) const { return Text(kNormalX + 20, kNormalY + 2, w); }
};

// Each poll comes after an exchange, so call 1 sees the first value and sets the one that call 2
// will see. Ten cells are read, more than either value needs: if "9.1" were written without
// padding, the end of "12.34567" would still stand behind it.
TEST_F(Readout, NormalReadoutFollowsTheValueAndShowsExactlyTheLatest) {
  std::vector<std::string> seen;
  counter.SetValue("12.34567");
  RunReadout(false, [&](int n) {
    seen.push_back(ValueCells(10));
    if (n == 1) counter.SetValue("9.1");
    if (n == 2) screen.Key(kb::Enter);
  });
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "12.34567  ");
  EXPECT_EQ(seen[1], "9.1       ") << "no tail of the longer value is left";
  EXPECT_EQ(screen.At(kNormalX + 20, kNormalY + 2).attr, 0x70);
  EXPECT_EQ(linkErrors, 0);
}

TEST_F(Readout, WindowsAreCentredWithTheirFixedSizeAndTitle) {
  // The bounds are in desktop coordinates, one row less than on the screen. For the normal window
  // (80 - 55) / 2 = 12 and (23 - 5) / 2 = 9, which is screen row 10 or kNormalY.
  for (auto [large, w, h] : {std::tuple{false, 55, 5}, std::tuple{true, 69, 12}}) {
    TRect bounds;
    bool titled = false;
    RunReadout(large, [&](int) {
      // The bounds must be copied during the run, because RunReadout closes the window and sets
      // the pointer to null before it returns.
      bounds = window->GetBounds();
      titled = ScreenHas(kReadoutTitle);
      screen.Key(kb::Esc);
    });
    EXPECT_EQ(bounds.Width(), w);
    EXPECT_EQ(bounds.Height(), h);
    EXPECT_EQ(bounds.a.x, (80 - w) / 2);
    EXPECT_EQ(bounds.a.y, (23 - h) / 2);
    EXPECT_TRUE(titled);
  }
}

TEST_F(Readout, AKeyDuringTheFirstExchangeEndsAfterTheFirstValueAndIsConsumed) {
  counter.SetValue("5.5");
  for (uint16_t key : {kb::F2, kb::AltS, kb::Enter}) {
    screen.Key(key);  // already waiting when the readout starts
    int polls = 0;
    // Clears what the previous key's round sent, so that the comparison with a single 'M' covers
    // this round alone.
    ports.ClearSent(0);
    RunReadout(false, [&](int) { ++polls; });
    EXPECT_EQ(polls, 0) << "the waiting key ended the loop at its first poll";
    EXPECT_EQ(Sent(), std::vector<uint8_t>{'M'}) << "one reading, then the key";
    EXPECT_EQ(ValueCells(3), "5.5");
    EXPECT_FALSE(screen.Pending()) << "nothing of the key is left for the framework";
  }
}

// A counter whose first reply begins only after `gapMs`; it notes whether the readout window
// was on the screen when the first command arrived.
class SlowCounter : public platform::LinePeer {
 public:
  explicit SlowCounter(unsigned gapMs) : gapMs_(gapMs) {}
  std::vector<platform::PeerChunk> OnByte(uint8_t byte) override {
    // The post-increment lets only the very first byte take the sample; later commands leave it as
    // it is.
    if (!commands++) shownAtFirstCommand = shown();
    // Each byte is echoed at once, and only the reply proper waits for the gap. The check byte in
    // the 'M' reply is computed over the text "15", without the leading 02h.
    std::vector<platform::PeerChunk> out = {{0, {byte}}};
    if (byte == 'M') out.push_back({gapMs_, {0x02, '1', '5', serial::FrameCheck("15")}});
    if (byte == 'D') out.push_back({gapMs_, {0x06}});
    return out;
  }
  // Must be set before the first byte arrives, since calling an empty std::function throws.
  std::function<bool()> shown;
  bool shownAtFirstCommand = false;
  int commands = 0;

 private:
  unsigned gapMs_;
};

TEST_F(Readout, TheWindowIsOnTheScreenBeforeTheFirstExchange) {
  for (bool large : {false, true}) {
    SlowCounter slow(400);
    slow.shown = [&] { return ScreenHas(kReadoutTitle); };
    ports.Attach(0, slow);
    RunReadout(large, [&](int) { screen.Key(kb::Esc); });
    EXPECT_GE(slow.commands, 1) << large;
    EXPECT_TRUE(slow.shownAtFirstCommand) << large;
  }
}

TEST_F(Readout, AFailedExchangeGivesTheLinkNoticeOverTheWindowAndEndsTheReadout) {
  counter.faults.silent = true;
  for (bool large : {false, true}) {
    // The fixture's count runs on through the whole test, so each round starts it again from zero.
    linkErrors = 0;
    bool polled = false;
    RunReadout(large, [&](int) { polled = true; });
    EXPECT_EQ(linkErrors, 1) << large;
    EXPECT_TRUE(windowShownAtError) << large;
    EXPECT_FALSE(polled) << "no pass was made";
  }
  EXPECT_EQ(Text(kNormalX + 20, kNormalY + 2, 5), "     ") << "no value was written";
}

TEST_F(Readout, AStreamingLineEndsEitherReadoutWithTheNoticeWithinSeconds) {
  counter.faults.babble = true;
  for (bool large : {false, true}) {
    linkErrors = 0;
    link.OpenCounterPort(0);  // what the last readout left on the line
    const uint64_t start = clock.NowMs();
    RunReadout(large, [&](int n) {
      if (n > 3) screen.Key(kb::Esc);  // a readout that went on regardless ends here
    });
    EXPECT_EQ(linkErrors, 1) << large;
    // This is virtual time, so the limit does not depend on the speed of the machine. It needs the
    // count check before it: without a notice errorAtMs would keep its earlier value.
    EXPECT_LT(errorAtMs - start, 6000u) << large;
  }
}

// The cells of glyph slot `i` (from 0) of an enlarged window at (x, y), 7 columns x 5 rows, as
// text: '#' full, '_' lower half, '.' anything else.
std::vector<std::string> Glyph(const platform::MemoryScreen& s, int i, int x = kLargeX,
                               int y = kLargeY) {
  std::vector<std::string> rows;
  for (int r = 0; r < 5; ++r) {
    std::string row;
    for (int c = 0; c < 7; ++c) {
      // Slots are 8 columns apart, 7 for the glyph and 1 between. Slot 0 starts at window column 4
      // and slot 7 at 4 + 8 * 7 = 60, so its last column is 66.
      uint8_t ch = s.At(x + 4 + 8 * i + c, y + 3 + r).ch;
      row += ch == kFull ? '#' : ch == kLower ? '_' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

// The glyph expected for code 06h: a half block on top and four full cells below it, all in column
// 4.
const std::vector<std::string> kOne = {"...._..", "....#..", "....#..", "....#..", "....#.."};

// A terminal that changes size in the middle of a readout: the whole screen is laid out and
// drawn again at once, the window centred again and painted afresh, and the readout goes on.
TEST_F(Readout, ANewTerminalSizeRedrawsTheScreenAndTheReadoutGoesOn) {
  struct Size {
    int cols, rows;
  };
  counter.SetValue("5.1");
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "enlarged" : "normal");
    screen.Resize(80, 25);
    TEvent event;
    app.GetEvent(event);  // the application takes the size back between readouts
    const int w = large ? 69 : 55, h = large ? 12 : 5;
    std::vector<std::string> failures;
    std::vector<std::string> glyph;
    size_t sentAtResize = 0;
    auto check = [&](Size s) {
      const std::string at = " at " + std::to_string(s.cols) + "x" + std::to_string(s.rows);
      // The desktop leaves out the first and last screen rows. At 60 x 20 the normal window goes
      // to x = 2, y = 1 + 13 / 2 = 7. The enlarged one is wider than the terminal: x = -9 / 2 =
      // -4, so its left edge is cut off.
      const int x = (s.cols - w) / 2, y = 1 + (s.rows - 2 - h) / 2;
      if (window->GetBounds() != TRect(x, y - 1, x + w, y - 1 + h))
        failures.push_back("window not centred" + at);
      // One exchange sends one command byte, so exactly one more byte than at the resize means the
      // readout went on without repeating or skipping a reading.
      if (Sent().size() != sentAtResize + 1) failures.push_back("not one exchange" + at);
      // The enlarged readout's codes did not change: only painting afresh shows them.
      if (large ? Glyph(screen, 6, x, y) != glyph : Text(x + 20, y + 2, 3) != "5.1")
        failures.push_back("readout not shown afresh" + at);
      if (screen.At(s.cols - 1, s.rows - 2).ch != kDesktop || screen.At(0, 1).ch != kDesktop)
        failures.push_back("desktop not drawn to its corners" + at);
    };
    // A size scripted at one poll is read at the next, which takes it at once; the poll after
    // the following exchange sees the result.
    RunReadout(large, [&](int n) {
      if (n == 1) {
        // Slot 6 stays wholly visible at 60 columns: with x = -4 it covers screen columns 48 to
        // 54, while slot 7 would run to column 62.
        glyph = Glyph(screen, 6);
        screen.Resize(60, 20);
      } else if (n == 2 || n == 4) {
        sentAtResize = Sent().size();
      } else if (n == 3) {
        check({60, 20});
        screen.Resize(100, 30);
      } else if (n >= 5) {
        if (n == 5) check({100, 30});
        screen.Key(kb::Esc);
      }
    });
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    EXPECT_EQ(linkErrors, 0);
  }
}

// Echoes each byte and answers 'D' with whatever `codes` holds at that moment, so a change made
// during a poll shows in the next exchange.
class ScriptedDisplay : public platform::LinePeer {
 public:
  std::vector<platform::PeerChunk> OnByte(uint8_t byte) override {
    std::vector<platform::PeerChunk> out = {{0, {byte}}};
    if (byte == 'D') out.push_back({1, codes});
    return out;
  }
  std::vector<uint8_t> codes;
};

class LargeReadout : public Readout {
 protected:
  // The base constructor has already attached the simulated counter to port 0; this puts the
  // scripted display there instead.
  LargeReadout() { ports.Attach(0, display); }
  ScriptedDisplay display;
};

TEST_F(LargeReadout, GlyphCellsFollowTheSegmentTable) {
  display.codes = {0xFF, 0x00, 0x80, 0x06, 0x40, 0xFF, 0xFF, 0xFF};
  std::vector<std::vector<std::string>> glyphs;
  RunReadout(true, [&](int) {
    // Taken at the first poll only, so the list holds eight glyphs however many polls follow.
    if (glyphs.empty())
      for (int i = 0; i < 8; ++i) glyphs.push_back(Glyph(screen, i));
    screen.Key(kb::Esc);
  });
  ASSERT_EQ(glyphs.size(), 8u);
  // The digit uses columns 0 to 4 and the point sits alone in column 6 of the bottom row.
  const std::vector<std::string> full = {"_____..", "#...#..", "#___#..", "#...#..", "#___#._"};
  EXPECT_EQ(glyphs[0], full);
  EXPECT_EQ(glyphs[1], std::vector<std::string>(5, ".......")) << "code 0: blank slot";
  EXPECT_EQ(glyphs[2],
            (std::vector<std::string>{".......", ".......", ".......", ".......", "......_"}))
      << "80h: only the point";
  EXPECT_EQ(glyphs[3], kOne) << "a one";
  EXPECT_EQ(glyphs[4],
            (std::vector<std::string>{".......", ".......", "_____..", ".......", "......."}));
  EXPECT_EQ(glyphs[7], full) << "eight codes: the last point at column 66";
  EXPECT_EQ(screen.At(kLargeX + 66, kLargeY + 7).ch, kLower);
  EXPECT_EQ(screen.At(kLargeX + 4, kLargeY + 3).attr, 0x70) << "lit: application entry 2";
  EXPECT_EQ(screen.At(kLargeX + 1, kLargeY + 1).attr, 0x78) << "cleared: application entry 3";
}

// Call n sees the screen after exchange n and sets the codes for the next, so changed[n - 1]
// belongs to exchange n. The replies run 00; 00; 06 06; 06 06; 06, and only the first, third and
// fifth may change cells.
TEST_F(LargeReadout, RepaintsOnlyWhenTheCodesChange) {
  display.codes = {0x00};
  std::vector<int> changed;
  std::vector<std::string> firstRow;
  RunReadout(true, [&](int n) {
    changed.push_back(screen.ChangedCellsLastUpdate());
    if (n == 1) firstRow.push_back(Text(kLargeX + 1, kLargeY + 1, 67));
    if (n == 2) display.codes = {0x06, 0x06};
    if (n == 3) display.codes = {0x06, 0x06};
    if (n == 4) display.codes = {0x06};
    if (n == 5) {
      EXPECT_EQ(Glyph(screen, 1), std::vector<std::string>(5, ".......")) << "shorter row";
      EXPECT_EQ(Glyph(screen, 0)[1], "....#..");
    }
    if (n == 6) screen.Key(kb::Esc);
  });
  // Must stop the test here, as the lines below index up to changed[4]; it also ensures that call
  // 1 filled firstRow.
  ASSERT_GE(changed.size(), 6u);
  EXPECT_GT(changed[0], 0) << "the first reply is painted even when all codes are 0";
  // The 67 cells between the side borders of the 69 wide window hold character 255, not a space.
  EXPECT_EQ(firstRow[0], std::string(67, static_cast<char>(255)));
  EXPECT_EQ(changed[1], 0) << "an equal reply writes nothing";
  EXPECT_GT(changed[2], 0);
  EXPECT_EQ(changed[3], 0);
  EXPECT_GT(changed[4], 0) << "a shorter reply repaints";
}

}  // namespace
