// Both live readouts against the simulated counter, in virtual time.
#include "app/counter_fixture.h"
#include "readout/readout_window.h"

namespace {

constexpr uint8_t kLower = 220, kFull = 219;

// The normal readout window (55 x 5) centred in the 80 x 23 desktop: screen (12, 10).
constexpr int kNormalX = 12, kNormalY = 10;
// The enlarged one (69 x 12): screen (5, 6).
constexpr int kLargeX = 5, kLargeY = 6;

class Readout : public CounterFixture {
 protected:
  Readout() { Command(cmCom1); }

  // Runs a readout; `pass` is called at every keyboard poll of the loop (and at every idle
  // turn of a notice) with the number of the call, and may press keys.
  void RunReadout(uint16_t command, std::function<void(int)> pass) {
    int calls = 0;
    screen.onIdle = [&] { pass(++calls); };
    Command(command);
    screen.onIdle = nullptr;
  }
  std::string ValueCells(int w) const { return Text(kNormalX + 20, kNormalY + 2, w); }
};

TEST_F(Readout, NormalReadoutFollowsTheValueAndShowsExactlyTheLatest) {
  std::vector<std::string> seen;
  counter.SetValue("12.34567");
  RunReadout(cmNormalSize, [&](int n) {
    seen.push_back(ValueCells(10));
    if (n == 1) counter.SetValue("9.1");
    if (n == 2) screen.Key(kb::Enter);
  });
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "12.34567  ");
  EXPECT_EQ(seen[1], "9.1       ") << "no tail of the longer value is left";
  EXPECT_EQ(screen.At(kNormalX + 20, kNormalY + 2).attr, 0x70);
  EXPECT_EQ(app->ReadoutWindow, nullptr);
  EXPECT_EQ(DeskTop->IndexOf(DeskTop->Last()), 1) << "only the background is left";
}

TEST_F(Readout, WindowsAreCentredWithTheirFixedSizeAndTitle) {
  for (auto [command, w, h] : {std::tuple{cmNormalSize, 55, 5}, std::tuple{cmLargeSize, 69, 12}}) {
    TRect bounds;
    RunReadout(command, [&](int) {
      bounds = app->ReadoutWindow->GetBounds();
      screen.Key(kb::Esc);
    });
    EXPECT_EQ(bounds.Width(), w);
    EXPECT_EQ(bounds.Height(), h);
    EXPECT_EQ(bounds.a.x, (80 - w) / 2);
    EXPECT_EQ(bounds.a.y, (23 - h) / 2);
  }
}

TEST_F(Readout, AKeyDuringTheFirstExchangeEndsAfterTheFirstValue) {
  counter.SetValue("5.5");
  screen.Key(kb::F2);  // already waiting when the readout starts
  int polls = 0;
  ports.ClearSent(0);
  RunReadout(cmNormalSize, [&](int) { ++polls; });
  EXPECT_EQ(polls, 0) << "the waiting key ended the loop at its first poll";
  EXPECT_EQ(Sent(), std::vector<uint8_t>{'M'}) << "one reading, then the key";
  ports.ClearSent(0);
  Run();
  EXPECT_EQ(Sent(), std::vector<uint8_t>{}) << "F2 only ended the readout";
}

TEST_F(Readout, FailedExchangeShowsTheLinkNoticeAndClosesTheWindow) {
  for (uint16_t command : {cmNormalSize, cmLargeSize}) {
    counter.faults.silent = true;
    bool notice = false;
    RunReadout(command, [&](int) {
      notice = notice || ScreenHas("Nastala chyba v komunikaci s");
      screen.Key(kb::Esc);
    });
    EXPECT_TRUE(notice) << command;
    EXPECT_EQ(app->ReadoutWindow, nullptr);
    app->Flush();
    EXPECT_FALSE(ScreenHas("PRO UKONCENI")) << command;
    EXPECT_FALSE(ScreenHas("Nastala chyba")) << command << "\n" << screen.Dump();
  }
}

// The cells of glyph slot `i` (from 0), 7 columns x 5 rows, as text: '#' full, '_' lower half,
// '.' anything else.
std::vector<std::string> Glyph(const platform::MemoryScreen& s, int i) {
  std::vector<std::string> rows;
  for (int r = 0; r < 5; ++r) {
    std::string row;
    for (int c = 0; c < 7; ++c) {
      uint8_t ch = s.At(kLargeX + 4 + 8 * i + c, kLargeY + 3 + r).ch;
      row += ch == kFull ? '#' : ch == kLower ? '_' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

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
  LargeReadout() { ports.Attach(0, display); }
  ScriptedDisplay display;
};

TEST_F(LargeReadout, GlyphCellsFollowTheSegmentTable) {
  display.codes = {0xFF, 0x00, 0x80, 0x06, 0x40, 0xFF, 0xFF, 0xFF};
  std::vector<std::vector<std::string>> glyphs;
  RunReadout(cmLargeSize, [&](int) {
    if (glyphs.empty())
      for (int i = 0; i < 8; ++i) glyphs.push_back(Glyph(screen, i));
    screen.Key(kb::Esc);
  });
  ASSERT_EQ(glyphs.size(), 8u);
  const std::vector<std::string> full = {"_____..", "#...#..", "#___#..", "#...#..", "#___#._"};
  EXPECT_EQ(glyphs[0], full);
  EXPECT_EQ(glyphs[1], std::vector<std::string>(5, ".......")) << "code 0: blank slot";
  EXPECT_EQ(glyphs[2],
            (std::vector<std::string>{".......", ".......", ".......", ".......", "......_"}))
      << "80h: only the point";
  EXPECT_EQ(glyphs[3],
            (std::vector<std::string>{"...._..", "....#..", "....#..", "....#..", "....#.."}))
      << "a one";
  EXPECT_EQ(glyphs[4],
            (std::vector<std::string>{".......", ".......", "_____..", ".......", "......."}));
  EXPECT_EQ(glyphs[7], full) << "eight codes: the last point at column 66";
  EXPECT_EQ(screen.At(kLargeX + 66, kLargeY + 7).ch, kLower);
  EXPECT_EQ(screen.At(kLargeX + 4, kLargeY + 3).attr, 0x70) << "lit: application entry 2";
  EXPECT_EQ(screen.At(kLargeX + 1, kLargeY + 1).attr, 0x78) << "cleared: application entry 3";
}

TEST_F(LargeReadout, RepaintsOnlyWhenTheCodesChange) {
  display.codes = {0x00};
  std::vector<int> changed;
  std::vector<std::string> firstRow;
  RunReadout(cmLargeSize, [&](int n) {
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
  ASSERT_GE(changed.size(), 6u);
  EXPECT_GT(changed[0], 0) << "the first reply is painted even when all codes are 0";
  EXPECT_EQ(firstRow[0], std::string(67, static_cast<char>(255)));
  EXPECT_EQ(changed[1], 0) << "an equal reply writes nothing";
  EXPECT_GT(changed[2], 0);
  EXPECT_EQ(changed[3], 0);
  EXPECT_GT(changed[4], 0) << "a shorter reply repaints";
}

}  // namespace
