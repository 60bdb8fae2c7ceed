// Start-up, command enabling, the error beep and the notices of the whole application.
#include <algorithm>
#include <vector>

#include "app/counter_fixture.h"

namespace {

class Shell : public CounterFixture {};

// What needs a chosen port, listed here on its own: every function, the file choice, both
// readouts, the logging run and the number without an action of its own.
const std::vector<uint16_t> kNeedAPort = {111, 112, 113, 114, 115, 116, 117, 118,
                                          119, 120, 121, 122, 126, 127, 130};

bool NeedsAPort(uint16_t c) {
  return std::find(kNeedAPort.begin(), kNeedAPort.end(), c) != kNeedAPort.end();
}

TEST(PortCommandSet, HoldsExactlyTheCommandsThatNeedAPort) {
  // Walks all values from 0 to 255, so a command too many in the set fails as surely as one left
  // out. The counter is 16 bits wide because an 8-bit one would wrap and never reach 256.
  for (uint16_t c = 0; c < 256; ++c) EXPECT_EQ(PortCommands.Has(c), NeedsAPort(c)) << c;
}

TEST_F(Shell, StartsWithItsInitialStateAndThePortCommandsDisabled) {
  EXPECT_FALSE(app->Measuring);
  EXPECT_FALSE(app->OutputReady);
  EXPECT_FALSE(app->StampTimes);
  EXPECT_FALSE(app->BeepOnError);
  EXPECT_EQ(app->IntervalSec, 1);
  EXPECT_EQ(app->PortIndex, 0);
  for (uint16_t c : kNeedAPort) EXPECT_FALSE(TView::CommandEnabled(c)) << c;
  // The beep starts switched off, so of its two menu items only the one that turns it on is
  // enabled.
  EXPECT_FALSE(TView::CommandEnabled(cmBeepOff));
  for (uint16_t c :
       {cmQuit, cmMenu, cmHelp, cmInfo, cmChangeDir, cmCom1, cmCom2, cmBeepOn, cmOpenData})
    EXPECT_TRUE(TView::CommandEnabled(c)) << c;
}

TEST_F(Shell, ChoosingAPortEnablesEveryPortCommandAtOnce) {
  Command(cmCom1);
  for (uint16_t c : kNeedAPort) EXPECT_TRUE(TView::CommandEnabled(c)) << c;
  // The beep items do not depend on the port: choosing one must leave them as they were.
  EXPECT_FALSE(TView::CommandEnabled(cmBeepOff));
  EXPECT_FALSE(ScreenHas("POZOR")) << "no message";
}

TEST_F(Shell, BeepItemsSwapAndTheBeepSoundsOnceAtOnce) {
  Command(cmBeepOn);
  EXPECT_TRUE(app->BeepOnError);
  EXPECT_FALSE(TView::CommandEnabled(cmBeepOn));
  EXPECT_TRUE(TView::CommandEnabled(cmBeepOff));
  // One tone is recorded as two steps, the frequency and then 0 Hz for silence; here 1000 Hz lasts
  // 500 ms. The command itself sounds it, with no error needed.
  ASSERT_EQ(speaker.steps.size(), 2u);
  EXPECT_EQ(speaker.steps[0].hz, 1000u);
  EXPECT_EQ(speaker.steps[1].hz, 0u);
  EXPECT_EQ(speaker.steps[1].atMs - speaker.steps[0].atMs, 500u);

  Command(cmBeepOff);
  EXPECT_FALSE(app->BeepOnError);
  EXPECT_TRUE(TView::CommandEnabled(cmBeepOn));
  EXPECT_FALSE(TView::CommandEnabled(cmBeepOff));
}

TEST_F(Shell, NoticesBeepBeforeTheyOpenOnlyWhileTheBeepIsOn) {
  // Each notice is dismissed as soon as it shows; the beep must come before it was drawn.
  size_t beepsWhenShown = 0;
  // ShowNotice does not return until the window is closed, so the key that closes it has to come
  // from the screen's idle hook. The hook notes the number of speaker steps at the first sight of
  // the button, then presses Esc.
  auto dismiss = [&] {
    if (!ScreenHas("Zavrit")) return false;
    beepsWhenShown = speaker.steps.size();
    screen.Key(kb::Esc);
    return true;
  };
  app->SetAboutText();
  screen.onIdle = [&] { dismiss(); };
  app->ShowNotice();
  EXPECT_EQ(beepsWhenShown, 0u) << "beep off: silent";

  Command(cmBeepOn);
  // Switching the beep on has already sounded one tone, so the count is taken after it and the
  // notice must add exactly two steps.
  size_t before = speaker.steps.size();
  screen.onIdle = [&] { dismiss(); };
  app->ShowNotice();
  EXPECT_EQ(beepsWhenShown, before + 2) << "one tone, on and off, before the window";

  app->SetFileExistsText();  // the overwrite question is asked without ShowNotice
  EXPECT_EQ(speaker.steps.size(), before + 2);
  // The hook holds references to this test's locals, while the screen belongs to the fixture and
  // outlives them, so it is removed before they go.
  screen.onIdle = nullptr;
}

TEST(Palettes, TheStandardOnesExtendedWithTheHelpEntries) {
  struct Case {
    platform::ScreenMode mode;
    std::array<uint8_t, 8> help;
    uint8_t entry2, entry3, entry24;
  };
  const std::vector<Case> cases = {
      {platform::ScreenMode::Color,
       {0x37, 0x3F, 0x3A, 0x13, 0x13, 0x30, 0x3E, 0x1E},
       0x70,
       0x78,
       0x70},
      {platform::ScreenMode::BlackWhite,
       {0x07, 0x0F, 0x07, 0x70, 0x70, 0x07, 0x0F, 0x70},
       0x70,
       0x78,
       0x70},
      {platform::ScreenMode::Monochrome,
       {0x07, 0x0F, 0x07, 0x70, 0x70, 0x07, 0x0F, 0x70},
       0x07,
       0x07,
       0x70},
  };
  // Builds an application for each screen mode, which is why this test does without the fixture.
  // The application is declared last and so destroyed first, while the clock, ports, speaker and
  // screen it was given still exist.
  for (const Case& c : cases) {
    platform::VirtualClock clock;
    platform::VirtualPorts ports(clock);
    platform::RecordingSpeaker speaker(clock);
    platform::MemoryScreen screen(80, 25, c.mode);
    platform::Services services{ports, clock, speaker, screen};
    TCounterApp app(services);
    const TPalette& p = app.GetPalette();
    ASSERT_EQ(p.Size(), 135u);
    // Entries are counted from 1: the eight help entries run from 128 to 135, and 135 is also the
    // size checked above.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(p[128 + i], c.help[i]) << 128 + i;
    EXPECT_EQ(p[2], c.entry2);
    EXPECT_EQ(p[3], c.entry3);
    EXPECT_EQ(p[24], c.entry24);
    EXPECT_EQ(app.GetColor(2), c.entry2) << "the application maps through its own palette";
  }
}

TEST_F(Shell, EverySetterFillsTitleAndAllFourLines) {
  struct Case {
    void (TCounterApp::*setter)();
    const char* title;
    std::array<const char*, 4> lines;
  };
  const std::vector<Case> cases = {
      {&TCounterApp::SetAboutText,
       "Informace o programu",
       {"  Komunikacni software pro", "     UNIVERZALNI CITAC ", "",
        "(c) 2026 vyvojovy tym citac"}},
      {&TCounterApp::SetLinkErrorText,
       "POZOR",
       {"Nastala chyba v komunikaci s", "citacem.Zkontrolujte,zda je",
        "citac zapnuty a kabel RS232", "     spravne zapojeny."}},
      {&TCounterApp::SetIntervalErrorText,
       "POZOR",
       {"", "      Zadani casu neni", "     v platnych mezich !", ""}},
      {&TCounterApp::SetFileErrorText,
       "POZOR",
       {"", " Nastal problem s pristupem", "         k souboru !", ""}},
      {&TCounterApp::SetNoOutputText, "POZOR", {"", "Neni urcen vystupni soubor !", "", ""}},
      {&TCounterApp::SetHelpErrorText,
       "POZOR",
       {"", " Nastal problem s pristupem", "   k souboru s napovedou !", ""}},
  };
  for (const Case& c : cases) {
    // Everything is filled with "stale" first, so a setter that leaves a line untouched is caught,
    // even where the expected line is empty.
    app->NoticeTitle = "stale";
    app->NoticeLines = {"stale", "stale", "stale", "stale"};
    (app.get()->*c.setter)();
    EXPECT_EQ(app->NoticeTitle, c.title);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(app->NoticeLines[i], c.lines[i]) << c.title << i;
  }
}

TEST_F(Shell, FileExistsTextNamesTheFileWithoutItsDirectory) {
  app->SplitDir = "/data/";
  app->SplitName = "TEST";
  app->SplitExt = ".MER";
  // The last line is expected empty, so it gets old text first to show that the setter clears it.
  app->NoticeLines[3] = "stale";
  app->SetFileExistsText();
  EXPECT_EQ(app->NoticeTitle, "POZOR");
  EXPECT_EQ(app->NoticeLines[0], "     Soubor: TEST.MER  jiz existuje !!");
  EXPECT_EQ(app->NoticeLines[1], "       Chcete do neho ukladat ?");
  EXPECT_EQ(app->NoticeLines[2], "");
  EXPECT_EQ(app->NoticeLines[3], "");
}

TEST_F(Shell, NoticeWindowLayout) {
  app->SetAboutText();
  std::vector<std::string> rows;
  screen.onIdle = [&] {
    // Only the first idle call copies the screen, while the notice is still open; later calls
    // would otherwise mix in rows drawn after it closed.
    if (rows.empty())
      for (int y = 0; y < 25; ++y) rows.push_back(screen.Row(y));
    screen.Key(kb::Enter);
  };
  app->ShowNotice();
  screen.onIdle = nullptr;
  // The rows are indexed below, so the test stops here if the window was never seen.
  ASSERT_EQ(rows.size(), 25u);
  // The window covers desktop (20,4)-(60,14): screen rows 5 to 14, columns 20 to 59.
  EXPECT_NE(rows[5].substr(20, 40).find("Informace o programu"), std::string::npos);
  // The four text lines are on rows 7 to 10 and start at column 26, six columns in from the
  // window's left edge; the button is on row 12.
  EXPECT_EQ(rows[7].substr(26, 26), "  Komunikacni software pro");
  EXPECT_EQ(rows[8].substr(26, 23), "     UNIVERZALNI CITAC ");
  // Columns 25 to 58, which stay clear of the window's edges at columns 20 and 59.
  EXPECT_EQ(rows[9].substr(25, 34), std::string(34, ' ')) << "empty third line";
  EXPECT_EQ(rows[10].substr(26, 27), "(c) 2026 vyvojovy tym citac");
  EXPECT_NE(rows[12].substr(35, 10).find("Zavrit"), std::string::npos);
}

TEST_F(Shell, NoticeClosesOnEnterSpaceEscAndAClickButNotOnALetter) {
  struct Case {
    const char* name;
    std::function<void()> press;
  };
  const std::vector<Case> cases = {
      {"Enter", [&] { screen.Key(kb::Enter); }},
      {"space", [&] { screen.Key(kb::Space); }},
      {"Esc", [&] { screen.Key(kb::Esc); }},
      {"click on Zavrit", [&] { screen.Click(38, 12); }},
      {"close icon", [&] { screen.Click(23, 5); }},
  };
  for (const Case& c : cases) {
    app->SetNoOutputText();
    int stage = 0;
    // Each idle call takes one step: type a letter, see that the notice is still there and press
    // the key under test, then fail if it is still open. The Esc of the last step ends the wait,
    // so a failing case does not hang the run.
    screen.onIdle = [&] {
      if (stage == 0) {
        screen.Type("z");  // no marked character: a letter does nothing
        stage = 1;
      } else if (stage == 1) {
        EXPECT_TRUE(ScreenHas("Neni urcen vystupni soubor !")) << c.name;
        c.press();
        stage = 2;
      } else {
        ADD_FAILURE() << c.name << " did not close the notice";
        screen.Key(kb::Esc);
      }
    };
    app->ShowNotice();
    // Stage 1 here would mean that the letter had already closed the notice.
    EXPECT_EQ(stage, 2) << c.name;
    app->Flush();
    EXPECT_FALSE(ScreenHas("Neni urcen")) << c.name;
  }
  screen.onIdle = nullptr;
}

TEST_F(Shell, StartLoggingWithoutOutputFileShowsTheNoOutputNotice) {
  // Logging is among the commands that stay disabled until a port is chosen; without this the
  // command would not get as far as looking for a file.
  Command(cmCom1);
  bool shown = false;
  screen.onIdle = [&] {
    // Once seen it stays true: the idle hook may run again after the notice has gone from the
    // screen.
    shown = shown || ScreenHas("Neni urcen vystupni soubor !");
    screen.Key(kb::Esc);
  };
  Command(cmStartLogging);
  screen.onIdle = nullptr;
  EXPECT_TRUE(shown);
  EXPECT_FALSE(app->Measuring);
}

TEST_F(Shell, EveryEventLeavesHandleEventCleared) {
  for (uint16_t what : {evCommand, evBroadcast, evKeyDown}) {
    // 122 is one of the port commands, with no port chosen here; 200 and 1000 are not in that
    // list, and 1000 also lies above the 0 to 255 that the set test covers.
    for (uint16_t command : {uint16_t{122}, uint16_t{200}, uint16_t{1000}}) {
      TEvent event;
      event.what = what;
      event.message.command = command;
      event.keyDown.keyCode = kb::F6;
      app->HandleEvent(event);
      EXPECT_EQ(event.what, evNothing) << what << " " << command;
    }
  }
}

TEST_F(Shell, FirstScreenShowsMenuTitlesAndTheStatusLine) {
  Run();
  // The screen row holds code page 437 bytes. It is converted so that the face can be looked for
  // by its Unicode character.
  std::string menu = platform::Cp437ToUtf8(Row(0));
  size_t face = menu.find("\u263A");
  size_t port = menu.find("Volba portu");
  size_t control = menu.find("Ovladani");
  size_t screenMenu = menu.find("  Data na obrazovku");
  size_t file = menu.find("  Soubor");
  ASSERT_NE(face, std::string::npos);
  ASSERT_NE(port, std::string::npos);
  EXPECT_TRUE(face < port && port < control && control < screenMenu && screenMenu < file);
  std::string status = Row(24);
  size_t at = 0;
  for (const char* item : {"F1 Napoveda", "F2 Frekvence", "F3 Perioda", "F4 Delka Impulsu",
                           "F5 Strida", "F10 Menu", "Alt+X Exit"}) {
    // Each search starts where the last item was found, so the items must also stand in this order
    // from left to right.
    size_t found = status.find(item, at);
    ASSERT_NE(found, std::string::npos) << item << "\n" << screen.Dump();
    at = found;
  }
  // F2 to F5 dimmed, F1 and F10 not: compare the attribute of each item's first letter.
  auto attrOf = [&](const char* text) {
    // The position in the row string serves as the screen column, which holds because the row has
    // one byte for each cell. The row is therefore not converted to UTF-8 as the menu was.
    return screen.At(static_cast<int>(status.find(text)), 24).attr;
  };
  uint8_t normal = attrOf("Napoveda");
  EXPECT_EQ(attrOf("Menu"), normal);
  // These four need a port and none has been chosen yet, while help and the menu work without one.
  for (const char* dimmed : {"Frekvence", "Perioda", "Delka", "Strida"})
    EXPECT_NE(attrOf(dimmed), normal) << dimmed;
}

}  // namespace
