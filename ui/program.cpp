// The application: the screen, the event source and the framework's globals.
#include "ui/program.h"

#include <algorithm>
#include <cstdint>

TProgram* Application = nullptr;
TDeskTop* DeskTop = nullptr;
TMenuBar* MenuBar = nullptr;
TStatusLine* StatusLine = nullptr;
int AppPalette = apColor;
TScreen* Screen = nullptr;

namespace {

// A new size read by PollInput: the views take it at the next event fetch, so a loop that
// writes into a window directly keeps its picture until it returns.
bool resizePending = false;
TPoint lastMouse;

int PaletteFor(platform::ScreenMode mode) {
  switch (mode) {
    case platform::ScreenMode::BlackWhite:
      return apBlackWhite;
    case platform::ScreenMode::Monochrome:
      return apMonochrome;
    default:
      return apColor;
  }
}

void ApplyResize(TProgram& app) {
  resizePending = false;
  app.screen.Resize();
  // Laying out again draws the whole application into the cleared buffer.
  app.ChangeBounds(TRect(0, 0, app.screen.Columns(), app.screen.Rows()));
}

void Kill(TView* p) {
  if (p->owner)
    p->owner->Destroy(p);
  else
    delete p;
}

TEvent Translate(const platform::InputEvent& in, uint8_t& buttons) {
  TEvent e;
  e.mouse.where = {in.x, in.y};
  e.mouse.buttons = in.buttons;
  switch (in.kind) {
    case platform::InputKind::Key:
      e.what = evKeyDown;
      e.keyDown.keyCode = in.keyCode;
      e.keyDown.shift = in.shift;
      e.mouse = {};
      return e;
    case platform::InputKind::MouseDown:
      e.what = evMouseDown;
      e.mouse.doubleClick = in.doubleClick;
      break;
    case platform::InputKind::MouseUp:
      e.what = evMouseUp;
      break;
    case platform::InputKind::MouseMove:
      e.what = evMouseMove;
      break;
    case platform::InputKind::MouseWheel:
      e.what = evMouseWheel;
      e.mouse.wheel = in.wheel;
      e.mouse.buttons = buttons;
      return e;
    case platform::InputKind::Resize:
      return TEvent{};
  }
  e.keyDown.shift = in.shift;
  buttons = in.buttons;
  lastMouse = e.mouse.where;
  return e;
}

}  // namespace

TProgram::TProgram(platform::ScreenDriver& driver)
    : TGroup(TRect(0, 0, driver.Columns(), driver.Rows())), screen(driver) {
  Application = this;
  Screen = &screen;
  AppPalette = PaletteFor(driver.Mode());
  resizePending = false;
  state = sfVisible | sfSelected | sfFocused | sfModal | sfExposed;
  options = 0;
  // Window commands wait for a window to take them.
  TCommandSet commands = TCommandSet::All();
  commands -= TCommandSet{cmZoom, cmClose, cmResize, cmNext, cmPrev};
  SetCommands(commands);
}

TProgram::~TProgram() {
  // The group destroys the views after the screen member has gone: they must not draw.
  Screen = nullptr;
  DeskTop = nullptr;
  MenuBar = nullptr;
  StatusLine = nullptr;
  if (Application == this) Application = nullptr;
}

void TProgram::InitScreen() {
  const TRect r = GetExtent();
  if ((DeskTop = InitDeskTop(r))) {
    DeskTop->growMode = gfGrowHiX | gfGrowHiY;
    Insert(DeskTop);
  }
  if ((StatusLine = InitStatusLine(r))) {
    StatusLine->growMode = gfGrowLoY | gfGrowHiX | gfGrowHiY;
    Insert(StatusLine);
  }
  if ((MenuBar = InitMenuBar(r))) {
    MenuBar->growMode = gfGrowHiX;
    Insert(MenuBar);
  }
}

TStatusLine* TProgram::InitStatusLine(TRect) {
  return nullptr;
}

TMenuBar* TProgram::InitMenuBar(TRect) {
  return nullptr;
}

TDeskTop* TProgram::InitDeskTop(TRect r) {
  r.a.y += 1;
  r.b.y -= 1;
  return new TDeskTop(r);
}

void TProgram::GetEvent(TEvent& event) {
  if (resizePending) ApplyResize(*this);
  if (hasPending_) {
    event = pending_;
    hasPending_ = false;
  } else {
    // Nothing reaches the screen with items drawn for a command set that has changed.
    AnnounceCommandChanges();
    Flush();
    platform::InputEvent in;
    if (screen.Driver().ReadInput(in, std::clamp(IdleTimeoutMs(), 0, idleTimeoutMs))) {
      event = Translate(in, mouseButtons_);
      if (in.kind == platform::InputKind::Resize) ApplyResize(*this);
    } else {
      event = TEvent{};
      if (mouseButtons_) {
        // A button held still repeats, for views that act while it is down.
        event.what = evMouseAuto;
        event.mouse.where = lastMouse;
        event.mouse.buttons = mouseButtons_;
      }
      Idle();
    }
  }
  if (StatusLine && (event.what == evKeyDown ||
                     (event.what == evMouseDown &&
                      FirstThat([&](TView* v) { return v->ContainsMouse(event); }) == StatusLine)))
    StatusLine->HandleEvent(event);
  if (screen.TooSmall()) {
    // Nothing on the screen shows what a key or a click would act on: only the end of the
    // program is taken, from wherever it is asked for.
    if (event.what == evCommand && event.message.command == cmQuit)
      quitting_ = true;
    else if (event.what & (evMouse | evMouseWheel | evKeyDown))
      event.what = evNothing;
  }
  if (quitting_) {
    TView* top = TopView();
    if (top && top != this) {
      // A modal group ends by its end state, a menu by Esc at each level.
      top->EndModal(cmCancel);
      event = TEvent{};
      event.what = evKeyDown;
      event.keyDown.keyCode = kb::Esc;
    } else {
      quitting_ = false;
      event.what = evCommand;
      event.message.command = cmQuit;
    }
  }
}

void TProgram::PutEvent(TEvent& event) {
  pending_ = event;
  hasPending_ = true;
}

void TProgram::HandleEvent(TEvent& event) {
  if (event.what == evKeyDown) {
    const char c = platform::AltChar(event.keyDown.keyCode);
    if (c >= '1' && c <= '9') {
      void* number = reinterpret_cast<void*>(static_cast<intptr_t>(c - '0'));
      if (Message(DeskTop, evBroadcast, cmSelectWindowNum, number)) ClearEvent(event);
    }
  }
  TGroup::HandleEvent(event);
  if (event.what == evCommand && event.message.command == cmQuit) {
    EndModal(cmQuit);
    ClearEvent(event);
  }
}

const TPalette& TProgram::GetPalette() const {
  return StandardAppPalette(AppPalette);
}

void TProgram::AnnounceCommandChanges() {
  if (CommandSetChanged()) {
    // Cleared first: a change made while the views answer is broadcast at the next turn.
    CommandSetChanged() = false;
    Message(this, evBroadcast, cmCommandSetChanged, nullptr);
  }
}

void TProgram::Idle() {
  if (StatusLine) StatusLine->Update();
  AnnounceCommandChanges();
}

void TProgram::Run() {
  Execute();
}

TView* TProgram::ValidView(TView* p) {
  if (!p) return nullptr;
  if (LowMemory()) {
    Kill(p);
    OutOfMemory();
    return nullptr;
  }
  if (!p->Valid(cmValid)) {
    Kill(p);
    return nullptr;
  }
  return p;
}

uint16_t TProgram::ExecuteDialog(TDialog* d, TDataRecord* data) {
  if (!ValidView(d)) return cmCancel;
  TModal<TDialog> dialog(d);
  // A record shorter than the dialog's data would be read and written past its end.
  if (data && data->size() < d->DataSize()) data->resize(d->DataSize());
  if (data) d->SetData(data->data());
  const uint16_t result = dialog.Exec(DeskTop ? static_cast<TGroup*>(DeskTop) : this);
  if (result != cmCancel && data && dialog) dialog->GetData(data->data());
  return result;
}

TWindow* TProgram::InsertWindow(TWindow* w) {
  if (!ValidView(w)) return nullptr;
  if (DeskTop && DeskTop->Valid(cmReleasedFocus)) {
    DeskTop->Insert(w);
    return w;
  }
  Kill(w);
  return nullptr;
}

void TProgram::SetScreenMode(int appPalette) {
  AppPalette = appPalette >= apColor && appPalette <= apMonochrome ? appPalette : apColor;
  Redraw();
}

void TProgram::Flush() {
  // The cursor is the innermost modal view's, even one run from outside the focused chain.
  TView* top = TopView();
  (top ? top : this)->ResetCursor();
  screen.Flush();
}

bool TProgram::PollInput(platform::InputEvent& input) {
  if (!screen.Driver().ReadInput(input, 0)) return false;
  if (input.kind == platform::InputKind::Resize) resizePending = true;
  return true;
}

bool TProgram::ApplyPendingResize() {
  if (!resizePending) return false;
  ApplyResize(*this);
  return true;
}
