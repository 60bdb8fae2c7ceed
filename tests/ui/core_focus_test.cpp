// Focus, Tab order and the routing of focused, positional and broadcast events.
#include "ui_fixture.h"

namespace {

class Focus : public UiTest {
 protected:
  // A window on the desktop at the given desktop bounds.
  TWindow* Window(const TRect& r, int number) {
    // The number picks the window with Alt and a digit, and the title built from it names the
    // window in failure messages.
    auto* w = new TWindow(r, std::string("w").append(std::to_string(number)), number);
    DeskTop->Insert(w);
    return w;
  }
};

TEST_F(Focus, TabAndShiftTabFollowTheInsertionOrderOverFocusableViews) {
  auto* d = new TDialog(TRect(0, 0, 40, 12), "d");
  auto* a = new ProbeView(TRect(1, 1, 5, 2), 'a');
  auto* label = new TView(TRect(1, 2, 5, 3));  // cannot take the focus
  auto* b = new ProbeView(TRect(1, 3, 5, 4), 'b');
  auto* disabled = new ProbeView(TRect(1, 4, 5, 5), 'c');
  auto* hidden = new ProbeView(TRect(1, 5, 5, 6), 'd');
  auto* e = new ProbeView(TRect(1, 6, 5, 7), 'e');
  for (TView* v : std::initializer_list<TView*>{a, label, b, disabled, hidden, e}) d->Insert(v);
  disabled->SetState(sfDisabled, true);
  hidden->Hide();
  // A focusable view becomes current when it is inserted, so e holds that place now. One step
  // forward goes round to a.
  d->SelectNext(false);
  ASSERT_EQ(d->current, a) << "after building, the first control takes the focus";

  const std::vector<std::pair<uint16_t, ProbeView*>> steps = {
      {kb::Tab, b},      {kb::Tab, e},      {kb::Tab, a},  // round, skipping c and d
      {kb::ShiftTab, e}, {kb::ShiftTab, b}, {kb::ShiftTab, a}};
  size_t step = 0;
  // Each call checks the effect of the key sent by the previous call, then sends the next one. The
  // first call has nothing to check. The seventh checks the last step and stops the loop.
  ExecModal(d, [&] {
    if (step > 0) {
      ProbeView* want = steps[step - 1].second;
      EXPECT_EQ(d->current, want) << "step " << step;
      // Besides the dialog's current pointer, the focused state must be set on the wanted view and
      // cleared on the other two.
      for (ProbeView* p : {a, b, e})
        EXPECT_EQ(p->GetState(sfFocused), p == want) << "step " << step << " " << p->fill;
    }
    if (step == steps.size()) return false;
    screen->Key(steps[step++].first);
    return true;
  });
  EXPECT_EQ(step, steps.size());
  EXPECT_GE(b->Count(evBroadcast, cmReceivedFocus), 1) << "focus changes are announced";
  delete d;
}

TEST_F(Focus, FocusedEventsPassPreProcessThenTheFocusedViewThenPostProcess) {
  auto* d = new TDialog(TRect(0, 0, 40, 12), "d");
  std::vector<std::string> order;
  auto probe = [&](const char* name, uint16_t options, int row) {
    auto* p = new ProbeView(TRect(1, row, 5, row + 1), '.', options);
    // The name is captured by value, because the handler runs long after this helper has returned.
    // The list is shared by reference, so that the probes record into one sequence.
    p->onEvent = [&order, name](TEvent& e) {
      if (e.what == evKeyDown) order.push_back(name);
    };
    d->Insert(p);
    return p;
  };
  // The insertion order differs on purpose from the expected delivery order: pre is inserted last
  // but must be served first. The options decide the phase, not the position.
  ProbeView* post = probe("post", ofPostProcess, 1);
  ProbeView* focused = probe("focused", 0, 2);
  probe("other", 0, 3);
  ProbeView* pre = probe("pre", ofPreProcess, 4);
  // The focus is set explicitly, so the result does not depend on which probe was inserted last.
  focused->Select();
  DeskTop->Insert(d);

  Message(d, evKeyDown, 0, nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"pre", "focused", "post"}));
  EXPECT_EQ(pre->seen.back().phase, TPhase::PreProcess);
  EXPECT_EQ(focused->seen.back().phase, TPhase::Focused);
  EXPECT_EQ(post->seen.back().phase, TPhase::PostProcess);

  // A view that takes the event ends its journey.
  order.clear();
  // This handler replaces the recording one, so it has to add its own name. Once the event is
  // cleared the later probes no longer see a key, and the list ends at "pre".
  pre->onEvent = [&](TEvent& e) {
    order.push_back("pre");
    pre->ClearEvent(e);
  };
  Message(d, evKeyDown, 0, nullptr);
  EXPECT_EQ(order, std::vector<std::string>{"pre"});

  // A disabled view gets no focused event.
  order.clear();
  // Without its handler pre neither records nor clears the event. As the disabled view is skipped,
  // only post can appear in the list.
  pre->onEvent = nullptr;
  focused->SetState(sfDisabled, true);
  Message(d, evKeyDown, 0, nullptr);
  EXPECT_EQ(order, std::vector<std::string>{"post"});
}

TEST_F(Focus, AClickFocusesAViewAndReachesItOnlyWhenItAsksForTheFirstClick) {
  auto* d = new TDialog(TRect(0, 0, 40, 12), "d");  // screen (0, 1)-(40, 13)
  auto* plain = new ProbeView(TRect(2, 2, 10, 3));
  auto* firstClick = new ProbeView(TRect(2, 4, 10, 5), '.', ofFirstClick);
  auto* fixed = new TView(TRect(2, 6, 10, 7));
  d->Insert(plain);
  d->Insert(firstClick);
  d->Insert(fixed);
  // This makes plain the current view, so that the first click has a focus to move.
  d->SelectNext(false);
  ASSERT_EQ(d->current, plain);
  int step = 0;
  ExecModal(d, [&] {
    // Each case checks the outcome of the click before it and then scripts the next. Screen rows
    // are the dialog's rows plus one: the view in row 4 is clicked at row 5.
    switch (step++) {
      case 0:
        screen->Click(5, 5);  // firstClick
        return true;
      case 1:
        EXPECT_EQ(d->current, firstClick);
        EXPECT_EQ(firstClick->Count(evMouseDown, 0), 1) << "it acts on the click as well";
        screen->Click(5, 3);  // plain
        return true;
      case 2:
        EXPECT_EQ(d->current, plain);
        EXPECT_EQ(plain->Count(evMouseDown, 0), 0) << "the click only gave it the focus";
        screen->Click(5, 7);  // cannot take the focus
        return true;
      case 3:
        EXPECT_EQ(d->current, plain);
        // It is the same click as before, but now plain already has the focus, so this time the
        // event must be delivered to it.
        screen->Click(5, 3);
        return true;
      default:
        EXPECT_EQ(plain->Count(evMouseDown, 0), 1) << "a focused view gets its clicks";
        return false;
    }
  });
  EXPECT_EQ(step, 5);
  delete d;
}

TEST_F(Focus, WindowsComeToTheFrontByClickNumberAndNextPrev) {
  TWindow* w1 = Window(TRect(0, 0, 30, 10), 1);   // screen rows 1-10
  TWindow* w2 = Window(TRect(20, 5, 50, 15), 2);  // in front, overlapping
  TWindow* w3 = Window(TRect(40, 0, 70, 8), 3);
  ASSERT_EQ(DeskTop->First(), w3);
  // First is the frontmost view on the desktop. The cast holds because the windows lie in front of
  // the background.
  auto front = [&] { return static_cast<TWindow*>(DeskTop->First()); };
  auto onlyActive = [&](TWindow* w) {
    for (TWindow* x : {w1, w2, w3}) EXPECT_EQ(x->GetState(sfActive), x == w) << x->title;
    EXPECT_EQ(DeskTop->current, w);
  };

  screen->Click(5, 3);  // a part of w1 that shows
  RunApp();
  EXPECT_EQ(front(), w1);
  onlyActive(w1);
  // Column 29 is the last of w1, and row 6 is the top row of w2, where the two overlap. Character
  // 186 is the double vertical line.
  EXPECT_EQ(CharAt(29, 6), 186) << "w1's right border now lies over w2";

  screen->Key(platform::AltCode('2'));
  RunApp();
  EXPECT_EQ(front(), w2);
  onlyActive(w2);

  // From front to back the order is w2, w1, w3, since the click and the key each brought a window
  // forward. Next gives w3, w2, w1, and Prev then gives w2, w1, w3.
  Message(DeskTop, evCommand, cmNext, nullptr);  // the rearmost comes forward
  EXPECT_EQ(front(), w3);
  onlyActive(w3);
  Message(DeskTop, evCommand, cmPrev, nullptr);  // the front one goes to the back
  // The last view is the background, so the one before it is the rearmost window.
  EXPECT_EQ(DeskTop->Last()->PrevView(), w3) << "just in front of the background";
  onlyActive(front());

  screen->Key(platform::AltCode('7'));  // no such window: the key stays a key
  std::vector<uint16_t> keys;
  app->onEvent = [&](const TEvent& e) {
    if (e.what == evKeyDown) keys.push_back(e.keyDown.keyCode);
  };
  RunApp();
  EXPECT_EQ(keys, std::vector<uint16_t>{platform::AltCode('7')});
}

TEST_F(Focus, AHeldButtonRepeatsWhileIdleTimeGoesOn) {
  auto* held = new ProbeView(TRect(10, 5, 20, 6), '.', ofFirstClick);  // screen row 6
  DeskTop->Insert(held);
  int repeats = 0;
  held->onEvent = [&](TEvent& e) {
    if (e.what != evMouseDown) return;
    // MouseEvent waits inside the handler. It returns true for each automatic repeat and false
    // once the button is released, so this loop runs while the application's own loop stands
    // still.
    while (held->MouseEvent(e, evMouseAuto)) {
      ++repeats;
      EXPECT_EQ(e.mouse.where, (TPoint{12, 6}));
    }
  };
  screen->MouseDown(12, 6);
  int dry = 0;
  RunApp([&] {
    // The fourth empty wait still gives a repeat; the release scripted here is only read after it.
    // That makes four repeats. The limit of five stops the application once the button is up.
    if (++dry == 4) screen->MouseUp(12, 6);
    return dry < 5;
  });
  EXPECT_EQ(repeats, 4) << "one repeat per empty wait before the release";
  EXPECT_GE(app->idleCalls, 3);
}

}  // namespace
