// The shared command set: enabling, the change flag, and its broadcast from idle time.
#include "ui_fixture.h"

namespace {

class Commands : public UiTest {};

TEST_F(Commands, EnableAndDisableChangeTheSetAndFlagOnlyRealChanges) {
  // CommandSetChanged hands out the flag itself, so it can be assigned. It is cleared before each
  // step, because a flag left over from earlier work would make the next check pass for the wrong
  // reason.
  TView::CommandSetChanged() = false;
  TView::DisableCommands({200, 201});
  EXPECT_FALSE(TView::CommandEnabled(200));
  EXPECT_FALSE(TView::CommandEnabled(201));
  EXPECT_TRUE(TView::CommandSetChanged());

  TView::CommandSetChanged() = false;
  // Command 200 is already off, so the set stays as it was and the flag must stay down.
  TView::DisableCommands({200});
  EXPECT_FALSE(TView::CommandSetChanged()) << "already disabled";

  TView::EnableCommands({201});
  EXPECT_TRUE(TView::CommandEnabled(201));
  EXPECT_FALSE(TView::CommandEnabled(200));
  EXPECT_TRUE(TView::CommandSetChanged());

  // Disabling numbers above 255 is accepted but has no effect on them.
  TView::DisableCommands({300, 1000});
  EXPECT_TRUE(TView::CommandEnabled(300)) << "numbers above 255 are always enabled";
  EXPECT_TRUE(TView::CommandEnabled(1000));

  // SetCommands replaces the whole set instead of adding to it: with only cmQuit given, cmOK goes
  // off. The saved copy brings it back.
  TCommandSet saved;
  TView::GetCommands(saved);
  TView::SetCommands(TCommandSet{cmQuit});
  EXPECT_TRUE(TView::CommandEnabled(cmQuit));
  EXPECT_FALSE(TView::CommandEnabled(cmOK));
  TView::SetCommands(saved);
  EXPECT_TRUE(TView::CommandEnabled(cmOK));
}

TEST_F(Commands, WindowCommandsFollowTheSelectedWindow) {
  const uint16_t windowCommands[] = {cmZoom, cmClose, cmResize, cmNext, cmPrev};
  for (uint16_t c : windowCommands) EXPECT_FALSE(TView::CommandEnabled(c)) << "no window: " << c;

  auto* w = new TWindow(TRect(0, 0, 30, 10), "w", 1);
  DeskTop->Insert(w);
  for (uint16_t c : windowCommands) EXPECT_TRUE(TView::CommandEnabled(c)) << c;

  w->Close();
  for (uint16_t c : windowCommands) EXPECT_FALSE(TView::CommandEnabled(c)) << "closed: " << c;

  // The dialog is selected on insertion, and it turns on only the window commands that it
  // supports.
  DeskTop->Insert(new TDialog(TRect(0, 0, 30, 10), "d"));
  EXPECT_TRUE(TView::CommandEnabled(cmClose));
  EXPECT_FALSE(TView::CommandEnabled(cmZoom)) << "a dialog does not zoom";
}

TEST_F(Commands, IdleBroadcastsEachChangeOnceToEveryViewDisabledOnesIncluded) {
  auto* w = new TWindow(TRect(0, 0, 30, 10), "w", 1);
  DeskTop->Insert(w);
  auto* plain = new ProbeView(TRect(1, 1, 5, 2));
  auto* disabled = new ProbeView(TRect(1, 2, 5, 3));
  w->Insert(plain);
  w->Insert(disabled);
  disabled->SetState(sfDisabled, true);
  auto* onDesktop = new ProbeView(TRect(40, 1, 45, 2));
  DeskTop->Insert(onDesktop);

  // Inserting the window has already changed the command set. Clearing the flag here leaves the
  // change in turn 1 as the only one to broadcast.
  TView::CommandSetChanged() = false;
  int turn = 0;
  // Turn 1 makes the change, turn 2 lets the loop go round again and turn 3 stops it. A flag not
  // lowered after its broadcast would show up as a count above one.
  RunApp([&] {
    ++turn;
    if (turn == 1) TView::DisableCommands({200});  // broadcast at this turn's idle call
    return turn < 3;                               // two more turns without changes
  });
  for (ProbeView* p : {plain, disabled, onDesktop})
    EXPECT_EQ(p->Count(evBroadcast, cmCommandSetChanged), 1);
  EXPECT_FALSE(TView::CommandSetChanged());
}

TEST_F(Commands, ExecViewRestoresTheCommandSetItWasCalledWith) {
  TView::DisableCommands({200});
  TCommandSet before;
  TView::GetCommands(before);
  auto* d = new TDialog(TRect(0, 0, 30, 10), "d");
  // This proves that the callback ran and its changes took hold. Without it the comparison at the
  // end would also pass if nothing had happened inside.
  bool changedInside = false;
  ExecModal(d, [&] {
    // The set is changed in both directions, so a restore that only re-enabled or only disabled
    // commands would be noticed.
    TView::EnableCommands({200});
    TView::DisableCommands({cmOK, 201});
    changedInside = TView::CommandEnabled(200);
    return false;
  });
  delete d;
  EXPECT_TRUE(changedInside);
  TCommandSet after;
  TView::GetCommands(after);
  EXPECT_TRUE(after == before);
}

}  // namespace
