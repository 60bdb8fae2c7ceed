#pragma once
// A framework application on a memory screen, for headless tests of views: script keys and
// mouse actions, run the event loop or a modal view until the script runs dry, read the screen.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory_screen.h"
#include "ui/program.h"

// Runs one step each time the script has run dry; each sees the screen the input before it
// produced and may script more. Done with the steps, the fixture ends what is still open.
inline std::function<bool()> Steps(std::vector<std::function<void()>> steps) {
  auto list = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
  auto next = std::make_shared<size_t>(0);
  return [list, next] {
    if (*next >= list->size()) return false;
    (*list)[(*next)++]();
    return true;
  };
}

// An entry of the standard colour application palette.
inline uint8_t App(int entry) {
  return StandardAppPalette(apColor)[entry];
}

// What a modal view ends with when the test had nothing more to script while it still waited.
constexpr uint16_t cmStalled = 0xFFF0;

// The application under test. It has a desktop; a menu bar and a status line only when the test
// passes a maker for them. It counts its idle calls and shows the test every event it fetches.
class TestApp : public TApplication {
 public:
  using MenuMaker = std::function<TMenuBar*(TRect)>;
  using StatusMaker = std::function<TStatusLine*(TRect)>;

  explicit TestApp(platform::ScreenDriver& driver, MenuMaker menu = nullptr,
                   StatusMaker status = nullptr)
      : TApplication(driver), menu_(std::move(menu)), status_(std::move(status)) {
    InitScreen();
  }
  TMenuBar* InitMenuBar(TRect r) override { return menu_ ? menu_(r) : nullptr; }
  TStatusLine* InitStatusLine(TRect r) override { return status_ ? status_(r) : nullptr; }
  void GetEvent(TEvent& event) override {
    TApplication::GetEvent(event);
    if (onEvent && event.what != evNothing) onEvent(event);
  }
  void Idle() override {
    ++idleCalls;
    TApplication::Idle();
  }
  int IdleTimeoutMs() override {
    return idleTimeout ? idleTimeout() : TApplication::IdleTimeoutMs();
  }

  std::function<void(const TEvent&)> onEvent;
  std::function<int()> idleTimeout;  // what the application asks of the next wait
  int idleCalls = 0;

 private:
  MenuMaker menu_;
  StatusMaker status_;
};

class UiTest : public ::testing::Test {
 protected:
  UiTest() { Start(80, 25); }
  ~UiTest() override {
    screen->onIdle = nullptr;
    app.reset();
  }

  // A fresh application on a new memory screen.
  void Start(int cols, int rows, platform::ScreenMode mode = platform::ScreenMode::Color,
             TestApp::MenuMaker menu = nullptr, TestApp::StatusMaker status = nullptr) {
    app.reset();
    screen = std::make_unique<platform::MemoryScreen>(cols, rows, mode);
    app = std::make_unique<TestApp>(*screen, std::move(menu), std::move(status));
  }

  // Runs `view` modally on the desktop and returns how it ended. Whenever the script runs dry,
  // `whenDry` may look at the screen and script more; it returns true to go on waiting. Once it
  // returns false (or there is none), the innermost modal view is ended with cmStalled, so a
  // test that forgot to close something fails instead of hanging.
  uint16_t ExecModal(TView* view, std::function<bool()> whenDry = nullptr) {
    Script(std::move(whenDry));
    uint16_t result = DeskTop->ExecView(view);
    screen->onIdle = nullptr;
    return result;
  }

  // Runs the application's event loop on what is scripted, as ExecModal does; when the script
  // is done the loop ends as with cmQuit.
  void RunApp(std::function<bool()> whenDry = nullptr) {
    Script(std::move(whenDry));
    app->Run();
    screen->onIdle = nullptr;
  }

  // Screen contents as shown by the last flush: CP437 bytes.
  std::string Text(int x, int y, int w) const { return screen->Text(x, y, w); }
  std::string Row(int y) const { return screen->Row(y); }
  bool ScreenHas(const std::string& text) const {
    for (int y = 0; y < screen->Rows(); ++y)
      if (screen->Row(y).find(text) != std::string::npos) return true;
    return false;
  }
  uint8_t AttrAt(int x, int y) const { return screen->At(x, y).attr; }
  uint8_t CharAt(int x, int y) const { return screen->At(x, y).ch; }

  // Sets the dry-script rule of ExecModal and RunApp for whatever loop the test runs next.
  void Script(std::function<bool()> whenDry) {
    screen->onIdle = [this, whenDry = std::move(whenDry)] {
      if (screen->Pending()) return;
      if (whenDry && whenDry()) return;
      TView* top = app->TopView();
      if (top == app.get())
        app->EndModal(cmQuit);
      else if (dynamic_cast<TGroup*>(top))
        top->EndModal(cmStalled);
      else
        screen->Key(kb::Esc);  // a modal view with a loop of its own, such as a menu
    };
  }

  std::unique_ptr<platform::MemoryScreen> screen;
  std::unique_ptr<TestApp> app;
};

// A selectable view for tests: it records the events it is given (with the owner's phase) and
// paints itself with one character.
class ProbeView : public TView {
 public:
  struct Seen {
    uint16_t what;
    uint16_t code;  // key code, or command of a command or broadcast
    TPhase phase;
  };

  explicit ProbeView(const TRect& bounds, char fill = '.', uint16_t extraOptions = 0)
      : TView(bounds), fill(fill) {
    options |= ofSelectable | extraOptions;
    eventMask |= evBroadcast;
  }
  void Draw() override {
    for (int y = 0; y < size.y; ++y) WriteChar(0, y, static_cast<uint8_t>(fill), 1, size.x);
  }
  void HandleEvent(TEvent& event) override {
    TView::HandleEvent(event);
    if (event.what == evNothing) return;
    const uint16_t code = event.what == evKeyDown ? event.keyDown.keyCode : event.message.command;
    seen.push_back({event.what, code, owner ? owner->phase : TPhase::Focused});
    if (onEvent) onEvent(event);
  }
  // How many events of kind `what` with that code arrived.
  int Count(uint16_t what, uint16_t code) const {
    int n = 0;
    for (const Seen& s : seen) n += s.what == what && s.code == code;
    return n;
  }

  char fill;
  std::vector<Seen> seen;
  std::function<void(TEvent&)> onEvent;
};
