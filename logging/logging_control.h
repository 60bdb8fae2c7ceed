#pragma once
// The logging run as the operator leads it: the choice and preparation of the output file, the
// overwrite question, the setup and monitor dialogs, and the sampling clock in idle time. The
// run itself (buffer, flushes, file) is LoggingRun's; what the dialogs need of the application
// comes through LoggingHost.
#include <string>

#include "logging/logging_host.h"
#include "logging/logging_run.h"

class TInputLine;

namespace logging {

class LoggingControl : private LoggingSink {
 public:
  LoggingControl(LoggingHost& host, LoggingState& state, platform::Clock& clock,
                 ReadingSource source);

  // Prepares the file `name` the file dialog gave: a new one is created at once, an existing
  // one raises the overwrite question, a cancelled dialog or a failure gives its notice.
  void OpenOutputFile(const std::string& name);
  // The overwrite question's answer for `path`: the file is bound and emptied or kept for
  // appending, then the setup follows; a failure gives the file-access notice instead.
  void AnswerOverwrite(const std::string& path, bool fromStart);
  // Command 130: the setup once an output file is prepared, else the no-output notice, which
  // also ends a run that goes on without its monitor.
  void StartLogging();
  // The setup dialog; a valid start runs the monitor until it closes.
  void RunLoggingSetup();
  // The monitor dialog; its button ends the run, Esc leaves the run going without it.
  void RunLoggingMonitor();
  // Idle work: the sampling clock.
  void SampleTick() { run_.SampleTick(); }
  // How long the event loop may wait for input: up to `usual`, less when a reading falls due.
  int IdleTimeoutMs(int usual) const;

  // The end of the program: the run ends and its buffered readings are written; why that
  // failed ("PATH: reason"), or empty.
  std::string EndOfProgram();

  LoggingRun& Run() { return run_; }

 private:
  void ReadingFailed() override;
  void FileFailed(const FileResult& r) override;
  void MeasuringChanged(bool) override {}
  void Report(const FileResult& r);

  LoggingHost& host_;
  LoggingState& state_;
  LoggingRun run_;
};

}  // namespace logging
