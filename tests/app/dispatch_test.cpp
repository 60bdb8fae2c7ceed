// The commands that talk to the counter: port choice, measuring functions, the live readouts.
#include <algorithm>

#include "app/counter_fixture.h"
#include "readout/readout_window.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Dispatch : public CounterFixture {
 protected:
  // Selects COM1 and then drops what port 0 has recorded, so a test's comparison starts with the
  // first byte of the command under test.
  void Open() {
    Command(cmCom1);
    ports.ClearSent(0);
  }
};

TEST_F(Dispatch, ChoosingAPortInitialisesItAt1200Baud8N1AndSendsNothing) {
  Command(cmCom2);
  EXPECT_EQ(app->PortIndex, 1);
  EXPECT_EQ(app->counterLink.Port(), 1);
  // 0x83 is 100 00 0 11 in binary: 1200 baud, no parity, one stop bit, eight data bits, as the
  // BIOS serial call packs them.
  EXPECT_EQ(ports.LastInitByte(1), 0x83);
  EXPECT_TRUE(ports.SentBytes(1).empty());
  Command(cmCom1);
  EXPECT_EQ(app->PortIndex, 0);
  EXPECT_EQ(app->counterLink.Port(), 0);
  EXPECT_EQ(ports.LastInitByte(0), 0x83);
  Command(cmCom1);
  EXPECT_EQ(ports.InitCount(0), 2) << "choosing a port again initialises it again";
}

TEST_F(Dispatch, MeasuringFunctionCommandsSendSAndTheFunctionCharacter) {
  const std::vector<std::pair<uint16_t, char>> cases = {
      {cmFrequency, '1'},  {cmPeriod, '2'},     {cmPulseWidth, '3'}, {cmDutyCycle, '4'},
      {cmUserInput1, '5'}, {cmUserInput2, '6'}, {cmUserInput3, '7'}, {cmUserInput4, '8'},
      {cmUserInput5, '9'}, {cmUserInput6, 'A'}};
  Open();
  for (auto [command, ch] : cases) {
    // Cleared per command, so the comparison sees one selection's two bytes: cmUserInput6, the
    // tenth function, must give 'S' and 'A'.
    ports.ClearSent(0);
    Command(command);
    EXPECT_EQ(Sent(), (Bytes{'S', static_cast<uint8_t>(ch)})) << "command " << command;
    EXPECT_EQ(counter.Function(), ch);
  }
}

TEST_F(Dispatch, AnUnconfirmedSelectionCostsThreeSendsOfEachByteAndShowsNothing) {
  counter.faults.silent = true;
  Open();
  uint64_t start = clock.NowMs();
  Command(cmFrequency);
  // An unanswered 'S' does not hold back the function character: both bytes get their three sends.
  // Six sends in 180 ms make 30 ms a send.
  EXPECT_EQ(Sent(), (Bytes{'S', 'S', 'S', '1', '1', '1'}));
  EXPECT_EQ(clock.NowMs() - start, 180u);
  app->Flush();
  EXPECT_FALSE(ScreenHas("POZOR"));
}

TEST_F(Dispatch, EachReadoutOpensItsWindowOnThePortChosenAndClosesItAfterTheKey) {
  Command(cmCom2);
  ports.Attach(1, counter);
  for (uint16_t command : {cmNormalSize, cmLargeSize}) {
    ports.ClearSent(0);
    ports.ClearSent(1);
    bool open = false;
    // Command does not return while the readout is on, so the checks and the key that ends it have
    // to come from the idle hook.
    screen.onIdle = [&] {
      open = app->ReadoutWindow && DeskTop->First() == app->ReadoutWindow;
      screen.Key(kb::Enter);
    };
    Command(command);
    // The hook refers to locals of this pass, so it is taken off before they go out of scope.
    screen.onIdle = nullptr;
    EXPECT_TRUE(open) << command;
    const uint8_t request = command == cmNormalSize ? 'M' : 'D';
    const Bytes sent = ports.SentBytes(1);
    EXPECT_FALSE(sent.empty()) << command;
    // The whole traffic must be the one request character, 'M' for the normal size and 'D' for the
    // large one.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), request), static_cast<long>(sent.size()));
    EXPECT_TRUE(ports.SentBytes(0).empty());
    EXPECT_EQ(app->ReadoutWindow, nullptr);
    EXPECT_EQ(DeskTop->IndexOf(DeskTop->Last()), 1) << "only the background is left";
  }
}

TEST_F(Dispatch, AFailedReadoutShowsTheLinkNoticeThenClosesItsWindow) {
  Open();
  counter.faults.silent = true;
  for (uint16_t command : {cmNormalSize, cmLargeSize}) {
    bool notice = false, windowBehind = false;
    screen.onIdle = [&] {
      // Both flags accumulate, because the hook runs again after Esc has closed the notice and
      // would otherwise overwrite what it saw.
      notice = notice || ScreenHas("Nastala chyba v komunikaci s");
      windowBehind = windowBehind || (app->ReadoutWindow && app->ReadoutWindow->owner == DeskTop);
      screen.Key(kb::Esc);
    };
    Command(command);
    screen.onIdle = nullptr;
    EXPECT_TRUE(notice) << command;
    EXPECT_TRUE(windowBehind) << command;
    EXPECT_EQ(app->ReadoutWindow, nullptr);
    app->Flush();
    EXPECT_FALSE(ScreenHas("PRO UKONCENI")) << command;
    EXPECT_FALSE(ScreenHas("Nastala chyba")) << command << "\n" << screen.Dump();
  }
}

TEST_F(Dispatch, AReadoutKeepsMenuBarAndStatusLineInPlaceWhenTheTerminalShrinks) {
  Open();
  int polls = 0;
  std::string menu, status;
  screen.onIdle = [&] {
    if (++polls == 1) screen.Resize(80, 24);  // the smallest that shows the picture
    // Resized at the first poll but read at the third, which leaves a poll between them for
    // redrawing. Row 23 is the last of 24.
    if (polls == 3) {
      menu = Row(0);
      status = Row(23);
      screen.Key(kb::Esc);
    }
  };
  Command(cmNormalSize);
  screen.onIdle = nullptr;
  EXPECT_NE(menu.find("Volba portu"), std::string::npos) << menu;
  EXPECT_NE(status.find("F1 Napoveda"), std::string::npos) << status;
}

}  // namespace
