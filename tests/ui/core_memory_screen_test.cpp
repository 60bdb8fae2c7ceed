// The memory screen driver: scripted input in order, hooks when dry, cells out.
#include <gtest/gtest.h>

#include <vector>

#include "platform/keys.h"
#include "platform/memory_screen.h"

namespace {

using platform::Cell;
using platform::InputEvent;
using platform::InputKind;
using platform::MemoryScreen;

TEST(MemoryScreen, ShowsTheCellsOfEachUpdateAndCountsTheChangedOnes) {
  MemoryScreen s(4, 2);
  // Cells are stored row by row. With four columns, index 1 is column 1 of row 0, and index 6 is
  // column 2 of row 1.
  std::vector<Cell> cells(8);
  cells[1] = {0xC9, 0x1F};
  cells[6] = {'x', 0x70};
  s.Update(cells.data());
  // The six cells left at their default equal what the screen started with, so they do not count
  // as changed.
  EXPECT_EQ(s.ChangedCellsLastUpdate(), 2);
  EXPECT_EQ(s.At(1, 0), (Cell{0xC9, 0x1F}));
  EXPECT_EQ(s.Row(1), "  x ");
  EXPECT_EQ(s.Text(1, 1, 9), " x ") << "cut at the edge";
  // The character code 0xC9 is translated to the Unicode double-line corner, while the cell itself
  // keeps the raw code.
  EXPECT_EQ(s.RowUtf8(0), " \u2554  ");
  EXPECT_EQ(s.Dump(), " \u2554  \n  x \n");

  s.Update(cells.data());
  EXPECT_EQ(s.ChangedCellsLastUpdate(), 0);
  cells[6].attr = 0x07;
  s.Update(cells.data());
  EXPECT_EQ(s.ChangedCellsLastUpdate(), 1) << "a colour change counts";
  EXPECT_EQ(s.UpdateCount(), 3);
}

TEST(MemoryScreen, ScriptedInputComesFirstThenTheHooksRunAndFeedTheNextRead) {
  MemoryScreen s;
  std::vector<std::string> calls;
  s.onWait = [&](int ms) { calls.push_back("wait " + std::to_string(ms)); };
  s.onIdle = [&] {
    calls.push_back("idle");
    // At the first idle call the list holds two entries, so a key is scripted. At the second it
    // holds four and nothing is added, which leaves that later read empty too.
    if (calls.size() < 3) s.Key(kb::F2);
  };
  s.Type("a");
  s.MouseDown(3, 4, 2, true);
  InputEvent e;
  ASSERT_TRUE(s.ReadInput(e, 50));
  EXPECT_EQ(e.kind, InputKind::Key);
  EXPECT_EQ(e.keyCode, 0x1E61) << "plain characters carry their scan code";
  ASSERT_TRUE(s.ReadInput(e, 50));
  EXPECT_EQ(e.kind, InputKind::MouseDown);
  EXPECT_EQ(e.x, 3);
  EXPECT_EQ(e.y, 4);
  EXPECT_EQ(e.buttons, 2);
  EXPECT_TRUE(e.doubleClick);
  EXPECT_TRUE(calls.empty()) << "no waiting while input is there";

  // The key scripted by the idle hook does not rescue this read; it is returned by the next one.
  EXPECT_FALSE(s.ReadInput(e, 50)) << "the wait passed empty";
  EXPECT_EQ(calls, (std::vector<std::string>{"wait 50", "idle"}));
  ASSERT_TRUE(s.ReadInput(e, 0));
  EXPECT_EQ(e.keyCode, kb::F2) << "what the idle hook scripted comes next";
  EXPECT_FALSE(s.ReadInput(e, 0));
  EXPECT_EQ(calls.back(), "idle");
  EXPECT_EQ(calls[2], "wait 0");
}

TEST(MemoryScreen, TypedTextBecomesKeyCodes) {
  MemoryScreen s;
  // A key code has the scan code in its high byte and the character in its low byte. 'A' gives
  // 0x1E41 and 'a' would give 0x1E61: the same key, a different character.
  s.Type("Az1 \r");
  s.Keys({kb::Esc, kb::AltX});
  std::vector<uint16_t> codes;
  // Pending is asked before each read, so the loop ends with the script instead of starting an
  // empty wait.
  InputEvent e;
  while (s.Pending() && s.ReadInput(e, 0)) codes.push_back(e.keyCode);
  EXPECT_EQ(codes, (std::vector<uint16_t>{0x1E41, 0x2C7A, 0x0231, kb::Space, kb::Enter, kb::Esc,
                                          kb::AltX}));
}

TEST(MemoryScreen, ANewSizeHoldsFromTheReadOfItsReport) {
  MemoryScreen s(80, 25);
  s.Resize(100, 30);
  EXPECT_EQ(s.Columns(), 80) << "not before the program reads it";
  InputEvent e;
  ASSERT_TRUE(s.ReadInput(e, 0));
  EXPECT_EQ(e.kind, InputKind::Resize);
  EXPECT_EQ(s.Columns(), 100);
  EXPECT_EQ(s.Rows(), 30);
  // Update gets a bare pointer without a length, so the buffer must already match the new size:
  // 100 by 30 is 3000 cells.
  std::vector<Cell> cells(100 * 30, Cell{'#', 0x07});
  s.Update(cells.data());
  EXPECT_EQ(s.ChangedCellsLastUpdate(), 3000);
  EXPECT_EQ(s.Row(29), std::string(100, '#'));
}

TEST(MemoryScreenDeathTest, AScriptThatStaysDryAbortsWithTheScreen) {
  // The loop has no end of its own, and no hook supplies input. Only the driver's abort can finish
  // it, and its message must mention both the missing input and the dump.
  EXPECT_DEATH(
      {
        MemoryScreen s(10, 2);
        InputEvent e;
        for (;;) s.ReadInput(e, 50);
      },
      "no scripted input.*screen dump");
}

}  // namespace
