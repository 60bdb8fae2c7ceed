// The menu bar and the status line, built once and never changed; only the enabling of their
// commands follows the program's situation.
#include "app/counter_app.h"

// clang-format off
TMenuBar* TCounterApp::InitMenuBar(TRect r) {
  // The bar keeps only the top row of the rectangle it is given; InitStatusLine keeps the bottom
  // one.
  r.b.y = r.a.y + 1;
  // Each NewItem or NewLine takes the rest of the menu as its last argument, so the menu is a
  // chain nested to its end. An entry added in the middle needs one more closing bracket at the
  // end. The Alt keys run one ahead of the inputs: input 1 is Alt+F2, input 6 is Alt+F7.
  auto controlMenu = NewMenu(
      NewItem("Frekvence", "F2", kb::F2, cmFrequency, hcFrequency,
      NewItem("Perioda", "F3", kb::F3, cmPeriod, hcPeriod,
      NewItem("Delka impulsu", "F4", kb::F4, cmPulseWidth, hcPulseWidth,
      NewItem("Strida", "F5", kb::F5, cmDutyCycle, hcDutyCycle,
      NewLine(
      NewItem("Uziv. vstup 1", "  Alt+F2", kb::AltF2, cmUserInput1, hcNoContext,
      NewItem("Uziv. vstup 2", "  Alt+F3", kb::AltF3, cmUserInput2, hcNoContext,
      NewItem("Uziv. vstup 3", "  Alt+F4", kb::AltF4, cmUserInput3, hcNoContext,
      NewItem("Uziv. vstup 4", "  Alt+F5", kb::AltF5, cmUserInput4, hcNoContext,
      NewItem("Uziv. vstup 5", "  Alt+F6", kb::AltF6, cmUserInput5, hcNoContext,
      NewItem("Uziv. vstup 6", "  Alt+F7", kb::AltF7, cmUserInput6, hcNoContext,
      NewLine(
      NewSubMenu("Zvukovy signal pri chybe", hcErrorBeep, NewMenu(
          NewItem("ANO", "", kb::NoKey, cmBeepOn, hcNoContext,
          NewItem("NE", "", kb::NoKey, cmBeepOff, hcNoContext)))))))))))))))));

  // The directory change stands in both submenus with the same key and command, so one handler
  // serves both.
  auto fileMenu = NewMenu(
      NewSubMenu("Data ukladat", hcSaveData, NewMenu(
          NewItem("Soubor", "Alt+S", kb::AltS, cmSelectOutput, hcSelectOutput,
          NewItem("Zmena adresare", "Alt+A", kb::AltA, cmChangeDir, hcNoContext,
          NewLine(
          NewItem("Spustit", "Alt+M", kb::AltM, cmStartLogging, hcStartLogging))))),
      NewLine(
      NewSubMenu("Data cist", hcReadData, NewMenu(
          NewItem("Otevrit soubor ", "Alt+O", kb::AltO, cmOpenData, hcOpenData,
          NewItem("Zmena adresare", "Alt+A", kb::AltA, cmChangeDir, hcNoContext)))))));

  // The two menus built above are moved into the bar and must not be used afterwards. Exit has no
  // key here; its Alt+X is bound in the status line.
  return new TMenuBar(r, NewMenu(
      NewSubMenu("~\x01~", hcNoContext, NewMenu(
          NewItem("~I~nfo", "", kb::NoKey, cmInfo, hcNoContext,
          NewLine(
          NewItem("~E~xit", "", kb::NoKey, cmQuit, hcNoContext)))),
      NewSubMenu("Volba portu", hcNoContext, NewMenu(
          NewItem("COM 1", "", kb::NoKey, cmCom1, hcComPort,
          NewItem("COM 2", "", kb::NoKey, cmCom2, hcComPort))),
      NewSubMenu("Ovladani", hcNoContext, std::move(controlMenu),
      NewSubMenu("  Data na obrazovku", hcScreenMenu, NewMenu(
          NewItem("Normalni velikost", "F8", kb::F8, cmNormalSize, hcNormalSize,
          NewItem("Zvetsena velikost", "F9", kb::F9, cmLargeSize, hcLargeSize))),
      NewSubMenu("  Soubor", hcFileMenu, std::move(fileMenu))))))));
}

TStatusLine* TCounterApp::InitStatusLine(TRect r) {
  r.a.y = r.b.y - 1;
  // The single definition spans the help contexts 0 to 0xFFFF, so the same keys show in all of
  // them. F2 to F5 send the same commands as their entries in the control menu.
  return new TStatusLine(r, NewStatusDef(0, 0xFFFF,
      NewStatusKey("~F1~ Napoveda", kb::F1, cmHelp,
      NewStatusKey("~F2~ Frekvence", kb::F2, cmFrequency,
      NewStatusKey("~F3~ Perioda", kb::F3, cmPeriod,
      NewStatusKey("~F4~ Delka Impulsu", kb::F4, cmPulseWidth,
      NewStatusKey("~F5~ Strida", kb::F5, cmDutyCycle,
      NewStatusKey("~F10~ Menu", kb::F10, cmMenu,
      NewStatusKey("~Alt+X~ Exit", kb::AltX, cmQuit)))))))));
}
// clang-format on
