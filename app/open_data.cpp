// Reading a recorded file back: the file dialog, then a data window for the chosen name.
#include <algorithm>

#include "app/counter_app.h"
#include "ui/file_dialog.h"
#include "viewer/data_window.h"

const std::string& TCounterApp::ChooseOutputFile() {
  OutputName = "*.mer";
  TDataRecord data = {OutputName};
  // Cancelled, the record keeps the mask.
  ExecuteDialog(new TFileDialog(OutputName, "Vyber souboru", "Soubor", fdOkButton, 1), &data);
  if (const auto* chosen = std::get_if<std::string>(&data[0])) OutputName = *chosen;
  return OutputName;
}

void TCounterApp::OpenDataWindow() {
  // How the dialog ended does not matter: a cancelled one leaves "*.mer", normally no file's
  // name, so the window is refused after the file-access notice. Only the name changes; the
  // logging output stays bound where it was.
  ChooseOutputFile();
  if (TView* window = ValidView(new TDataWindow(OutputName, DataWindowCount, *this)))
    DeskTop->Insert(window);
}

void TCounterApp::ShowFileError(std::string_view problem) {
  if (std::find(fileProblems.begin(), fileProblems.end(), problem) == fileProblems.end())
    fileProblems.emplace_back(problem);
  SetFileErrorText();
  ShowNotice();
}

void TCounterApp::EndOfProgram() {
  const std::string problem = loggingControl.EndOfProgram();
  if (!problem.empty() &&
      std::find(fileProblems.begin(), fileProblems.end(), problem) == fileProblems.end())
    fileProblems.push_back(problem);
}
