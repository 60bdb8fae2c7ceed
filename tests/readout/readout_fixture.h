#pragma once
// The live readouts on their own: a bare framework application on a memory screen, a counter
// link on a virtual line with the simulated counter on COM1, virtual time. The fixture stands
// in for the application: it gives the framework and notes each link-error notice.
#include <gtest/gtest.h>

#include <functional>

#include "link/counter_protocol.h"
#include "platform/memory_screen.h"
#include "platform/virtual_line.h"
#include "readout/live_readout.h"
#include "sim/counter_model.h"
#include "ui/program.h"

// The normal readout window (55 x 5) centred in the 80 x 23 desktop: screen (12, 10).
constexpr int kNormalX = 12, kNormalY = 10;
// The enlarged one (69 x 12): screen (5, 6).
constexpr int kLargeX = 5, kLargeY = 6;
constexpr const char* kReadoutTitle = "PRO UKONCENI STISKNETE LIBOVOLNOU KLAVESU";

class ReadoutTest : public ::testing::Test, public ReadoutHost {
 protected:
  ReadoutTest() {
    ports.Attach(0, counter);
    screen.onWait = [this](int ms) { clock.AdvanceUs(static_cast<uint64_t>(ms) * 1000); };
    app.InitScreen();
  }
  ~ReadoutTest() override { screen.onIdle = nullptr; }

  TProgram& Program() override { return app; }
  void ShowLinkError() override {
    ++linkErrors;
    errorAtMs = clock.NowMs();
    windowShownAtError = ScreenHas(kReadoutTitle);
  }

  // Runs a readout as the application does: opens its window, runs the loop, closes the
  // window. `pass` is called at every keyboard poll with the number of the call and may script
  // keys or a new size.
  void RunReadout(bool large, std::function<void(int)> pass) {
    int calls = 0;
    screen.onIdle = [&] { pass(++calls); };
    if (large)
      readout.OpenReadoutWindow(1, 3, 70, 15);
    else
      readout.OpenReadoutWindow(5, 5, 60, 10);
    ASSERT_NE(window, nullptr);
    if (large)
      readout.RunLargeReadout(0);
    else
      readout.RunNormalReadout(0);
    screen.onIdle = nullptr;
    window->Close();
    window = nullptr;
  }

  std::string Text(int x, int y, int w) const { return screen.Text(x, y, w); }
  bool ScreenHas(const std::string& text) const { return screen.Has(text); }
  std::vector<uint8_t> Sent() const { return ports.SentBytes(0); }

  platform::VirtualClock clock;
  platform::VirtualPorts ports{clock};
  sim::CounterModel counter{2};
  platform::MemoryScreen screen{80, 25};
  TApplication app{screen};
  CounterLink link{ports, clock};
  TReadoutWindow* window = nullptr;
  LiveReadout readout{*this, link, window};
  int linkErrors = 0;
  uint64_t errorAtMs = 0;
  bool windowShownAtError = false;
};
