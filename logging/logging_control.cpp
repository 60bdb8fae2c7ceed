/*
 * Takes the operator from a chosen output file through the setup dialog to a running log, and
 * turns the results of the run into notices. OpenOutputFile either finishes at once or leaves a
 * question whose answer comes back through AnswerOverwrite, which leads on to the setup. The setup
 * starts the run and hands over to the monitor, and the monitor's button ends it. Readings are
 * taken between events by the run itself, which reports trouble back through the private sink
 * methods. The output file's state is shared with the run through state_.
 */
#include "logging/logging_control.h"

#include <algorithm>

#include "logging/interval.h"
#include "logging/overwrite_dialog.h"
#include "ui/controls.h"
#include "ui/program.h"

namespace logging {
namespace {

const TRect kOverwriteBounds(10, 4, 60, 16);

const TRect kSetupBounds(5, 4, 73, 14);
constexpr const char* kSetupTitle = "ZADEJTE PARAMETRY UKLADANI";
constexpr int kIntervalChars = 4;
constexpr const char* kFirstInterval = "1";
// As long as the interval line is wide. ConvertInterval gives 0 for blanks, so confirming the line
// untouched does not start a run with the refused value.
constexpr const char* kRefusedInterval = "    ";

const TRect kMonitorBounds(5, 4, 50, 13);
constexpr const char* kMonitorTitle = "MERENI A UKLADANI DAT";

// The setup dialog, its interval line and the check box in the order of their data.
struct SetupDialog {
  TDialog* dialog;
  TInputLine* interval;
};

// The interval goes in before the check box because RunLoggingSetup reads them as data[0] and
// data[1]. The returned interval pointer is good only while the dialog lives.
SetupDialog BuildSetup() {
  auto* d = new TDialog(kSetupBounds, kSetupTitle);
  auto* interval = new TInputLine(TRect(59, 2, 65, 3), kIntervalChars);
  d->Insert(interval);
  d->Insert(new TLabel(TRect(1, 2, 59, 3),
                       "Zadejte interval mereni v sekundach v rozsahu 1 az 3000:", interval));
  d->Insert(new TCheckBoxes(TRect(14, 4, 54, 5), NewSItem("Pripojit k zaznamu dat zaznam casu")));
  d->Insert(new TButton(TRect(20, 7, 30, 9), "Spustit", cmOK, bfDefault));
  d->Insert(new TButton(TRect(35, 7, 45, 9), "Zrusit", cmCancel, bfNormal));
  d->SelectNext(false);
  return {d, interval};
}

TDialog* BuildMonitor() {
  auto* d = new TDialog(kMonitorBounds, kMonitorTitle);
  d->flags = 0;  // it cannot be moved or closed from its frame
  d->options |= ofCentered;
  d->Insert(new TLabel(TRect(1, 2, 44, 3), "  Probiha mereni dat a jejich ukladani.", nullptr));
  d->Insert(new TButton(TRect(8, 5, 37, 7), "UKONCIT MERENI A UKLADANI", cmOK, bfDefault));
  d->SelectNext(false);
  return d;
}

std::string Problem(std::string_view path, const FileResult& r) {
  return std::string(path) + ": " + Describe(r, path);
}

}  // namespace

LoggingControl::LoggingControl(LoggingHost& host, LoggingState& state, platform::Clock& clock,
                               ReadingSource source)
    : host_(host), state_(state), run_(state, clock, std::move(source), *this) {}

void LoggingControl::OpenOutputFile(const std::string& name) {
  FileResult result;
  switch (run_.OpenOutput(name, result)) {
    case OutputStep::Ready:
      break;
    case OutputStep::AskOverwrite:
      // The answer is not awaited here: the dialog gets this object and calls AnswerOverwrite with
      // the path.
      host_.Program().InsertWindow(
          new TOverwriteDialog(kOverwriteBounds, host_.FileExistsQuestion(name), name, *this));
      break;
    case OutputStep::NotChosen:
      host_.ShowNoOutput();
      break;
    case OutputStep::Failed:
      host_.ShowFileError(Problem(name, result));
      break;
  }
}

void LoggingControl::AnswerOverwrite(const std::string& path, bool fromStart) {
  FileResult r = fromStart ? run_.RewriteOutput(path) : run_.ContinueOutput(path);
  if (!r.ok()) {
    host_.ShowFileError(Problem(path, r));
    return;
  }
  host_.RunLoggingSetup();
}

void LoggingControl::StartLogging() {
  if (state_.OutputReady) {
    RunLoggingSetup();
    return;
  }
  host_.ShowNoOutput();
  Report(run_.EndRun());
}

void LoggingControl::RunLoggingSetup() {
  SetupDialog setup = BuildSetup();
  if (!host_.Program().ValidView(setup.dialog)) return;
  TDataRecord data = {std::string(kFirstInterval), uint16_t{0}};
  setup.dialog->SetData(data.data());
  // Cancelling, at once or after a refusal, leaves this value, so neither branch after the loop
  // runs.
  StartResult started = StartResult::BadInterval;
  FileResult earlier;
  // One TModal spans all the rounds, so a refused interval brings back the same dialog with its
  // check box as set.
  for (TModal<TDialog> dialog(setup.dialog); dialog.Exec(DeskTop) != cmCancel;) {
    dialog->GetData(data.data());
    const auto* text = std::get_if<std::string>(&data[0]);
    const auto* boxes = std::get_if<uint16_t>(&data[1]);
    // Four characters are enough for hexadecimal too: "$BB8" gives 3000, the upper limit. A
    // missing text field counts as empty and gives 0.
    started = run_.StartRun(ConvertInterval(text ? *text : ""), boxes && *boxes == 1, &earlier);
    if (started != StartResult::BadInterval) break;
    host_.ShowIntervalError();
    // Only the line is blanked: the check box stays as the operator left it.
    const TDataField blank = std::string(kRefusedInterval);
    setup.interval->SetData(&blank);
    setup.interval->Select();
  }
  if (started == StartResult::FileFailed) {
    host_.ShowFileError(Problem(state_.OutputFile.Name(), earlier));
  } else if (started == StartResult::Started) {
    // Must come before the monitor, which returns only when closed and enables the command again
    // on its button; disabling afterwards would undo that.
    host_.EnableStartLogging(false);
    RunLoggingMonitor();
  }
}

void LoggingControl::RunLoggingMonitor() {
  TDialog* monitor = BuildMonitor();
  if (!host_.Program().ValidView(monitor)) return;
  const uint16_t result = TModal<TDialog>(monitor).Exec(DeskTop);
  if (result != cmOK) return;  // Esc: the run goes on without its monitor
  host_.EnableStartLogging(true);
  Report(run_.EndRun());
}

// A negative time means no reading is due, and min alone would pass it on as the wait. With usual
// 50, a next of 20 gives 20, 80 gives 50 and -1 gives 50.
int LoggingControl::IdleTimeoutMs(int usual) const {
  const int next = run_.MsUntilNextSecond();
  return next < 0 ? usual : std::min(next, usual);
}

void LoggingControl::ReadingFailed() {
  host_.ShowLinkError();
}

void LoggingControl::FileFailed(const FileResult& r) {
  host_.ShowFileError(Problem(state_.OutputFile.Name(), r));
}

void LoggingControl::Report(const FileResult& r) {
  if (!r.ok()) host_.ShowFileError(Problem(state_.OutputFile.Name(), r));
}

// The failure is handed back as text instead of being shown through the host, as Report does.
std::string LoggingControl::EndOfProgram() {
  const FileResult r = run_.EndRun();
  return r.ok() ? std::string() : Problem(state_.OutputFile.Name(), r);
}

}  // namespace logging
