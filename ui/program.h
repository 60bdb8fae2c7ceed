#pragma once
#include <memory>

#include "ui/desktop.h"
#include "ui/dialog.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/status_line.h"

class TProgram;

// The framework's globals.
extern TProgram* Application;
extern TDeskTop* DeskTop;
extern TMenuBar* MenuBar;
extern TStatusLine* StatusLine;
extern int AppPalette;
extern TScreen* Screen;

// How long the event loop sleeps waiting for input before it calls Idle again, at most.
constexpr int idleTimeoutMs = 50;

class TProgram : public TGroup {
 public:
  explicit TProgram(platform::ScreenDriver& driver);
  ~TProgram() override;

  // Builds desktop, status line and menu bar through the virtual Init* operations and inserts
  // them. A concrete application calls it first in its own constructor: C++ calls no override
  // from a base constructor.
  void InitScreen();

  virtual TStatusLine* InitStatusLine(TRect r);
  virtual TMenuBar* InitMenuBar(TRect r);
  virtual TDeskTop* InitDeskTop(TRect r);

  // A pending event, else a driver event, else (nothing there) Idle; then the status line
  // turns its keys into commands.
  void GetEvent(TEvent& event) override;
  void PutEvent(TEvent& event) override;
  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  virtual void Idle();
  // How long the next wait for input may last before Idle is due: idleTimeoutMs, or less for an
  // application whose idle work falls due sooner.
  virtual int IdleTimeoutMs() { return idleTimeoutMs; }
  virtual void Run();
  virtual void OutOfMemory() {}
  // Returns `p` when it is usable, else destroys it and returns nullptr.
  TView* ValidView(TView* p);
  // Runs a dialog modally on the desktop: loads `data` first when given, stores it back unless
  // it ends with cmCancel, destroys it. cmCancel when ValidView refused it.
  uint16_t ExecuteDialog(TDialog* d, TDataRecord* data);
  // Inserts a window into the desktop after ValidView.
  TWindow* InsertWindow(TWindow* w);
  void SetScreenMode(int appPalette);
  bool LowMemory() const { return false; }
  // Sends the drawn screen to the driver.
  void Flush();
  // Broadcasts cmCommandSetChanged when the enabled commands changed since the last time.
  void AnnounceCommandChanges();
  // Reads the driver without waiting; the raw input, not yet an event. A new size it reads is
  // taken at the next event fetch.
  bool PollInput(platform::InputEvent& input);
  // Takes a new size that PollInput read at once, for a loop that fetches no events: lays the
  // views out again and redraws them. False when there was none.
  bool ApplyPendingResize();

  TScreen screen;

 protected:
  TEvent pending_;
  bool hasPending_ = false;
  // Alt+X came while the terminal was too small: every modal view ends on the way out.
  bool quitting_ = false;
  // The buttons held, for the auto-repeat events of a still mouse.
  uint8_t mouseButtons_ = 0;
};

class TApplication : public TProgram {
 public:
  using TProgram::TProgram;
};
