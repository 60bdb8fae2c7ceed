/*
 * Turns menu commands into work on the counter link, the live readouts and the logging run, and
 * gives those parts the notices and command switches they ask for. Commands that need a port start
 * out disabled and become available once one is selected. Function selection, readouts and logged
 * readings all go through the same link object. Logging advances from the idle handler, so
 * readings depend on the event loop coming round.
 */
#include "app/counter_app.h"

#include <array>

#include "readout/readout_window.h"
#include "ui/chdir_dialog.h"
#include "ui/help_file.h"
#include "viewer/data_window.h"

namespace {

// Entries 128..135 extend the standard palettes for the help window.
constexpr std::array<std::array<uint8_t, 8>, 3> kHelpEntries = {{
    {0x37, 0x3F, 0x3A, 0x13, 0x13, 0x30, 0x3E, 0x1E},  // colour
    {0x07, 0x0F, 0x07, 0x70, 0x70, 0x07, 0x0F, 0x70},  // black-and-white
    {0x07, 0x0F, 0x07, 0x70, 0x70, 0x07, 0x0F, 0x70},  // monochrome
}};

// Appending one at a time keeps the help entries in order directly behind the standard ones, which
// is what gives them their numbers. The kind also indexes kHelpEntries, so it must be 0 to 2.
TPalette BuildPalette(int kind) {
  TPalette palette = StandardAppPalette(kind);
  for (uint8_t entry : kHelpEntries[kind]) palette.Append({entry});
  return palette;
}

constexpr int kMinColumns = 80, kMinRows = 24;
constexpr const char* kTooSmallText = "Zvetsete okno terminalu alespon na 80x24";

}  // namespace

TCounterApp::TCounterApp(platform::Services& services)
    : TApplication(services.screen),
      sys(services),
      counterLink(services.port, services.clock),
      liveReadout(*this, counterLink, ReadoutWindow),
      loggingControl(*this, *this, services.clock,
                     [this](std::string& value) { counterLink.FetchReading(value); }) {
  InitScreen();
  // The windows and menus are laid out for the usual terminal; a smaller one would cut them.
  screen.SetMinimumSize(kMinColumns, kMinRows, kTooSmallText);
  Measuring = false;
  LastSecond = 0;
  IntervalSec = 1;
  OutputReady = false;
  StampTimes = false;
  BeepOnError = false;
  // Matches the state set above: no port is chosen yet, and with BeepOnError false there is no
  // beep to turn off.
  DisableCommands(PortCommands + TCommandSet{cmBeepOff});
  RegisterHelpFile();
  helpDirs = DefaultHelpDirs();
}

TCounterApp::~TCounterApp() = default;

const TPalette& TCounterApp::GetPalette() const {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::array<TPalette, 3> palettes = {
      BuildPalette(apColor), BuildPalette(apBlackWhite), BuildPalette(apMonochrome)};
  // An AppPalette outside the three known kinds falls back to colour instead of indexing past the
  // array.
  return palettes[AppPalette >= apColor && AppPalette <= apMonochrome ? AppPalette : apColor];
}

// The framework handles the event first; the switch then sees only what is still a command
// afterwards. Whatever remains is cleared at the end, including commands that no case matches.
void TCounterApp::HandleEvent(TEvent& event) {
  TApplication::HandleEvent(event);
  if (event.what == evCommand) {
    uint16_t command = event.message.command;
    switch (command) {
      case cmInfo:
        SetAboutText();
        ShowNotice();
        break;
      case cmFrequency:
      case cmPeriod:
      case cmPulseWidth:
      case cmDutyCycle:
      case cmUserInput1:
      case cmUserInput2:
      case cmUserInput3:
      case cmUserInput4:
      case cmUserInput5:
      case cmUserInput6:
        SelectFunction(command);
        break;
      case cmNormalSize:
      case cmLargeSize:
        RunReadout(command);
        break;
      case cmCom1:
        SelectPort(0);
        break;
      case cmCom2:
        SelectPort(1);
        break;
      case cmSelectOutput:
        ChooseOutputFile();
        // Takes its name from OutputName, so it has to follow the dialog.
        OpenOutputFile();
        break;
      case cmStartLogging:
        loggingControl.StartLogging();
        break;
      case cmChangeDir:
        ChangeDirectory();
        break;
      case cmBeepOn:
        // The two beep commands swap places, so the menu offers only the one that would change
        // BeepOnError.
        DisableCommands({cmBeepOn});
        EnableCommands({cmBeepOff});
        BeepOnError = true;
        ErrorBeep();
        break;
      case cmBeepOff:
        DisableCommands({cmBeepOff});
        EnableCommands({cmBeepOn});
        BeepOnError = false;
        break;
      case cmOpenData:
        OpenDataWindow();
        break;
      default:
        break;
    }
  }
  ClearEvent(event);
}

void TCounterApp::Idle() {
  TApplication::Idle();
  loggingControl.SampleTick();
  // After the reading, so that a window following the run's file shows it at once.
  if (DeskTop) Message(DeskTop, evBroadcast, cmCheckDataFiles, nullptr);
}

int TCounterApp::IdleTimeoutMs() {
  // A reading falls due at the change of the second: the wait for input ends in time for it.
  return loggingControl.IdleTimeoutMs(TApplication::IdleTimeoutMs());
}

void TCounterApp::OpenOutputFile() {
  loggingControl.OpenOutputFile(OutputName);
}

void TCounterApp::RunLoggingSetup() {
  loggingControl.RunLoggingSetup();
}

void TCounterApp::EnableStartLogging(bool enable) {
  if (enable)
    EnableCommands({cmStartLogging});
  else
    DisableCommands({cmStartLogging});
}

void TCounterApp::ChangeDirectory() {
  // The dialog changes the directory itself when confirmed and reports a bad one itself.
  TModal<TView> dialog(ValidView(new TChDirDialog(cdNormal, 100)));
  dialog.Exec(DeskTop);
}

// Sends "S" and then the function character as two separate echoed exchanges. For example,
// cmDutyCycle (114) gives '1' + 3 = '4' and cmUserInput5 (119) gives '9'; cmUserInput6 would run
// past the digits, so it is sent as 'A'.
void TCounterApp::SelectFunction(uint16_t command) {
  // Unconfirmed selections pass silently: the counter shows its function itself.
  counterLink.SendEchoed('S', 3);
  counterLink.SendEchoed(static_cast<uint8_t>(FunctionChar(command)), 3);
}

// The port is zero-based: 0 for cmCom1, 1 for cmCom2. PortIndex is kept because later readouts are
// started with it.
void TCounterApp::SelectPort(uint8_t port) {
  PortIndex = port;
  counterLink.OpenCounterPort(PortIndex);
  EnableCommands(PortCommands);
}

void TCounterApp::RunReadout(uint16_t command) {
  if (command == cmNormalSize)
    liveReadout.OpenReadoutWindow(5, 5, 60, 10);
  else
    liveReadout.OpenReadoutWindow(1, 3, 70, 15);
  // Without a window there is nothing to run the readout in.
  if (!ReadoutWindow) return;
  if (command == cmNormalSize)
    liveReadout.RunNormalReadout(PortIndex);
  else
    liveReadout.RunLargeReadout(PortIndex);
  // Tested again because the window may be gone by the time the readout returns; the pointer is
  // then reset so that no closed window stays referenced.
  if (ReadoutWindow) ReadoutWindow->Close();
  ReadoutWindow = nullptr;
}

// The text must be set before ShowNotice, which takes no argument; the other notices below follow
// the same order.
void TCounterApp::ShowLinkError() {
  SetLinkErrorText();
  ShowNotice();
}

void TCounterApp::ShowIntervalError() {
  SetIntervalErrorText();
  ShowNotice();
}

void TCounterApp::ShowNoOutput() {
  SetNoOutputText();
  ShowNotice();
}
