// Views that a handler destroys while the event is still on its way, and a view made at once
// in the same memory: the rest of the event must not reach the new view. The windows here take
// one fixed slot of memory, so the new one always lies where the closed one lay.
#include <new>

#include "ui_fixture.h"

namespace {

class SlotWindow;
alignas(std::max_align_t) unsigned char slot[1024];
bool slotTaken = false;

// A window in the slot. It records the keys it is given; `closeOn` closes it from inside its
// own handling and opens the next window in its place.
class SlotWindow : public TDialog {
 public:
  SlotWindow(const TRect& bounds, uint16_t extraOptions) : TDialog(bounds, "slot") {
    options |= extraOptions;
  }
  static void* operator new(size_t n) {
    if (n > sizeof(slot) || slotTaken) throw std::bad_alloc();
    slotTaken = true;
    return slot;
  }
  static void operator delete(void*) { slotTaken = false; }

  void HandleEvent(TEvent& event) override {
    if (event.what == evKeyDown) keys.push_back(event.keyDown.keyCode);
    TDialog::HandleEvent(event);
  }
  std::vector<uint16_t> keys;
};

// Inside a window: on 'x' it closes its window and opens another, leaving the key unanswered.
class Closer : public ProbeView {
 public:
  Closer(SlotWindow*& opened, uint16_t nextOptions)
      : ProbeView(TRect(1, 1, 5, 2)), opened_(opened), nextOptions_(nextOptions) {}
  void HandleEvent(TEvent& event) override {
    if (event.what == evKeyDown && event.keyDown.CharCode() == 'x') {
      TGroup* window = owner;
      TGroup* desk = window->owner;
      SlotWindow*& opened = opened_;
      const uint16_t nextOptions = nextOptions_;
      desk->Destroy(window);  // and with it this view: nothing of it is touched below
      opened = new SlotWindow(TRect(10, 5, 40, 15), nextOptions);
      desk->Insert(opened);
      return;
    }
    ProbeView::HandleEvent(event);
  }

 private:
  SlotWindow*& opened_;
  uint16_t nextOptions_;
};

class ViewLifetime : public UiTest {};

TEST_F(ViewLifetime, AWindowOpenedWhereTheClosedOneLayGetsNoneOfItsEvent) {
  auto* first = new SlotWindow(TRect(0, 0, 30, 10), 0);
  SlotWindow* opened = nullptr;
  auto* closer = new Closer(opened, ofPostProcess);
  first->Insert(closer);
  first->SelectNext(false);
  DeskTop->Insert(first);
  first->Select();
  screen->Key('x');
  RunApp();
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(static_cast<void*>(opened), static_cast<void*>(slot)) << "the slot was not reused";
  EXPECT_EQ(opened->owner, DeskTop);
  EXPECT_TRUE(opened->keys.empty()) << "the closed window's key reached the new one";
}

TEST_F(ViewLifetime, AModalWindowThatClosesItselfEndsItsRunAndLeavesTheNewOneAlone) {
  auto* first = new SlotWindow(TRect(0, 0, 30, 10), 0);
  SlotWindow* opened = nullptr;
  first->Insert(new Closer(opened, 0));
  first->SelectNext(false);
  TModal<SlotWindow> modal(first);
  screen->Key('x');
  Script(nullptr);
  const uint16_t result = modal.Exec(DeskTop);
  screen->onIdle = nullptr;
  EXPECT_EQ(result, cmCancel) << "the run went on in the new window";
  EXPECT_FALSE(modal) << "the helper must not destroy the new window as its own";
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->owner, DeskTop) << "the run took the new window off the desktop";
  EXPECT_FALSE(opened->GetState(sfModal));
}

TEST_F(ViewLifetime, TheModalHelperDestroysItsViewOnceWhereverItEnded) {
  TViewRef ref;
  {
    TModal<TDialog> dialog(new TDialog(TRect(0, 0, 30, 10), "d"));
    ref = TViewRef(dialog.get());
    screen->Key(kb::Esc);
    Script(nullptr);
    EXPECT_EQ(dialog.Exec(DeskTop), cmCancel);
    EXPECT_EQ(dialog.Exec(DeskTop), cmStalled) << "it can run again";
    screen->onIdle = nullptr;
    EXPECT_TRUE(ref);
    EXPECT_EQ(dialog->owner, nullptr);
  }
  EXPECT_FALSE(ref);
  // Inserted somewhere when the helper ends, it leaves its owner first.
  {
    TModal<TDialog> dialog(new TDialog(TRect(0, 0, 30, 10), "d"));
    ref = TViewRef(dialog.get());
    DeskTop->Insert(dialog.get());
  }
  EXPECT_FALSE(ref);
  EXPECT_EQ(DeskTop->IndexOf(DeskTop->Last()), 1) << "only the background is left";
}

}  // namespace
