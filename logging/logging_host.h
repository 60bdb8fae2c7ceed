#pragma once
// What the logging dialogs and the sampling clock need of the application that runs them; the
// application provides it, and so can a test that builds them on their own.
#include <array>
#include <string>
#include <string_view>

class TProgram;

namespace logging {

// The question an existing output file raises: its title and two text lines.
struct FileQuestion {
  std::string title;
  std::array<std::string, 2> lines;
};

class LoggingHost {
 public:
  virtual ~LoggingHost() = default;
  // The framework application: its desktop shows the dialogs.
  virtual TProgram& Program() = 0;
  // Each fills the notice texts with its message and shows them, returning once the operator
  // has closed the notice: the link error, the file-access error, the refused interval, no
  // output file. `problem` says which file failed and why ("PATH: reason"), for the operator
  // to read once the screen is gone.
  virtual void ShowLinkError() = 0;
  virtual void ShowFileError(std::string_view problem) = 0;
  virtual void ShowIntervalError() = 0;
  virtual void ShowNoOutput() = 0;
  // The file-exists texts for `path` (the program state keeps its parts meanwhile).
  virtual FileQuestion FileExistsQuestion(std::string_view path) = 0;
  // Command 130, which starts a logging run.
  virtual void EnableStartLogging(bool enable) = 0;
  // The setup of a run, as the application runs it.
  virtual void RunLoggingSetup() = 0;
};

}  // namespace logging
