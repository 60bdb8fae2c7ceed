// Modal loops: ExecView, idle time inside them, the events the application sees, how dialogs
// end, and ExecuteDialog's data transfer.
#include "ui_fixture.h"

namespace {

// The notice's place: desktop (20, 4)-(60, 14), so screen rows 5 to 14.
const TRect kDialogBounds(20, 4, 60, 14);
// The icon is three columns in from the dialog's left edge, on its top row: 20 + 3 = 23, and
// desktop row 4 is screen row 5.
constexpr TPoint kCloseIcon = {23, 5};

class Modal : public UiTest {
 protected:
  // The dialog is returned without an owner. A test either deletes it after ExecModal or passes it
  // to ExecuteDialog, which destroys it.
  TDialog* Dialog() { return new TDialog(kDialogBounds, "Dialog"); }
  // The command is queued for the running loop to read later, unlike Message, which delivers at
  // once.
  void PostCommand(TView* from, uint16_t command) {
    TEvent e;
    e.what = evCommand;
    e.message.command = command;
    from->PutEvent(e);
  }
};

TEST_F(Modal, DialogsEndOnEscTheirCommandsAndTheCloseIcon) {
  using Mem = platform::MemoryScreen;
  struct Case {
    const char* what;
    // The first two cases script input that passes through the event loop. The others hand a
    // command straight to the dialog.
    std::function<void(Mem&, TDialog*)> act;
    uint16_t ends;
  };
  const Case cases[] = {
      {"Esc", [](Mem& s, TDialog*) { s.Key(kb::Esc); }, cmCancel},
      {"close icon", [](Mem& s, TDialog*) { s.Click(kCloseIcon.x, kCloseIcon.y); }, cmCancel},
      {"cmOK", [](Mem&, TDialog* d) { Message(d, evCommand, cmOK, nullptr); }, cmOK},
      {"cmYes", [](Mem&, TDialog* d) { Message(d, evCommand, cmYes, nullptr); }, cmYes},
      {"cmNo", [](Mem&, TDialog* d) { Message(d, evCommand, cmNo, nullptr); }, cmNo},
  };
  for (const Case& c : cases) {
    TDialog* d = Dialog();
    bool acted = false;
    const uint16_t result = ExecModal(d, [&] {
      // A second call means the action did not end the dialog. Returning false then stops the
      // loop, so the case fails on its result instead of hanging.
      if (acted) return false;
      acted = true;
      c.act(*screen, d);
      return true;
    });
    EXPECT_EQ(result, c.ends) << c.what;
    delete d;
  }
}

TEST_F(Modal, EnterAsksOnlyTheDialogsDefaultButton) {
  TDialog* d = Dialog();
  auto* inside = new ProbeView(TRect(2, 2, 10, 3));
  // The probe plays the part of a default button: it answers the broadcast caused by Enter with a
  // command of its own, and that command ends the dialog.
  inside->onEvent = [&](TEvent& e) {
    if (e.what == evBroadcast && e.message.command == cmDefault) PostCommand(inside, cmYes);
  };
  d->Insert(inside);
  // This view is outside the dialog. It would count the broadcast if Enter were announced to the
  // whole desktop.
  auto* elsewhere = new ProbeView(TRect(0, 0, 5, 1));
  DeskTop->Insert(elsewhere);
  screen->Key(kb::Enter);
  EXPECT_EQ(ExecModal(d), cmYes);
  EXPECT_EQ(elsewhere->Count(evBroadcast, cmDefault), 0);
  delete d;
}

TEST_F(Modal, PlainWindowIgnoresEsc) {
  auto* w = new TWindow(TRect(0, 0, 30, 10), "w", 1);
  screen->Key(kb::Esc);
  EXPECT_EQ(ExecModal(w), cmStalled) << "still open once the script ran out";
  delete w;
}

TEST_F(Modal, EachWaitForInputLastsWhatTheApplicationAsksWithinTheFrameworksBound) {
  // The values cover both limits: 70 is cut to 50 and -3 is raised to 0, while 20, 1 and 50 pass
  // unchanged.
  const std::vector<int> asked = {20, 70, -3, 1, 50};
  size_t next = 0;
  // The index is shared by reference, so each question takes the next value. After the last one
  // the framework's default is given.
  app->idleTimeout = [&] { return next < asked.size() ? asked[next++] : idleTimeoutMs; };
  std::vector<int> waits;
  screen->onWait = [&](int ms) { waits.push_back(ms); };
  auto* d = Dialog();
  // The loop goes on until five waits have been recorded, one for each value asked.
  EXPECT_EQ(ExecModal(d, [&] { return waits.size() < asked.size(); }), cmStalled);
  delete d;
  EXPECT_EQ(waits, (std::vector<int>{20, 50, 0, 1, 50})) << "inside a modal loop as well";
}

TEST_F(Modal, IdleRunsAndTheApplicationSeesEveryEventInsideModalLoops) {
  std::vector<std::pair<uint16_t, uint16_t>> seen;
  app->onEvent = [&](const TEvent& e) {
    // The second value is the key code for a key and the command number otherwise, so one list can
    // hold both kinds in the order they came.
    seen.push_back({e.what, e.what == evKeyDown ? e.keyDown.keyCode : e.message.command});
  };
  TDialog* outer = Dialog();
  auto* probe = new ProbeView(TRect(2, 2, 10, 3));
  outer->Insert(probe);
  TDialog* inner = new TDialog(TRect(30, 8, 70, 16), "Inner");
  int idleInInner = 0;
  // The inner dialog is run from within the outer one's event handling, so the two loops are
  // nested. ExecView returns only when the inner one has ended, which lets the difference in idle
  // calls be taken right after it.
  probe->onEvent = [&](TEvent& e) {
    if (e.what != evKeyDown || e.keyDown.keyCode != kb::F2) return;
    // A second modal dialog on top of the first, as a notice over a notice.
    const int before = app->idleCalls;
    EXPECT_EQ(DeskTop->ExecView(inner), cmCancel);
    idleInInner = app->idleCalls - before;
    // The key is cleared only after the inner dialog has closed, so that nothing else in the outer
    // dialog acts on it.
    probe->ClearEvent(e);
  };
  screen->Keys({kb::F2});
  int dry = 0;
  // One callback serves both loops. Empty waits 1 to 4 belong to the inner dialog and the fifth to
  // the outer one. A sixth would mean that the outer dialog did not close.
  const uint16_t result = ExecModal(outer, [&] {
    ++dry;
    if (dry < 4) return true;  // a few idle turns inside the inner dialog
    if (dry == 4) {
      EXPECT_EQ(DeskTop->current, inner);
      screen->Type("a");
      screen->Key(kb::Esc);  // closes the inner one
      return true;
    }
    if (dry == 5) {
      EXPECT_EQ(DeskTop->current, outer) << "the first dialog is back on top";
      EXPECT_TRUE(probe->GetState(sfFocused));
      screen->Key(kb::Esc);
      return true;
    }
    return false;
  });
  EXPECT_EQ(result, cmCancel);
  EXPECT_GE(idleInInner, 4);
  // Each Esc appears as a key and then as the cancel command the dialog makes from it. The letter
  // shows that keys nobody uses are reported too.
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {
      {evKeyDown, kb::F2},  {evKeyDown, platform::KeyCodeForChar('a')},
      {evKeyDown, kb::Esc}, {evCommand, cmCancel},
      {evKeyDown, kb::Esc}, {evCommand, cmCancel},
  };
  EXPECT_EQ(seen, expected);
  // ExecView has taken both dialogs out of the desktop, so they are deleted here.
  delete inner;
  delete outer;
}

TEST_F(Modal, ExecViewInsertsRunsAndRemovesTheViewThenRestoresTheFocus) {
  auto* w = new TWindow(TRect(0, 0, 30, 10), "w", 1);
  DeskTop->Insert(w);
  ASSERT_EQ(DeskTop->current, w);
  TDialog* d = Dialog();
  // The checks inside the callback would be skipped silently if it never ran, so this is tested
  // afterwards.
  bool checked = false;
  ExecModal(d, [&] {
    checked = true;
    EXPECT_EQ(d->owner, DeskTop);
    EXPECT_EQ(DeskTop->current, d);
    EXPECT_TRUE(d->GetState(sfModal | sfSelected | sfActive));
    EXPECT_FALSE(w->GetState(sfActive)) << "the window under it looks passive";
    // While the dialog runs it is the top modal view. After the call that role must be back with
    // the application.
    EXPECT_EQ(app->TopView(), d);
    Message(d, evCommand, cmOK, nullptr);
    return true;
  });
  EXPECT_TRUE(checked);
  EXPECT_EQ(d->owner, nullptr);
  EXPECT_FALSE(d->GetState(sfModal));
  EXPECT_TRUE(d->options & ofSelectable) << "its options are given back";
  EXPECT_EQ(DeskTop->current, w);
  EXPECT_TRUE(w->GetState(sfSelected | sfActive | sfFocused));
  EXPECT_EQ(app->TopView(), app.get());
  delete d;
}

TEST_F(Modal, EndModalFromInsideEndsTheInnermostModalView) {
  TDialog* d = Dialog();
  auto* probe = new ProbeView(TRect(2, 2, 10, 3));
  d->Insert(probe);
  probe->onEvent = [&](TEvent& e) {
    // EndModal is called on a plain control, so the request has to find its way up to the dialog
    // that is running.
    if (e.what == evKeyDown) probe->EndModal(cmYes);
  };
  screen->Type("x");
  EXPECT_EQ(ExecModal(d), cmYes);
  EXPECT_EQ(app->endState, 0) << "the application's loop was not asked to end";
  delete d;
}

// A control carrying one data field; it counts its destruction.
class DataView : public TView {
 public:
  // The counter belongs to the test and outlives the control, so it can still be read after the
  // dialog has destroyed its contents.
  DataView(const TRect& r, int* destroyed) : TView(r), destroyed_(destroyed) {}
  ~DataView() override { ++*destroyed_; }
  // The size is counted in record fields, not bytes.
  size_t DataSize() const override { return 1; }
  void SetData(const TDataField* rec) override { value = *rec; }
  void GetData(TDataField* rec) const override { *rec = value; }
  TDataField value;

 private:
  int* destroyed_;
};

TEST_F(Modal, ExecuteDialogLoadsTheDataAndStoresItBackUnlessCancelled) {
  for (uint16_t ending : {cmOK, cmCancel}) {
    int destroyed = 0;
    TDialog* d = Dialog();
    auto* number = new DataView(TRect(1, 1, 5, 2), &destroyed);
    auto* text = new DataView(TRect(1, 2, 5, 3), &destroyed);
    d->Insert(number);
    // This view sits between the two data controls and must not use up a field, otherwise text
    // would be loaded from beyond the second one.
    d->Insert(new ProbeView(TRect(1, 3, 5, 4)));  // carries no data
    d->Insert(text);
    TDataRecord record = {uint16_t{5}, std::string("abc")};
    // The callback is set up beforehand because ExecuteDialog does not return until the dialog has
    // ended. The controls are gone by then, so their values can be checked and changed only in
    // here.
    Script([&] {
      EXPECT_EQ(number->value, TDataField(uint16_t{5})) << "loaded in insertion order";
      EXPECT_EQ(text->value, TDataField(std::string("abc")));
      number->value = uint16_t{7};
      text->value = std::string("xyz");
      Message(d, evCommand, ending, nullptr);
      return true;
    });
    // The dialog pointer must not be used after this call.
    EXPECT_EQ(app->ExecuteDialog(d, &record), ending);
    if (ending == cmOK)
      EXPECT_EQ(record, (TDataRecord{uint16_t{7}, std::string("xyz")}));
    else
      EXPECT_EQ(record, (TDataRecord{uint16_t{5}, std::string("abc")})) << "cancelled";
    EXPECT_EQ(destroyed, 2) << "the dialog is destroyed afterwards";
  }
}

TEST_F(Modal, ExecuteDialogLengthensARecordThatIsTooShort) {
  int destroyed = 0;
  TDialog* d = Dialog();
  d->Insert(new DataView(TRect(1, 1, 5, 2), &destroyed));
  d->Insert(new DataView(TRect(1, 2, 5, 3), &destroyed));
  // The record has one field, but the two controls need two. It has to grow before the second
  // control reads or stores its value.
  TDataRecord record = {uint16_t{1}};
  Script([&] {
    Message(d, evCommand, cmOK, nullptr);
    return true;
  });
  EXPECT_EQ(app->ExecuteDialog(d, &record), cmOK);
  EXPECT_EQ(record.size(), 2u);
}

TEST_F(Modal, ValidViewRefusesAnInvalidViewAndDestroysIt) {
  class Refusing : public TDialog {
   public:
    Refusing(int* destroyed) : TDialog(kDialogBounds, "r"), destroyed_(destroyed) {}
    ~Refusing() override { ++*destroyed_; }
    // Only the check made before the view is used fails; other commands would be allowed.
    bool Valid(uint16_t command) override { return command != cmValid; }
    int* destroyed_;
  };
  int destroyed = 0;
  // No input is scripted, because the dialog must be refused before its loop starts. The caller
  // then gets the same result as for a cancelled dialog.
  EXPECT_EQ(app->ExecuteDialog(new Refusing(&destroyed), nullptr), cmCancel);
  EXPECT_EQ(app->InsertWindow(new Refusing(&destroyed)), nullptr);
  EXPECT_EQ(destroyed, 2);
  // Positions are counted from 1, so a last view at position 1 means that the desktop holds a
  // single view.
  EXPECT_EQ(DeskTop->IndexOf(DeskTop->Last()), 1) << "nothing but the background was inserted";
}

}  // namespace
