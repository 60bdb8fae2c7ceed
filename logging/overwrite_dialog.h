#pragma once
// The question an existing output file raises: start it anew, continue it, or leave it. It is
// not modal; each one acts only on the file it names, whatever was chosen meanwhile.
#include <string>

#include "logging/logging_host.h"
#include "ui/dialog.h"

namespace logging {

class LoggingControl;

class TOverwriteDialog : public TDialog {
 public:
  // Asks `question` about the file `path`; the answer goes to `control`.
  TOverwriteDialog(const TRect& bounds, const FileQuestion& question, std::string path,
                   LoggingControl& control);
  void HandleEvent(TEvent& event) override;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  LoggingControl& control_;
};

}  // namespace logging
