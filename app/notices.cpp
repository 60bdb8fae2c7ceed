// Every message to the operator: a setter fills the notice texts, ShowNotice shows them.
#include <array>

#include "app/counter_app.h"
#include "ui/controls.h"

namespace {

// A fixed text of four lines, an empty string standing for a blank one. The pointers refer to
// string literals, so nothing has to be freed.
struct Notice {
  const char* title;
  std::array<const char*, 4> lines;
};

// The texts, blanks included; the credit line of the about notice names the team.
constexpr Notice kAbout = {
    "Informace o programu",
    {"  Komunikacni software pro", "     UNIVERZALNI CITAC ", "", "(c) 2026 vyvojovy tym citac"}};
constexpr Notice kLinkError = {"POZOR",
                               {"Nastala chyba v komunikaci s", "citacem.Zkontrolujte,zda je",
                                "citac zapnuty a kabel RS232", "     spravne zapojeny."}};
constexpr Notice kIntervalError = {"POZOR",
                                   {"", "      Zadani casu neni", "     v platnych mezich !", ""}};
constexpr Notice kFileError = {"POZOR",
                               {"", " Nastal problem s pristupem", "         k souboru !", ""}};
constexpr Notice kNoOutput = {"POZOR", {"", "Neni urcen vystupni soubor !", "", ""}};
constexpr Notice kHelpError = {
    "POZOR", {"", " Nastal problem s pristupem", "   k souboru s napovedou !", ""}};

constexpr int beepHz = 1000;
constexpr unsigned beepMs = 500;

}  // namespace

// Replaces the title and all four lines, so that nothing of an earlier notice is left behind.
static void Fill(ProgramState& s, const Notice& n) {
  s.NoticeTitle = Cut<255>(n.title);
  for (size_t i = 0; i < s.NoticeLines.size(); ++i) s.NoticeLines[i] = Cut<255>(n.lines[i]);
}

void TCounterApp::SetAboutText() {
  Fill(*this, kAbout);
}
void TCounterApp::SetLinkErrorText() {
  Fill(*this, kLinkError);
}
void TCounterApp::SetIntervalErrorText() {
  Fill(*this, kIntervalError);
}
void TCounterApp::SetFileErrorText() {
  Fill(*this, kFileError);
}
void TCounterApp::SetNoOutputText() {
  Fill(*this, kNoOutput);
}
void TCounterApp::SetHelpErrorText() {
  Fill(*this, kHelpError);
}

// Built from SplitName and SplitExt, which FileExistsQuestion sets first. The last two lines are
// cleared because an earlier notice may have filled them.
void TCounterApp::SetFileExistsText() {
  NoticeTitle = "POZOR";
  NoticeLines[0] = Cut<255>("     Soubor: " + SplitName + SplitExt + "  jiz existuje !!");
  NoticeLines[1] = "       Chcete do neho ukladat ?";
  NoticeLines[2].clear();
  NoticeLines[3].clear();
}

logging::FileQuestion TCounterApp::FileExistsQuestion(std::string_view path) {
  // The directory ends at the last separator, the extension starts at the name's last point.
  const size_t slash = path.rfind('/');
  // With no slash the name starts at 0 and the directory is empty.
  const size_t nameAt = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t point = path.rfind('.');
  // A point inside the directory part starts no extension: in "run.1/data" the name begins at 6
  // and the point is at 3, so the name is "data" and the extension empty. "run.1/data.mer" gives
  // "data" and ".mer", the point included.
  const size_t extAt = point == std::string_view::npos || point < nameAt ? path.size() : point;
  SplitDir = path.substr(0, nameAt);
  SplitName = path.substr(nameAt, extAt - nameAt);
  SplitExt = path.substr(extAt);
  SetFileExistsText();
  return {NoticeTitle, {NoticeLines[0], NoticeLines[1]}};
}

// The tone is switched on, held for 500 ms and switched off; ShowNotice opens its dialog only
// after that.
void TCounterApp::ErrorBeep() {
  sys.speaker.Sound(beepHz);
  sys.clock.DelayMs(beepMs);
  sys.speaker.NoSound();
}

// Shows whatever the notice fields hold, so one of the setters has to run first.
void TCounterApp::ShowNotice() {
  if (BeepOnError) ErrorBeep();
  TModal<TDialog> dialog(new TDialog(TRect(20, 4, 60, 14), NoticeTitle));
  // The four lines take rows 2 to 5 of the dialog, which leaves row 6 free above the button.
  for (int i = 0; i < 4; ++i)
    dialog->Insert(new TLabel(TRect(5, 2 + i, 38, 3 + i), NoticeLines[i], nullptr));
  dialog->Insert(new TButton(TRect(15, 7, 25, 9), "Zavrit", cmCancel, bfNormal));
  dialog->SelectNext(false);
  dialog.Exec(DeskTop);
}
